#!/usr/bin/env bash
# A PreToolUse answered by a warm sidecar (TAVRIN_SIDECAR=1) with warm caches, side by side with
# --version in one run; then sixteen hook processes at once against the one sidecar.
# Usage: bench/sidecar.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
scripts/install-deps
scripts/build release tavrin-record-hook tavrin-memory-server bench_spawn_compare bench_concurrent_hooks >/dev/null

work=$(mktemp -d)
pid=""
hook=$PWD/build/tavrin-record-hook
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  # The sidecar stops when idle; this run's one stops now.
  for p in $(pgrep -f -- "--sidecar" || true); do
    grep -qz "LOCALAPPDATA=$work" "/proc/$p/environ" 2>/dev/null && kill "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
for v in $(env | grep -o '^TAVRIN_[A-Z0-9_]*' || true); do unset "$v"; done

. bench/memory_service.sh
start_memory_service build/memory-server/tavrin-memory-server "$work"
pid=$memory_service_pid
export TAVRIN_PRE_ACTION_RECALL=1 TAVRIN_AUTO_RECORD=bench TAVRIN_SIDECAR=1 TAVRIN_SIDECAR_IDLE_S=600
export LOCALAPPDATA=$work TMPDIR=$work
mkdir -m 700 "$work/tavrin-record"
printf '%s' '{"hook_event_name":"PreToolUse","session_id":"bench-1","tool_name":"Bash","tool_input":{"command":"git status","description":"Show working tree status"}}' > "$work/pre.json"

# The first planned call spawns the sidecar; the next ones fill its caches.
"$hook" < "$work/pre.json" > /dev/null
for _ in $(seq 200); do [ -s "$work/tavrin-record/sidecar.port" ] && break; sleep 0.05; done
for _ in 1 2 3; do "$hook" < "$work/pre.json" > /dev/null; done

echo "Warm sidecar, warm caches (bench_spawn_compare, interleaved, $runs runs each):"
build/bench/bench_spawn_compare "$runs" "$work/pre.json" "hook --version|$hook --version" \
  "hook PreToolUse via the sidecar|$hook" "hook PreToolUse in process|$hook|TAVRIN_SIDECAR=0 TAVRIN_NATIVE_PRE_ACTION_RECALL=1"

# A recorded mistake that every planned call matches, and a session of its own per process, so
# that each one is answered with a warning.
curl -s -H "Api-Key: $key" -H 'Content-Type: application/json' "$TAVRIN_URL/v1/records/bench" \
  -d '{"items":[{"kind":"mistake","text":"git clean -fdx removed the untracked migration files; stash them first"}]}' > /dev/null
printf '%s' '{"hook_event_name":"PreToolUse","session_id":"conc-@N@","tool_name":"Bash","tool_input":{"command":"git clean -fdx","description":"Remove untracked files"}}' > "$work/conc.json"
echo
echo "Sixteen hook processes at once against one sidecar:"
build/bench/bench_concurrent_hooks "$hook" 16 20 "$work/conc.json"
