#!/usr/bin/env bash
# Keyed writes to the local memory service while clients without a key trickle their request
# heads one byte at a time (bench/memory-server/slow_clients.cpp), and how long a stop takes.
# Usage: bench/slow_clients.sh [SERVER_BIN]   (default: the one in the build tree)
# BUILD_DIR=DIR uses an already built tree instead of building build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -n "${BUILD_DIR:-}" ] || scripts/build release tavrin-memory-server tavrin_memory_server_slow_clients >/dev/null
server=${1:-$build/memory-server/tavrin-memory-server}

work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
key="tv_$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 40)"

start() {
  rm -f "$work/port"
  TAVRIN_MEMORY_SERVER_KEYS=$key "$server" --listen 127.0.0.1:0 --db "$work/memory.db" \
    --keys-file "$work/keys" --port-file "$work/port" 2>/dev/null &
  pid=$!
  for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
}

echo "| trickling connections | one byte every | keyed writes | failed (3 s limit) | median ms | p99 ms | max ms |"
echo "|---|---|---|---|---|---|---|"
for n in 0 40 200; do
  start
  "$build/memory-server/tavrin_memory_server_slow_clients" "$(cat "$work/port")" "$key" --tricklers "$n" --writes 50
  kill "$pid"; wait "$pid" || true; pid=""
done

# Stop: SIGTERM to exit, with one kept-alive idle client connected.
start
port=$(cat "$work/port")
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /health HTTP/1.1\r\nHost: x\r\n\r\n' >&3
sleep 0.3
t0=$(date +%s%N)
kill "$pid"; wait "$pid" || true; pid=""
echo "stop with an idle kept-alive connection: $(( ($(date +%s%N) - t0) / 1000000 )) ms"
exec 3>&-
