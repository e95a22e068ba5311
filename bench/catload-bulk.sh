#!/usr/bin/env bash
# catload --bulk against each database's own bulk loader, and against the
# default run, on one tree of DAYS x PER_DAY records (default 400 x 2500 =
# 1,000,000): three references on every record, a page file on every third.
#   bash bench/catload-bulk.sh [DAYS] [PER_DAY]
#
# PostgreSQL: catload --bulk and catload --bulk --jobs 2 (two connections,
# each taking whole days) against psql's \copy loading the very same rows
# from ready-made COPY files (dumped from catload's own import): one psql, and
# two psql at once, each loading half of the records (the first also the day
# rows), timed together as one figure; and one psql storing the rows as
# catload stores them, a transaction a day (its lock, its COPY, its day row,
# its commit), which is what a store that keeps each day whole costs the
# server. Records/s of all five, their ratios and catload's peak memory in
# both modes are given. The default run is timed on
# a slice of SLICE_DAYS days (default 40: 100,000 records).
# SQLite: catload --bulk against the sqlite3 shell running the default run's
# own INSERT statements with one transaction per day, and the default run on
# a slice of LITE_SLICE_DAYS days (default 1). The SQLite files and the tree
# lie on disk under /tmp, so every commit is a real one; the test PostgreSQL
# runs with fsync off, as scripts/with-test-postgres.sh starts it.
# Peak memory of catload --bulk is given for the slice and the whole tree.
# The time to read the tree's page files alone (bench/readpagefiles.cpp:
# open, fstat, read, close; and as catload reads them) is given too, and
# catload's CPU and time against that floor: the peers load ready-made rows
# and read none.
# Each timed figure is the fastest of QEL_BENCH_RUNS runs (default 3), catload
# and its peers taking turns going first, since this machine's speed drifts.
# On a shared machine the client's CPU time, given last, is the steadier figure:
# catload and the server need the cores at the same time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}

if [ -z "${QELDB_TEST_PGHOST:-}" ]; then
  exec bash "$root/scripts/with-test-postgres.sh" bash "$0" "$@"
fi
days=${1:-400}
per_day=${2:-2500}
slice_days=${SLICE_DAYS:-40}
lite_slice_days=${LITE_SLICE_DAYS:-1}
runs=${QEL_BENCH_RUNS:-3}
records=$((days * per_day))

cmake --build "$build" --target catload mkbulktree readpagefiles >/dev/null
work=$(mktemp -d /tmp/qelbulk.XXXXXX)
shm=$(mktemp -d /dev/shm/qelbulk.XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
export PGHOST=$QELDB_TEST_PGHOST PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD
catload=$build/catload/catload
columns="indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs, fastpages, fastpagesofst"

echo "generating $records records in $days days ..." >&2
"$build/bench/mkbulktree" "$work/tree" "$days" "$per_day"
"$build/bench/mkbulktree" "$work/slice" "$slice_days" "$per_day"
"$build/bench/mkbulktree" "$work/lite-slice" "$lite_slice_days" "$per_day"
slice_records=$((slice_days * per_day))
lite_slice_records=$((lite_slice_days * per_day))

source "$root/bench/lib.sh"
expect_rows() { # expect_rows COUNT_TEXT WANTED WHAT
  [ "$1" -eq "$2" ] || { echo "$3 stored $1 of $2 rows" >&2; exit 1; }
}

# --- PostgreSQL ---
pg_count() { psql -X -At -d "$pg_db" -c "SELECT count(*) FROM kr_mainindex"; }
pg_catload() { # pg_catload NAME TREE RECORDS [OPTION...]
  fresh_pg
  # The run's last line (what it stored) goes with the trace; the rows are counted below.
  QELDB_SECFILE=$work/secfile timed "$1" "$catload" "${@:4}" MIS "$2" > /dev/null 2>"$work/catload.last" \
    || { echo "catload ${*:4} MIS $2: $(head -n 1 "$work/$1.now")" >&2; cat "$work/catload.last" >&2; exit 1; }
  cat "$work/catload.last" >> "$work/catload.err"
  expect_rows "$(pg_count)" "$3" "catload ${*:4}"
}
pg_peer() {
  fresh_pg
  timed pg-peer psql -X -q -d "$pg_db" -c "\\copy kr_mainindex_def (systemid, indexdate) FROM '$work/def.copy'" \
    -c "\\copy kr_mainindex ($columns) FROM '$work/records.copy'"
  expect_rows "$(pg_count)" "$records" "psql"
}
pg_peer2() { # two psql at once, one on each half of the records; both end before the clock stops
  fresh_pg
  timed pg-peer2 bash -c 'psql -X -q -v ON_ERROR_STOP=1 -d "$1" -f "$2" & first=$!
    psql -X -q -v ON_ERROR_STOP=1 -d "$1" -f "$3" & second=$!
    wait $first; status=$?; wait $second; exit $((status | $?))' streams "$pg_db" "$work/half1.sql" "$work/half2.sql"
  expect_rows "$(pg_count)" "$records" "psql (two streams)"
}
pg_peer_days() { # one psql, one transaction a day, as catload stores a day: lock, COPY, day row, commit
  fresh_pg
  timed pg-peer-days psql -X -q -v ON_ERROR_STOP=1 -o /dev/null -d "$pg_db" -f "$work/days.sql"
  expect_rows "$(pg_count)" "$records" "psql (a transaction a day)"
}
pg_round() { # pg_round forward|backward: each PostgreSQL contender once, in that order
  local steps=(pg_peer pg_peer2 pg_peer_days bulk jobs) step
  [ "$1" = forward ] || steps=(jobs bulk pg_peer_days pg_peer2 pg_peer)
  for step in "${steps[@]}"; do
    case $step in
      bulk) pg_catload pg-bulk "$work/tree" "$records" --bulk ;;
      jobs) pg_catload pg-jobs "$work/tree" "$records" --bulk --jobs 2 ;;
      *) "$step" ;;
    esac
  done
}

