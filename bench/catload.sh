#!/usr/bin/env bash
# catload against the database's own shell running the very same statements.
#
# For each tree size it generates an index tree (references on every record,
# a page file on every other one), imports it with catload into SQLite and into
# PostgreSQL, takes the statements from catload's own trace, and runs them
# again into fresh databases through `sqlite3` (one transaction per statement,
# as catload does) and `psql -X -q -1 -f` (one transaction, as catload does).
#   bash bench/catload.sh [RECORDS_PER_DAY...]     (default: 1000 2000)
# Each size is 4 months of 25 days. SQLite files live on /dev/shm so that the
# disk's sync time does not drown the difference; PostgreSQL runs with fsync off.
# Each figure is the fastest of QEL_BENCH_RUNS runs (default 3); catload and
# its peer take turns going first, since this machine's speed drifts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}

if [ -z "${QELDB_TEST_PGHOST:-}" ]; then
  exec bash "$root/scripts/with-test-postgres.sh" bash "$0" "$@"
fi
[ $# -gt 0 ] || set -- 1000 2000

cmake --build "$build" --target catload mksampletree >/dev/null
work=$(mktemp -d -p /dev/shm qelbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PGHOST=$QELDB_TEST_PGHOST PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD

runs=${QEL_BENCH_RUNS:-3}
timed() { # timed NAME CMD... : runs CMD, keeps "elapsed peak_kB" of the fastest run so far in $work/NAME.time
  local name=$1; shift
  /usr/bin/time -o "$work/$name.now" -f "%e %M" "$@"
  if [ ! -f "$work/$name.time" ] || awk -v a="$(cut -d' ' -f1 "$work/$name.now")" \
       -v b="$(cut -d' ' -f1 "$work/$name.time")" 'BEGIN{exit !(a<b)}'; then
    mv "$work/$name.now" "$work/$name.time"
  fi
}
elapsed() { cut -d' ' -f1 "$work/$1.time"; }
peak() { cut -d' ' -f2 "$work/$1.time"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN{printf "%.0f", n/t}'; }

fresh_pg() { # prints the name of a new database holding the tables
  local name=bench_$RANDOM$RANDOM
  psql -X -q -d postgres -c "CREATE DATABASE $name TEMPLATE $QELDB_TEST_PGTEMPLATE" >/dev/null
  echo "$name"
}

# One timed run each; $tree and $records name the tree in hand.
lite_catload() {
  rm -f "$work/lite.db"
  sqlite3 "$work/lite.db" < "$root/sql/sqlite.sql"
  printf '%s - - - sqlite\n' "$work/lite.db" > "$work/secfile"
  QELDB_SECFILE=$work/secfile timed lite-catload "$build/catload/catload" MIS "$tree" > "$work/lite.trace"
  stored=$(sqlite3 "$work/lite.db" "SELECT count(*) FROM kr_mainindex")
  [ "$stored" -eq "$records" ] || { echo "catload stored $stored of $records rows" >&2; exit 1; }
}
lite_peer() {
  rm -f "$work/lite.db"
  sqlite3 "$work/lite.db" < "$root/sql/sqlite.sql"
  timed lite-peer sqlite3 "$work/lite.db" < "$work/lite.sql"
}
pg_catload() {
  local db
  db=$(fresh_pg)
  printf '%s %s %s %s pgsql\n' "$PGHOST" "$db" "$PGUSER" "$PGPASSWORD" > "$work/secfile"
  QELDB_SECFILE=$work/secfile timed pg-catload "$build/catload/catload" MIS "$tree" > "$work/pg.trace"
  stored=$(psql -X -At -d "$db" -c "SELECT count(*) FROM kr_mainindex")
  [ "$stored" -eq "$records" ] || { echo "catload stored $stored of $records rows" >&2; exit 1; }
  psql -X -q -d postgres -c "DROP DATABASE $db"
}
pg_peer() {
  local db
  db=$(fresh_pg)
  timed pg-peer psql -X -q -1 -v ON_ERROR_STOP=1 -d "$db" -f "$work/pg.sql" > /dev/null
  psql -X -q -d postgres -c "DROP DATABASE $db"
}

printf '%-8s %-9s %12s %10s %10s %12s %10s\n' records backend catload_s peer_s ratio records_per_s peak_kB
for per_day in "$@"; do
  tree=$work/tree-$per_day
  "$build/samples/mksampletree" "$tree" 4 25 "$per_day"
  records=$((4 * 25 * per_day))

  rm -f "$work"/*.time
  # The statements come from catload's own trace; then the two take turns going first.
  lite_catload
  grep '^INSERT ' "$work/lite.trace" | awk '{print "BEGIN TRANSACTION;"; print; print "END TRANSACTION;"}' > "$work/lite.sql"
  rm -f "$work"/*.time
  for rep in $(seq "$runs"); do
    if [ $((rep % 2)) -eq 1 ]; then lite_peer; lite_catload; else lite_catload; lite_peer; fi
  done
  rm -f "$work/lite.db"
  printf '%-8s %-9s %12s %10s %10s %12s %10s\n' "$records" sqlite "$(elapsed lite-catload)" "$(elapsed lite-peer)" \
    "$(ratio "$(elapsed lite-catload)" "$(elapsed lite-peer)")" "$(rate "$records" "$(elapsed lite-catload)")" \
    "$(peak lite-catload)"

  pg_catload
  grep '^INSERT ' "$work/pg.trace" > "$work/pg.sql"
  rm -f "$work"/pg-*.time
  for rep in $(seq "$runs"); do
    if [ $((rep % 2)) -eq 1 ]; then pg_peer; pg_catload; else pg_catload; pg_peer; fi
  done
  printf '%-8s %-9s %12s %10s %10s %12s %10s\n' "$records" pgsql "$(elapsed pg-catload)" "$(elapsed pg-peer)" \
    "$(ratio "$(elapsed pg-catload)" "$(elapsed pg-peer)")" "$(rate "$records" "$(elapsed pg-catload)")" \
    "$(peak pg-catload)"
  rm -rf "$tree"
done
