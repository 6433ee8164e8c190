#!/usr/bin/env bash
# Configures and builds Vorl into build/ with as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL says, every core when it is unset.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
