#!/usr/bin/env bash
# Runs the commands of the README's PostgreSQL walkthrough as they stand
# there, against the installed packages and Debian's cluster 15/main, and
# checks that they end with the sample tree's rows in PostgreSQL. Then takes
# away what they made (the role qel, the database archive) and stops the
# cluster again if it was not running before.
#   readme-walkthrough.sh <README.md> <work dir>
# The commands run as an ordinary user, as a newcomer runs them, whose sudo
# lets them act as postgres: run as root (a CI machine), the script runs them
# as the account nobody, allowed for this run by a rule in /etc/sudoers.d to
# act as postgres and as no one else.
set -euo pipefail
readme=$1
work=$2
mkdir -p "$work/home"
fail() { echo "README walkthrough: $*" >&2; exit 1; }

# The first indented block after the section's heading, blank lines and all.
awk '/^## PostgreSQL: from an empty server to an import/ { section = 1; next }
     section && /^    / { inblock = 1; print substr($0, 5); next }
     section && inblock && /^$/ { print ""; next }
     section && inblock { exit }' "$readme" > "$work/walkthrough.sh"
grep -q '^catload ' "$work/walkthrough.sh" || fail "no catload command found in $readme"

as_postgres() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else sudo -u postgres "$@"; fi; }
status=$(pg_lsclusters -h 15 main 2>/dev/null | awk '{print $4}')
[ -n "$status" ] || fail "Debian's cluster 15/main does not exist (pg_createcluster 15 main)"
started=no
if [ "$status" != online ]; then
  if [ "$(id -u)" -eq 0 ]; then pg_ctlcluster 15 main start; else sudo pg_ctlcluster 15 main start; fi
  started=yes
fi
rule=/etc/sudoers.d/qel-readme-walkthrough
cleanup() {
  rm -f "$rule"
  as_postgres psql -X -q -c "DROP DATABASE IF EXISTS archive" -c "DROP ROLE IF EXISTS qel" > /dev/null 2>&1 || true
  if [ "$started" = yes ]; then
    if [ "$(id -u)" -eq 0 ]; then pg_ctlcluster 15 main stop; else sudo pg_ctlcluster 15 main stop; fi
  fi
}
existing=$(as_postgres psql -X -At -c "SELECT count(*) FROM pg_roles WHERE rolname = 'qel'" \
                                  -c "SELECT count(*) FROM pg_database WHERE datname = 'archive'" | tr -d '\n')
if [ "$existing" != 00 ]; then
  [ "$started" = no ] || pg_ctlcluster 15 main stop
  fail "the cluster already has a role qel or a database archive; the walkthrough would meet them"
fi
trap cleanup EXIT

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v sudo > /dev/null && [ -d /etc/sudoers.d ] \
    || fail "sudo is not installed (scripts/install-deps.sh): the walkthrough runs as an ordinary user with sudo"
  printf 'nobody ALL=(postgres) NOPASSWD: ALL\n' > "$rule.new"
  chmod 0440 "$rule.new"
  visudo -cqf "$rule.new" > /dev/null || { rm -f "$rule.new"; fail "sudo refuses the rule for nobody"; }
  mv "$rule.new" "$rule"
  chown nobody "$work" "$work/home"
  chmod 0755 "$work"
  runuser -u nobody -- test -w "$work" || fail "the account nobody cannot reach $work (a folder above it is closed)"
  as_user=(runuser -u nobody --)
fi
(cd "$work" && "${as_user[@]}" env HOME="$work/home" bash -euo pipefail -c "$(cat "$work/walkthrough.sh")") \
  > "$work/walkthrough.out" 2>&1 || { cat "$work/walkthrough.out" >&2; fail "a command failed"; }
# The last command shows the count of record rows: the sample tree's 24.
grep -qE '^ *24$' "$work/walkthrough.out" || { cat "$work/walkthrough.out" >&2; fail "PostgreSQL does not hold the 24 rows"; }
grep -q "^month: 202102$" "$work/import.log" || fail "import.log holds no trace"
echo "README walkthrough: ran as written by $(if [ ${#as_user[@]} -gt 0 ]; then echo nobody; else id -un; fi), 24 rows in PostgreSQL"
