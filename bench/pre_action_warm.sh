#!/usr/bin/env bash
# A PreToolUse against the local memory service with warm caches (mistake recall cache and
# failure summary fresh, so no request is made), side by side with --version in one hyperfine run.
# Usage: bench/pre_action_warm.sh [hyperfine options]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
scripts/build release tavrin-record-hook tavrin-memory-server bench_spawn_compare >/dev/null

work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
for v in $(env | grep -o '^TAVRIN_[A-Z0-9_]*' || true); do unset "$v"; done

. bench/memory_service.sh
start_memory_service build/memory-server/tavrin-memory-server "$work"
pid=$memory_service_pid
export TAVRIN_NATIVE_FULL_TAKEOVER=1 TAVRIN_PRE_ACTION_RECALL=1 TAVRIN_AUTO_RECORD=bench
export LOCALAPPDATA=$work TMPDIR=$work
mkdir -m 700 "$work/tavrin-record"
printf '%s' '{"hook_event_name":"PreToolUse","session_id":"bench-1","tool_name":"Bash","tool_input":{"command":"git status"}}' > "$work/pre.json"

hook=build/tavrin-record-hook
# The cold run fills both caches; a long deadline lets it wait for a service that is still starting.
TAVRIN_PRE_ACTION_DEADLINE_MS=20000 "$hook" < "$work/pre.json" > /dev/null
ls "$work/tavrin-record"
# The failure summary stays fresh for 8 s: a short run fits inside it.
hyperfine --shell=sh --warmup 20 --runs 300 "$@" \
  -n "hook --version" "$hook --version < $work/pre.json" \
  -n "hook PreToolUse, warm caches" "$hook < $work/pre.json"

echo
echo "Interleaved runs without a shell (bench_spawn_compare):"
TAVRIN_PRE_ACTION_DEADLINE_MS=20000 "$hook" < "$work/pre.json" > /dev/null
build/bench/bench_spawn_compare 300 "$work/pre.json" "hook --version|$hook --version" "hook PreToolUse, warm caches|$hook"
