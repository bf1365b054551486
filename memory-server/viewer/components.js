// Pieces several views share.
import { h, recordText, time, route, kindBadge } from "./dom.js";
import { post } from "./api.js";

// A table of records: time, kind, (score), text; each row opens its record.
export function recordsTable(ns, records, { scores = false, empty = "No records." } = {}) {
  if (!records.length) return h("p", { className: "muted empty" }, empty);
  const head = h("tr", {}, h("th", {}, "Time"), h("th", {}, "Kind"), scores ? h("th", { className: "num" }, "Score") : null, h("th", {}, "Text"));
  const rows = records.map((r) =>
    h(
      "tr",
      { dataset: { id: r.id } },
      h("td", { className: "when" }, time(r.ts)),
      h("td", {}, kindBadge(r.kind)),
      scores ? h("td", { className: "num score" }, typeof r.score === "number" ? r.score.toFixed(2) : "") : null,
      h("td", { className: "text" }, h("a", { href: route("record", { ns, id: r.id }), className: "record-link" }, recordText(r.text, 220))),
    ),
  );
  return h("table", { className: "records" }, h("thead", {}, head), h("tbody", {}, rows));
}

// A button that forgets one record at once, then calls done(answer).
export function forgetButton(ns, id, label, done, onError) {
  const button = h("button", {
    type: "button",
    className: "danger forget",
    onclick: async () => {
      button.disabled = true;
      try {
        done(await post("forget", { namespace: ns, id }));
      } catch (e) {
        button.disabled = false;
        onError(e);
      }
    },
  }, label);
  return button;
}

export function errorBox(e) {
  return h("p", { className: "error", role: "alert" }, e?.message ?? String(e));
}
