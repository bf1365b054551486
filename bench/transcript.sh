#!/usr/bin/env bash
# A Stop event whose transcript is 100 MB, with the last assistant run at its end: the hook reads
# the file backwards only as far as that run. Compared in one hyperfine run with cat of the same
# file to /dev/null (page cache warm for both), for the record builder alone (--selftest
# build_record) and for the full takeover writing the record to a listener that refuses at once.
# Usage: bench/transcript.sh [hyperfine options]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
scripts/build release tavrin-record-hook bench_spawn_compare >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for v in $(env | grep -o '^TAVRIN_[A-Z0-9_]*' || true); do unset "$v"; done

python3 - "$work/transcript.jsonl" <<'PY'
import json, sys
user = json.dumps({"type": "user", "message": {"role": "user", "content": "next step please " * 20}})
tool = json.dumps({"type": "assistant", "message": {"role": "assistant", "content": [
    {"type": "tool_use", "name": "Bash", "input": {"command": "make -j2 2>&1 | tail -50"}}]}})
result = json.dumps({"type": "user", "message": {"role": "user", "content": [
    {"type": "tool_result", "content": "build output line\n" * 40}]}})
with open(sys.argv[1], "w") as f:
    size = 0
    while size < 100 * 1024 * 1024:
        for line in (user, tool, result):
            f.write(line + "\n")
            size += len(line) + 1
    f.write(user + "\n")
    for i in range(3):
        f.write(json.dumps({"type": "assistant", "message": {"role": "assistant", "model": "m-1",
            "content": [{"type": "text", "text": "Finished part %d of the change." % i}],
            "usage": {"input_tokens": 1000 + i, "output_tokens": 50}}}) + "\n")
PY
ls -l "$work/transcript.jsonl" | awk '{printf "transcript: %.1f MB\n", $5 / 1048576}'
printf '{"hook_event_name":"Stop","session_id":"bench","transcript_path":"%s"}' "$work/transcript.jsonl" > "$work/stop.json"
cat "$work/transcript.jsonl" > /dev/null

hook=$PWD/build/tavrin-record-hook
refused_url=http://127.0.0.1:9   # the discard port: nothing listens, the connection is refused
echo "record built by the hook:"
"$hook" --selftest build_record < "$work/stop.json"; echo
hyperfine --shell=sh --warmup 5 --min-runs 30 "$@" \
  -n "cat transcript > /dev/null" "cat $work/transcript.jsonl > /dev/null" \
  -n "hook --selftest build_record (Stop)" "$hook --selftest build_record < $work/stop.json" \
  -n "hook full takeover --record-only (Stop)" \
     "TAVRIN_NATIVE_FULL_TAKEOVER=1 TAVRIN_API_KEY=tv_bench TAVRIN_URL=$refused_url $hook --record-only < $work/stop.json"

# The same without a shell between the timer and the programs, runs interleaved; cat reads the
# transcript from standard input, the hook reads the Stop event.
echo
echo "Interleaved runs (bench_spawn_compare); cat is given the transcript, the hook the event:"
build/bench/bench_spawn_compare 200 "$work/transcript.jsonl" "cat transcript > /dev/null|$(command -v cat)"
build/bench/bench_spawn_compare 200 "$work/stop.json" \
  "hook --version (process start alone)|$hook --version" \
  "hook --selftest build_record (Stop)|$hook --selftest build_record"
