#!/usr/bin/env bash
# Configures and builds the project into $QEL_BUILD_DIR (default: build).
# QEL_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer.
source "$(dirname "$0")/lib.sh"

flags=()
if [ "${QEL_SANITIZE:-0}" = 1 ]; then
  flags+=(-DCMAKE_BUILD_TYPE=Debug
          "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
          "-DCMAKE_C_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
fi
cmake -S "$root" -B "$build" "${flags[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
