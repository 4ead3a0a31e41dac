#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages tweem needs that are missing.
#   scripts/deps.sh build   what building and running needs
#   scripts/deps.sh test    that, and what the tests need
#   scripts/deps.sh shot    that, and what scripts/screenshot.sh needs to draw the PNG
#   scripts/deps.sh package what building the .deb (cpack -G DEB) and its test need
#   scripts/deps.sh bench   that of build and test, and what scripts/bench.sh compares
#                           tweem with and plots with (strace, dialog, sox, gnuplot)
# The test group has a PulseAudio server (run by the tests on a null sink, ALSA's pulse
# plugin in front of it) and its client library.
# The test group includes the packaging group: the .deb test builds the package, makes a
# clean Debian root with debootstrap, and checks the man page with groff.
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config libasound2-dev)
test_packages=(libgtest-dev libvterm-dev tmux alsa-utils sox procps util-linux clang libclang-rt-dev clang-format
  pulseaudio pulseaudio-utils libasound2-plugins libpulse-dev)
# The kitty test runs a real kitty on an X server with no screen (Xvfb), drawing with
# Mesa's software OpenGL, a notification daemon (dunst) on a private session bus whose calls
# dbus-monitor records, xdotool for the title and the key, ImageMagick's import for
# screenshots, and a font for kitty to draw with.
test_packages+=(xvfb kitty libgl1 libgl1-mesa-dri fontconfig fonts-dejavu-core dunst dbus-daemon
  dbus-bin dbus-session-bus-common xdotool imagemagick)
shot_packages=(librsvg2-bin fonts-dejavu-core)
# cpack -G DEB needs `file` to tell the binaries it strips and scans for their libraries.
packaging_packages=(dpkg-dev debootstrap groff-base file)
bench_packages=(strace dialog sox alsa-utils gnuplot-nox procps)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}" "${packaging_packages[@]}") ;;
  shot) wanted=("${build_packages[@]}" "${test_packages[@]}" "${shot_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${packaging_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 build|test|shot|package|bench" >&2; exit 2 ;;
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
