#!/usr/bin/env bash
# Builds the Debian package from the build tree, installs it on this machine,
# runs catlist and recpeek from their installed paths, and removes it again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls -t "$build"/qel_*.deb | head -1)
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Depends

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y -qq "$deb" > "$work/install.log" || { cat "$work/install.log" >&2; exit 1; }

"$build/tests/mksampletree" "$work/index" 1 1 2
printf '\xc8\x85\x93\x93\x96' > "$work/records.dat"   # "Hello" in EBCDIC
listing=$(/usr/bin/catlist "$work/index/202101/01.idx")
dump=$(/usr/bin/recpeek "$work/records.dat" 0)
dpkg -L qel | grep -q "/usr/share/man/man1/catload.1"
"${sudo[@]}" apt-get remove -y -qq qel > /dev/null

[ "${listing%%$'\n'*}" = "systemId: M ver: 1 noRefs: 3 reflen: 20" ] || { echo "catlist: $listing" >&2; exit 1; }
[ "${dump:0:5}" = "Hello" ] || { echo "recpeek: $dump" >&2; exit 1; }
echo "installed package: catlist and recpeek ran from /usr/bin"
