// Building the page from data. Every text from a record goes in as text (a text node or
// textContent), never as HTML: the page's Content-Security-Policy enforces Trusted Types with no
// policy, so an assignment of a string to innerHTML would throw.

// h("a", {href: "#/x", className: "c", onclick: f}, "text", child, ...): an element.
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on") && typeof value === "function") {
      el.addEventListener(key.slice(2), value);
    } else if (key === "className") {
      el.className = value;
    } else if (key === "dataset") {
      Object.assign(el.dataset, value);
    } else if (key === "href") {
      // Links stay inside the viewer: its own routes or its own endpoints.
      const href = String(value);
      el.setAttribute("href", href.startsWith("#") || href.startsWith("/viewer/api/") ? href : "#");
    } else if (key === "value" || key === "checked" || key === "disabled") {
      el[key] = value;
    } else {
      el.setAttribute(key, value === true ? "" : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  }
}

// Replaces the children of el.
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

// The redaction markers the hook leaves in place of secrets ("[REDACTED:aws_key]").
const MARKER = /\[REDACTED:[A-Za-z0-9_.:-]{1,64}\]/g;

// A record's text with its redaction markers shown as markers; everything else is text.
export function recordText(text, max = Infinity) {
  const s = String(text ?? "");
  const shown = s.length > max ? s.slice(0, max) + "…" : s;
  const out = document.createDocumentFragment();
  let last = 0;
  for (const m of shown.matchAll(MARKER)) {
    if (m.index > last) out.appendChild(document.createTextNode(shown.slice(last, m.index)));
    out.appendChild(h("mark", { className: "redacted", title: "redacted by the hook before it was stored" }, m[0]));
    last = m.index + m[0].length;
  }
  if (last < shown.length) out.appendChild(document.createTextNode(shown.slice(last)));
  return out;
}

const pad = (n) => String(n).padStart(2, "0");

// Local time, YYYY-MM-DD HH:MM:SS.
export function time(ts) {
  if (typeof ts !== "number") return "";
  const d = new Date(ts);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function count(n, one, many = one + "s") {
  return `${Number(n).toLocaleString("en-US")} ${n === 1 ? one : many}`;
}

// A route: "#/view?key=value&...".
export function route(view, params = {}) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") q.set(k, v);
  const s = q.toString();
  return `#/${view}${s ? "?" + s : ""}`;
}

export function kindBadge(kind) {
  return h("span", { className: `kind kind-${String(kind).replace(/[^a-z_]/g, "")}` }, kind);
}
