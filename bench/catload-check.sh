#!/usr/bin/env bash
# catload --check against catload --bulk on one tree of DAYS x PER_DAY records
# (default 200 x 2500 = 500,000; three references on every record, a page
# file on every third): the tree is stored by --bulk, then checked against
# the archive it made, on PostgreSQL (one connection, and --jobs 2 beside
# --bulk --jobs 2) and on SQLite. Given: seconds, the ratio check/bulk, and
# the peak memory of each. The check must find every day held.
#   bash bench/catload-check.sh [DAYS] [PER_DAY]
# Each figure is the fastest of QEL_BENCH_RUNS runs (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}

if [ -z "${QELDB_TEST_PGHOST:-}" ]; then
  exec bash "$root/scripts/with-test-postgres.sh" bash "$0" "$@"
fi
days=${1:-200}
per_day=${2:-2500}
runs=${QEL_BENCH_RUNS:-3}
records=$((days * per_day))

cmake --build "$build" --target catload mkbulktree >/dev/null
work=$(mktemp -d /tmp/qelcheck.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PGHOST=$QELDB_TEST_PGHOST PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD
catload=$build/catload/catload
source "$root/bench/lib.sh"

echo "generating $records records in $days days ..." >&2
"$build/bench/mkbulktree" "$work/tree" "$days" "$per_day"

run() { # run NAME OPTION...: catload with the options on the tree; a check must match
  QELDB_SECFILE=$work/secfile timed "$1" "$catload" "${@:2}" MIS "$work/tree" > "$work/out" 2>&1 ||
    { echo "catload ${*:2}: status $?" >&2; tail -n 3 "$work/out" >&2; exit 1; }
  case " ${*:2} " in
  *" --check "*) tail -n 1 "$work/out" | grep -q "the archive matches the tree" ||
                   { tail -n 3 "$work/out" >&2; exit 1; } ;;
  esac
}

fresh_lite() {
  rm -f "$work/lite.db"
  sqlite3 "$work/lite.db" < "$root/sql/sqlite.sql"
  printf '%s - - - sqlite\n' "$work/lite.db" > "$work/secfile"
}

for rep in $(seq "$runs"); do
  echo "round $rep of $runs ..." >&2
  fresh_pg
  run pg-bulk --bulk
  run pg-check --check
  fresh_pg
  run pg-bulk2 --bulk --jobs 2
  run pg-check2 --check --jobs 2
  fresh_lite
  run lite-bulk --bulk
  run lite-check --check
done

report() { # report WHAT CHECK BULK
  printf '%-22s check %6ss  bulk %6ss  check/bulk %s  peak kB: check %s, bulk %s\n' "$1" \
    "$(elapsed "$2")" "$(elapsed "$3")" "$(ratio "$(elapsed "$2")" "$(elapsed "$3")")" "$(peak "$2")" "$(peak "$3")"
}
echo "$records records in $days days:"
report "PostgreSQL" pg-check pg-bulk
report "PostgreSQL, 2 jobs" pg-check2 pg-bulk2
report "SQLite" lite-check lite-bulk
