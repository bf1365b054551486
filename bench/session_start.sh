#!/usr/bin/env bash
# SessionStart through the full takeover against the local memory service holding a realistic
# namespace (bench_session_start_seed), with boot recall (20 records), value ticker and lessons
# digest on:
#   1. whole processes, interleaved with --version (bench_spawn_compare): the hook; a process built
#      like the hook serving the same three layers at once and one after another; the hook with
#      one layer at a time;
#   2. in process, warm (bench_session_start, Google Benchmark): the three layers at once against
#      one after another, and each layer alone;
#   3. the length of every answer's additionalContext, with default settings and with boot recall
#      and per-turn recall on, against the realistic namespace, one made to give the largest
#      blocks from records as the hook writes them, and one record with a 10 000-character tag.
# BENCH_BUILD_DIR names an already configured build tree to use instead of build/.
# Usage: bench/session_start.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(tavrin-record-hook tavrin-memory-server bench_spawn_compare bench_session_start_seed
  bench_session_start_layers bench_session_start)
if [ -n "${BENCH_BUILD_DIR:-}" ]; then
  build=$BENCH_BUILD_DIR
  cmake --build "$build" $(printf -- '--target %s ' "${targets[@]}") >/dev/null
else
  scripts/install-deps
  scripts/build release "${targets[@]}" >/dev/null
  build=build
fi
runs=${1:-200}

work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
for v in $(env | grep -o '^TAVRIN_[A-Z0-9_]*' || true); do unset "$v"; done

. bench/memory_service.sh
start_memory_service "$build/memory-server/tavrin-memory-server" "$work"
pid=$memory_service_pid
export TAVRIN_NATIVE_FULL_TAKEOVER=1 LOCALAPPDATA=$work TMPDIR=$work
mkdir -m 700 "$work/tavrin-record"

seed=$build/bench/bench_session_start_seed
"$seed" bench-realistic realistic 3000
"$seed" bench-recording realistic 3000  # a copy for the runs that also write their record
"$seed" bench-largest largest
"$seed" bench-long-tag long-tag

printf '%s' '{"hook_event_name":"SessionStart","session_id":"5f0c2a91-7d3e-4b8a-9c61-0e2f4d8b7a13","cwd":"/home/dev/src/tavrin-record-hook","source":"startup","model":"model-large"}' > "$work/start.json"
printf '%s' '{"hook_event_name":"UserPromptSubmit","session_id":"5f0c2a91-7d3e-4b8a-9c61-0e2f4d8b7a13","cwd":"/home/dev/src/tavrin-record-hook","prompt":"make test failed again, look at the failing parser and rate limiter tests"}' > "$work/prompt.json"
printf '%s' '{"hook_event_name":"UserPromptSubmit","session_id":"5f0c2a91-7d3e-4b8a-9c61-0e2f4d8b7a13","cwd":"/home/dev/src/tavrin-record-hook","prompt":"show the record written by another client"}' > "$work/prompt-long-tag.json"

hook=$build/tavrin-record-hook
layers=$build/bench/bench_session_start_layers
all="TAVRIN_AUTO_RECORD=bench-realistic TAVRIN_AUTO_RECALL=20"

# A layer that failed would make its run look fast: all three ways of serving must give the same
# three answers.
answers() { env $all "$@" < "$work/start.json" | cksum; }
expected=$(answers "$hook" --context-only)
if [ "$(answers "$layers" at-once)" != "$expected" ] || [ "$(answers "$layers" one-after-another)" != "$expected" ] ||
  [ "$(env $all "$hook" --context-only < "$work/start.json" | grep -o additionalContext | wc -l)" != 3 ]; then
  echo "the runs to compare do not give the same three answers" >&2
  exit 1
fi

echo
echo "Whole processes, interleaved, SessionStart on standard input (bench_spawn_compare, $runs runs):"
"$build/bench/bench_spawn_compare" "$runs" "$work/start.json" \
  "hook --version|$hook --version" \
  "hook SessionStart --context-only, 3 layers|$hook --context-only|$all" \
  "hook SessionStart, 3 layers + record write|$hook|TAVRIN_AUTO_RECORD=bench-recording TAVRIN_AUTO_RECALL=20" \
  "3 layers at once (built like the hook)|$layers at-once|$all" \
  "3 layers one after another (same build)|$layers one-after-another|$all" \
  "hook --context-only, boot recall alone|$hook --context-only|$all TAVRIN_VALUE_TICKER=0 TAVRIN_LESSONS_DIGEST=0" \
  "hook --context-only, value ticker alone|$hook --context-only|$all TAVRIN_AUTO_RECALL=0 TAVRIN_LESSONS_DIGEST=0" \
  "hook --context-only, lessons digest alone|$hook --context-only|$all TAVRIN_AUTO_RECALL=0 TAVRIN_VALUE_TICKER=0"

echo
echo "In process, warm (bench_session_start; repetitions interleaved at random):"
env TAVRIN_AUTO_RECORD=bench-realistic TAVRIN_AUTO_RECALL=20 "$build/bench/bench_session_start" \
  --benchmark_repetitions=20 --benchmark_min_time=0.3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true

# The length of each additionalContext the run writes (characters, as the host counts them for
# text within the Basic Multilingual Plane), and their sum.
lengths() {
  python3 -c '
import json, sys
text, at, sizes = sys.stdin.read(), 0, []
while at < len(text):
    value, at = json.JSONDecoder().raw_decode(text, at)
    sizes.append(len(value["hookSpecificOutput"]["additionalContext"]))
print(" + ".join(map(str, sizes)) or "0", "=", sum(sizes))'
}
size_row() {  # namespace, event file, settings...
  local ns=$1 event=$2
  shift 2
  printf '  %-16s %-17s %-58s %s\n' "$ns" "$(basename "$event" .json)" "${*:-defaults}" \
    "$(env TAVRIN_AUTO_RECORD="$ns" "$@" "$hook" --context-only < "$event" | lengths)"
}
echo
echo "additionalContext lengths in characters, per answer and in all (the host's cap: 10000 each):"
printf '  %-16s %-17s %-58s %s\n' namespace event settings lengths
size_row bench-realistic "$work/start.json"
size_row bench-realistic "$work/start.json" TAVRIN_AUTO_RECALL=20
size_row bench-realistic "$work/start.json" TAVRIN_AUTO_RECALL=100
size_row bench-realistic "$work/prompt.json" TAVRIN_PER_TURN_RECALL=5
size_row bench-realistic "$work/prompt.json" TAVRIN_PER_TURN_RECALL=25
size_row bench-largest "$work/start.json"
size_row bench-largest "$work/start.json" TAVRIN_AUTO_RECALL=20
size_row bench-largest "$work/start.json" TAVRIN_AUTO_RECALL=100
size_row bench-largest "$work/start.json" TAVRIN_AUTO_RECALL=100 TAVRIN_LESSONS_DIGEST_TOPN=20
size_row bench-largest "$work/prompt.json" TAVRIN_PER_TURN_RECALL=5
size_row bench-largest "$work/prompt.json" TAVRIN_PER_TURN_RECALL=25
size_row bench-long-tag "$work/start.json" TAVRIN_AUTO_RECALL=1
size_row bench-long-tag "$work/prompt-long-tag.json" TAVRIN_PER_TURN_RECALL=1
