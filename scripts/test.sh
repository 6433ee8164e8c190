#!/usr/bin/env bash
# Installs what is missing, builds Vorl and runs every test: the unit tests
# and the self-test workbench, as many at once as CTEST_PARALLEL_LEVEL says
# (every core when it is unset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
