#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages tweem needs that are missing.
#   scripts/deps.sh build   what building and running needs
#   scripts/deps.sh test    that, and what the tests need
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config libasound2-dev)
test_packages=(libgtest-dev libvterm-dev tmux alsa-utils sox procps util-linux clang)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
