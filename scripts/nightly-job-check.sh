#!/usr/bin/env bash
# Runs the installed nightly jobs once each, against the test server of
# scripts/with-test-postgres.sh (run under it), and reads their reports with a
# JSON parser:
#   nightly-job-check.sh <work dir> <index tree>
# - qel-catload@QELTEST.service, then qel-catload-check@QELTEST.service, set
#   up as qel-catload.conf(5) says (/etc/qel/catload/QELTEST.conf and
#   .secfile, removed again at the end). systemd is not PID 1 here, so each
#   unit's ExecStart is run as systemd would run it: read from the installed
#   unit file, its specifiers (%i %S %d %%) and $VAR / ${VAR} put in from
#   Environment= and EnvironmentFile= (a $VAR alone splits into words, as in
#   systemd.service(5)), the credential copied into a folder of its own, with
#   an environment of nothing else, as nobody (the unit's dynamic user) when
#   run as root, standard output thrown away.
# - the cron example's command, with its variables pointed at this run's
#   tree, parameter file and log folder.
set -euo pipefail
work=$1
tree=$2
system=QELTEST
units=/lib/systemd/system
conf=/etc/qel/catload
fail() { echo "nightly jobs: $*" >&2; exit 1; }
[ -n "${QELDB_TEST_PGHOST:-}" ] || fail "no test server (run under scripts/with-test-postgres.sh)"
sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
as_job=(); [ "$(id -u)" -ne 0 ] || as_job=(runuser -u nobody --)

# createdb, psql and dropdb below act as the test server's login role.
export PGHOST=$QELDB_TEST_PGHOST PGUSER=$QELDB_TEST_PGUSER PGPASSWORD=$QELDB_TEST_PGPASSWORD PGDATABASE=postgres
mkdir -p "$work"
chmod 0755 "$work"
# One database for the units' system, one for the cron example's.
db=qel_nightly_$$
crondb=qel_nightly_cron_$$
createdb -T "$QELDB_TEST_PGTEMPLATE" -O "$QELDB_TEST_PGUSER" "$db"
createdb -T "$QELDB_TEST_PGTEMPLATE" -O "$QELDB_TEST_PGUSER" "$crondb"
made_conf=no
cleanup() {
  if [ "$made_conf" = yes ]; then
    "${sudo[@]}" rm -f "$conf/$system.conf" "$conf/$system.secfile"
    "${sudo[@]}" rmdir "$conf" /etc/qel 2>/dev/null || true
  fi
  dropdb --if-exists "$db" || true
  dropdb --if-exists "$crondb" || true
}
trap cleanup EXIT
[ ! -e "$conf/$system.conf" ] || fail "$conf/$system.conf exists already"

# The steps of qel-catload.conf(5), SETTING UP A SYSTEM, up to the systemctl lines.
printf '%s %s %s %s pgsql\n' "$QELDB_TEST_PGHOST" "$db" "$QELDB_TEST_PGUSER" "$QELDB_TEST_PGPASSWORD" > "$work/qel.secfile"
chmod 600 "$work/qel.secfile"
made_conf=yes
"${sudo[@]}" install -d -m 755 "$conf"
"${sudo[@]}" install -m 644 /usr/share/qel/catload.conf.sample "$conf/$system.conf"
"${sudo[@]}" sed -i "s#^INDEX_TREE=.*#INDEX_TREE=$tree#" "$conf/$system.conf"
"${sudo[@]}" install -m 600 "$work/qel.secfile" "$conf/$system.secfile"
# The test server's port: the socket's name says it.
port=$(find "$QELDB_TEST_PGHOST" -maxdepth 1 -name '.s.PGSQL.*' ! -name '*.lock' -printf '%f\n' | head -n 1 | sed 's/.*\.//')
printf 'PGPORT=%s\n' "$port" | "${sudo[@]}" tee -a "$conf/$system.conf" > /dev/null

# argv of the unit's ExecStart, NUL-separated, and the environment it runs with, as env(1) arguments.
unit_command() { # <unit file> <instance> <state dir> <credentials dir>
  python3 - "$@" <<'PY'
import os, re, shlex, sys
path, instance, state, creds = sys.argv[1:]
values = {'i': instance, 'I': instance, 'S': state, 'd': creds, '%': '%'}
def specifiers(text):
    return re.sub(r'%(.)', lambda m: values[m.group(1)], text)
keys = {}
for line in open(path):
    line = line.strip()
    if '=' in line and not line.startswith(('#', ';', '[')):
        key, value = line.split('=', 1)
        keys.setdefault(key, []).append(value)
env = {}
for value in keys.get('Environment', []):
    for item in shlex.split(specifiers(value)):
        name, val = item.split('=', 1)
        env[name] = val
for value in keys.get('EnvironmentFile', []):
    for line in open(specifiers(value.lstrip('-'))):
        line = line.strip()
        if line and not line.startswith(('#', ';')):
            name, val = line.split('=', 1)
            env[name] = ' '.join(shlex.split(val)) if val[:1] in '"\'' else val
(command,) = keys['ExecStart']
argv = []
for word in shlex.split(specifiers(command)):
    alone = re.fullmatch(r'\$([A-Za-z_][A-Za-z0-9_]*)', word)
    if alone:
        argv += env.get(alone.group(1), '').split()
    else:
        argv.append(re.sub(r'\$\{([A-Za-z_][A-Za-z0-9_]*)\}', lambda m: env.get(m.group(1), ''), word))
for name, val in env.items():
    sys.stdout.write(f'{name}={val}\0')
sys.stdout.write('--\0')
for word in argv:
    sys.stdout.write(word + '\0')
PY
}

