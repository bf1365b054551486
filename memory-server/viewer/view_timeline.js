// The timeline: newest first, filtered by kind, session, tag and time range; paged by the
// service's cursor, so the hundredth page costs what the first does.
import { h, count, route } from "./dom.js";
import { get } from "./api.js";
import { recordsTable, errorBox } from "./components.js";

const PAGE = 50;

// "2026-12-15T23:03" (local) as milliseconds, or "".
function fromLocal(value) {
  if (!value) return "";
  const ms = new Date(value).getTime();
  return Number.isFinite(ms) ? String(ms) : "";
}

function toLocal(ms) {
  if (!ms) return "";
  const d = new Date(Number(ms));
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

export async function timeline(ctx, view, params) {
  const ns = ctx.ns;
  const current = ctx.namespaces.find((n) => n.namespace === ns);
  const kinds = Object.keys(current?.kinds ?? {});
  const filter = { kind: params.get("kind") ?? "", session: params.get("session") ?? "", tag: params.get("tag") ?? "", since: params.get("since") ?? "", until: params.get("until") ?? "" };
  // The cursors of the pages before this one, so that "Newer" goes back.
  const trail = (params.get("trail") ?? "").split(",").filter(Boolean);
  const before = params.get("before") ?? "";

  const kindSelect = h("select", { name: "kind", "aria-label": "Kind" }, h("option", { value: "" }, "every kind"), kinds.map((k) => h("option", { value: k }, k)));
  kindSelect.value = filter.kind;
  const session = h("input", { name: "session", type: "text", placeholder: "session id", value: filter.session });
  const tag = h("input", { name: "tag", type: "text", placeholder: "tag", value: filter.tag });
  const since = h("input", { name: "since", type: "datetime-local", value: toLocal(filter.since) });
  const until = h("input", { name: "until", type: "datetime-local", value: toLocal(filter.until) });
  const form = h("form", { className: "filters" },
    h("label", {}, "Kind ", kindSelect), h("label", {}, "Session ", session), h("label", {}, "Tag ", tag),
    h("label", {}, "From ", since), h("label", {}, "To ", until),
    h("button", { type: "submit" }, "Apply"), h("a", { href: route("timeline", { ns }) }, "Clear"));
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    ctx.go(route("timeline", { ns, kind: kindSelect.value, session: session.value.trim(), tag: tag.value.trim(), since: fromLocal(since.value), until: fromLocal(until.value) }));
  });

  const results = h("div", { className: "results" }, h("p", { className: "muted" }, "Loading…"));
  view.replaceChildren(h("h2", {}, "Timeline ", h("span", { className: "ns-name" }, ns)), form, results);
  try {
    const page = await get("timeline", { ns, ...filter, before, limit: PAGE });
    const pager = h("p", { className: "pager" });
    const first = trail.length + 1;
    if (before) {
      const back = trail.slice(0, -1);
      pager.append(h("a", { href: route("timeline", { ns, ...filter, before: trail.at(-1) === "-" ? "" : trail.at(-1), trail: back.join(",") }), className: "newer" }, "← Newer"), " ");
    }
    pager.append(h("span", { className: "muted" }, `page ${first}`));
    if (page.next) pager.append(" ", h("a", { href: route("timeline", { ns, ...filter, before: page.next, trail: [...trail, before || "-"].slice(-30).join(",") }), className: "older" }, "Older →"));
    results.replaceChildren(
      h("p", { className: "muted" }, count(page.records.length, "record"), current && !Object.values(filter).some(Boolean) ? ` of ${current.recordCount.toLocaleString("en-US")}` : ""),
      recordsTable(ns, page.records, { empty: "No records match." }),
      pager,
    );
  } catch (e) {
    results.replaceChildren(errorBox(e));
  }
}
