#!/usr/bin/env bash
# Configures and builds the project into $QEL_BUILD_DIR (default: build).
# QEL_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer;
# QEL_SANITIZE=thread with ThreadSanitizer, by clang (scripts/install-deps.sh
# installs it when this is asked for).
source "$(dirname "$0")/lib.sh"

flags=()
case "${QEL_SANITIZE:-0}" in
  1)
    flags+=(-DCMAKE_BUILD_TYPE=Debug
            "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
            "-DCMAKE_C_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
    ;;
  thread)
    bash "$root/scripts/install-deps.sh" clang-14 libclang-rt-14-dev
    # Optimised, as ThreadSanitizer's slowdown is large enough without -O0.
    flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
            "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer"
            "-DCMAKE_C_FLAGS=-fsanitize=thread -fno-omit-frame-pointer")
    ;;
esac
cmake -S "$root" -B "$build" "${flags[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
