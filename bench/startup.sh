#!/usr/bin/env bash
# Start-up cost of hook runs that make no request, side by side with a trivial C++ program built
# with the same flags, in one hyperfine run; then the same runs in instructions (callgrind), which
# repeat exactly where wall times are noisy. Also a run forwarded to a daemon on loopback.
# Usage: bench/startup.sh [hyperfine options]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
scripts/build release tavrin-record-hook bench_trivial bench_daemon bench_spawn_compare >/dev/null

work=$(mktemp -d)
daemon_pid=""
cleanup() { [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

for v in $(env | grep -o '^TAVRIN_[A-Z0-9_]*' || true); do unset "$v"; done
export LOCALAPPDATA=$work/no-daemon TMPDIR=$work
mkdir -p -m 700 "$work/no-daemon/tavrin-record" "$work/daemon/tavrin-record"
printf '%s' '{"hook_event_name":"PostToolUse","session_id":"bench-1","tool_name":"Bash","tool_input":{"command":"ls -la"},"tool_response":{"stdout":"a\nb\n","exit_code":0}}' > "$work/event.json"

build/bench/bench_daemon "$work/daemon/tavrin-record/daemon.port" &
daemon_pid=$!
for _ in $(seq 50); do [ -s "$work/daemon/tavrin-record/daemon.port" ] && break; sleep 0.1; done

hook=build/tavrin-record-hook
trivial=build/bench/bench_trivial
event=$work/event.json

# --version needs no input: hyperfine runs both programs without a shell.
hyperfine -N --warmup 100 --runs 1000 "$@" -n "trivial C++ program" "$trivial" -n "hook --version" "$hook --version"

# The runs that read an event: this hyperfine has no option to feed standard input, so they are
# timed by bench_spawn_compare, which spawns each program directly with the event file on
# standard input, interleaving the commands run by run.
echo
echo "Interleaved runs, event on standard input (bench_spawn_compare):"
build/bench/bench_spawn_compare 2000 "$event" \
  "trivial C++ program|$trivial" \
  "hook --version|$hook --version" \
  "hook PostToolUse, switches off, no daemon|$hook" \
  "hook PostToolUse, full takeover, no API key|$hook|TAVRIN_NATIVE_FULL_TAKEOVER=1" \
  "hook PostToolUse, forwarded to a daemon|$hook|LOCALAPPDATA=$work/daemon"

echo
echo "Instructions from exec to exit (valgrind --tool=callgrind):"
count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 < "$event" | sed -n 's/.*Collected : //p'; }
printf '  %-48s %12s\n' "trivial C++ program" "$(count $trivial)"
printf '  %-48s %12s\n' "hook --version" "$(count $hook --version)"
printf '  %-48s %12s\n' "hook PostToolUse, switches off, no daemon" "$(count $hook)"
printf '  %-48s %12s\n' "hook PostToolUse, full takeover, no API key" "$(TAVRIN_NATIVE_FULL_TAKEOVER=1 count $hook)"
printf '  %-48s %12s\n' "hook PostToolUse, forwarded to a daemon" "$(LOCALAPPDATA=$work/daemon count $hook)"
