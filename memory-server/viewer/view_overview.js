// The namespaces (records, newest, kinds), the pictures of the chosen one, forgetting a whole
// namespace with its name typed, and the export.
import { h, time, count, route } from "./dom.js";
import { get, post, url } from "./api.js";
import { errorBox } from "./components.js";
import { recordsPerDay, failuresPerSession, interventionsPerDay } from "./charts.js";

function forgetNamespace(ctx, n) {
  const input = h("input", { type: "text", className: "confirm", placeholder: n.namespace, "aria-label": `Type ${n.namespace} to confirm`, autocomplete: "off" });
  const button = h("button", { type: "button", className: "danger", disabled: true }, `Forget all ${count(n.recordCount, "record")}`);
  const status = h("span", { className: "muted" });
  input.addEventListener("input", () => (button.disabled = input.value !== n.namespace));
  button.addEventListener("click", async () => {
    button.disabled = true;
    try {
      const a = await post("forget-namespace", { namespace: n.namespace, confirm: input.value });
      ctx.notice(`Forgot ${count(a.deleted, "record")} of namespace ${n.namespace}.`);
      await ctx.reloadNamespaces();
      ctx.go(route("overview"));
    } catch (e) {
      status.replaceChildren(errorBox(e));
      button.disabled = false;
    }
  });
  return h("details", { className: "forget-namespace" }, h("summary", {}, "Forget this namespace…"),
    h("p", {}, "Every record of ", h("strong", {}, n.namespace), " is deleted; this cannot be undone. Type the namespace's name to confirm."),
    h("div", { className: "row" }, input, button, status));
}

// The pictures' counts, by local day.
export function chartsOf(ns) {
  return get("charts", { ns, tz: -new Date().getTimezoneOffset() });
}

export async function overview(ctx, view) {
  const rows = ctx.namespaces.map((n) =>
    h("tr", { className: n.namespace === ctx.ns ? "current" : "", dataset: { ns: n.namespace } },
      h("td", {}, h("a", { href: route("overview", { ns: n.namespace }) }, n.namespace)),
      h("td", { className: "num" }, n.recordCount.toLocaleString("en-US")),
      h("td", { className: "when" }, time(n.newestTs)),
      h("td", { className: "kinds" }, Object.entries(n.kinds).map(([k, c]) => h("span", { className: "kind-count" }, `${k} ${c.toLocaleString("en-US")}`))),
    ),
  );
  const table = ctx.namespaces.length
    ? h("table", { className: "namespaces" }, h("thead", {}, h("tr", {}, h("th", {}, "Namespace"), h("th", { className: "num" }, "Records"), h("th", {}, "Newest"), h("th", {}, "Kinds"))), h("tbody", {}, rows))
    : h("p", { className: "muted" }, "The memory service holds no records yet.");
  view.replaceChildren(h("h2", {}, "Namespaces"), table);
  const current = ctx.namespaces.find((n) => n.namespace === ctx.ns);
  if (!current) return;

  const charts = h("div", { className: "charts" }, h("p", { className: "muted" }, "Counting…"));
  view.append(
    h("h2", {}, "Namespace ", h("span", { className: "ns-name" }, current.namespace)),
    h("p", { className: "actions" },
      h("a", { href: route("timeline", { ns: current.namespace }) }, "Timeline"), " · ",
      h("a", { href: url("export", { ns: current.namespace }), download: "", className: "export" }, "Export as JSON lines")),
    charts,
    forgetNamespace(ctx, current),
  );
  try {
    const early = ctx.early;
    ctx.early = null;
    const c = await (early?.ns === current.namespace ? early.charts : chartsOf(current.namespace));
    charts.replaceChildren(recordsPerDay(c.perDay), failuresPerSession(c.perSession, c.sessionsNotShown), interventionsPerDay(c.interventionsPerDay));
  } catch (e) {
    charts.replaceChildren(errorBox(e));
  }
}
