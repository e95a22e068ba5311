#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the outside
# programs of this folder against it (build-and-run.sh); the installed tools
# must find their libraries by themselves.
#   run.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > /dev/null
"$build/samples/mksampletree" "$work/index" 1 1 3
sqlite3 "$work/archive.db" < "$prefix/share/qel/sql/sqlite.sql"
sqlite3 "$work/archive.db" "INSERT INTO qel_user VALUES ('ann', 'x', 'Ann')"
printf '%s - - - sqlite\n' "$work/archive.db" > "$work/secfile"
chmod 600 "$work/secfile"

# Every header in a folder of its own: nothing loose in include/.
loose=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name qel)
[ -z "$loose" ] || { echo "headers loose in include/: $loose" >&2; exit 1; }

bash "$here/build-and-run.sh" "$work" "$prefix"

# The installed programs find their libraries by themselves.
listing=$(env -u LD_LIBRARY_PATH "$prefix/bin/catlist" "$work/index/202101/01.idx")
[ "${listing%%$'\n'*}" = "systemId: M ver: 1 noRefs: 3 reflen: 20" ] || { echo "installed catlist: $listing" >&2; exit 1; }
# The sample parameter file holds no secret: anyone may read it.
[ "$(stat -c %a "$prefix/share/qel/secfile.sample")" = 644 ] || { echo "secfile.sample is not readable by all" >&2; exit 1; }
echo "install tree: ok"
