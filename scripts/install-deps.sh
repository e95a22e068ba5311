#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the Debian
# packaging (scripts/build-packages.sh, scripts/package-check.sh) need, and any
# further packages named as arguments.
# Packages already present are left alone, so a second run costs nothing.
source "$(dirname "$0")/lib.sh"

packages=(
  build-essential cmake pkg-config
  libpqxx-dev libsqlite3-dev libcrypt-dev liburing-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev
  sqlite3 postgresql-15 postgresql-client-15 pgbouncer time man-db strace
  debhelper dpkg-dev fakeroot lintian devscripts sudo
)

# Extra packages named on the command line (e.g. the fuzzing toolchain).
packages+=("$@")

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
