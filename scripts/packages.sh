# The Debian packages pex is built, tested, benchmarked and fuzzed with, each with a file that
# shows it is installed, and the one function that installs those missing. Sourced by .ci/run
# and scripts/demo.sh:
#   install_missing build   # a build of the library, its tools, tests and benchmarks
#   install_missing fuzz    # and the fuzz build, the lock check and the format check: clang,
#                           # its fuzzer runtime and clang-format
#
# A new package joins as one line. The file is what the build itself needs of the package (a
# header, a tool, a runtime library), so a package that is only recommended by another, and
# missing on a machine installed without recommendations, is found missing too. A '*' stands
# for a part of the path that changes with the package's version.

pex_packages=(
  # package            group  file
  "cmake               build  /usr/bin/cmake"
  "ninja-build         build  /usr/bin/ninja"
  "g++                 build  /usr/bin/g++"
  "libgtest-dev        build  /usr/include/gtest/gtest.h"
  "libgmock-dev        build  /usr/include/gmock/gmock.h"
  "libbenchmark-dev    build  /usr/include/benchmark/benchmark.h"
  "liblua5.4-dev       build  /usr/include/lua5.4/lua.h"
  "libzmq3-dev         build  /usr/include/zmq.h"
  "clang               fuzz   /usr/bin/clang"
  "clang-format        fuzz   /usr/bin/clang-format"
  # libFuzzer and clang's sanitizer runtimes; clang only recommends it
  "libclang-rt-14-dev  fuzz   /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
)

# install_missing <group>: installs with apt-get every package of the group (fuzz includes
# build) whose file is missing; nothing when all are there.
install_missing() {
  local want="$1" missing=() line pkg group file
  for line in "${pex_packages[@]}"; do
    read -r pkg group file <<<"$line"
    [ "$group" = build ] || [ "$want" = fuzz ] || continue
    compgen -G "$file" >/dev/null || missing+=("$pkg")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
}
