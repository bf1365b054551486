// The mistakes and lessons as the session-start digest orders them: priority tags and the number
// of sessions that recorded the same lesson.
import { h, recordText, count, route, time } from "./dom.js";
import { get } from "./api.js";
import { errorBox } from "./components.js";

export async function lessons(ctx, view) {
  const ns = ctx.ns;
  view.replaceChildren(h("h2", {}, "Lessons ", h("span", { className: "ns-name" }, ns)), h("p", { className: "muted" }, "Loading…"));
  try {
    const a = await get("lessons", { ns });
    const intro = h("p", { className: "muted" },
      `In the digest's order, from the newest ${count(a.considered, "mistake or lesson", "mistakes and lessons")}. A session starts with the first ${a.digestTopN} (TAVRIN_LESSONS_DIGEST_TOPN).`);
    if (!a.lessons.length) {
      view.replaceChildren(view.firstChild, intro, h("p", { className: "muted empty" }, "No mistakes or lessons recorded."));
      return;
    }
    const items = a.lessons.map((l) =>
      h("li", { className: l.inDigest ? "lesson in-digest" : "lesson" },
        h("p", { className: "text" }, recordText(l.text)),
        h("p", { className: "muted small" },
          l.inDigest ? h("span", { className: "badge" }, "in the digest") : null, " ",
          `score ${l.score.toFixed(2)} · ${count(l.sessions, "session")} · weight ${l.weight} · `,
          l.records.map((m, i) => [i ? ", " : "", h("a", { href: route("record", { ns, id: m.id }) }, `${m.kind} ${time(m.ts)}`)]))));
    view.replaceChildren(view.firstChild, intro, h("ol", { className: "lessons" }, items));
  } catch (e) {
    view.replaceChildren(view.firstChild, errorBox(e));
  }
}
