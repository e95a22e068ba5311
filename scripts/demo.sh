#!/usr/bin/env bash
# The main job on a fresh machine: build the tools, make a sample index tree
# and a SQLite archive database, import the tree with catload, show the result.
source "$(dirname "$0")/lib.sh"
demo=$root/demo

bash "$root/scripts/install-deps.sh"
echo "== building into $build"
# Only what the demo runs: the tools and the sample tree maker.
QEL_BUILD_DIR=$build bash "$root/scripts/build.sh" catload catlist mksampletree
echo

rm -rf "$demo"
mkdir -p "$demo"
"$build/samples/mksampletree" "$demo/index" 2 3 4
sqlite3 "$demo/archive.db" < "$root/sql/sqlite.sql"
# For SQLite only the first token (the file) and the fifth (the type) matter.
printf '%s - - - sqlite\n' "$demo/archive.db" > "$demo/secfile"
chmod 600 "$demo/secfile"

echo "== catload MIS $demo/index   (full trace in demo/catload.log)"
QELDB_SECFILE="$demo/secfile" "$build/catload/catload" MIS "$demo/index" > "$demo/catload.log"
head -n 12 "$demo/catload.log"
echo "..."

echo
echo "== rows stored in $demo/archive.db"
sqlite3 -header -column "$demo/archive.db" \
  "SELECT (SELECT count(*) FROM kr_mainindex_def) AS day_rows, (SELECT count(*) FROM kr_mainindex) AS record_rows;"
echo
sqlite3 -header -column "$demo/archive.db" \
  "SELECT indexdate, pages, ofst, refs, fastpages, fastpagesofst FROM kr_mainindex ORDER BY indexdate, ofst LIMIT 5;"

echo
echo "== catlist $demo/index/202101/01.idx"
"$build/catlist/catlist" "$demo/index/202101/01.idx"
