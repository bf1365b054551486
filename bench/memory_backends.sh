#!/usr/bin/env bash
# The memory service's backends side by side, in one run: SQLite with one server, PostgreSQL with
# one server and with four servers on one database, each filled to RECORDS records by CLIENTS
# writing clients (spread over the servers), with query and recall latencies at checkpoints
# (bench/memory-server/load_bench.cpp). PostgreSQL runs with its durable defaults in a cluster of
# its own, started and stopped here.
#   bench/memory_backends.sh [RECORDS] [CLIENTS]      (defaults 100000 and 8)
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-100000}
clients=${2:-8}
scripts/build release tavrin-memory-server tavrin_memory_server_bench >/dev/null
state=$(mktemp -d)
trap 'memory-server/tests/postgres_cluster.sh stop "$state" >/dev/null; rm -rf "$state"' EXIT
TAVRIN_PG_SETTINGS="-c shared_buffers=1GB -c max_wal_size=4GB" memory-server/tests/postgres_cluster.sh start "$state"
url=$(cat "$state/url")
bench=build/memory-server/tavrin_memory_server_bench
server=build/memory-server/tavrin-memory-server
checkpoint=$((records / 10))

echo "## SQLite"
"$bench" "$server" --records "$records" --checkpoint "$checkpoint" --clients "$clients"
for servers in 1 4; do
  schema=bench_$servers
  psql -q "$url" -c "CREATE SCHEMA $schema"
  echo
  echo "## PostgreSQL, $servers server(s)"
  "$bench" "$server" --records "$records" --checkpoint "$checkpoint" --clients "$clients" \
    --db "$url?options=-csearch_path%3D$schema" --servers "$servers"
  psql -qtA "$url" -c "SELECT 'database: ' || pg_size_pretty(sum(pg_total_relation_size(c.oid))) FROM pg_class c
    JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '$schema' AND c.relkind IN ('r', 'm')"
done
