#!/usr/bin/env bash
# The one PostgreSQL cluster of a test run (a ctest fixture; each test makes a schema of its own
# in it, so that tests run side by side):
#   postgres_cluster.sh start DIR   a new cluster in a temporary directory, on a free loopback port
#                                   with its unix socket in that directory; DIR/url names it
#   postgres_cluster.sh stop DIR    stops it and removes its directory
# initdb refuses to run as root, as the tests do in CI: there the cluster belongs to nobody.
set -euo pipefail
action=${1:?start or stop}
state=${2:?state directory}

bindir=""
for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r) "$(dirname "$(command -v pg_ctl 2>/dev/null || echo /nonexistent/x)")"; do
  if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then bindir=$d; break; fi
done
[ -n "$bindir" ] || { echo "postgres_cluster.sh: no initdb and pg_ctl (install postgresql-15)" >&2; exit 1; }

as_owner=()
if [ "$(id -u)" = 0 ]; then as_owner=(setpriv --reuid nobody --regid nogroup --clear-groups); fi

stop() {
  [ -f "$state/cluster" ] || return 0
  local cluster
  cluster=$(cat "$state/cluster")
  if [ -d "$cluster/data" ]; then
    (cd "$cluster" && "${as_owner[@]}" "$bindir/pg_ctl" -D "$cluster/data" -m fast -w stop >/dev/null 2>&1) || true
  fi
  rm -rf "$cluster"
  rm -f "$state/cluster" "$state/url"
}

case "$action" in
  stop) stop ;;
  start)
    mkdir -p "$state"
    stop  # a cluster left by an interrupted run
    cluster=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-test-pg.XXXXXX")
    echo "$cluster" >"$state/cluster"
    chmod 700 "$cluster"
    [ ${#as_owner[@]} -eq 0 ] || chown nobody:nogroup "$cluster"
    cd "$cluster"
    "${as_owner[@]}" "$bindir/initdb" -D "$cluster/data" -U tavrin --auth=trust -E UTF8 --locale=C --no-sync \
      >"$cluster/initdb.log" 2>&1 || { cat "$cluster/initdb.log" >&2; exit 1; }
    # Durability is not under test here (a test kills servers, never PostgreSQL); the benchmark
    # (bench/memory_backends.sh) passes PostgreSQL's durable defaults in TAVRIN_PG_SETTINGS. Each
    # test's servers hold up to 17 connections each, and ctest runs four tests at once.
    settings=${TAVRIN_PG_SETTINGS--c fsync=off -c full_page_writes=off}
    for attempt in 1 2 3; do
      port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      if "${as_owner[@]}" "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
           -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c max_connections=400 $settings" \
           start >/dev/null; then
        echo "postgresql://tavrin@127.0.0.1:$port/postgres" >"$state/url"
        echo "PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on 127.0.0.1:$port, in $cluster"
        exit 0
      fi
    done
    cat "$cluster/server.log" >&2
    exit 1
    ;;
  *) echo "usage: postgres_cluster.sh start|stop DIR" >&2; exit 2 ;;
esac
