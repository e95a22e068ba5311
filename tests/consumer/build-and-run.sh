#!/usr/bin/env bash
# Builds the outside programs of this folder against installed libraries and
# runs them:
#   consumer  (qel::catalog, qel::qeldb)    through the CMake package and through pkg-config
#   reader    (qel::catalog, qel::codepage) through the CMake package and through pkg-config,
#             the CMake build also where pkg-config finds no libpqxx
# and checks that asking for qel::qeldb there fails, naming libpqxx.
#   build-and-run.sh <work dir> [prefix]
# The work dir holds index/202101/01.idx (three records) and secfile (a SQLite
# database with one user). Without a prefix the libraries are the system's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
prefix=${2:-}
index=$work/index/202101/01.idx

cmake_args=()
link_args=()
if [ -n "$prefix" ]; then
  cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # A program outside the system's library folders finds the libraries through its rpath.
  link_args=(-Wl,-rpath,"$prefix/lib")
fi

expect() { # <what> <expected> <command...>
  local what=$1 expected=$2 out
  shift 2
  out=$("$@") || { echo "$what failed: $out" >&2; exit 1; }
  [ "$out" = "$expected" ] || { echo "$what printed: $out" >&2; exit 1; }
}

consumer_out=$'first record: 1 pages, 3 references\ndatabase open: yes, users: 1'
reader_out="records: 3, word: Hello"

cmake -S "$here" -B "$work/consumer-cmake" "${cmake_args[@]}" > /dev/null
cmake --build "$work/consumer-cmake" > /dev/null
expect "CMake consumer" "$consumer_out" "$work/consumer-cmake/consumer" "$index" "$work/secfile"

# shellcheck disable=SC2046
c++ -std=c++17 "$here/consumer.cpp" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs libcatalog libqeldb) "${link_args[@]}"
expect "pkg-config consumer" "$consumer_out" "$work/consumer-pc" "$index" "$work/secfile"

# shellcheck disable=SC2046
c++ -std=c++17 "$here/reader/reader.cpp" -o "$work/reader-pc" \
  $(pkg-config --cflags --libs libcatalog libcodepage) "${link_args[@]}"
expect "pkg-config reader" "$reader_out" "$work/reader-pc" "$index"
[ -z "$(pkg-config --print-requires libcatalog libcodepage)" ] \
  || { echo "libcatalog.pc or libcodepage.pc requires another package" >&2; exit 1; }

# A machine without libpqxx, as far as pkg-config can tell.
mkdir -p "$work/no-pkgconfig"
(
  export PKG_CONFIG_LIBDIR=$work/no-pkgconfig
  unset PKG_CONFIG_PATH
  cmake -S "$here/reader" -B "$work/reader-cmake" "${cmake_args[@]}" > "$work/reader-cmake.log" 2>&1 \
    || { cat "$work/reader-cmake.log" >&2; exit 1; }
  cmake --build "$work/reader-cmake" > /dev/null
  if cmake -S "$here" -B "$work/consumer-no-pqxx" "${cmake_args[@]}" > "$work/consumer-no-pqxx.log" 2>&1; then
    echo "find_package(qel) succeeded although pkg-config finds no libpqxx" >&2
    exit 1
  fi
  grep -q "qel::qeldb needs libpqxx" "$work/consumer-no-pqxx.log" \
    || { cat "$work/consumer-no-pqxx.log" >&2; exit 1; }
)
expect "CMake reader" "$reader_out" "$work/reader-cmake/reader" "$index"
echo "outside programs built with the CMake package and with pkg-config: ok"
