#!/bin/sh
# Builds the key decoder's libFuzzer target with clang and runs it.
# Usage: scripts/fuzz.sh [seconds, default 60] [more libFuzzer options]
# The build and the corpus live in build-fuzz/ (or $FUZZ_BUILD).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
mkdir -p "$out/corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root/tests/fuzz/keys_fuzz.cpp" \
  "$root/console/keys.cpp" "$root/console/cp437.cpp" "$root/console/terminal.cpp" \
  -o "$out/keys_fuzz"

# Seeds: one key of each family, a cursor answer among keys, UTF-8, kitty keys.
seed() { printf "$2" > "$out/corpus/seed-$1"; }
seed xterm '\001\033[1;5D\033OP\033[15;2~\r'
seed linux '\005\033[[A\033[25~\033[1~'
seed rxvt '\002\033[7^\033[23$\033Od\033\033[A'
seed answer '\001a\033[12;40Rb\033[1;2R'
seed kitty '\003\033[27u\033[99;5u\033[57362u\033[57414u'
seed utf8 '\007\303\251\342\226\210\360\237\230\200\033\303\251'
seed alt '\000\033q\033\r\033\033\033'

exec "$out/keys_fuzz" -max_total_time="$seconds" -max_len=1024 -timeout=5 -rss_limit_mb=1024 \
  "$@" "$out/corpus"
