// Drives tavrin-memory-server's viewer in Debian's chromium (headless, through playwright-core; no
// browser is downloaded), the way a person uses it after `tavrin memory open`:
//
//   node viewer_test.mjs BASE_URL LOGIN_PAGE NAMESPACE SCREENSHOT_DIR
//
// LOGIN_PAGE is the redirect page `tavrin memory open` handed to the browser. Prints one JSON
// object with what the page showed; the C++ test (tests/e2e/viewer_browser_test.cpp) judges it.
// Exits non-zero with the error when a step cannot be done at all.
import { chromium } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const [base, loginPage, ns, shots] = process.argv.slice(2);
if (!base || !loginPage || !ns || !shots) {
  console.error("usage: node viewer_test.mjs BASE_URL LOGIN_PAGE NAMESPACE SCREENSHOT_DIR");
  process.exit(2);
}
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
fs.mkdirSync(shots, { recursive: true });
// The network is closed and nothing may be fetched: these keep chromium from stalling on it.
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tavrin-viewer-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  viewport: { width: 1280, height: 900 },
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const seen = { pageErrors: [], dialogs: 0, refusedResources: [] };
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (e) => seen.pageErrors.push(e.message));
  page.on("dialog", (d) => {
    seen.dialogs += 1;
    d.dismiss();
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && r.url().startsWith(base)) seen.refusedResources.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });
  const ready = (name) => page.waitForSelector(`body[data-ready="${name}"]`, { timeout: 15000 });
  const go = async (hash, name) => {
    await page.evaluate(() => delete document.body.dataset.ready);
    await page.evaluate((h) => (location.hash = h), hash);
    await ready(name);
  };
  const shot = (name, fullPage = false) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage });

  // Without the link: the page refuses and shows no data.
  const bare = await page.goto(base + "/");
  seen.withoutLogin = { status: bare.status(), text: await page.textContent("body") };
  seen.apiWithoutLogin = await page.evaluate(async () => (await fetch("/viewer/api/namespaces")).status);
  seen.refusedResources = [];

  // The one-time link, as `tavrin memory open` gave it to the browser.
  const loginUrl = fs.readFileSync(loginPage, "utf8").match(/url=([^"]+)"/)[1];
  const started = Date.now();
  await page.goto("file://" + loginPage);
  await ready("overview");
  seen.loginMs = Date.now() - started;
  seen.afterLogin = { url: page.url(), namespaces: await page.$$eval("table.namespaces tbody tr", (rows) => rows.map((r) => r.dataset.ns)) };
  seen.cookie = (await context.cookies(base)).map((c) => ({ name: c.name, httpOnly: c.httpOnly, sameSite: c.sameSite, path: c.path }));
  // The page never sees the session cookie.
  seen.documentCookie = await page.evaluate(() => document.cookie);

  // The charts, drawn with data.
  await page.waitForFunction(() => document.querySelectorAll(".chart[data-drawn=yes]").length === 3, null, { timeout: 15000 });
  seen.charts = await page.$$eval(".chart", (boxes) =>
    boxes.map((box) => {
      const canvas = box.querySelector("canvas");
      let inked = 0;
      if (canvas) {
        const d = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) inked++;
      }
      return { title: box.querySelector("h3").textContent, total: Number(box.dataset.total), canvas: !!canvas, inked };
    }),
  );
  await shot("overview", true);

  // The login link works once.
  const again = await context.newPage();
  const reused = await again.goto(loginUrl);
  seen.reusedLogin = { status: reused.status(), text: await again.textContent("body") };
  await again.close();

  // A record whose text is markup shows as text.
  await go(`#/timeline?ns=${encodeURIComponent(ns)}`, "timeline");
  seen.timelineRows = await page.$$eval("table.records tbody tr", (rows) => rows.length);
  seen.markupRecord = await page.$$eval("table.records td.text a", (links) =>
    links.map((a) => ({ text: a.textContent, elements: a.querySelectorAll("*").length })).filter((l) => l.text.includes("onerror")),
  );
  seen.injected = await page.evaluate(() => ({ xss: window.__xss ?? null, images: document.querySelectorAll("main img").length, scripts: document.querySelectorAll("main script").length }));
  await shot("timeline");
  // Filtering and the next page.
  await go(`#/timeline?ns=${encodeURIComponent(ns)}&kind=tool_call`, "timeline");
  seen.filteredKinds = await page.$$eval("table.records tbody tr .kind", (ks) => [...new Set(ks.map((k) => k.textContent))]);
  seen.filteredFirstPage = await page.$$eval("table.records tbody tr", (rows) => rows.map((r) => r.dataset.id));
  await page.click("a.older");
  await page.waitForFunction(() => document.body.dataset.ready === "timeline" && location.hash.includes("before="));
  await page.waitForSelector("table.records");
  seen.filteredSecondPage = await page.$$eval("table.records tbody tr", (rows) => rows.map((r) => r.dataset.id));

  // Search, with the service's scores; then open the record it found.
  await go(`#/search?ns=${encodeURIComponent(ns)}`, "search");
  await page.fill("input.query", "zebrafish tank");
  await page.evaluate(() => delete document.body.dataset.ready);
  await page.press("input.query", "Enter");
  await ready("search");
  seen.search = await page.$$eval("table.records tbody tr", (rows) =>
    rows.map((r) => ({ id: r.dataset.id, score: Number(r.querySelector(".score").textContent), text: r.querySelector(".text").textContent })));
  await shot("search");
  await page.evaluate(() => delete document.body.dataset.ready);
  await page.click("table.records tbody tr a.record-link");
  await ready("record");
  seen.record = {
    id: await page.textContent("code.id"),
    text: await page.textContent("pre.record-text"),
    markers: await page.$$eval("pre.record-text mark.redacted", (ms) => ms.map((m) => m.textContent)),
    neighbours: await page.$$eval("ol.neighbours li", (items) => items.length),
  };
  await shot("record");

  // An intervention, linked to the lesson that caused it.
  await go(`#/interventions?ns=${encodeURIComponent(ns)}`, "interventions");
  seen.interventions = await page.$$eval("tr.intervention", (rows) =>
    rows.map((r) => ({
      decision: r.querySelector(".decision").textContent,
      call: r.querySelector("code.call")?.textContent ?? null,
      causes: [...r.querySelectorAll("li.cause")].map((c) => ({ id: c.dataset.id, text: c.querySelector("a.cause-link").textContent })),
    })));
  await shot("interventions");
  const denied = await page.$("tr.intervention.denied li.cause a.cause-link");
  await page.evaluate(() => delete document.body.dataset.ready);
  await denied.click();
  await ready("record");
  seen.causeOpened = { id: await page.textContent("code.id"), text: await page.textContent("pre.record-text") };

  await go(`#/lessons?ns=${encodeURIComponent(ns)}`, "lessons");
  seen.lessons = await page.$$eval("ol.lessons li", (items) => items.map((li) => ({ text: li.querySelector(".text").textContent, inDigest: li.classList.contains("in-digest") })));
  await shot("lessons");

  // Forget the record the search found: it leaves the search too.
  await go(`#/record?ns=${encodeURIComponent(ns)}&id=${encodeURIComponent(seen.search[0]?.id ?? "")}`, "record");
  await page.evaluate(() => delete document.body.dataset.ready);
  await page.click("button.forget");
  await ready("timeline");
  seen.forgetNotice = await page.textContent("#notice");
  await go(`#/search?ns=${encodeURIComponent(ns)}&q=${encodeURIComponent("zebrafish tank")}`, "search");
  seen.searchAfterForget = await page.$$eval("table.records tbody tr", (rows) => rows.length);
  seen.searchAfterForgetText = await page.textContent(".results");

  seen.refusedAlongTheWay = [...seen.refusedResources];

  // Changes the page did not make: no CSRF token, or another origin. The browser context's own
  // request client carries the session cookie, as a forged request from the user's browser would.
  const target = seen.markupRecord.length ? await page.evaluate(async (ns) => {
    const r = await fetch(`/viewer/api/timeline?ns=${encodeURIComponent(ns)}&kind=note`);
    return (await r.json()).records[0]?.id;
  }, ns) : null;
  const csrf = await page.evaluate(async () => (await (await fetch("/viewer/api/session")).json()).csrf);
  const body = { namespace: ns, id: target };
  const noCsrf = await context.request.post(base + "/viewer/api/forget", { data: body, headers: { Origin: base } });
  const foreign = await context.request.post(base + "/viewer/api/forget", { data: body, headers: { Origin: "http://attacker.example", "X-CSRF-Token": csrf } });
  const rebound = await context.request.get(base + "/viewer/api/namespaces", { headers: { Host: "attacker.example" } });
  // A fetch from the page without the token, as a script injected into it would make.
  const inPage = await page.evaluate(async (body) => {
    const r = await fetch("/viewer/api/forget", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    return r.status;
  }, body);
  seen.refusedChanges = { target, noCsrf: noCsrf.status(), foreignOrigin: foreign.status(), reboundHost: rebound.status(), inPageWithoutToken: inPage };
  seen.headers = (await context.request.get(base + "/")).headers();
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(seen));
