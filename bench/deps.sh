#!/usr/bin/env bash
# Installs what the benchmarks need on top of the project's own packages, only when missing:
# the peer libraries (SDL2, SFML), an X server for their windows and python3-matplotlib for the
# chart.
set -euo pipefail

PACKAGES=(libsdl2-dev libsfml-dev xvfb libbenchmark-dev python3 python3-matplotlib)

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
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
