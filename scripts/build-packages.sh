#!/usr/bin/env bash
# Builds the Debian packages from debian/ with dpkg-buildpackage, from a copy
# of the source tree in a temporary folder (the build writes its packages
# beside the tree and its own files into debian/). The packages, the .changes
# file and the build log end up in $QEL_DEB_DIR (default: build-deb/).
# The test suite is not run here: scripts/test.sh runs it.
source "$(dirname "$0")/lib.sh"
out=${QEL_DEB_DIR:-$root/build-deb}

bash "$root/scripts/install-deps.sh"

# The one version: the first entry of debian/changelog (CMake reads it too).
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)

make_work_dir
src=$work/qel-$version
copy_source_tree "$src"

# The build dependencies as Debian states them, from debian/control.
(cd "$src" && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y -qq ./ > "$work/build-dep.log") \
  || { cat "$work/build-dep.log" >&2; exit 1; }

echo "dpkg-buildpackage -b -us -uc in $src"
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage -b -us -uc -j2 > "$work/build.log" 2>&1) \
  || { tail -n 60 "$work/build.log" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
cp "$work/build.log" "$out/build.log"
(cd "$out" && ls -1 -- *.deb)
