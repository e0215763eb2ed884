#!/usr/bin/env bash
# Load comparison on loopback: the service and nginx (2 workers) serving the same bytes, measured
# interleaved in one run with wrk, at each connection count in CONNECTIONS (default 64 and 256).
# Starts and stops its own processes by PID.
#   bench/load.sh [build folder]   (default build/release; needs velmora and ecg_document_tool)
set -euo pipefail
build=${1:-build/release}
duration=${DURATION:-5s}
connection_counts=${CONNECTIONS:-64 256}
rounds=${ROUNDS:-2}
service_port=8080
nginx_port=8081

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/service" "$work/static" "$work/nginx"
(cd "$work/service" && exec "$OLDPWD/$build/velmora") &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$service_port/ping" >/dev/null && break; sleep 0.05; done

"$build/bench/ecg_document_tool" LOAD 10 500 > "$work/document.xml"
curl -sf --data-binary @"$work/document.xml" "http://127.0.0.1:$service_port/SCS/SCSServlet"
curl -sf "http://127.0.0.1:$service_port/records" >/dev/null
name=LOAD-20240115143000000.xml
curl -sf "http://127.0.0.1:$service_port/signal?filename=$name" > "$work/static/signal"
printf 'pong' > "$work/static/ping"
chmod -R a+rX "$work"  # nginx's workers run as another user

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/static; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/ping" >/dev/null && break; sleep 0.05; done

rate() {  # connections url -> requests per second; every answer must be a 200
  local out
  out=$(wrk -t2 -c"$1" -d"$duration" "$2")
  if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
    echo "unexpected answers or socket errors from $2:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

echo "connections=$connection_counts duration=$duration rounds=$rounds signal=$(wc -c < "$work/static/signal") bytes"
for connections in $connection_counts; do
  for path in ping signal; do
    service_total=0; nginx_total=0
    for round in $(seq "$rounds"); do
      if [ "$path" = ping ]; then service_url="http://127.0.0.1:$service_port/ping"
      else service_url="http://127.0.0.1:$service_port/signal?filename=$name"; fi
      s=$(rate "$connections" "$service_url")
      n=$(rate "$connections" "http://127.0.0.1:$nginx_port/$path")
      echo "  $path c=$connections round $round: velmora $s req/s, nginx $n req/s"
      service_total=$(echo "$service_total + $s" | bc -l); nginx_total=$(echo "$nginx_total + $n" | bc -l)
    done
    printf '%s c=%s: velmora/nginx = %.2f\n' "$path" "$connections" "$(echo "$service_total / $nginx_total" | bc -l)"
  done
done
