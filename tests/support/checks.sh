# Sourced by the shell tests: one "ok - ..." or "not ok - ..." line a
# check; $failures counts the failed ones, for the test's exit status.
failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
check() {  # description command...
  local description=$1
  shift
  if "$@"; then echo "ok - $description"; else fail "$description"; fi
}
