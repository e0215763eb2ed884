# The reporting of the project's test scripts, sourced by each: one "PASS name" or "FAIL name: detail"
# line a step, and a closing "<script>: N passed, N failed" line that CI reads.
#   check NAME COMMAND...   runs COMMAND; PASS when it succeeds, else FAIL with $detail (then cleared)
#   expect NAME PREFIX ACTUAL   PASS when ACTUAL starts with PREFIX
#   finish                  prints the closing line and exits 0 when nothing failed, 1 otherwise
# The script sets checks_name before sourcing (the closing line's first word).
failures=0
passes=0
detail=

pass() { echo "PASS $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name" "$detail"; fi
  detail=
}
expect() {
  if [[ "$3" == "$2"* ]]; then pass "$1: $3"; else fail "$1" "expected '$2...', got '$3'"; fi
}
finish() {
  echo "${checks_name:-$(basename "$0")}: $passes passed, $failures failed"
  [ "$failures" -eq 0 ]
  exit
}
