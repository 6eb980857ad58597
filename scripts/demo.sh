#!/usr/bin/env bash
# The main job: sets up what a fresh machine lacks, builds the host program and runs the demo
# application (examples/demo) on the simulated machine, in a copy under the build folder so
# that the tree stays clean.
#   scripts/demo.sh [build-dir]        (default: build)
# The copy is <build-dir>/demo; its trace log is <build-dir>/demo/log/pex_YYYYMMDD.log.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# ---- tools --------------------------------------------------------------------------------------
# Debian package -> a file that shows it is installed (the build configures the tests too).
declare -A need=(
  [cmake]=/usr/bin/cmake
  [ninja-build]=/usr/bin/ninja
  [g++]=/usr/bin/g++
  [libgtest-dev]=/usr/include/gtest/gtest.h
  [libgmock-dev]=/usr/include/gmock/gmock.h
  [libbenchmark-dev]=/usr/include/benchmark/benchmark.h
)
missing=()
for pkg in "${!need[@]}"; do
  [ -e "${need[$pkg]}" ] || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ---- build --------------------------------------------------------------------------------------
echo "== building the host program in $build"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" pexhost

# ---- run ----------------------------------------------------------------------------------------
demo="$build/demo"
rm -rf "$demo"
cp -r "$root/examples/demo" "$demo"
echo "== the demo project"
"$build/bin/pexhost" list --home "$demo"
echo "== running its main flow"
"$build/bin/pexhost" run --home "$demo" --seconds 60
echo "== demo done; trace log in $demo/log/"
