#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
#
#   deps.sh --player   what building and playing the game needs (make play)
#   deps.sh            that and what the tests, the fuzz targets, the asset tools and the
#                      Windows build need
#   deps.sh NAME...    those packages instead (the benchmarks' peers, say)
set -euo pipefail

PLAYER_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libepoxy-dev libpng-dev libjpeg-dev zlib1g-dev libsndfile1-dev libfreetype-dev
  libgl1-mesa-dri
)
TEST_PACKAGES=(
  clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind
  xvfb xdotool x11-utils imagemagick openbox unzip zip python3
  fonts-liberation2 fonts-urw-base35 librsvg2-bin
  # The 32-bit Windows build (make windows) and its tests under Wine, whose Direct3D draws
  # through 32-bit Mesa on Xvfb.
  g++-mingw-w64-i686-posix libz-mingw-w64-dev libstb-dev
  wine wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
  # Wine's image codecs (WIC) load the 32-bit libpng and libjpeg; GoogleTest's sources are
  # cross-built for the Windows tests; sox measures the sound they record.
  libpng16-16:i386 libjpeg62-turbo:i386 googletest sox
)
if [ "${1:-}" = --player ]; then
  PACKAGES=("${PLAYER_PACKAGES[@]}")
elif [ $# -gt 0 ]; then
  PACKAGES=("$@")
else
  PACKAGES=("${PLAYER_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# The 32-bit packages need the i386 architecture, added once.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
