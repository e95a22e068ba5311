# Sourced by the project's scripts:
#   source "$(dirname "$0")/../scripts/lib.sh"
# Sets $root (the source tree), $build (the build folder, $QEL_BUILD_DIR or
# build/) and $sudo (empty as root, else sudo), and stops the script at the
# first failing command.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# make_work_dir [mktemp options]: sets $work to a new folder, removed when the
# script ends however it ends (after `cleanup_extra`, if the script defines it).
make_work_dir() {
  work=$(mktemp -d "$@")
  trap 'if declare -F cleanup_extra >/dev/null; then cleanup_extra || true; fi; rm -rf "$work"' EXIT
}

# copy_source_tree <dest>: the files git would commit (tracked, or new and
# not ignored), as they are now; outside git, the tree without build folders.
copy_source_tree() {
  mkdir -p "$1"
  if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard \
       | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
       | tar --null -T - -cf -) | tar -C "$1" -xf -
  else
    tar -C "$root" --exclude='./build*' --exclude=./demo -cf - . | tar -C "$1" -xf -
  fi
}
