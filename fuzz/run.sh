#!/usr/bin/env bash
# Runs each fuzz target for a bounded time over its seed corpus (fuzz/corpus/NAME for the target
# fuzz_NAME), its checked-in regression inputs (fuzz/regressions/NAME, when present) and the generated
# inputs of known depth and size faults below. Fails when any target finds a crash, a leak, a
# sanitizer report or an input slower than the time-out; the input is kept in BUILD/fuzz-artifacts.
# Usage: fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET [TARGET...]
# TAVRIN_FUZZ_JOBS=N runs N targets at once (default: one per core).
# TAVRIN_FUZZ_KEEP=DIR keeps the inputs each target adds in DIR/TARGET (else they are dropped);
# TAVRIN_FUZZ_KNOWN=0 leaves out the generated inputs of known faults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_hook_event fuzz_selftest fuzz_capture fuzz_frames fuzz_memory_service fuzz_settings
                                     fuzz_daemon_frames fuzz_http_hooks)
# Inputs up to 1 MB reach the size and depth faults; an input that takes longer than this is a
# fault too (quadratic parsing or matching on such inputs takes far longer).
max_len=1048576
per_input_s=${TAVRIN_FUZZ_TIMEOUT:-10}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

# Large inputs of the shapes that broke the parsers and the redaction before, too big to check
# in: 100 000 nested brackets, an object with 60 000 keys, a long chain of JWT-like heads. Each
# target gets them in the framing it reads (its first byte picks the branch, see its source).
python3 - "$work/generated" <<'PY'
import json, os, struct, sys
out = sys.argv[1]
nested = "[" * 100000 + "]" * 100000
many_keys = "{" + ",".join('"k%06d":%d' % (i, i) for i in range(60000)) + "}"
jwt_chain = "eyJ-" * 200000
def put(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
for name, text in (("nested", nested), ("many_keys", many_keys)):
    put("fuzz_hook_event", name, '{"hook_event_name":"PostToolUse","session_id":"s","tool_name":"Bash","tool_input":{"command":"true","description":"Nothing"},"tool_response":' + text + "}")
    put("fuzz_memory_service", name + "_rest", b"\x01POST /v1/records/ns\n" + ('{"items":[{"id":"a","text":"t","meta":' + text + "}]}").encode())
    put("fuzz_memory_service", name + "_mcp", b"\x00" + ('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":' + text + "}").encode())
# Deep values only where the JSON is parsed by the library itself (these parses stay linear in
# the number of members only with the project's own parse helpers).
put("fuzz_capture", "nested", b"\x01" + nested.encode())
put("fuzz_selftest", "nested", b"\x04" + ('{"value":' + nested + "}").encode())
payload = ('{"stdout":' + nested + "}").encode()
put("fuzz_frames", "nested", struct.pack(">I", len(payload)) + payload)
put("fuzz_capture", "jwt_chain", b"\x00" + jwt_chain.encode())
put("fuzz_settings", "nested", b"\x00" + ('{"hooks":' + nested + "}").encode())
put("fuzz_selftest", "jwt_chain", b"\x03" + ('{"text":"' + jwt_chain + '"}').encode())
PY

# Runs one target for its time and leaves its summary line (and on failure its log's end) in
# $work/$t.result.
run_target() {
  local t=$1
  local bin=$build/fuzz/$t
  local corpus=${TAVRIN_FUZZ_KEEP:-$work/corpus}/$t
  mkdir -p "$corpus"
  local seeds=${t#fuzz_}
  local dirs=("$corpus" "$root/fuzz/corpus/$seeds")
  [ -d "$root/fuzz/regressions/$seeds" ] && dirs+=("$root/fuzz/regressions/$seeds")
  [ "${TAVRIN_FUZZ_KNOWN:-1}" = 1 ] && [ -d "$work/generated/$t" ] && dirs+=("$work/generated/$t")
  local log=$work/$t.log result=ok
  if ! "$bin" -max_len=$max_len -timeout="$per_input_s" -rss_limit_mb=2560 -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "${dirs[@]}" > "$log" 2>&1; then
    result=FAILED
  fi
  local execs cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
  {
    if [ $result = FAILED ]; then
      echo "---- $t: the last lines of its log ($artifacts holds the input)"
      tail -n 60 "$log"
    fi
    echo "$t: $result, ${execs:-?} executions in at most ${seconds} s, $cov"
  } > "$work/$t.result"
}

# Each target is one process on one core for its whole time, so as many run at once as there are
# cores (TAVRIN_FUZZ_JOBS): each still gets its full time, and five take three rounds, not five.
jobs=${TAVRIN_FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait || true
status=0
for t in "${targets[@]}"; do
  if [ -f "$work/$t.result" ]; then cat "$work/$t.result"; else echo "$t: FAILED, no result"; status=1; fi
  grep -q "^$t: ok," "$work/$t.result" 2>/dev/null || status=1
done
exit $status
