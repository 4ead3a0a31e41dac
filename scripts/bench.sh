#!/usr/bin/env bash
# Builds tweem in release mode and runs every benchmark; each prints its figures with the
# machine it ran on. Nothing is asserted: docs/performance.md says what the figures mean.
#   scripts/bench.sh [seconds]
# seconds: how long tweem and the sox loop alert for the CPU and sound figures (default
# 600, the figure in the docs; a shorter one gives a quick look). The whole run takes
# that long plus about five minutes (the picture against the sound takes 30 s of alerting
# per card, whatever the seconds). It also draws docs/performance-tones.png.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
build="$root/build/bench"

"$root/scripts/deps.sh" bench
# The bench preset: a release build of tweem and its benchmarks in build/bench.
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench="$build/bench"

echo "== tweem benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), release build of" \
  "$(git -C "$root" describe --always --dirty 2>/dev/null || echo 'an unknown commit')"
"$bench/alert_bench" machine

echo
echo "== Release lateness of play_tone's waits against the ideal Fast tick (bench/tone_bench)"
"$bench/tone_bench" 30

echo
echo "== Start-up and peak memory"
"$bench/alert_bench" startup 20 "$work"

echo
echo "== Output to the terminal"
"$bench/alert_bench" terminal 10 "$work"

echo
echo "== CPU and sound, ${seconds} s of alerting, tweem and the sox loop side by side"
"$bench/alert_bench" sound "$seconds" "$work/sound"

echo
echo "== Picture against sound: the bar's flips and the tones as heard, 30 s of alerting on"
echo "   each card and through a PulseAudio server, aplay of the same sound beside it"
"$bench/alert_bench" sync 30 "$work/sync"

echo
echo "== Frequency against time, a key pressed after four passes"
"$bench/alert_bench" picture "$work/picture"
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,420 font "DejaVu Sans,10"
set output "$root/docs/performance-tones.png"
set multiplot layout 1,2
set xlabel "time (s)"
set ylabel "frequency (Hz)"
set yrange [0:1100]
set grid
set key off
set title "tweem: alternation, then the farewell run"
plot "$work/picture/tweem.dat" with lines lw 1.5 lc rgb "#1f5fbf"
set title "shell loop of sox play: gaps between tones"
plot "$work/picture/sox.dat" with lines lw 1.5 lc rgb "#bf3f1f"
unset multiplot
GNUPLOT
echo "picture: docs/performance-tones.png"

echo
echo "== Fuzzing the key decoder and the cursor-answer parser for ${seconds} s"
"$root/scripts/fuzz.sh" "$seconds" 2>&1 | grep -E '^(#[0-9]+.*DONE|Done|==[0-9]+==ERROR)' || true
