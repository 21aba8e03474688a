# Sourced by the tests that run the README's commands. Needs $root, the
# repository under test.

# A fresh clone of this tree's commit with the tree's uncommitted changes
# laid over it, so what is tested is what is here, and nothing built here
# (no build folder, no dist/) comes along.
scratch_copy() {  # destination
  git clone -q "$root" "$1"
  git -C "$1" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"
  local file
  while IFS= read -r -d '' file; do
    if [[ -e $root/$file || -L $root/$file ]]; then
      mkdir -p "$(dirname "$1/$file")"
      cp -P "$root/$file" "$1/$file"
    else
      rm -f "$1/$file"
    fi
  done < <(git -C "$root" ls-files -z --modified --deleted --others --exclude-standard)
}
