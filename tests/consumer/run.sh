#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a small outside
# program against it twice, through the CMake package and through pkg-config;
# both builds must read a day index file and open a SQLite database.
#   run.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > /dev/null
"$build/tests/mksampletree" "$work/index" 1 1 3
sqlite3 "$work/archive.db" < "$prefix/share/qel/sql/sqlite.sql"
sqlite3 "$work/archive.db" "INSERT INTO qel_user VALUES ('ann', 'x', 'Ann')"
printf '%s - - - sqlite\n' "$work/archive.db" > "$work/secfile"
expected=$'first record: 1 pages, 3 references\ndatabase open: yes, users: 1'

# Through the CMake package.
cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
out=$("$work/cmake-build/consumer" "$work/index/202101/01.idx" "$work/secfile")
[ "$out" = "$expected" ] || { echo "CMake consumer printed: $out" >&2; exit 1; }

# Through pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++17 "$here/consumer.cpp" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs libcatalog libqeldb) -Wl,-rpath,"$prefix/lib"
out=$("$work/pc-consumer" "$work/index/202101/01.idx" "$work/secfile")
[ "$out" = "$expected" ] || { echo "pkg-config consumer printed: $out" >&2; exit 1; }

# The installed programs find their libraries by themselves.
listing=$(env -u LD_LIBRARY_PATH "$prefix/bin/catlist" "$work/index/202101/01.idx")
[ "${listing%%$'\n'*}" = "systemId: M ver: 1 noRefs: 3 reflen: 20" ] || { echo "installed catlist: $listing" >&2; exit 1; }
echo "install tree, CMake package and pkg-config consumers: ok"
