#!/usr/bin/env bash
# Installs what is needed, builds, starts a private PostgreSQL and runs the whole suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QEL_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
QEL_BUILD_DIR=$build_dir bash "$root/scripts/build.sh"
bash "$root/scripts/with-test-postgres.sh" \
  ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
