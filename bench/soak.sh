#!/usr/bin/env bash
# Load and soak run on loopback: starts the service in a fresh temporary working folder (one per
# mode), drives it with soak_tool, stops it by PID and prints the figures. Builds nothing.
#   bench/soak.sh [build folder] [full | idle [connections] | mix [clients] [seconds]
#                                 | loaded-ping [seconds] | memory [burst]]
#       default build/release and full (idle with 10,000 connections, then mix with 32 clients
#       for 60 s); loaded-ping measures /ping, a cached /signal and a typical upload while ten
#       listings parse 1,500 cold documents and eight 8 MiB uploads run (20 s; soak_tool's flags
#       may follow the seconds, e.g. `loaded-ping 20 --listings 200 --uploads 0` for a front end's
#       polls); memory [burst] reads the service's resident memory after one 30 MiB upload,
#       around two bursts of 15 concurrent ones and beside 200 idle connections that each sent a
#       1000 KiB target (run it as root: the peak of each burst is restarted through clear_refs);
#       needs velmora and bench/soak_tool in the build folder
#   bench/soak.sh --ci [build folder]
#       mix with 8 clients for 10 s against a ThreadSanitizer build (default build/tsan); fails
#       when the service reports a race
# Exits non-zero when the tool finds a failure, the service dies, or (--ci) ThreadSanitizer speaks.
set -euo pipefail

ci=0
if [ "${1:-}" = --ci ]; then ci=1; shift; fi
build=build/release
[ "$ci" = 1 ] && build=build/tsan
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
mode=${1:-full}
[ $# -gt 0 ] && shift
[ "$ci" = 1 ] && mode=ci

velmora=$(cd "$build" && pwd)/velmora
tool=$(cd "$build" && pwd)/bench/soak_tool
for binary in "$velmora" "$tool"; do
  [ -x "$binary" ] || { echo "soak: $binary is missing (build it first)" >&2; exit 2; }
done
port=8080
port_busy() { curl -s -m 2 -o /dev/null "http://127.0.0.1:$port/ping"; }
for _ in $(seq 30); do port_busy || break; sleep 2; done  # another run may still hold the port
if port_busy; then
  echo "soak: something else keeps answering on port $port" >&2
  exit 2
fi

# Each side holds one descriptor per connection: 10,000 idle connections need more than the usual
# soft limit of 1024. The tool raises its own limit too; the service is given it here.
ulimit -n "$(ulimit -Hn)"

scratch=$(mktemp -d)
service_pid=
stop_service() {  # stops the service started last, if still running; waits at most ~10 s
  [ -n "$service_pid" ] || return 0
  kill "$service_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
cleanup() {
  stop_service
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0

# run_mode <name> <tool arguments...>: one service, one tool run, then the service's own figures.
run_mode() {
  local name=$1; shift
  local work="$scratch/$name" stderr="$scratch/$name.stderr"
  mkdir -p "$work"
  (cd "$work" && exec env TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$velmora") 2>"$stderr" &
  service_pid=$!
  local ready=0
  for _ in $(seq 200); do
    kill -0 "$service_pid" 2>/dev/null || break
    if curl -s -m 2 -o /dev/null "http://127.0.0.1:$port/ping"; then ready=1; break; fi
    sleep 0.05
  done
  # The answer must come from this service, not from another one that took the port meanwhile.
  if [ "$ready" = 1 ] && command -v ss >/dev/null &&
     ! ss -Hltnp "sport = :$port" | grep -q "pid=$service_pid,"; then
    ready=0
  fi
  if [ "$ready" = 0 ] || ! kill -0 "$service_pid" 2>/dev/null; then
    echo "soak: the service did not start or does not hold port $port (its output follows)" >&2
    cat "$stderr" "$work/logs/velmora.log" >&2 2>/dev/null || true
    stop_service
    failures=$((failures + 1))
    return
  fi

  local status=0
  local pid_flag=()
  [ "$name" = memory ] && pid_flag=(--pid "$service_pid")
  "$tool" "$@" "${pid_flag[@]}" --port "$port" || status=$?
  if kill -0 "$service_pid" 2>/dev/null; then
    local peak threads
    peak=$(awk '/^VmHWM/ {print $2 " " $3}' "/proc/$service_pid/status")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$service_pid/status")
    echo "  service: peak memory $peak, $threads threads, log $(du -sh "$work/logs" | cut -f1)"
  else
    wait "$service_pid" && service_status=0 || service_status=$?
    echo "soak: the service died during the run (exit status $service_status)" >&2
    service_pid=
    status=1
  fi
  stop_service
  if grep -q "WARNING: ThreadSanitizer" "$stderr"; then
    echo "soak: ThreadSanitizer reported (service stderr follows)" >&2
    cat "$stderr" >&2
    status=1
  fi
  [ "$status" = 0 ] || failures=$((failures + 1))
}

started=$(date +%s.%N)
case "$mode" in
  idle) run_mode idle idle --connections "${1:-10000}" ;;
  mix) run_mode mix mix --workdir "$scratch/mix" --clients "${1:-32}" --seconds "${2:-60}" ;;
  loaded-ping) run_mode loaded-ping loaded-ping --workdir "$scratch/loaded-ping" --seconds "${1:-20}" "${@:2}" ;;
  memory) run_mode memory memory --burst "${1:-15}" ;;
  full)
    run_mode idle idle --connections 10000
    run_mode mix mix --workdir "$scratch/mix" --clients 32 --seconds 60
    ;;
  ci) run_mode mix mix --workdir "$scratch/mix" --clients 8 --seconds 10 ;;
  *) echo "soak: unknown mode $mode" >&2; exit 2 ;;
esac
printf 'soak %s: %s in %.1f s\n' "$mode" "$([ "$failures" = 0 ] && echo PASS || echo FAIL)" \
  "$(echo "$(date +%s.%N) - $started" | bc -l)"
[ "$failures" = 0 ]