# Every line one JSON object; per day file one, and a last one with "status" = <want>.
read_report() { # <report> <day files> <status wanted>
  python3 - "$@" <<'PY'
import json, sys
path, days, want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
lines = open(path).read().splitlines()
objects = [json.loads(line) for line in lines]
assert all(isinstance(o, dict) for o in objects), 'a line that is no JSON object'
assert objects and 'status' in objects[-1], 'no summary line with "status" at the end'
assert objects[-1]['status'] == want, f'status {objects[-1]["status"]}, not {want}'
assert len(objects) - 1 == days, f'{len(objects) - 1} day file lines, the tree has {days}'
PY
}

days=$(find "$tree" -mindepth 2 -maxdepth 2 -type f -name '*.idx*' | wc -l)
run_unit() { # <template> <report name>
  local template=$1 report=$2 state=$work/state-$1 creds=$work/creds-$1
  mkdir -p "$state/qel/reports" "$creds"
  "${sudo[@]}" cat "$conf/$system.secfile" > "$creds/secfile"
  chmod 0400 "$creds/secfile"
  if [ ${#as_job[@]} -gt 0 ]; then chown -R nobody "$state" "$creds"; fi
  local words=()
  mapfile -d '' words < <(unit_command "$units/$template" "$system" "$state" "$creds")
  local envs=() i=0
  while [ "${words[$i]}" != -- ]; do envs+=("${words[$i]}"); i=$((i + 1)); done
  local argv=("${words[@]:$((i + 1))}")
  echo "$template ($system): ${argv[*]}"
  local status=0
  (cd / && "${as_job[@]}" env -i PATH=/usr/bin:/bin "${envs[@]}" "${argv[@]}") > /dev/null 2> "$work/$template.err" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/$template.err" >&2; fail "$template ended with status $status"; }
  [ ! -s "$work/$template.err" ] || { cat "$work/$template.err" >&2; fail "$template wrote to standard error (the journal) after a run that went well"; }
  read_report "$state/qel/reports/$report" "$days" 0 || fail "$template: the report $report does not read as it should"
}
run_unit qel-catload@.service "$system.jsonl"
rows=$(psql -X -At -d "$db" -c "SELECT count(*) FROM kr_mainindex_def")
[ "$rows" -eq "$days" ] || fail "the service stored $rows day rows, the tree has $days day files"
run_unit qel-catload-check@.service "$system-check.jsonl"
echo "nightly jobs: the import and the check ran as their units run them; both reports read"

# The cron example's command, as cron runs it (sh, \% for %), with its variables set for this run.
cron=/usr/share/doc/qel-tools/examples/qel-catload.cron
[ -f "$cron" ] || fail "no $cron"
command=$(grep -E '^[0-9*]' "$cron" | sed -E 's/^([^ ]+ +){6}//; s/\\%/%/g')
mkdir -p "$work/cronlogs"
printf '%s %s %s %s pgsql\n' "$QELDB_TEST_PGHOST" "$crondb" "$QELDB_TEST_PGUSER" "$QELDB_TEST_PGPASSWORD" > "$work/cron.secfile"
chmod 600 "$work/cron.secfile"
if [ ${#as_job[@]} -gt 0 ]; then chown nobody "$work/cronlogs" "$work/cron.secfile"; fi
cron_env=()
while IFS= read -r line; do cron_env+=("$line"); done < <(grep -E '^[A-Z_]+=' "$cron")
(cd / && "${as_job[@]}" env -i PATH=/usr/bin:/bin "${cron_env[@]}" QEL_TREE="$tree" QEL_LOGS="$work/cronlogs" \
   QELDB_SECFILE="$work/cron.secfile" PGPORT="$port" sh -c "$command") 2> "$work/cron.err" \
  || { cat "$work/cron.err" >&2; fail "the cron command failed"; }
[ ! -s "$work/cron.err" ] || { cat "$work/cron.err" >&2; fail "the cron command wrote to standard error (cron would mail it)"; }
cron_system=$(sed -n 's/^QEL_SYSTEM=//p' "$cron")
log=$work/cronlogs/catload-$cron_system-$(date +%F).log
grep -q '^month: ' "$log" || fail "no trace in $log"
read_report "$work/cronlogs/$cron_system.jsonl" "$days" 0 || fail "the cron run's report does not read as it should"
echo "nightly jobs: the cron example kept its night's trace in $(basename "$log"); its report reads"
