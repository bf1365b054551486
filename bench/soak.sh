#!/usr/bin/env bash
# The sidecar and the daemon under concurrent clients of mixed events (planned calls answered by
# the sidecar, prompts and tool results recorded by the daemon) against the local memory service:
# resident memory of each process at the start and the end, answers lost, and whether every
# record the daemon answered for reached the service.
# Usage: bench/soak.sh [SECONDS] [CLIENTS]   (defaults: 600 seconds, 8 clients)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
clients=${2:-8}
scripts/install-deps
scripts/build release tavrin-record-hook tavrin-daemon tavrin-memory-server bench_soak >/dev/null

work=$(mktemp -d)
server=""
daemon=""
hook=$PWD/build/tavrin-record-hook
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  for p in $(pgrep -f -- "--sidecar" || true); do
    grep -qz "LOCALAPPDATA=$work" "/proc/$p/environ" 2>/dev/null && kill "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
for v in $(env | grep -o '^TAVRIN_[A-Z0-9_]*' || true); do unset "$v"; done

. bench/memory_service.sh
start_memory_service build/memory-server/tavrin-memory-server "$work"
server=$memory_service_pid
export TAVRIN_PRE_ACTION_RECALL=1 TAVRIN_AUTO_RECORD=soak TAVRIN_SIDECAR=1 TAVRIN_SIDECAR_IDLE_S=3600
export LOCALAPPDATA=$work TMPDIR=$work
mkdir -m 700 "$work/tavrin-record"
state=$work/tavrin-record

build/tavrin-daemon 2>"$work/daemon.log" &
daemon=$!
for _ in $(seq 100); do [ -s "$state/daemon.port" ] && break; sleep 0.05; done

curl -s -H "Api-Key: $key" -H 'Content-Type: application/json' "$TAVRIN_URL/v1/records/soak" \
  -d '{"items":[{"kind":"mistake","text":"git clean -fdx removed the untracked migration files; stash them first"}]}' > /dev/null
printf '%s' '{"hook_event_name":"PreToolUse","session_id":"soak-warm","tool_name":"Bash","tool_input":{"command":"git clean -fdx","description":"Remove untracked files"}}' > "$work/pre.json"
"$hook" < "$work/pre.json" > /dev/null
for _ in $(seq 200); do [ -s "$state/sidecar.port" ] && break; sleep 0.05; done
for _ in 1 2 3; do "$hook" < "$work/pre.json" > /dev/null; done
sidecar=""
for p in $(pgrep -f -- "--sidecar" || true); do
  grep -qz "LOCALAPPDATA=$work" "/proc/$p/environ" 2>/dev/null && sidecar=$p
done
# Records of the kinds the daemon writes for prompts and tool results, read page by page; with an
# argument, the count of every kind (and subtype) instead.
records() {
  python3 - "$TAVRIN_URL/v1/records/soak/timeline?limit=100" "$key" "${1:-}" <<'PY'
import collections, json, sys, urllib.request
url, key, every, cursor = sys.argv[1], sys.argv[2], sys.argv[3], None
kinds = collections.Counter()
while True:
    page = json.load(urllib.request.urlopen(urllib.request.Request(
        url + ("&before=" + cursor if cursor else ""), headers={"Api-Key": key})))
    for r in page["records"]:
        subtype = (r.get("meta") or {}).get("subtype")
        kinds[r.get("kind", "") + (" " + subtype if isinstance(subtype, str) else "")] += 1
    cursor = page.get("next")
    if not cursor or not page["records"]:
        break
print(", ".join("%s %d" % kv for kv in sorted(kinds.items())) if every else kinds["user_prompt"] + kinds["tool_call"])
PY
}
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$1/status"; }
before=$(records)
echo "Resident memory at the start: sidecar $(rss "$sidecar"), daemon $(rss "$daemon"), memory service $(rss "$server")"

build/bench/bench_soak "$hook" "$seconds" "$clients" | tee "$work/counts"

echo "Resident memory at the end:   sidecar $(rss "$sidecar"), daemon $(rss "$daemon"), memory service $(rss "$server")"
# The daemon finishes every recording it has answered for before it exits.
kill -TERM "$daemon"
wait "$daemon" || true
daemon=""
expected=$((before + $(awk '/^prompts/ {print $2}' "$work/counts") + $(awk '/^tool_results/ {print $2}' "$work/counts")))
echo "Records: $expected answered for, $(records) in the memory service"
echo "Every record by kind: $(records all)"
