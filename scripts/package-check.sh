#!/usr/bin/env bash
# The Debian packages as an operator meets them: built with
# scripts/build-packages.sh, and built again from a copy whose only change is
# a `dch -v` bump; checked by lintian (any error, warning, information or
# pedantic tag that is not overridden fails; no override may name a
# version); headers only in /usr/include/qel; the documents in
# /usr/share/doc/qel-tools; installed, each tool run from /usr/bin, the
# README's PostgreSQL walkthrough run as it stands by an ordinary user (not
# root: the installed sample tree is root's, as a newcomer meets it), the
# nightly jobs' units verified on an instance and run once with the cron
# example against a test server (scripts/nightly-job-check.sh), outside
# programs built
# against libqel-dev with pkg-config and with CMake; upgraded in place to the
# bumped build, where those programs still run and everything says the new
# version; and everything purged again with no file left.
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

fail() { echo "$*" >&2; exit 1; }

QEL_DEB_DIR=$debs bash "$root/scripts/build-packages.sh"
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

echo "== a release bumped with dch -v alone"
# Always newer than the release: the major number plus eight, .9.9 (1.0.0 gives 9.9.9).
major=${version%%[.:~+-]*}
bumped=$((major + 8)).9.9
copy_source_tree "$work/bumped"
(cd "$work/bumped" && DEBEMAIL="qel-maintainers@users.noreply.invalid" DEBFULLNAME="Qel Maintainers" \
   dch -v "$bumped" "Release check: a version bump and nothing else." > /dev/null 2>&1) \
  || fail "dch -v $bumped failed"
QEL_DEB_DIR=$work/debs-bumped bash "$work/bumped/scripts/build-packages.sh" > "$work/build-bumped.log" \
  || { cat "$work/build-bumped.log" >&2; fail "the bumped release did not build"; }
for pkg in "${packages[@]}"; do
  deb=$work/debs-bumped/${pkg}_${bumped}_${arch}.deb
  [ -f "$deb" ] || fail "no $deb"
  [ "$(dpkg-deb -f "$deb" Version)" = "$bumped" ] || fail "$deb is not at $bumped"
done
echo "built as $bumped: $(cd "$work/debs-bumped" && echo *.deb)"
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
# An override that names a version (a library file's, say) goes stale at the next release.
named=$(grep -HnE "$version|\.so\.[0-9]+\.[0-9]" "$root"/debian/*.lintian-overrides || true)
[ -z "$named" ] || fail "lintian overrides that name a version:"$'\n'"$named"

echo "== headers and documents in their folders"
dpkg-deb -c "$debs/libqel-dev_${version}_${arch}.deb" | awk '{print $NF}' > "$work/dev-files"
loose=$(grep '^\./usr/include/' "$work/dev-files" | grep -v -e '^\./usr/include/$' -e '^\./usr/include/qel/' || true)
[ -z "$loose" ] || fail "libqel-dev puts headers loose in /usr/include:"$'\n'"$loose"
# Every header the libraries' HEADERS lists name.
for header in $(sed -n '/HEADERS/,/)/p' "$root"/*/CMakeLists.txt | grep -o 'include/[^ )]*' | sed 's#include/##'); do
  grep -qx "\./usr/include/qel/$header" "$work/dev-files" || fail "libqel-dev lacks /usr/include/qel/$header"
done
echo "libqel-dev: every public header in /usr/include/qel, none loose"

echo "== install"
purge
# Everything below these folders before the install, to compare after the purge.
snapshot() { find /usr /etc /opt /var/lib/dpkg/info -xdev -print 2>/dev/null | LC_ALL=C sort; }
snapshot > "$work/before"
debfiles=()
for pkg in "${packages[@]}"; do debfiles+=("$debs/${pkg}_${version}_${arch}.deb"); done
"${sudo[@]}" apt-get install -y -qq "${debfiles[@]}" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

