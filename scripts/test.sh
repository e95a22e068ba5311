#!/usr/bin/env bash
# Installs what is needed, builds, starts a private PostgreSQL and runs the whole suite.
source "$(dirname "$0")/lib.sh"

bash "$root/scripts/install-deps.sh"
QEL_BUILD_DIR=$build bash "$root/scripts/build.sh"
bash "$root/scripts/with-test-postgres.sh" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
