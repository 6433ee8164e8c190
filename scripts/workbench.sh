#!/usr/bin/env bash
# Installs what is missing, builds Vorl and starts the interactive workbench
# from the build directory, whose Tools/ is then the tools directory.
# Arguments go to the workbench (a volume file to open); --xvfb runs it on a
# virtual display, for a machine that has none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Qt's options that take the next argument as their value, each written with
# one or two dashes, as the workbench itself tells them (src/app/main.cpp).
qtOptionsWithValue=" platform platformpluginpath platformtheme plugin qmljsdebugger qwindowgeometry qwindowicon \
qwindowtitle session display geometry name title icon visual style stylesheet "

xvfb=false
arguments=()
value=false
for argument in "$@"; do
  # The workbench starts in the build directory: the volume file or
  # directory, relative to where the caller stands, is made absolute there,
  # whether or not it exists (the workbench says so when it does not); an
  # option and the value of one of Qt's options ("-style fusion") pass as
  # they are.
  if $value; then
    arguments+=("$argument")
    value=false
    continue
  fi
  case $argument in
  --xvfb) xvfb=true ;;
  -*)
    arguments+=("$argument")
    name=${argument#-}
    name=${name#-}
    if [[ $qtOptionsWithValue == *" $name "* ]]; then value=true; fi
    ;;
  /*) arguments+=("$argument") ;;
  *) arguments+=("$PWD/$argument") ;;
  esac
done

if ! $xvfb && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "workbench: no display (DISPLAY and WAYLAND_DISPLAY are unset); use scripts/workbench.sh --xvfb for a virtual one" >&2
  exit 1
fi

"$root/scripts/setup.sh"
# Only what the window needs is built: the workbench, the stand-in tools of
# build/Tools and the guide in build/Docs (configured with the build). The
# test programs, the self-test and the benchmarks wait for scripts/test.sh:
# checking their hundred targets took longer than starting the window. When
# no source, CMake file or the guide changed since the last build here that
# ended well, even that check is left out: a look at the files' times
# costs a few milliseconds, the check of the workbench's targets seconds.
# The mark takes the time the build started, so that a file changed while it
# ran is built next time.
build="$root/build"
built="$build/.workbench-built"
changed() {
  [ ! -f "$built" ] || [ ! -f "$build/CMakeCache.txt" ] || [ ! -x "$build/vorl-workbench" ] || [ ! -d "$build/Tools" ] \
    || [ -n "$(find "$root/src" "$root/standins" "$root/docs" "$root/CMakeLists.txt" "$build/CMakeCache.txt" \
      -newer "$built" -print -quit)" ]
}
if changed; then
  mkdir -p "$build"
  starting=$(mktemp "$build/.workbench-building.XXXXXX")
  # A build with nothing to do says nothing: the lines that only report a
  # target checked and found up to date are left out, while what is
  # compiled, linked or written, and every warning and error, shows as it
  # comes.
  "$root/scripts/build.sh" vorl-workbench vorl_standins 2>&1 | sed -u -E \
    -e '/^\[ *[0-9]+%\] (Built target|Automatic MOC and UIC for target|Checking the test data sets in) /d' \
    -e '/^test data in .*: up to date$/d' || {
    status=$?
    rm -f "$starting"
    exit $status
  }
  mv -f "$starting" "$built"
fi
cd "$root/build"
if $xvfb; then
  export QT_QPA_PLATFORM=xcb
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ./vorl-workbench "${arguments[@]}"
fi
exec ./vorl-workbench "${arguments[@]}"
