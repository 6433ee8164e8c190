#!/usr/bin/env bash
# Configures and builds Vorl into build/ with as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL says, every core when it is unset.
#
# With target names (scripts/build.sh vorl-workbench vorl_standins) it builds
# only those and what they need, and configures only a build directory that
# has no configuration yet: the build configures again by itself when a
# CMakeLists.txt, a configured file or the list of sources changed, so a
# build with nothing to do checks a few targets and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
targets=()
for target in "$@"; do targets+=(--target "$target"); done
if [ ${#targets[@]} -eq 0 ] || [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
