// The viewer in Debian's chromium, timed: from the login link to the overview with its charts
// drawn, the timeline's first page, 20 pages by "Older", and two deep pages opened by their
// cursor. Run by bench/viewer.sh; prints a table.
//   node viewer_open.mjs BASE_URL LOGIN_PATH NAMESPACE PAGE:CURSOR PAGE:CURSOR
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const { chromium } = await import(process.env.PLAYWRIGHT_CORE);
const [base, loginPath, ns, mid, deep] = process.argv.slice(2);
const [midPage, midCursor] = mid.split(/:(.*)/s);
const [deepPage, deepCursor] = deep.split(/:(.*)/s);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tavrin-viewer-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1280, height: 900 },
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const rows = [];
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor((a.length - 1) / 2)];
try {
  const page = context.pages()[0] ?? (await context.newPage());
  const ready = (name) => page.waitForSelector(`body[data-ready="${name}"]`, { timeout: 30000 });
  const go = async (hash, name) => {
    await page.evaluate(() => delete document.body.dataset.ready);
    const t = performance.now();
    await page.evaluate((h) => (location.hash = h), hash);
    await ready(name);
    await page.waitForSelector("main table, .empty");
    return performance.now() - t;
  };
  let t = performance.now();
  await page.goto(base + loginPath);
  await ready("overview");
  await page.waitForFunction(() => document.querySelectorAll(".chart[data-drawn=yes]").length === 3, null, { timeout: 30000 });
  rows.push(["login link to the overview, three charts drawn", performance.now() - t]);
  // Where that time went, from the page's own timings (ms since its navigation started).
  const timings = await page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0];
    const api = performance.getEntriesByType("resource").filter((r) => r.name.includes("/viewer/api/"));
    return { domContentLoaded: nav.domContentLoadedEventEnd, api: api.map((r) => [new URL(r.name).pathname.split("/").pop(), r.startTime, r.responseEnd]), now: performance.now() };
  });
  rows.push(["  of it: the page's DOMContentLoaded", timings.domContentLoaded]);
  for (const [name, start, end] of timings.api) rows.push([`  of it: ${name} requested at ${start.toFixed(0)}, answered at`, end]);

  // Opened again in the session: what a person sees each time they come back.
  const again = [];
  for (let i = 0; i < 5; i++) {
    t = performance.now();
    await page.goto(base + "/");
    await ready("overview");
    await page.waitForFunction(() => document.querySelectorAll(".chart[data-drawn=yes]").length === 3, null, { timeout: 30000 });
    again.push(performance.now() - t);
  }
  rows.push(["the page opened again (median of 5)", median(again)]);
  rows.push(["timeline, first page", await go(`#/timeline?ns=${ns}`, "timeline")]);
  const older = [];
  for (let i = 0; i < 20; i++) {
    await page.evaluate(() => delete document.body.dataset.ready);
    t = performance.now();
    await page.click("a.older");
    await ready("timeline");
    await page.waitForSelector("table.records");
    older.push(performance.now() - t);
  }
  rows.push(["\"Older\", pages 2 to 21 (median)", median(older)]);
  rows.push(["\"Older\", pages 2 to 21 (slowest)", Math.max(...older)]);
  rows.push([`page ${midPage} by its cursor`, await go(`#/timeline?ns=${ns}&before=${midCursor}`, "timeline")]);
  rows.push([`page ${deepPage} by its cursor`, await go(`#/timeline?ns=${ns}&before=${deepCursor}`, "timeline")]);
  rows.push(["interventions, first page", await go(`#/interventions?ns=${ns}`, "interventions")]);
  rows.push(["search", await go(`#/search?ns=${ns}&q=npm%20run%20docker%20schema`, "search")]);
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
for (const [label, ms] of rows) console.log(`  ${label.padEnd(48)} ${ms.toFixed(0).padStart(6)}`);
