#!/usr/bin/env bash
# The memory service's backends side by side, in one run: SQLite with one server, PostgreSQL with
# one server and with four servers on one database, each filled to RECORDS records by CLIENTS
# writing clients (spread over the servers), with query and recall latencies at checkpoints
# (bench/memory-server/load_bench.cpp). PostgreSQL runs with its durable defaults in a cluster of
# its own, started and stopped here. With FILL_BATCH and MEASURED, each tenth of the records but
# its last MEASURED goes in requests of FILL_BATCH items, and only those last ones, one record per
# request, make the writes/s figure (a million records fill in minutes instead of hours). The load
# average is printed before and after each backend. PostgreSQL's queries are measured again after
# the database has settled (the load bench's --settle: vacuumed, analysed, checkpointed).
#   bench/memory_backends.sh [RECORDS] [CLIENTS] [FILL_BATCH MEASURED]   (defaults 100000 and 8, no fill)
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-100000}
clients=${2:-8}
fill=()
if [ -n "${3:-}" ]; then fill=(--fill-batch "$3" --measured "${4:?MEASURED}"); fi
scripts/build release tavrin-memory-server tavrin_memory_server_bench >/dev/null
state=$(mktemp -d)
# The one-minute load average every 15 s, for the range printed at the end.
(while sleep 15; do cut -d' ' -f1 /proc/loadavg; done) >"$state.load" &
sampler=$!
trap 'kill $sampler; memory-server/tests/postgres_cluster.sh stop "$state" >/dev/null; rm -rf "$state" "$state.load"' EXIT
TAVRIN_PG_SETTINGS="-c shared_buffers=1GB -c max_wal_size=4GB" memory-server/tests/postgres_cluster.sh start "$state"
url=$(cat "$state/url")
# PostgreSQL takes huge pages for its shared buffers when the system has them reserved (the
# README's team setup): without them each database connection maps the buffers 4 kB at a time
# on its first read of each, and on a virtual machine a recall waits for that.
awk '/^HugePages_(Total|Free|Rsvd):/ {v[$1] = $2} END {printf "huge pages: %d of 2 MB taken by PostgreSQL, %d reserved (vm.nr_hugepages)\n", v["HugePages_Total:"] - v["HugePages_Free:"] + v["HugePages_Rsvd:"], v["HugePages_Total:"]}' /proc/meminfo
bench=build/memory-server/tavrin_memory_server_bench
server=build/memory-server/tavrin-memory-server
checkpoint=$((records / 10))

echo "## SQLite"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$server" --records "$records" --checkpoint "$checkpoint" --clients "$clients" "${fill[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for servers in 1 4; do
  schema=bench_$servers
  psql -q "$url" -c "CREATE SCHEMA $schema"
  echo
  echo "## PostgreSQL, $servers server(s)"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$bench" "$server" --records "$records" --checkpoint "$checkpoint" --clients "$clients" "${fill[@]}" \
    --db "$url?options=-csearch_path%3D$schema" --servers "$servers" --settle
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  psql -qtA "$url" -c "SELECT 'database: ' || pg_size_pretty(sum(pg_total_relation_size(c.oid))) FROM pg_class c
    JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '$schema' AND c.relkind IN ('r', 'm')"
done
echo
echo "load average during the run: $(sort -n "$state.load" | head -1) to $(sort -n "$state.load" | tail -1)"