echo "== the tools from /usr/bin"
check_release() { # <version>: what every installed part says it is
  local want=$1 tool
  for pkg in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${Version}' "$pkg")" = "$want" ] || fail "$pkg is not at $want"
  done
  for tool in catload catlist usermint recpeek; do
    out=$("/usr/bin/$tool" --version)
    [ "$out" = "$tool (qel) $want" ] || fail "$tool --version: $out (the release is $want)"
    man -w "$tool" > /dev/null || fail "no manual page for $tool"
    zcat "$(man -w "$tool")" | grep -m1 '^\.TH ' | grep -F "\"qel $want\"" > /dev/null || fail "manual page of $tool is not at $want"
  done
  for pc in libcatalog libqeldb libcodepage; do
    [ "$(pkg-config --modversion "$pc")" = "$want" ] || fail "$pc.pc is not at $want"
  done
  grep -qF "PACKAGE_VERSION \"$want\"" "/usr/lib/$multiarch/cmake/qel/qelConfigVersion.cmake" \
    || fail "the CMake package qel is not at $want"
  # The SONAME follows the interface, not the release.
  for lib in libcatalog libqeldb libcodepage; do
    objdump -p "/usr/lib/$multiarch/$lib.so.1" | grep "SONAME *$lib.so.1\$" > /dev/null || fail "$lib.so.1 lost its SONAME"
  done
}
check_release "$version"
man -w 5 qeldb-secfile > /dev/null || fail "no manual page qeldb-secfile(5)"
[ "$(stat -c %a /usr/share/qel/secfile.sample)" = 644 ] || fail "secfile.sample is not readable by all"
# The documents, whole, compressed where dh compresses them.
for doc in README.md docs/reliability.md docs/scaling-out.md; do
  shipped=/usr/share/doc/qel-tools/$(basename "$doc")
  if [ -f "$shipped.gz" ]; then
    zcat "$shipped.gz" | cmp -s - "$root/$doc" || fail "$shipped.gz is not $doc"
  else
    cmp -s "$shipped" "$root/$doc" || fail "$shipped is missing or not $doc"
  fi
done
echo "the documents are in /usr/share/doc/qel-tools"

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

echo "== the README's PostgreSQL walkthrough"
bash "$root/scripts/readme-walkthrough.sh" "$root/README.md" "$work/walkthrough"

echo "== the nightly jobs' units"
# Templates: verified on an instance; nothing of them enabled by the install.
instances=(qel-catload@QELTEST.service qel-catload@QELTEST.timer
           qel-catload-check@QELTEST.service qel-catload-check@QELTEST.timer)
systemd-analyze verify "${instances[@]}" > "$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify failed"; }
[ ! -s "$work/verify.log" ] || { cat "$work/verify.log" >&2; fail "systemd-analyze verify has something to say"; }
enabled=$(find /etc/systemd -name 'qel-catload*' 2>/dev/null || true)
[ -z "$enabled" ] || fail "the install enabled units:"$'\n'"$enabled"
man -w 5 qel-catload.conf > /dev/null || fail "no manual page qel-catload.conf(5)"
[ -x /usr/share/qel/mend-shared-date.sh ] || fail "/usr/share/qel/mend-shared-date.sh is not installed to run"
echo "the units verify on an instance; none is enabled"
# The run waits for catload's --quiet and --report; its failure is told at
# the end, so that the checks after it still run.
nightly_failed=""
bash "$root/scripts/with-test-postgres.sh" bash "$root/scripts/nightly-job-check.sh" "$work/nightly" \
  /usr/share/qel/sample-index || nightly_failed="the nightly jobs did not run as their units and the cron example say"

echo "== outside programs against libqel-dev"
bash "$root/tests/consumer/build-and-run.sh" "$work"
consumer_runs() { # the programs built above, as they are
  "$work/consumer-cmake/consumer" "$work/index/202101/01.idx" "$work/secfile"
  "$work/consumer-pc" "$work/index/202101/01.idx" "$work/secfile"
  "$work/reader-pc" "$work/index/202101/01.idx"
  "$work/reader-cmake/reader" "$work/index/202101/01.idx"
}
consumer_runs > "$work/consumers-before" || fail "the outside programs failed: $(cat "$work/consumers-before")"

echo "== upgrade in place to $bumped"
bumped_debs=()
for pkg in "${packages[@]}"; do bumped_debs+=("$work/debs-bumped/${pkg}_${bumped}_${arch}.deb"); done
"${sudo[@]}" apt-get install -y -qq "${bumped_debs[@]}" > "$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; exit 1; }
check_release "$bumped"
consumer_runs > "$work/consumers-after" || fail "the outside programs failed after the upgrade: $(cat "$work/consumers-after")"
cmp -s "$work/consumers-before" "$work/consumers-after" || fail "the outside programs changed their output after the upgrade"
# Built anew against the bumped release: find_package(qel 1) still finds it.
mkdir -p "$work/rebuilt"
ln -s "$work/index" "$work/rebuilt/index"
cp "$work/secfile" "$work/rebuilt/secfile"
bash "$root/tests/consumer/build-and-run.sh" "$work/rebuilt"
echo "upgraded to $bumped: every part says so, the programs built against $version still run"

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
[ -z "$nightly_failed" ] || fail "$nightly_failed"
