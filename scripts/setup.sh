#!/usr/bin/env bash
# Installs the packages Vorl needs to build and run its tests on Debian 12.
# Idempotent: only packages that are missing are installed, and the package
# lists are refreshed once, only when something has to be installed.
set -euo pipefail

packages=(
  cmake g++ make
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-qpa-plugins
  libgl-dev libssl-dev
  imagemagick
  python3 python-is-python3
  # The test in a real window: a virtual X server, tools that drive and read
  # its windows, and the X protocol headers its close request is sent with.
  xvfb xauth xdotool x11-utils libxcb1-dev
  # Help > Documentation hands the guide to xdg-open, which passes it on to
  # the desktop's browser (or the one that BROWSER names).
  xdg-utils
)

# One query for all of them: the workbench's start runs this every time.
installed=$(dpkg-query -W -f='${Status} ${Package}\n' "${packages[@]}" 2>/dev/null \
  | sed -n 's/^install ok installed //p' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
