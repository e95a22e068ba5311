#!/bin/bash
# Mends a date that several systems share: in one transaction, deletes the
# day rows of the named systems for the date and every record row of the
# date, so that each system's tree stores it anew with catload --skip-loaded.
# Record rows carry no system id, so the date's records can only go all at
# once: every system that holds a day row of the date must be named, or
# nothing is deleted.
#   mend-shared-date.sh DATE SYSTEM [SYSTEM...]
# The database is the one the tools' parameter file names (QELDB_SECFILE, or
# /home/korrin/qeldat/secfile): PostgreSQL through psql, SQLite through
# sqlite3. The date and the system ids never become part of a statement's
# text: psql gets them as variables it quotes itself, sqlite3 as bound
# parameters.
set -euo pipefail
me=mend-shared-date.sh
fail() { echo "$me: $*" >&2; exit 1; }

if [ $# -lt 2 ] || [ "$1" = --help ]; then
  echo "Usage - $me DATE SYSTEM [SYSTEM...]" >&2
  exit 2
fi
date=$1
shift
systems=("$@")
# What catload writes: printable bytes, no blank. A quote or a backslash
# has no place in a date or a system id and is refused too.
valid() { [ -n "$1" ] && [ "${#1}" -le 64 ] && [[ $1 =~ ^[[:graph:]]+$ ]] && [[ $1 != *[\'\"\\]* ]]; }
valid "$date" || fail "not a date: $date"
for system in "${systems[@]}"; do
  valid "$system" || fail "not a system id: $system"
done

secfile=${QELDB_SECFILE:-/home/korrin/qeldat/secfile}
[ -f "$secfile" ] && [ -r "$secfile" ] || fail "Unable to open: $secfile"
read -r -d '' host dbname user password dbtype < <(tr -s '[:space:]' ' ' < "$secfile"; printf '\0') || true

# Placeholders for the systems: their names are made here, their values bound.
names=()
for i in "${!systems[@]}"; do names+=("s$i"); done

case $dbtype in
pgsql)
  command -v psql > /dev/null || fail "psql is not installed (postgresql-client)"
  quote() { local v=${1//\\/\\\\}; printf "'%s'" "${v//\'/\\\'}"; }
  vars=(-v "date=$date")
  date_ref=":'date'"
  list="" locks='\o /dev/null'$'\n'
  for i in "${!systems[@]}"; do
    vars+=(-v "${names[$i]}=${systems[$i]}")
    list+="${list:+, }:'${names[$i]}'"
    # The lock catload takes for a day of this system: a run storing the date waits, or is waited for.
    locks+="SELECT pg_advisory_xact_lock_shared(hashtextextended('kr_mainindex_def ' || :'${names[$i]}', 0)),"
    locks+=" pg_advisory_xact_lock(hashtext('kr_mainindex_def ' || :'${names[$i]}'), hashtext(:'date'));"$'\n'
  done
  locks+='\o'$'\n'
  run_sql() {
    PGPASSWORD=$password psql -X -q -At -v ON_ERROR_STOP=1 "${vars[@]}" \
      "host=$(quote "$host") dbname=$(quote "$dbname") user=$(quote "$user")"
  }
  others_sql="SELECT string_agg(DISTINCT systemid, ' ' ORDER BY systemid) FROM kr_mainindex_def
    WHERE indexdate = $date_ref AND systemid NOT IN ($list);"
  guard="CREATE TEMP TABLE mend_guard (others bigint CONSTRAINT no_other_system_holds_the_date CHECK (others = 0))
    ON COMMIT DROP;"
  begin="BEGIN;"
  counted() { echo "WITH gone AS ($1 RETURNING 1) SELECT count(*) FROM gone;"; }
  ;;
sqlite)
  command -v sqlite3 > /dev/null || fail "sqlite3 is not installed"
  [ -f "$host" ] || fail "database does not exist: $host"
  # Values checked above hold no quote: each is bound as an SQL text.
  date_ref=@date
  params=".parameter init"$'\n'".parameter set @date \"'$date'\""$'\n'
  list=""
  for i in "${!systems[@]}"; do
    params+=".parameter set @${names[$i]} \"'${systems[$i]}'\""$'\n'
    list+="${list:+, }@${names[$i]}"
  done
  run_sql() {
    { printf '.bail on\n.timeout 600000\n%s' "$params"; cat; } | sqlite3 -batch "$host"
  }
  others_sql="SELECT group_concat(systemid, ' ') FROM (SELECT DISTINCT systemid FROM kr_mainindex_def
    WHERE indexdate = $date_ref AND systemid NOT IN ($list) ORDER BY systemid);"
  guard="CREATE TEMP TABLE mend_guard (others INTEGER CONSTRAINT no_other_system_holds_the_date CHECK (others = 0));"
  begin="BEGIN IMMEDIATE;"
  locks=""
  counted() { echo "$1; SELECT changes();"; }
  ;;
*)
  fail "No database type in parameter file: $secfile"
  ;;
esac

# A system not named would lose its records of the date: say which, delete nothing.
others=$(run_sql <<< "$others_sql") || fail "the database could not be read"
[ -z "$others" ] || fail "systems not named also hold day rows of $date: $others; name them too (their trees are stored anew after it), nothing deleted"

# The same question again inside the transaction, under the locks, so that a
# day row stored meanwhile stops the deletion.
done_counts=$(run_sql <<EOF_SQL
$begin
$locks$guard
INSERT INTO mend_guard SELECT count(*) FROM kr_mainindex_def WHERE indexdate = $date_ref AND systemid NOT IN ($list);
$(counted "DELETE FROM kr_mainindex_def WHERE indexdate = $date_ref AND systemid IN ($list)")
$(counted "DELETE FROM kr_mainindex WHERE indexdate = $date_ref")
COMMIT;
EOF_SQL
) || fail "nothing deleted: the transaction was rolled back"
read -r -d '' dayrows records <<< "$done_counts" || true
echo "$me: deleted $dayrows day rows and $records records of $date"
echo "Now store the date anew from every system's tree, then check each:"
for system in "${systems[@]}"; do
  echo "  catload --bulk --skip-loaded $system TREE_OF_$system && catload --check $system TREE_OF_$system"
done
