#!/usr/bin/env bash
# The Debian packages as an operator meets them: built with
# scripts/build-packages.sh, checked by lintian (any error, warning,
# information or pedantic tag that is not overridden fails), installed, each
# tool run from /usr/bin, outside programs built against libqel-dev with
# pkg-config and with CMake, and everything purged again with no file left.
source "$(dirname "$0")/lib.sh"
debs=${QEL_DEB_DIR:-$root/build-deb}
packages=(libcatalog1 libqeldb1 libcodepage1 libqel-dev qel-tools)
export DEBIAN_FRONTEND=noninteractive

make_work_dir
purge() {
  # Also the single package older builds made, whose files these packages now hold.
  local installed=()
  for pkg in "${packages[@]}" qel; do
    dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qv '^not-installed$' && installed+=("$pkg")
  done
  [ ${#installed[@]} -eq 0 ] || "${sudo[@]}" apt-get purge -y -qq "${installed[@]}" > "$work/purge.log"
}
cleanup_extra() { purge; }

QEL_DEB_DIR=$debs bash "$root/scripts/build-packages.sh"
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
[ -x "$build/samples/mksampletree" ] || {
  cmake -S "$root" -B "$build" > /dev/null
  cmake --build "$build" -j 2 --target mksampletree > /dev/null
}

echo "== lintian -EvIL +pedantic"
# lintian is not meant to run as root: as root, it reads the packages as nobody.
mkdir -p "$work/lint/home"
cp "$debs"/*.deb "$debs"/*.changes "$debs"/*.buildinfo "$work/lint/"
lint=(lintian -EvIL +pedantic --fail-on error,warning,info,pedantic,experimental "$work/lint/qel_${version}_${arch}.changes")
if [ "$(id -u)" -eq 0 ]; then
  chmod -R a+rX "$work"
  chown nobody "$work/lint/home"
  lint=(runuser -u nobody -- env HOME="$work/lint/home" TMPDIR="$work/lint/home" "${lint[@]}")
fi
status=0
"${lint[@]}" > "$work/lintian.log" 2>&1 || status=$?
grep -v '^N:' "$work/lintian.log" || true
[ "$status" -eq 0 ] || { echo "lintian failed (status $status)" >&2; exit 1; }
echo "lintian: no error, warning, information or pedantic tag on: $(cd "$debs" && echo *.deb)"

echo "== install"
purge
# Everything below these folders before the install, to compare after the purge.
snapshot() { find /usr /etc /opt /var/lib/dpkg/info -xdev -print 2>/dev/null | LC_ALL=C sort; }
snapshot > "$work/before"
debfiles=()
for pkg in "${packages[@]}"; do debfiles+=("$debs/${pkg}_${version}_${arch}.deb"); done
"${sudo[@]}" apt-get install -y -qq "${debfiles[@]}" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

echo "== the tools from /usr/bin"
fail() { echo "$*" >&2; exit 1; }
for tool in catload catlist usermint recpeek; do
  out=$("/usr/bin/$tool" --version)
  [ "$out" = "$tool (qel) $version" ] || fail "$tool --version: $out"
  man -w "$tool" > /dev/null || fail "no manual page for $tool"
done
man -w 5 qeldb-secfile > /dev/null || fail "no manual page qeldb-secfile(5)"
[ "$(stat -c %a /usr/share/qel/secfile.sample)" = 644 ] || fail "secfile.sample is not readable by all"

"$build/samples/mksampletree" "$work/index" 1 1 3
listing=$(/usr/bin/catlist "$work/index/202101/01.idx")
[ "${listing%%$'\n'*}" = "systemId: M ver: 1 noRefs: 3 reflen: 20" ] || fail "catlist: $listing"
printf '\xc8\x85\x93\x93\x96' > "$work/records.dat"   # "Hello" in EBCDIC
dump=$(/usr/bin/recpeek "$work/records.dat" 0)
[ "${dump:0:5}" = "Hello" ] || fail "recpeek: $dump"
sqlite3 "$work/archive.db" < /usr/share/qel/sql/sqlite.sql
printf '%s - - - sqlite\n' "$work/archive.db" > "$work/secfile"
chmod 600 "$work/secfile"
QELDB_SECFILE=$work/secfile /usr/bin/catload MIS "$work/index" > "$work/catload.log" || fail "catload: $(tail -n 3 "$work/catload.log")"
rows=$(sqlite3 "$work/archive.db" "SELECT count(*) FROM kr_mainindex_def; SELECT count(*) FROM kr_mainindex;" | tr '\n' ' ')
[ "$rows" = "1 3 " ] || fail "catload stored: $rows"
out=$(printf 'pw pw Ann\n' | QELDB_SECFILE=$work/secfile /usr/bin/usermint ann)
[ "$out" = "New password: Re-type new password: Real name: User added" ] || fail "usermint: $out"
echo "catload, catlist, usermint and recpeek ran from /usr/bin"

echo "== outside programs against libqel-dev"
bash "$root/tests/consumer/build-and-run.sh" "$work"

echo "== purge"
purge
for pkg in "${packages[@]}"; do
  ! dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qv '^not-installed$' \
    || fail "$pkg is still known to dpkg after the purge"
done
snapshot > "$work/after"
left=$(LC_ALL=C comm -13 "$work/before" "$work/after")
[ -z "$left" ] || fail "left behind after the purge:"$'\n'"$left"
echo "installed, used and purged: no file left behind"
