#!/usr/bin/env bash
# Installs what is missing, builds Vorl and runs every test: the unit tests
# and the self-test workbench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)"
