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
echo "== building the host program and the remote client in $build"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" pexhost pexctl

# ---- run ----------------------------------------------------------------------------------------
demo="$build/demo"
rm -rf "$demo"
cp -r "$root/examples/demo" "$demo"
echo "== the demo project"
"$build/bin/pexhost" list --home "$demo"
echo "== running its main flow"
"$build/bin/pexhost" run --home "$demo" --seconds 60
# The same project served to a remote client: pexhost keeps the started library up while pexctl
# drives it. Served on a free loopback port (the relay traces which) rather than the default,
# so that a demo never contends with another program for it.
echo "== serving it to pexctl"
printf '\n[relay]\nlisten = tcp://127.0.0.1:0\n' >>"$demo/pex_sys.ini"
"$build/bin/pexhost" serve --home "$demo" --seconds 60 >"$demo/serve.txt" &
host=$!
endpoint=""
for _ in $(seq 100); do
  endpoint="$(grep -ho 'relay: serving tcp://[0-9.:]*' "$demo"/log/*.log 2>/dev/null | tail -n 1)"
  endpoint="${endpoint#relay: serving }"
  [ -n "$endpoint" ] && grep -q "serving remote clients" "$demo/serve.txt" && break
  sleep 0.1
done
pexctl() { "$build/bin/pexctl" --connect "$endpoint" "$@"; }
pexctl status
pexctl call proc_start 1010 0
sleep 3
pexctl call get_proc_ct 1010
pexctl status
kill -INT "$host"
wait "$host"
echo "== demo done; trace log in $demo/log/"
