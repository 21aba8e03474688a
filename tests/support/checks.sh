# Sourced by the shell tests: one "ok - ..." or "not ok - ..." line a
# check; $failures counts the failed ones, for the test's exit status.
failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
check() {  # description command...
  local description=$1
  shift
  if "$@"; then echo "ok - $description"; else fail "$description"; fi
}

# Whether folder $1 holds what folder $2 holds, byte for byte, and besides
# that exactly the files named after them (directly in $1); says what
# differs when it does not.
holds_exactly() {  # folder expected [extra file...]
  local folder=$1 expected=$2 extra listing file
  shift 2
  listing=$(cd "$expected" && { find . -mindepth 1; for extra in "$@"; do echo "./$extra"; done; } | LC_ALL=C sort)
  if ! diff <(cd "$folder" && find . -mindepth 1 | LC_ALL=C sort) <(echo "$listing") >&2; then
    return 1
  fi
  while IFS= read -r -d '' file; do
    cmp -s "$expected/$file" "$folder/$file" || { echo "$file differs" >&2; return 1; }
  done < <(cd "$expected" && find . -type f -print0)
}
