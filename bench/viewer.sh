#!/usr/bin/env bash
# The memory viewer at size: a namespace of 100 000 records (a year of 400 sessions: tool calls,
# failures, fixes, interventions, mistakes, lessons, notes) in a fresh local memory service, then
#   1. each JSON answer the page reads, timed with curl over the session (median of RUNS);
#   2. the page in Debian's chromium (headless, playwright-core from tests/viewer-browser): from the
#      login link to the overview with its three charts drawn, to the timeline's first page, the
#      next 20 pages by "Older", and the pages half-way and ten from the end opened by their cursor.
# BENCH_BUILD_DIR names an already configured build tree to use instead of build/.
# Usage: bench/viewer.sh [RUNS] [RECORDS]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(tavrin-memory-server)
if [ -n "${BENCH_BUILD_DIR:-}" ]; then
  build=$BENCH_BUILD_DIR
  cmake --build "$build" --target tavrin-memory-server >/dev/null
else
  scripts/install-deps
  scripts/build release "${targets[@]}" >/dev/null
  build=build
fi
runs=${1:-20}
records=${2:-100000}

work=$(mktemp -d)
memory_service_pid=""
trap '[ -n "$memory_service_pid" ] && kill "$memory_service_pid" 2>/dev/null; rm -rf "$work"' EXIT
. bench/memory_service.sh
start_memory_service "$build/memory-server/tavrin-memory-server" "$work"

ns=viewer-bench
seed_start=$(date +%s.%N)
python3 - "$TAVRIN_URL" "$TAVRIN_API_KEY" "$ns" "$records" <<'PY'
import json, random, sys, time, urllib.request
url, key, ns, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = random.Random(7)
day = 86_400_000
start = int(time.time() * 1000) - 365 * day
step = 365 * day // n
words = "build test deploy cache lint docker schema migration index webpack pytest cargo npm make git".split()
def record(i):
    ts = start + i * step
    session = f"session:bench-{i * 400 // n:04d}"
    r = rng.random()
    w = " ".join(rng.sample(words, 3))
    if r < 0.70: return {"kind": "tool_call", "text": f"TOOL: Bash INPUT: make {w} step{i} RESULT: ok", "tags": [session, "tool:Bash"], "ts": ts}
    if r < 0.85: return {"kind": "tool_failure", "text": f"TOOL FAILED: Bash INPUT: npm run {w} ERROR: exit status 1 at step {i}", "tags": [session, "tool:Bash"], "ts": ts}
    if r < 0.90: return {"kind": "fix", "text": f"TOOL FAILED: Bash INPUT: npm run {w} FIX: npm ci && npm run {w}", "tags": [session, "fix"], "ts": ts}
    if r < 0.95:
        sub = rng.choice(["enforce_deny", "loop_break_warn", "loop_break_deny", "no_progress_warn"])
        text = {"enforce_deny": f"blocked destructive action (cos 0.62): Bash command=rm -rf {w}",
                "loop_break_warn": f"3 recent similar failures: Bash command=npm run {w}",
                "loop_break_deny": f"5 recent similar failures: Bash command=npm run {w}",
                "no_progress_warn": f"4 identical-result repeats (silent spin): Bash command=make {w}"}[sub]
        return {"kind": "intervention", "text": f"INTERVENTION {sub}: {text}", "tags": ["intervention", sub], "meta": {"subtype": sub}, "ts": ts}
    if r < 0.97: return {"kind": rng.choice(["mistake", "lesson"]), "text": f"rm -rf {w} lost the generated files; run make clean instead ({i % 50})", "tags": [session, rng.choice(["prio:high", "prio:low", "prio:critical"])], "ts": ts}
    return {"kind": "note", "text": f"note {i}: {w}", "tags": [session], "ts": ts}
for first in range(0, n, 10_000):
    body = json.dumps({"items": [record(i) for i in range(first, min(n, first + 10_000))]}).encode()
    req = urllib.request.Request(f"{url}/v1/records/{ns}", data=body, headers={"Api-Key": key, "Content-Type": "application/json"})
    urllib.request.urlopen(req, timeout=300).read()
PY
seed_end=$(date +%s.%N)
printf 'seeded %s records in %.1f s\n' "$records" "$(echo "$seed_end - $seed_start" | bc)"

# The login link as `tavrin memory open --ns NS` makes it.
login() {
  curl -s -X POST "$TAVRIN_URL/v1/viewer/login" -H "Api-Key: $TAVRIN_API_KEY" -H 'Content-Type: application/json' -d '{}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["path"] + "&ns=" + sys.argv[1])' "$ns"
}
cookie=$(curl -s -o /dev/null -D - "$TAVRIN_URL$(login)" | sed -n 's/^Set-Cookie: tavrin_viewer=\([0-9a-f]*\).*/\1/p')
# The cursor of a page deep in the timeline: the service's own `next`, found by skipping with since/until.
deep_cursor() {  # page number (50 a page)
  python3 - "$TAVRIN_URL" "$cookie" "$ns" "$1" <<'PY'
import json, sys, urllib.request
url, cookie, ns, page = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
before, skipped = "", 0
while skipped < (page - 1) * 50:
    take = min(200, (page - 1) * 50 - skipped)
    req = urllib.request.Request(f"{url}/viewer/api/timeline?ns={ns}&limit={take}&before={before}", headers={"Cookie": f"tavrin_viewer={cookie}"})
    a = json.load(urllib.request.urlopen(req))
    before, skipped = a["next"], skipped + take
print(before)
PY
}
pages=$((records / 50))
mid=$((pages / 2))
deep=$((pages - 10))
page_mid=$(deep_cursor $mid)
page_deep=$(deep_cursor $deep)

echo
echo "JSON answers, median of $runs (ms):"
time_get() {  # label path
  for _ in $(seq "$runs"); do
    curl -s -o /dev/null -w '%{time_total}\n' "$TAVRIN_URL$2" -H "Cookie: tavrin_viewer=$cookie"
  done | sort -n | awk -v label="$1" '{a[NR]=$1} END {printf "  %-40s %7.1f\n", label, a[int((NR+1)/2)]*1000}'
}
time_get "namespaces" "/viewer/api/namespaces"
time_get "charts (one pass over the namespace)" "/viewer/api/charts?ns=$ns&tz=0"
time_get "timeline, page 1" "/viewer/api/timeline?ns=$ns&limit=50"
time_get "timeline, page $mid of $pages" "/viewer/api/timeline?ns=$ns&limit=50&before=$page_mid"
time_get "timeline, page $deep of $pages" "/viewer/api/timeline?ns=$ns&limit=50&before=$page_deep"
time_get "timeline, kind=fix, page 1" "/viewer/api/timeline?ns=$ns&limit=50&kind=fix"
time_get "timeline, one session" "/viewer/api/timeline?ns=$ns&limit=50&session=bench-0200"
time_get "search" "/viewer/api/search?ns=$ns&q=npm%20run%20docker%20schema&limit=50"
time_get "lessons" "/viewer/api/lessons?ns=$ns"
time_get "interventions, page 1" "/viewer/api/interventions?ns=$ns&limit=50"

echo
echo "In chromium (ms):"
PLAYWRIGHT_CORE="$PWD/tests/viewer-browser/node_modules/playwright-core/index.mjs" \
  node bench/viewer_open.mjs "$TAVRIN_URL" "$(login)" "$ns" "$mid:$page_mid" "$deep:$page_deep"
