#!/usr/bin/env bash
# Runs a command next to a throw-away PostgreSQL 15 cluster, a second one for
# tests that spread a table over two servers, and a connection pooler in
# front of the first.
#
# Each cluster lives in a fresh temporary folder, listens only on a unix
# socket in that folder, and asks every role for its password. A template
# database of the first holds the tables from sql/postgres.sql and the
# extension postgres_fdw, which the login role may use; tests copy it into
# databases of their own. The command sees:
#   QELDB_TEST_PGHOST      socket folder of the first cluster (a host= value)
#   QELDB_TEST_PGUSER      login role, allowed to create databases and roles
#   QELDB_TEST_PGPASSWORD  its password, made up for this run
#   QELDB_TEST_PGTEMPLATE  template database with the tables
#   QELDB_TEST_PG2HOST     socket folder of the second cluster, which has the
#                          same login role and password and no tables
#   QELDB_TEST_PGADMIN     superuser of the first cluster, for the steps of a
#   QELDB_TEST_PGADMINPASSWORD  document that an operator runs as one, and
#                          its password
#   QELDB_TEST_POOLERHOST  socket folder of pgbouncer (pool_mode = transaction,
#                          every database of the first cluster, the login
#                          role with its password); not set when pgbouncer
#                          is not installed
# The clusters and the pooler are stopped and removed when the command ends,
# however it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

pgbin=${QEL_PGBIN:-$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || true)}
[ -x "$pgbin/initdb" ] || { echo "PostgreSQL 15 server binaries not found (install postgresql-15)" >&2; exit 1; }

work=$(mktemp -d /tmp/qelpg.XXXXXX)
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  # initdb refuses to run as root; the cluster belongs to the postgres account.
  chown postgres: "$work"
  as_owner=(runuser -u postgres --)
fi
chmod 0755 "$work"

stop_clusters() {
  # The pooler this script started, by the pid it wrote.
  if [ -f "$work/pooler/pgbouncer.pid" ]; then
    kill "$(cat "$work/pooler/pgbouncer.pid")" 2>/dev/null || true
  fi
  for data in "$work/data" "$work/second/data"; do
    if [ -f "$data/postmaster.pid" ]; then
      (cd "$work" && "${as_owner[@]}" "$pgbin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1) || true
    fi
  done
  rm -rf "$work"
}
trap stop_clusters EXIT

secret() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9'; }
admin_password=$(secret)
test_password=$(secret)
# start_cluster <folder>: a cluster in <folder>/data with its socket in <folder>.
start_cluster() {
  local dir=$1
  mkdir -p "$dir"
  [ ${#as_owner[@]} -eq 0 ] || chown postgres: "$dir"
  printf '%s\n' "$admin_password" > "$dir/admin.pw"
  chmod 0600 "$dir/admin.pw"
  [ ${#as_owner[@]} -eq 0 ] || chown postgres: "$dir/admin.pw"
  (cd "$work" && "${as_owner[@]}" "$pgbin/initdb" -D "$dir/data" -U qeladmin \
     --pwfile="$dir/admin.pw" --auth-local=scram-sha-256 --auth-host=scram-sha-256 \
     -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1) \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$dir/admin.pw"
  (cd "$work" && "${as_owner[@]}" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
     -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c max_connections=$2" \
     start >/dev/null) \
    || { cat "$dir/server.log" >&2; exit 1; }
}
start_cluster "$work" 60
start_cluster "$work/second" 30

export PGHOST=$work PGUSER=qeladmin PGPASSWORD=$admin_password PGDATABASE=postgres
psql_q() { psql -X -q -v ON_ERROR_STOP=1 "$@"; }
psql_q -c "CREATE ROLE qeltest LOGIN CREATEDB CREATEROLE PASSWORD '$test_password'"
psql_q -c "CREATE DATABASE qel_template OWNER qeltest"
PGUSER=qeltest PGPASSWORD=$test_password psql_q -d qel_template -f "$root/sql/postgres.sql"
# Foreign tables on the second cluster; only a superuser may add the extension.
psql_q -d qel_template -c "CREATE EXTENSION postgres_fdw" \
  -c "GRANT USAGE ON FOREIGN DATA WRAPPER postgres_fdw TO qeltest"
PGHOST=$work/second psql_q -c "CREATE ROLE qeltest LOGIN CREATEDB PASSWORD '$test_password'"
unset PGHOST PGUSER PGPASSWORD PGDATABASE

# The pooler: a Unix socket only, handing server sessions round by
# transaction, logging in to the first cluster as the client did.
pooler_host=
if command -v pgbouncer >/dev/null 2>&1; then
  pooler=$work/pooler
  mkdir -p "$pooler"
  printf '"qeltest" "%s"\n' "$test_password" > "$pooler/userlist.txt"
  chmod 0600 "$pooler/userlist.txt"
  cat > "$pooler/pgbouncer.ini" <<INI
[databases]
* = host=$work
[pgbouncer]
listen_addr =
unix_socket_dir = $pooler
listen_port = 5432
auth_type = scram-sha-256
auth_file = $pooler/userlist.txt
pool_mode = transaction
default_pool_size = 4
max_client_conn = 200
logfile = $pooler/pgbouncer.log
pidfile = $pooler/pgbouncer.pid
INI
  [ ${#as_owner[@]} -eq 0 ] || chown -R postgres: "$pooler"
  (cd "$work" && "${as_owner[@]}" pgbouncer -d -q "$pooler/pgbouncer.ini") \
    || { cat "$pooler/pgbouncer.log" >&2; exit 1; }
  for _ in $(seq 50); do [ -S "$pooler/.s.PGSQL.5432" ] && break; sleep 0.1; done
  [ -S "$pooler/.s.PGSQL.5432" ] || { cat "$pooler/pgbouncer.log" >&2; exit 1; }
  pooler_host=$pooler
fi

export QELDB_TEST_PGHOST=$work QELDB_TEST_PGUSER=qeltest \
       QELDB_TEST_PGPASSWORD=$test_password QELDB_TEST_PGTEMPLATE=qel_template \
       QELDB_TEST_PG2HOST=$work/second \
       QELDB_TEST_PGADMIN=qeladmin QELDB_TEST_PGADMINPASSWORD=$admin_password
[ -z "$pooler_host" ] || export QELDB_TEST_POOLERHOST=$pooler_host
set +e
"$@"
status=$?
set -e
exit $status
