# What the PostgreSQL benchmarks share; sourced after $work is made.
#   timed NAME CMD...   runs CMD and keeps "elapsed peak_kB cpu_s switches"
#                       (voluntary context switches) of the fastest run so
#                       far in $work/NAME.time; CMD's status
#   elapsed|peak|cpu|switches NAME, ratio A B, rate COUNT SECONDS
#   fresh_pg            a new database holding the tables, its name in
#                       $pg_db and a parameter file for it in $work/secfile
timed() {
  local name=$1; shift
  /usr/bin/time -o "$work/$name.now" -f "%e %M %U %S %w" "$@" || return
  awk '{printf "%s %s %.2f %s\n", $1, $2, $3 + $4, $5}' "$work/$name.now" > "$work/$name.now.tmp" && mv "$work/$name.now.tmp" "$work/$name.now"
  if [ ! -f "$work/$name.time" ] || awk -v a="$(cut -d' ' -f1 "$work/$name.now")" \
       -v b="$(cut -d' ' -f1 "$work/$name.time")" 'BEGIN{exit !(a<b)}'; then
    mv "$work/$name.now" "$work/$name.time"
  fi
}
elapsed() { cut -d' ' -f1 "$work/$1.time"; }
peak() { cut -d' ' -f2 "$work/$1.time"; }
cpu() { cut -d' ' -f3 "$work/$1.time"; }
switches() { cut -d' ' -f4 "$work/$1.time"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN{printf "%.0f", n/t}'; }

pg_db=
fresh_pg() {
  [ -z "$pg_db" ] || psql -X -q -d postgres -c "DROP DATABASE $pg_db"
  pg_db=bench_$RANDOM$RANDOM
  psql -X -q -d postgres -c "CREATE DATABASE $pg_db TEMPLATE $QELDB_TEST_PGTEMPLATE" >/dev/null
  printf '%s %s %s %s pgsql\n' "$PGHOST" "$pg_db" "$PGUSER" "$PGPASSWORD" > "$work/secfile"
  chmod 600 "$work/secfile"
}
