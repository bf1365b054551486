// One record: every field, the redaction markers shown as markers, and its neighbours in its session.
import { h, recordText, time, route, kindBadge } from "./dom.js";
import { get } from "./api.js";
import { forgetButton, errorBox } from "./components.js";

function pretty(value) {
  return JSON.stringify(value, null, 2);
}

function neighbour(ns, r, current) {
  return h("li", { className: current ? "current" : "" },
    h("span", { className: "when" }, time(r.ts)), " ", kindBadge(r.kind), " ",
    current ? h("span", { className: "text" }, recordText(r.text, 160)) : h("a", { href: route("record", { ns, id: r.id }), className: "text" }, recordText(r.text, 160)));
}

export async function record(ctx, view, params) {
  const ns = ctx.ns;
  const id = params.get("id") ?? "";
  view.replaceChildren(h("p", { className: "muted" }, "Loading…"));
  let a;
  try {
    a = await get("record", { ns, id });
  } catch (e) {
    view.replaceChildren(h("h2", {}, "Record"), errorBox(e), h("p", {}, h("a", { href: route("timeline", { ns }) }, "Back to the timeline")));
    return;
  }
  const r = a.record;
  const fields = [
    ["id", h("code", { className: "id" }, r.id)],
    ["namespace", r.namespace],
    ["kind", kindBadge(r.kind)],
    ["time", `${time(r.ts)} (${r.ts})`],
    ["tags", (r.tags ?? []).map((t) => h("span", { className: "tag" }, t))],
    ["session", a.session ? h("a", { href: route("timeline", { ns, session: a.session }) }, a.session) : h("span", { className: "muted" }, "none")],
    ["meta", h("pre", { className: "meta" }, recordText(pretty(r.meta ?? {})))],
  ];
  if (r.applies_to) fields.push(["applies to", h("pre", { className: "meta" }, pretty(r.applies_to))]);
  if (r.ttlDays) fields.push(["kept", `${r.ttlDays} days`]);
  const status = h("div");
  const forget = forgetButton(ns, r.id, "Forget this record", async () => {
    ctx.notice(`Forgot record ${r.id}.`);
    await ctx.reloadNamespaces();
    ctx.go(route("timeline", { ns }));
  }, (e) => status.replaceChildren(errorBox(e)));

  const around = [...a.older].reverse().map((n) => neighbour(ns, n, false));
  around.push(neighbour(ns, r, true));
  around.push(...a.newer.map((n) => neighbour(ns, n, false)));
  view.replaceChildren(
    h("h2", {}, "Record"),
    h("pre", { className: "record-text" }, recordText(r.text)),
    h("table", { className: "fields" }, h("tbody", {}, fields.map(([k, v]) => h("tr", {}, h("th", {}, k), h("td", {}, v))))),
    h("p", { className: "actions" }, forget),
    status,
    h("h3", {}, a.session ? "In its session" : "Neighbours"),
    a.session ? h("ol", { className: "neighbours" }, around) : h("p", { className: "muted" }, "The record names no session."),
  );
}
