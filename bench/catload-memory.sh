#!/usr/bin/env bash
# catload's peak memory against the shape of the tree, on PostgreSQL: few
# and many small days (365 and 30,000 days of 2 records), and many records
# (200,000 and 1,000,000 in 2,500-record days), in every mode that stores.
# Memory should be flat in both: what a run holds is a few pieces of rows,
# the days in flight and their trace.
#   bash bench/catload-memory.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}

if [ -z "${QELDB_TEST_PGHOST:-}" ]; then
  exec bash "$root/scripts/with-test-postgres.sh" bash "$0" "$@"
fi
cmake --build "$build" --target catload mkbulktree >/dev/null
work=$(mktemp -d /tmp/qelmemory.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PGHOST=$QELDB_TEST_PGHOST PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD
source "$root/bench/lib.sh"

shapes=("365 2" "30000 2" "80 2500" "400 2500")
echo "generating the trees ..." >&2
for shape in "${shapes[@]}"; do
  set -- $shape
  "$build/bench/mkbulktree" "$work/tree-$1-$2" "$1" "$2" >/dev/null
done

modes=("default:" "bulk:--bulk" "jobs4:--bulk --jobs 4")
for shape in "${shapes[@]}"; do
  set -- $shape
  for mode in "${modes[@]}"; do
    name=${mode%%:*}-$1-$2
    fresh_pg
    # shellcheck disable=SC2086
    QELDB_SECFILE=$work/secfile timed "$name" "$build/catload/catload" ${mode#*:} MIS "$work/tree-$1-$2" \
      > /dev/null 2> "$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
  done
done
psql -X -q -d postgres -c "DROP DATABASE $pg_db"

echo
echo "peak resident memory of catload (kB), PostgreSQL"
printf '%-22s %10s %10s %10s\n' tree default --bulk '--jobs 4'
for shape in "${shapes[@]}"; do
  set -- $shape
  printf '%-22s %10s %10s %10s\n' "$1 days of $2" "$(peak default-$1-$2)" "$(peak bulk-$1-$2)" "$(peak jobs4-$1-$2)"
done
echo "--bulk, 30,000 days over 365: $(ratio "$(peak bulk-30000-2)" "$(peak bulk-365-2)");" \
  "1,000,000 records over 200,000: $(ratio "$(peak bulk-400-2500)" "$(peak bulk-80-2500)")"
