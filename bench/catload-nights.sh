#!/usr/bin/env bash
# What a nightly --skip-loaded run costs against a fresh load of the same
# tree, as the archive grows: on trees of DAYS small day files (each list
# item; default 365 3650 10000 30000, PER_DAY records a day, default 2) and
# on one of 1,000,000 records (400 days of 2500), on PostgreSQL and SQLite,
# with the tables of sql/ and with kr_mainindex_def without its index.
#   fresh    catload --bulk into an empty archive
#   night    catload --bulk --skip-loaded when nothing is new
#   default  catload --skip-loaded (no --bulk) when nothing is new
#   new      catload --bulk --skip-loaded when one day is new
#   check    catload --check of the archive the fresh load made
#   bash bench/catload-nights.sh [DAYS...]
# QEL_BENCH_PER_DAY sets PER_DAY; QEL_BENCH_BIG=0 leaves out the 1M-record
# tree. Each figure is the fastest of QEL_BENCH_RUNS runs (default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}

if [ -z "${QELDB_TEST_PGHOST:-}" ]; then
  exec bash "$root/scripts/with-test-postgres.sh" bash "$0" "$@"
fi
[ $# -gt 0 ] || set -- 365 3650 10000 30000
per_day=${QEL_BENCH_PER_DAY:-2}
runs=${QEL_BENCH_RUNS:-1}

cmake --build "$build" --target catload mkbulktree >/dev/null
work=$(mktemp -d /tmp/qelnights.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PGHOST=$QELDB_TEST_PGHOST PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD
catload=$build/catload/catload
source "$root/bench/lib.sh"

fresh_lite() {
  rm -f "$work/lite.db"
  sqlite3 "$work/lite.db" < "$root/sql/sqlite.sql"
  printf '%s - - - sqlite\n' "$work/lite.db" > "$work/secfile"
}

# fresh DB INDEX: an empty archive; INDEX "without" drops kr_mainindex_def's index.
fresh() {
  if [ "$1" = pg ]; then
    fresh_pg
    [ "$2" = with ] || psql -X -q -d "$pg_db" -c 'DROP INDEX kr_mainindex_def_indexdate'
  else
    fresh_lite
    [ "$2" = with ] || sqlite3 "$work/lite.db" 'DROP INDEX kr_mainindex_def_indexdate'
  fi
}

run() { # run NAME TREE OPTION...: a night must store nothing it holds, a check must match
  local name=$1 tree=$2
  shift 2
  QELDB_SECFILE=$work/secfile timed "$name" "$catload" "$@" MIS "$tree" > "$work/out" 2> "$work/err" ||
    { echo "catload $* MIS $tree: status $?" >&2; tail -n 3 "$work/out" "$work/err" >&2; exit 1; }
  case " $* " in
  *" --check "*) tail -n 1 "$work/out" | grep -q "the archive matches the tree" || { tail -n 3 "$work/out" >&2; exit 1; } ;;
  *" --skip-loaded "*) grep -q " 0 days stored\| 1 day stored\| 1 days stored" "$work/err" ||
                         { echo "catload $*: $(cat "$work/err")" >&2; exit 1; } ;;
  esac
}

# bench LABEL DAYS PER_DAY: every figure of one tree, both databases, both tables.
results=()
bench() {
  local label=$1 days=$2 per=$3 db index rep
  rm -rf "$work/tree" "$work/tree1"
  echo "generating $days days of $per records ..." >&2
  "$build/bench/mkbulktree" "$work/tree" "$days" "$per"
  # The same tree with one day more, sharing the files.
  cp -al "$work/tree" "$work/tree1"
  "$build/bench/mkbulktree" "$work/tree1" 1 "$per" "$days"
  for db in pg lite; do
    for index in with without; do
      for rep in $(seq "$runs"); do
        echo "$label, $db, $index index, round $rep ..." >&2
        fresh "$db" "$index"
        run fresh "$work/tree" --bulk
        run night "$work/tree" --bulk --skip-loaded
        run default "$work/tree" --skip-loaded
        run check "$work/tree" --check
        run new "$work/tree1" --bulk --skip-loaded
      done
      results+=("$(printf '%-18s %-6s %-8s %8s %8s %8s %8s %8s %6s %6s' "$label" "$db" "$index" \
        "$(elapsed fresh)" "$(elapsed night)" "$(elapsed default)" "$(elapsed new)" "$(elapsed check)" \
        "$(ratio "$(elapsed night)" "$(elapsed fresh)")" "$(ratio "$(elapsed check)" "$(elapsed fresh)")")")
      rm -f "$work"/*.time
    done
  done
}

for days in "$@"; do
  bench "$days x $per_day" "$days" "$per_day"
done
[ "${QEL_BENCH_BIG:-1}" = 0 ] || bench "400 x 2500 (1M)" 400 2500
[ -z "$pg_db" ] || psql -X -q -d postgres -c "DROP DATABASE $pg_db"

echo
echo "seconds, best of $runs; night/fresh and check/fresh are ratios"
printf '%-18s %-6s %-8s %8s %8s %8s %8s %8s %6s %6s\n' tree db index fresh night default new check n/f c/f
printf '%s\n' "${results[@]}"
