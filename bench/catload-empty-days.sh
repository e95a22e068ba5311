#!/usr/bin/env bash
# What a day costs catload on PostgreSQL when it holds no records: a tree of
# DAYS day files (default 20,000; 25 days to a month) that hold the header
# alone, each stored as its day row and nothing else. The default run (the
# whole run one transaction, one traced statement a day) against --bulk (one
# transaction a day).
#   bash bench/catload-empty-days.sh [DAYS]
# Each figure is the fastest of QEL_BENCH_RUNS runs (default 3) into a new
# database, the two taking turns going first, since this machine's speed
# drifts. The test PostgreSQL runs with fsync off, as
# scripts/with-test-postgres.sh starts it, so the figures are the client's,
# the server's and the round trips' work, not the disk's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}

if [ -z "${QELDB_TEST_PGHOST:-}" ]; then
  exec bash "$root/scripts/with-test-postgres.sh" bash "$0" "$@"
fi
days=${1:-20000}
runs=${QEL_BENCH_RUNS:-3}

cmake --build "$build" --target catload mkbulktree >/dev/null
work=$(mktemp -d /tmp/qelempty.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PGHOST=$QELDB_TEST_PGHOST PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD
catload=$build/catload/catload

echo "generating $days day files without records ..." >&2
"$build/bench/mkbulktree" "$work/tree" "$days" 0

source "$root/bench/lib.sh"

pg_catload() { # pg_catload NAME [OPTION...]
  local name=$1 stored
  shift
  fresh_pg
  QELDB_SECFILE=$work/secfile timed "$name" "$catload" "$@" MIS "$work/tree" > /dev/null 2>"$work/catload.last" \
    || { echo "catload $* MIS $work/tree: $(head -n 1 "$work/$name.now")" >&2; cat "$work/catload.last" >&2; exit 1; }
  stored=$(psql -X -At -d "$pg_db" -c "SELECT count(*) FROM kr_mainindex_def" -c "SELECT count(*) FROM kr_mainindex" | paste -sd' ')
  [ "$stored" = "$days 0" ] || { echo "catload $* stored $stored day rows and records, not $days 0" >&2; exit 1; }
}

echo "PostgreSQL ..." >&2
for rep in $(seq "$runs"); do
  if [ $((rep % 2)) -eq 1 ]; then pg_catload default; pg_catload bulk --bulk
  else pg_catload bulk --bulk; pg_catload default; fi
done
psql -X -q -d postgres -c "DROP DATABASE $pg_db"

echo
echo "$days day files without records, 25 to a month; PostgreSQL, best of $runs runs"
printf '%-16s %9s %10s %10s %12s\n' run seconds days/s peak_kB switches/day
for name in default bulk; do
  if [ $name = default ]; then label=catload; else label='catload --bulk'; fi
  printf '%-16s %9s %10s %10s %12s\n' "$label" "$(elapsed $name)" "$(rate "$days" "$(elapsed $name)")" "$(peak $name)" \
    "$(awk -v s="$(switches $name)" -v d="$days" 'BEGIN{printf "%.2f", s/d}')"
done
echo "days/s of --bulk over days/s of the default run: $(awk -v b="$(elapsed bulk)" -v d="$(elapsed default)" \
  'BEGIN{printf "%.2f", d/b}') (above 1: --bulk is faster)"
