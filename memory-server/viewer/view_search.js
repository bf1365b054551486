// Search with the service's own ranking, each record with its score.
import { h, route } from "./dom.js";
import { get } from "./api.js";
import { recordsTable, errorBox } from "./components.js";

export async function search(ctx, view, params) {
  const ns = ctx.ns;
  const q = params.get("q") ?? "";
  const kind = params.get("kind") ?? "";
  const current = ctx.namespaces.find((n) => n.namespace === ns);
  const input = h("input", { type: "search", name: "q", value: q, placeholder: "what to look for, e.g. a command", className: "query", "aria-label": "Search" });
  const kindSelect = h("select", { name: "kind", "aria-label": "Kind" }, h("option", { value: "" }, "every kind"), Object.keys(current?.kinds ?? {}).map((k) => h("option", { value: k }, k)));
  kindSelect.value = kind;
  const form = h("form", { className: "filters search" }, input, kindSelect, h("button", { type: "submit" }, "Search"));
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    ctx.go(route("search", { ns, q: input.value, kind: kindSelect.value }));
  });
  const results = h("div", { className: "results" });
  view.replaceChildren(h("h2", {}, "Search ", h("span", { className: "ns-name" }, ns)), form, results);
  if (!q.trim()) {
    results.append(h("p", { className: "muted" }, "Records are ranked as the hook's recall ranks them; the score is the service's similarity (0 to 1)."));
    input.focus();
    return;
  }
  results.append(h("p", { className: "muted" }, "Searching…"));
  try {
    const a = await get("search", { ns, q, kind, limit: 50 });
    results.replaceChildren(recordsTable(ns, a.records, { scores: true, empty: "No record shares a word with that." }));
  } catch (e) {
    results.replaceChildren(errorBox(e));
  }
}
