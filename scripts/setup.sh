#!/usr/bin/env bash
# Installs every Debian package that building, testing and running need.
# Idempotent: it asks apt only for what is missing, and refreshes the package
# lists only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  libgtkmm-3.0-dev libglibmm-2.4-dev
  libsqlite3-dev
  nlohmann-json3-dev libsimdjson-dev
  libasio-dev
  libcurl4-openssl-dev
  libspdlog-dev libfmt-dev
  libssl-dev
  libsecret-1-dev
  libayatana-appindicator3-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  # The HTTP upload benchmark compares the worker with the curl program.
  curl
  xvfb xauth dbus-x11 dbus-daemon x11-utils python3 python3-xlib
  fonts-dejavu-core
  # The screens: GTK's SVG loader (GTK only recommends it) for the symbolic
  # icons, the icon theme they come from, and a CJK font so Chinese texts
  # never show as boxes.
  librsvg2-common adwaita-icon-theme fonts-wqy-microhei
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
