#!/usr/bin/env bash
# catload into the archive's two tables laid out three ways, on one tree of
# DAYS x PER_DAY records (default 100 x 1000 = 100,000; 25 days to a month,
# so four months): plain tables; tables partitioned by indexdate, one
# partition per month; and the same with every month but the first in
# foreign tables (postgres_fdw) on a second server. Both servers are the test
# kit's (scripts/with-test-postgres.sh: unix sockets, fsync off), so the
# figures compare layouts, not disks. Each figure is the fastest of
# QEL_BENCH_RUNS runs (default 2) into a new database, for the default run
# and for --bulk. QEL_BENCH_LAYOUTS picks layouts (default: plain partitioned
# foreign).
#   bash bench/catload-partitions.sh [DAYS] [PER_DAY]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}

if [ -z "${QELDB_TEST_PGHOST:-}" ]; then
  exec bash "$root/scripts/with-test-postgres.sh" bash "$0" "$@"
fi
days=${1:-100}
per_day=${2:-1000}
runs=${QEL_BENCH_RUNS:-2}
months=$(((days + 24) / 25))

cmake --build "$build" --target catload mkbulktree >/dev/null
work=$(mktemp -d /tmp/qelparts.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/mkbulktree" "$work/tree" "$days" "$per_day"

export PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD
db=qel_bench_parts
psql_q() { PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 "$@" > /dev/null; }
month_of() { printf '%04d%02d' $((2021 + $1 / 12)) $((1 + $1 % 12)); }

# fresh <layout>: a new database $db in that layout, and its parameter file.
fresh() {
  psql_q -h "$QELDB_TEST_PGHOST" -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)"
  psql_q -h "$QELDB_TEST_PG2HOST" -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)"
  psql_q -h "$QELDB_TEST_PGHOST" -d postgres -c "CREATE DATABASE $db TEMPLATE $QELDB_TEST_PGTEMPLATE"
  local sql="" t m from to
  if [ "$1" != plain ]; then
    sql="ALTER TABLE kr_mainindex RENAME TO plain_mainindex; ALTER TABLE kr_mainindex_def RENAME TO plain_def;
         CREATE TABLE kr_mainindex (LIKE plain_mainindex INCLUDING ALL) PARTITION BY RANGE (indexdate);
         CREATE TABLE kr_mainindex_def (LIKE plain_def INCLUDING ALL) PARTITION BY RANGE (indexdate);
         DROP TABLE plain_mainindex, plain_def;"
    if [ "$1" = foreign ]; then
      psql_q -h "$QELDB_TEST_PG2HOST" -d postgres -c "CREATE DATABASE $db"
      psql_q -h "$QELDB_TEST_PG2HOST" -d "$db" -f "$root/sql/postgres.sql"
      sql+="CREATE SERVER second FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '$QELDB_TEST_PG2HOST', dbname '$db');
            CREATE USER MAPPING FOR CURRENT_USER SERVER second OPTIONS (user '$PGUSER', password '$PGPASSWORD');"
    fi
    for ((m = 0; m < months; m++)); do
      from=$(month_of "$m") to=$(month_of $((m + 1)))
      for t in kr_mainindex kr_mainindex_def; do
        if [ "$1" = foreign ] && [ "$m" -gt 0 ]; then
          # A remote table of its own for each foreign partition: the first
          # server reads the whole remote table as that partition.
          psql_q -h "$QELDB_TEST_PG2HOST" -d "$db" -c "CREATE TABLE ${t}_$from (LIKE $t INCLUDING ALL)"
          sql+="CREATE FOREIGN TABLE ${t}_$from PARTITION OF $t FOR VALUES FROM ('$from') TO ('$to')
                SERVER second OPTIONS (table_name '${t}_$from');"
        else
          sql+="CREATE TABLE ${t}_$from PARTITION OF $t FOR VALUES FROM ('$from') TO ('$to');"
        fi
      done
    done
  fi
  [ -z "$sql" ] || psql_q -h "$QELDB_TEST_PGHOST" -d "$db" -c "$sql"
  printf '%s %s %s %s pgsql\n' "$QELDB_TEST_PGHOST" "$db" "$PGUSER" "$PGPASSWORD" > "$work/secfile"
  chmod 600 "$work/secfile"
}

# best <layout> <catload options...>: the fastest run's seconds.
best() {
  local layout=$1 best= start end s
  shift
  for ((r = 0; r < runs; r++)); do
    fresh "$layout"
    start=$(date +%s.%N)
    QELDB_SECFILE=$work/secfile "$build/catload/catload" "$@" MIS "$work/tree" > /dev/null
    end=$(date +%s.%N)
    s=$(echo "$end - $start" | bc)
    [ -n "$best" ] && [ "$(echo "$s >= $best" | bc)" = 1 ] || best=$s
  done
  stored=$(psql -X -At -h "$QELDB_TEST_PGHOST" -d "$db" -c "SELECT count(*) FROM kr_mainindex")
  [ "$stored" = $((days * per_day)) ] || { echo "$layout $*: $stored rows stored" >&2; exit 1; }
  printf '%.2f' "$best"
}

echo "$((days * per_day)) records, $days days in $months months; fastest of $runs runs, seconds (records/s)"
printf '%-34s %18s %18s\n' layout "default run" "--bulk"
for layout in ${QEL_BENCH_LAYOUTS:-plain partitioned foreign}; do
  d=$(best "$layout") b=$(best "$layout" --bulk)
  printf '%-34s %8s (%7.0f) %8s (%7.0f)\n' "$layout" "$d" "$(echo "$days * $per_day / $d" | bc)" \
    "$b" "$(echo "$days * $per_day / $b" | bc)"
done
