#!/usr/bin/env bash
# Configures, builds and runs the whole test suite.
#   scripts/test.sh [build-dir] [extra cmake arguments...]
# Example: scripts/test.sh build-asan -DPEX_SANITIZE=address
# TEST_WRAPPER, when set, is a command put in front of ctest (the TSan build uses it for setarch).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
shift || true
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs="$(nproc)"

cmake -S "$root" -B "$build" -G Ninja -DPEX_BUILD_BENCH=ON "$@"
ninja -C "$build" -j "$jobs"
cd "$build"
${TEST_WRAPPER:-} ctest -j "$jobs" --output-on-failure --no-tests=error