echo "PostgreSQL ..." >&2
pg_catload pg-bulk "$work/tree" "$records" --bulk
psql -X -q -d "$pg_db" -c "\\copy kr_mainindex_def (systemid, indexdate) TO '$work/def.copy'" \
  -c "\\copy kr_mainindex ($columns) TO '$work/records.copy'"
# The halves for two streams, by line count (one line a record in COPY's text
# format): the first half of the records as they were dumped, with all the
# day rows, and the rest.
half=$(( ($(wc -l < "$work/records.copy") + 1) / 2 ))
head -n "$half" "$work/records.copy" > "$work/records1.copy"
tail -n +"$((half + 1))" "$work/records.copy" > "$work/records2.copy"
printf '%s\n' "\\copy kr_mainindex_def (systemid, indexdate) FROM '$work/def.copy'" \
  "\\copy kr_mainindex ($columns) FROM '$work/records1.copy'" > "$work/half1.sql"
printf '%s\n' "\\copy kr_mainindex ($columns) FROM '$work/records2.copy'" > "$work/half2.sql"
# A day's records a file, and one transaction a day, with the statements
# catload sends around each day's COPY.
mkdir "$work/days"
awk -F'\t' -v dir="$work/days" '$1 != day { if (out) close(out); day = $1; out = dir "/" day ".copy" } { print >> out }' \
  "$work/records.copy"
