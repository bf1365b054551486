// The viewer: a page per view, chosen by the address's fragment ("#/timeline?ns=shop&kind=fix").
import { h, fill, route } from "./dom.js";
import { get, post, startSession, ApiError } from "./api.js";
import { overview, chartsOf } from "./view_overview.js";
import { timeline } from "./view_timeline.js";
import { search } from "./view_search.js";
import { record } from "./view_record.js";
import { lessons } from "./view_lessons.js";
import { interventions } from "./view_interventions.js";

const views = { overview, timeline, search, record, lessons, interventions };

const view = document.getElementById("view");
const nsSelect = document.getElementById("ns");
const noticeBox = document.getElementById("notice");

const ctx = {
  ns: "",
  namespaces: [],
  early: null,  // the overview's pictures, asked for before the namespaces arrived
  go(hash) {
    if (location.hash === hash) render();
    else location.hash = hash;
  },
  notice(text) {
    noticeBox.textContent = text;
    noticeBox.hidden = false;
  },
  async reloadNamespaces() {
    const a = await get("namespaces");
    ctx.namespaces = a.namespaces;
    fill(nsSelect, ctx.namespaces.map((n) => h("option", { value: n.namespace }, n.namespace)));
    if (!ctx.namespaces.some((n) => n.namespace === ctx.ns)) ctx.ns = ctx.namespaces[0]?.namespace ?? "";
    nsSelect.value = ctx.ns;
  },
};

function parse() {
  const hash = location.hash.startsWith("#/") ? location.hash.slice(2) : "overview";
  const q = hash.indexOf("?");
  const name = q < 0 ? hash : hash.slice(0, q);
  return { name: views[name] ? name : "overview", params: new URLSearchParams(q < 0 ? "" : hash.slice(q + 1)) };
}

let rendering = 0;

async function render() {
  const { name, params } = parse();
  const ns = params.get("ns");
  if (ns && ns !== ctx.ns) {
    ctx.ns = ns;
    nsSelect.value = ns;
  }
  for (const a of document.querySelectorAll("#tabs a")) {
    a.classList.toggle("active", a.dataset.view === name);
    a.setAttribute("href", route(a.dataset.view, { ns: ctx.ns }));
  }
  document.body.dataset.view = name;
  const mine = ++rendering;
  const page = h("div", { className: `view view-${name}` });
  view.replaceChildren(page);
  try {
    if (!ctx.ns && name !== "overview") {
      page.append(h("p", { className: "muted" }, "The memory service holds no records yet."));
    } else {
      await views[name](ctx, page, params);
    }
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) return signedOut();
    page.append(h("p", { className: "error" }, e.message));
  }
  if (mine === rendering) document.body.dataset.ready = name;
}

function signedOut() {
  document.body.dataset.ready = "signed-out";
  fill(view, h("h2", {}, "Signed out"), h("p", {}, "The session has ended. Run ", h("code", {}, "tavrin memory open"), " for a new login link."));
}

nsSelect.addEventListener("change", () => {
  ctx.ns = nsSelect.value;
  const { name } = parse();
  ctx.go(route(name === "record" ? "timeline" : name, { ns: ctx.ns }));
});

document.getElementById("logout").addEventListener("click", async () => {
  try {
    await post("/logout", {});
  } finally {
    signedOut();
  }
});

window.addEventListener("hashchange", () => {
  noticeBox.hidden = true;
  render();
});

(async () => {
  // The pictures take about as long as the namespaces' counts: when the address names the
  // namespace (a login link does), both are asked for at once.
  const first = parse();
  const wanted = first.params.get("ns");
  if (first.name === "overview" && wanted) {
    ctx.early = { ns: wanted, charts: chartsOf(wanted) };
    ctx.early.charts.catch(() => {});  // the overview reports a failure, when it uses them
  }
  try {
    await Promise.all([startSession(), ctx.reloadNamespaces()]);
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) return signedOut();
    fill(view, h("p", { className: "error" }, e.message));
    return;
  }
  // A project that has recorded nothing yet: its namespace has no overview, the first one has.
  if (first.name === "overview" && wanted && !ctx.namespaces.some((n) => n.namespace === wanted))
    history.replaceState(null, "", route("overview", { ns: ctx.ns }));
  render();
})();
