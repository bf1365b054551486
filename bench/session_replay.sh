#!/usr/bin/env bash
# A whole session (about 155 hook events of every kind the hook handles) replayed side by side,
# event by event, through: /bin/true (the floor of starting a process); the hook on its default
# path, answered by tavrin-daemon; the hook handling everything in its own process against the
# local memory service; and the host's HTTP hooks, as loopback POSTs to the daemon's HTTP port.
# The daemon's two ways run only when tavrin-daemon is built.
# Usage: bench/session_replay.sh [SESSIONS]     (BUILD=dir to use a configured build tree as it is)
set -euo pipefail
cd "$(dirname "$0")/.."
sessions=${1:-5}
if [ -z "${BUILD:-}" ]; then
  scripts/install-deps
  BUILD=build
  scripts/build release tavrin tavrin-record-hook tavrin-memory-server bench_session_replay >/dev/null
  scripts/build release tavrin-daemon >/dev/null 2>&1 || true
fi
hook=$PWD/$BUILD/tavrin-record-hook
[ "${BUILD#/}" != "$BUILD" ] && hook=$BUILD/tavrin-record-hook
bin=$(dirname "$hook")

work=$(mktemp -d)
pid=""
cleanup() {
  [ -x "$bin/tavrin-daemon" ] && LOCALAPPDATA=$work "$bin/tavrin" daemon stop >/dev/null 2>&1 || true
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for v in $(env | grep -o '^TAVRIN_[A-Z0-9_]*' || true); do unset "$v"; done

. bench/memory_service.sh
start_memory_service "$bin/memory-server/tavrin-memory-server" "$work"
pid=$memory_service_pid
export TAVRIN_AUTO_RECORD=bench
export LOCALAPPDATA=$work TMPDIR=$work
mkdir -m 700 "$work/tavrin-record"
"$bin/bench/bench_session_replay" generate "$work"

ways=("/bin/true (floor)|/bin/true")
if [ -x "$bin/tavrin-daemon" ] && "$bin/tavrin" daemon start >/dev/null; then
  ways+=("hook, default path (daemon)|$hook")
  http_port=$(cat "$work/tavrin-record/daemon.http.port" 2>/dev/null || true)
  token=$(cat "$work/tavrin-record/daemon.token" 2>/dev/null || true)
  [ -n "$http_port" ] && ways+=("HTTP hooks to the daemon|http://127.0.0.1:$http_port/hook|Authorization=Bearer $token")
else
  echo "(no tavrin-daemon built: the daemon's ways are left out)"
fi
ways+=("hook in process (takeover, recall)|$hook|TAVRIN_NATIVE_FULL_TAKEOVER=1 TAVRIN_NATIVE_PRE_ACTION_RECALL=1")
"$bin/bench/bench_session_replay" run "$sessions" "$work/session.jsonl" "${ways[@]}"
