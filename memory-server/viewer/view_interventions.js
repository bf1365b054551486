// Every warning and deny of the guard: the planned call it stopped and the records that caused it,
// each a link, with the lesson forgotten in one click when it gets in the way.
import { h, recordText, time, route, kindBadge } from "./dom.js";
import { get } from "./api.js";
import { forgetButton, errorBox } from "./components.js";

const PAGE = 50;

function causeItem(ctx, ns, c, row) {
  const status = h("span");
  return h("li", { className: "cause", dataset: { id: c.id } },
    kindBadge(c.kind), " ",
    h("a", { href: route("record", { ns, id: c.id }), className: "cause-link" }, recordText(c.text, 200)),
    typeof c.score === "number" ? h("span", { className: "muted small" }, ` (score now ${c.score.toFixed(2)})`) : null, " ",
    forgetButton(ns, c.id, c.kind === "mistake" || c.kind === "lesson" ? "Forget this lesson" : "Forget", async () => {
      ctx.notice(`Forgot ${c.kind} ${c.id}: it no longer warns or denies.`);
      row.classList.add("forgotten");
      status.replaceChildren(h("span", { className: "muted" }, " forgotten"));
      await ctx.reloadNamespaces();
    }, (e) => status.replaceChildren(errorBox(e))),
    status);
}

export async function interventions(ctx, view, params) {
  const ns = ctx.ns;
  const before = params.get("before") ?? "";
  view.replaceChildren(h("h2", {}, "Interventions ", h("span", { className: "ns-name" }, ns)), h("p", { className: "muted" }, "Loading…"));
  try {
    const a = await get("interventions", { ns, before, limit: PAGE });
    if (!a.interventions.length) {
      view.replaceChildren(view.firstChild, h("p", { className: "muted empty" }, "The guard has not warned or denied anything in this namespace."));
      return;
    }
    const rows = a.interventions.map((iv) => {
      const row = h("tr", { className: `intervention ${iv.decision}`, dataset: { id: iv.record.id } });
      const causes = iv.causes.length
        ? h("ul", { className: "causes" }, iv.causes.map((c) => causeItem(ctx, ns, c, row)))
        : h("span", { className: "muted" }, iv.causeRule ? "no such record is left" : "counted by the hook; no record caused it");
      row.append(
        h("td", { className: "when" }, h("a", { href: route("record", { ns, id: iv.record.id }) }, time(iv.record.ts))),
        h("td", {}, h("span", { className: `decision ${iv.decision}` }, iv.decision), h("div", { className: "muted small" }, iv.subtype)),
        h("td", {}, iv.call ? h("code", { className: "call" }, recordText(iv.call)) : h("span", { className: "muted" }, recordText(iv.record.text, 160))),
        h("td", {}, iv.causeRule ? h("div", { className: "muted small" }, iv.causeRule) : null, causes),
      );
      return row;
    });
    const pager = h("p", { className: "pager" });
    if (before) pager.append(h("a", { href: route("interventions", { ns }) }, "← Newest"), " ");
    if (a.next) pager.append(h("a", { href: route("interventions", { ns, before: a.next }), className: "older" }, "Older →"));
    view.replaceChildren(view.firstChild,
      h("table", { className: "interventions" },
        h("thead", {}, h("tr", {}, h("th", {}, "Time"), h("th", {}, "Decision"), h("th", {}, "Planned call"), h("th", {}, "Caused by"))),
        h("tbody", {}, rows)),
      pager);
  } catch (e) {
    view.replaceChildren(view.firstChild, errorBox(e));
  }
}
