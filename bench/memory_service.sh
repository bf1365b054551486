# Sourced by the bench scripts. start_memory_service SERVER_BINARY WORK_DIR starts the local
# memory service on a free loopback port with a fresh database in WORK_DIR and a key made for this
# run; it sets `key` and `memory_service_pid` and exports TAVRIN_URL and TAVRIN_API_KEY.
start_memory_service() {
  key="tv_$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 40)"
  TAVRIN_MEMORY_SERVER_KEYS=$key "$1" --listen 127.0.0.1:0 \
    --db "$2/memory.db" --keys-file "$2/keys" --port-file "$2/port" 2>/dev/null &
  memory_service_pid=$!
  for _ in $(seq 100); do [ -s "$2/port" ] && break; sleep 0.05; done
  export TAVRIN_URL=http://127.0.0.1:$(tr -d '\n' < "$2/port") TAVRIN_API_KEY=$key
}
