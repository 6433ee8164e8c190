#!/usr/bin/env bash
# Runs the self-test workbench the way the main job does: headless, from the
# build directory (whose Tools/ is the tools directory), with the test data
# locations in the environment. Extra arguments go to the Qt test runner.
set -euo pipefail
# Both paths may be relative to the caller's directory: the script changes
# into the build directory before it starts the program.
build=$(cd "$2" && pwd)
case $1 in
*/*) vorl="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" ;;
*) vorl=$1 ;;
esac
shift 2

export QT_QPA_PLATFORM=offscreen
# The self-test's own viewer link, apart from a workbench the user runs.
export VORL_VIEWER_KEY="vorl_selftest_$$"
export VORL_TEST_DATA_ROOT="$build/selftest"
export VORL_ZEISS_DATA_DIR="$build/testdata/zeiss"
export VORL_CONFOCAL_DATA_DIR="$build/testdata/confocal"
mkdir -p "$VORL_TEST_DATA_ROOT"

cd "$build"
exec "$vorl" "$@"
