#!/usr/bin/env bash
# Runs the walkthrough of docs/scaling-out.md (partitions on a second server
# through postgres_fdw) as it stands there, on the two throw-away servers of
# scripts/with-test-postgres.sh: its first block, the settings an operator
# fills in, is replaced by this script's, which must set the same names; the
# other blocks run unchanged, in order. Then checks that the sample tree's
# rows are split by month between the two servers, each stored once.
#   scaling-out-walkthrough.sh <scaling-out.md> <folder of catload> <sample tree>
# Without the test servers it exits 77 (skipped), or fails under CI=true.
set -euo pipefail
doc=$1
bin=$(cd "$2" && pwd)
tree=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "scaling-out walkthrough: $*" >&2; exit 1; }

if [ -z "${QELDB_TEST_PGHOST:-}" ] || [ -z "${QELDB_TEST_PG2HOST:-}" ] || [ -z "${QELDB_TEST_PGADMIN:-}" ]; then
  [ "${CI:-}" != true ] || fail "CI=true but no test servers: run under scripts/with-test-postgres.sh"
  echo "no test servers (run under scripts/with-test-postgres.sh)"
  exit 77
fi

work=$(mktemp -d)
db=qel_scaling_$$
as_role() { PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD psql -X -q -At -v ON_ERROR_STOP=1 "$@"; }
cleanup() {
  for host in "$QELDB_TEST_PGHOST" "$QELDB_TEST_PG2HOST"; do
    as_role -h "$host" -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" > /dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The walkthrough's blocks, each after a line "#--- block N".
awk '/^### Walkthrough:/ { section = 1; next }
     section && /^## / { exit }
     section && /^```sh$/ { print "#--- block " ++n; inblock = 1; next }
     section && inblock && /^```$/ { inblock = 0; next }
     section && inblock { print }' "$doc" > "$work/blocks"
grep -qw catload "$work/blocks" || fail "no catload command in the walkthrough of $doc"
awk '/^#--- block 1$/ { on = 1; next } /^#--- block / { on = 0 } on' "$work/blocks" > "$work/doc-settings"
awk '/^#--- block 1$/ { on = 0; next } /^#--- block / { on = 1; next } on' "$work/blocks" > "$work/steps.sh"

# The names the operator fills in, as the document sets them.
names() { grep -v '^ *#' "$1" | grep -oE '(^|[[:space:]])[a-z_]+(=|\(\))' | tr -d ' \t' | sort -u; }
port_of() { local socket; socket=$(ls "$1"/.s.PGSQL.* | head -n 1); echo "${socket##*.}"; }
cat > "$work/settings" <<SETTINGS
first_host=$QELDB_TEST_PGHOST first_port=$(port_of "$QELDB_TEST_PGHOST") first_db=$db
second_host=$QELDB_TEST_PG2HOST second_port=$(port_of "$QELDB_TEST_PG2HOST") second_db=$db
role=$QELDB_TEST_PGUSER role_password=$QELDB_TEST_PGPASSWORD
as_superuser() { PGUSER=$QELDB_TEST_PGADMIN PGPASSWORD=$QELDB_TEST_PGADMINPASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "\$first_host" -p "\$first_port" -d "\$first_db" "\$@"; }
sql=$root/sql/postgres.sql
tree=$tree
SETTINGS
[ "$(names "$work/doc-settings")" = "$(names "$work/settings")" ] \
  || fail "the document's settings ($(names "$work/doc-settings" | tr '\n' ' ')) are not the ones this script sets"

# Where the walkthrough starts: the archive's database with the tables of
# postgres.sql and nothing in them, and an empty database on the second server.
as_role -h "$QELDB_TEST_PGHOST" -d postgres -c "CREATE DATABASE $db TEMPLATE template0"
as_role -h "$QELDB_TEST_PGHOST" -d "$db" -f "$root/sql/postgres.sql"
as_role -h "$QELDB_TEST_PG2HOST" -d postgres -c "CREATE DATABASE $db TEMPLATE template0"

(cd "$work" && PATH=$bin:$PATH bash -euo pipefail -c "$(cat "$work/settings" "$work/steps.sh")") \
  > "$work/walkthrough.out" 2>&1 || { cat "$work/walkthrough.out" >&2; fail "a step failed"; }
grep -q "^month: 202102$" "$work/import.log" || fail "import.log holds no trace"

first() { as_role -h "$QELDB_TEST_PGHOST" -d "$db" -c "$1"; }
second() { as_role -h "$QELDB_TEST_PG2HOST" -d "$db" -c "$1"; }
records=$(first "SELECT count(*) FROM kr_mainindex")
[ "$records" = 24 ] || fail "the first server shows $records records, not the sample tree's 24"
[ "$(first "SELECT count(*) FROM kr_mainindex_def")" = 6 ] || fail "the first server does not show the 6 days"
february=$(first "SELECT count(*) FROM kr_mainindex WHERE indexdate LIKE '202102%'")
[ "$february" -gt 0 ] || fail "no record of 202102 was stored"
[ "$(second "SELECT count(*) FROM kr_mainindex_202102")" = "$february" ] \
  || fail "the second server does not hold February's $february records"
[ "$(second "SELECT count(*) FROM kr_mainindex_202102 WHERE indexdate NOT LIKE '202102%'")" = 0 ] \
  || fail "the second server holds records of other months"
[ "$(second "SELECT count(*) FROM kr_mainindex_def_202102")" = 3 ] || fail "the second server does not hold February's 3 days"
[ "$(first "SELECT count(*) FROM ONLY kr_mainindex_202101")" = $((records - february)) ] \
  || fail "the first server's own partition does not hold January's records"
echo "scaling-out walkthrough: ran as written; $records records, $february of them on the second server"
