#!/usr/bin/env bash
# Installs what is missing, builds Vorl and runs its self-test workbench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "$root/scripts/selftest.sh" "$root/build/vorl" "$root/build" "$@"
