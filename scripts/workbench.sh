#!/usr/bin/env bash
# Installs what is missing, builds Vorl and starts the interactive workbench
# from the build directory, whose Tools/ is then the tools directory.
# Arguments go to the workbench (a volume file to open); --xvfb runs it on a
# virtual display, for a machine that has none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

xvfb=false
arguments=()
for argument in "$@"; do
  case $argument in
  --xvfb) xvfb=true ;;
  # The workbench starts in the build directory: a relative path to a file
  # of the caller's is made absolute; anything else (an option, the value of
  # one of Qt's options such as "-style fusion") passes as it is.
  -* | /*) arguments+=("$argument") ;;
  *) if [ -e "$argument" ]; then arguments+=("$PWD/$argument"); else arguments+=("$argument"); fi ;;
  esac
done

if ! $xvfb && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "workbench: no display (DISPLAY and WAYLAND_DISPLAY are unset); use scripts/workbench.sh --xvfb for a virtual one" >&2
  exit 1
fi

"$root/scripts/setup.sh"
# A build with nothing to do says nothing: the lines that only report a
# target checked and found up to date are left out, while what is compiled,
# linked or written, and every warning and error, shows as it comes.
"$root/scripts/build.sh" 2>&1 | sed -u -E \
  -e '/^\[ *[0-9]+%\] (Built target|Automatic MOC and UIC for target|Checking the test data sets in) /d' \
  -e '/^test data in .*: up to date$/d'
cd "$root/build"
if $xvfb; then
  export QT_QPA_PLATFORM=xcb
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ./vorl-workbench "${arguments[@]}"
fi
exec ./vorl-workbench "${arguments[@]}"