for file in "$work"/days/*.copy; do
  day=$(basename "$file" .copy)
  echo "BEGIN; SET TRANSACTION ISOLATION LEVEL READ COMMITTED; SELECT set_config('standard_conforming_strings', 'on', true);"
  echo "SELECT pg_advisory_xact_lock_shared(1), pg_advisory_xact_lock(hashtext('kr_mainindex_def MIS'), hashtext('$day'));"
  echo "\\copy kr_mainindex ($columns) FROM '$file'"
  echo "INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS', '$day'); COMMIT;"
done > "$work/days.sql"
rm -f "$work"/pg-*.time
for rep in $(seq "$runs"); do
  if [ $((rep % 2)) -eq 1 ]; then pg_round forward; else pg_round backward; fi
  timed pagefiles "$build/bench/readpagefiles" "$work/tree" > "$work/pagefiles.count"
  timed pagefiles-lean "$build/bench/readpagefiles" --lean "$work/tree" > /dev/null
done
pg_catload pg-default "$work/slice" "$slice_records"
pg_catload pg-bulk-slice "$work/slice" "$slice_records" --bulk
psql -X -q -d postgres -c "DROP DATABASE $pg_db"
rm -rf "$work"/*.copy "$work"/half*.sql "$work/days" "$work/days.sql"

# --- SQLite ---
fresh_lite() { # fresh_lite DIR: a new database file in DIR, and a parameter file for it
  rm -f "$1/lite.db"
  sqlite3 "$1/lite.db" < "$root/sql/sqlite.sql"
  printf '%s - - - sqlite\n' "$1/lite.db" > "$work/secfile"
  chmod 600 "$work/secfile"
}
lite_count() { sqlite3 "$1/lite.db" "SELECT count(*) FROM kr_mainindex"; }
lite_catload() { # lite_catload NAME TREE RECORDS [OPTION]
  fresh_lite "$work"
  # The run's last line (what it stored) goes with the trace; the rows are counted below.
  QELDB_SECFILE=$work/secfile timed "$1" "$catload" ${4:+"$4"} MIS "$2" > /dev/null 2>>"$work/catload.err"
  expect_rows "$(lite_count "$work")" "$3" "catload"
}
lite_peer() {
  fresh_lite "$work"
  timed lite-peer sqlite3 "$work/lite.db" < "$work/lite.sql"
  expect_rows "$(lite_count "$work")" "$records" "sqlite3"
}

echo "SQLite: the default run's statements, taken from its trace (database in memory) ..." >&2
fresh_lite "$shm"
QELDB_SECFILE=$work/secfile "$catload" MIS "$work/tree" | awk '
  /^INSERT INTO kr_mainindex_def / { if (open) print "COMMIT;"; print "BEGIN;"; open = 1 }
  /^INSERT / { print }
  END { if (open) print "COMMIT;" }' > "$work/lite.sql"
expect_rows "$(lite_count "$shm")" "$records" "catload (default run)"
rm -f "$shm/lite.db"

echo "SQLite ..." >&2
rm -f "$work"/lite-*.time
for rep in $(seq "$runs"); do
  if [ $((rep % 2)) -eq 1 ]; then lite_peer; lite_catload lite-bulk "$work/tree" "$records" --bulk
  else lite_catload lite-bulk "$work/tree" "$records" --bulk; lite_peer; fi
done
rm -f "$work/lite.sql"
lite_catload lite-default "$work/lite-slice" "$lite_slice_records"
lite_catload lite-bulk-slice "$work/slice" "$slice_records" --bulk
rm -f "$work/lite.db"

echo
echo "$records records ($days days of $per_day); best of $runs runs"
printf '%-8s %10s %12s %-14s %9s %7s %16s %9s %14s %14s\n' backend bulk_s bulk_rec/s peer peer_s ratio default_rec/s speedup \
  "peak_kB@$slice_records" "peak_kB@$records"
for b in pg lite; do
  if [ $b = pg ]; then name=pgsql; peer='psql \copy'; n=$slice_records; else name=sqlite; peer='sqlite3 shell'; n=$lite_slice_records; fi
  bulk_rate=$(rate "$records" "$(elapsed $b-bulk)")
  default_rate=$(rate "$n" "$(elapsed $b-default)")
  printf '%-8s %10s %12s %-14s %9s %7s %16s %9s %14s %14s\n' "$name" "$(elapsed $b-bulk)" "$bulk_rate" "$peer" \
    "$(elapsed $b-peer)" "$(ratio "$(elapsed $b-bulk)" "$(elapsed $b-peer)")" \
    "$default_rate (on $n)" "$(ratio "$bulk_rate" "$default_rate")" "$(peak $b-bulk-slice)" "$(peak $b-bulk)"
done
echo "ratio: catload --bulk time / peer time; speedup: bulk records/s / default run records/s"
echo "reading the $(cat "$work/pagefiles.count") page files alone: $(elapsed pagefiles) s, CPU $(cpu pagefiles) s;" \
  "as catload reads them (no fstat, no access time): $(elapsed pagefiles-lean) s, CPU $(cpu pagefiles-lean) s"
echo "CPU time of catload --bulk itself (user + system, in its fastest run): pgsql $(cpu pg-bulk) s, sqlite $(cpu lite-bulk) s;" \
  "pgsql --jobs 2 $(cpu pg-jobs) s"
# The machine's floor: no importer that must read the page files uses less
# CPU than reading them, nor finishes sooner than that or one \copy.
floor=$(awk -v a="$(elapsed pagefiles)" -v b="$(elapsed pg-peer)" 'BEGIN{print (a > b) ? a : b}')
echo "against the floor: pgsql --bulk CPU / reading's CPU $(ratio "$(cpu pg-bulk)" "$(cpu pagefiles)")," \
  "--bulk time / max(reading, one \\copy) $(ratio "$(elapsed pg-bulk)" "$floor")"

echo
echo "PostgreSQL, the same $records records five ways; best of $runs runs"
printf '%-34s %9s %12s %12s\n' run seconds records/s peak_kB
pg_line() { # pg_line LABEL NAME [PEAK]
  printf '%-34s %9s %12s %12s\n' "$1" "$(elapsed "$2")" "$(rate "$records" "$(elapsed "$2")")" "${3:--}"
}
pg_line 'catload --bulk' pg-bulk "$(peak pg-bulk)"
pg_line 'catload --bulk --jobs 2' pg-jobs "$(peak pg-jobs)"
pg_line 'psql \copy, one stream' pg-peer
pg_line 'psql \copy, two streams' pg-peer2
pg_line 'psql \copy, a transaction a day' pg-peer-days
speed() { ratio "$(elapsed "$2")" "$(elapsed "$1")"; } # records/s of $1 over records/s of $2
echo "records/s over records/s (above 1: the first is faster):"
echo "  --bulk / one \copy: $(speed pg-bulk pg-peer)   --bulk --jobs 2 / two \copy streams: $(speed pg-jobs pg-peer2)"
echo "  --bulk --jobs 2 / one \copy: $(speed pg-jobs pg-peer)   two \copy streams / one: $(speed pg-peer2 pg-peer)"
echo "  --bulk / \copy a transaction a day: $(speed pg-bulk pg-peer-days)"
echo "peak_kB: catload's peak resident memory in its fastest run"
