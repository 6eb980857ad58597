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
# The build configures the tests and benchmarks too, so it needs their packages as well.
source "$root/scripts/packages.sh"
install_missing build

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
