#!/usr/bin/env bash
# Draws docs/panel.png, the picture in the README: a real run of tweem in an 80x25 tmux
# pane, over the end of a file transfer, taken once a pass of the alert has completed.
# Silent: the run's ALSA default device is a null one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh shot
cmake --preset dev >/dev/null
cmake --build --preset dev
build=build/dev

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
echo 'pcm.!default { type null }' >"$home/.asoundrc"

# The screen tweem is drawn over: a short session ending in the command that runs it and
# scp's last progress line, just above where the panel goes. scene.sh clears away the
# line the screenshot program types to start it.
cat >"$home/session.txt" <<'EOF'
$ ls -lh
total 4.1G
-rw-r--r-- 1 sam sam 4.0G Aug 14 09:12 big.iso
-rw-r--r-- 1 sam sam  612 Aug 14 09:10 notes.txt
$ sha256sum big.iso > big.iso.sha256
$ scp big.iso.sha256 host:
big.iso.sha256                                100%   74     1.2KB/s   00:00
$ scp big.iso host: ; tweem
big.iso                                       100% 4096MB 112.3MB/s   00:36
EOF
cat >"$home/scene.sh" <<EOF
printf '\\033[H\\033[2J'
cat session.txt
exec $(printf %q "$(realpath "$build/tweem")")
EOF

"$build/tests/screenshot" "$home" "cd ~ && sh scene.sh" >"$home/panel.svg"
mkdir -p docs
rsvg-convert --format png --output docs/panel.png "$home/panel.svg"
echo "Wrote docs/panel.png"
