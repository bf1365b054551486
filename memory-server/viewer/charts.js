// The pictures, drawn by uPlot (vendor/uplot, loaded before this module as the global uPlot).
import { h, count } from "./dom.js";

const PALETTE = ["#2f6fdf", "#d9480f", "#2b8a3e", "#7048e8", "#e8590c", "#0c8599", "#c2255c", "#5c940d", "#495057", "#f08c00"];

function width(el) {
  return Math.max(320, Math.min(1100, (el.clientWidth || 900) - 8));
}

function bars(align) {
  return uPlot.paths.bars({ size: [0.45, 40], align });
}

// A chart in a titled box; `data` is uPlot's [xs, ...series]. The box records how many things it
// drew (data-total), which the browser test reads.
function chartBox(title, note, total, make) {
  const plot = h("div", { className: "plot" });
  const box = h("section", { className: "chart", dataset: { total: String(total) } }, h("h3", {}, title), note ? h("p", { className: "muted" }, note) : null, plot);
  if (total === 0) {
    plot.appendChild(h("p", { className: "muted" }, "Nothing to show yet."));
  } else {
    // Drawn once the box is in the page, so that it knows its width.
    requestAnimationFrame(() => {
      const chart = make(plot);
      box.dataset.drawn = "yes";
      box.chart = chart;
    });
  }
  return box;
}

// Counts: whole-number ticks, from zero.
const COUNT_AXIS = { incrs: [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6] };
const COUNT_SCALE = { range: (u, min, max) => [0, Math.max(1, Math.ceil(max * 1.1))] };
// Bars stand on either side of their day: half a day more on each side keeps both in view.
const DAY_BARS_SCALE = { time: true, range: (u, min, max) => [min - 43200, max + 43200] };

function sum(a) {
  return a.reduce((s, v) => s + (v ?? 0), 0);
}

// Records per day, one line per kind.
export function recordsPerDay(perDay) {
  const kinds = Object.keys(perDay.kinds ?? {});
  const total = kinds.reduce((s, k) => s + sum(perDay.kinds[k]), 0);
  const note = perDay.earlier > 0 ? `${count(perDay.earlier, "earlier record")} not shown (the chart shows a year).` : "";
  return chartBox("Records per day by kind", note, total, (el) => {
    const data = [perDay.days, ...kinds.map((k) => perDay.kinds[k])];
    const series = [{}, ...kinds.map((k, i) => ({ label: k, stroke: PALETTE[i % PALETTE.length], width: 2, points: { show: perDay.days.length < 60 } }))];
    return new uPlot({ width: width(el), height: 260, series, axes: [{}, { label: "records", ...COUNT_AXIS }], scales: { x: { time: true }, y: COUNT_SCALE } }, data, el);
  });
}

// Failures and fixes per session, oldest session first.
export function failuresPerSession(perSession, notShown) {
  const failures = perSession.map((s) => s.failures);
  const fixes = perSession.map((s) => s.fixes);
  const total = sum(failures) + sum(fixes);
  const labels = perSession.map((s) => (s.session.length > 10 ? s.session.slice(0, 10) + "…" : s.session));
  const note = notShown > 0 ? `The last ${perSession.length} sessions; ${count(notShown, "earlier session")} not shown.` : "";
  return chartBox("Failures and fixes per session", note, total, (el) => {
    const xs = perSession.map((_, i) => i);
    const opts = {
      width: width(el),
      height: 260,
      scales: { x: { time: false, range: (u, min, max) => [min - 0.6, max + 0.6] }, y: COUNT_SCALE },
      axes: [
        { values: (u, splits) => splits.map((v) => (Number.isInteger(v) ? labels[v] ?? "" : "")), rotate: 0, space: 60 },
        { label: "records", ...COUNT_AXIS },
      ],
      series: [
        { label: "session", value: (u, v) => (v == null ? "" : perSession[v]?.session ?? "") },
        { label: "failures", stroke: "#c92a2a", fill: "#c92a2a99", paths: bars(-1), points: { show: false } },
        { label: "fixes", stroke: "#2b8a3e", fill: "#2b8a3e99", paths: bars(1), points: { show: false } },
      ],
    };
    return new uPlot(opts, [xs, failures, fixes], el);
  });
}

// Interventions per day: warned against denied.
export function interventionsPerDay(iv) {
  const total = sum(iv.warned) + sum(iv.denied);
  return chartBox("Interventions per day", "Warnings the guard gave, against calls it denied.", total, (el) => {
    const opts = {
      width: width(el),
      height: 220,
      scales: { x: DAY_BARS_SCALE, y: COUNT_SCALE },
      axes: [{}, { label: "interventions", ...COUNT_AXIS }],
      series: [
        {},
        { label: "warned", stroke: "#e67700", fill: "#e6770099", paths: bars(-1), points: { show: false } },
        { label: "denied", stroke: "#c92a2a", fill: "#c92a2a99", paths: bars(1), points: { show: false } },
      ],
    };
    return new uPlot(opts, [iv.days, iv.warned, iv.denied], el);
  });
}
