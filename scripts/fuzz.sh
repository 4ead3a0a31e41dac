#!/bin/sh
# Builds the libFuzzer target of the reply reader and the key decoder with clang and runs it.
# Usage: scripts/fuzz.sh [seconds, default 60] [more libFuzzer options]
# Built by the fuzz preset into build/fuzz; the corpus lives in build/fuzz/corpus.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/fuzz"
seconds=${1:-60}
[ $# -gt 0 ] && shift

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p "$out/corpus"

# Seeds: one key of each family, answers among keys (malformed ones, strings, mode
# reports), UTF-8 and bytes that are no UTF-8, kitty keys.
seed() { printf "$2" > "$out/corpus/seed-$1"; }
seed xterm '\001\033[1;5D\033OP\033[15;2~\r'
seed linux '\005\033[[A\033[25~\033[1~'
seed rxvt '\002\033[7^\033[23$\033Od\033\033[A'
seed answer '\001a\033[12;40Rb\033[1;2R'
seed malformed '\001\033[;R\033[0;0R\033[-5;-5Rq'
seed strings '\000\033]11;rgb:0/0/0\007\033P1$r0m\033\\\033_G\033\\\033]x\033[A'
seed reports '\000\033[?64;1;2c\033[?2026;2$y\033[4;2$y\033[2$q\033[?1u'
seed kitty '\003\033[27u\033[99;5u\033[57362u\033[57414u'
seed utf8 '\007\303\251\342\226\210\360\237\230\200\033\303\251\320\271\351\200\377'
seed alt '\000\033q\033\r\033\033\033'

exec "$out/tests/fuzz/keys_fuzz" -max_total_time="$seconds" -max_len=1024 -timeout=5 -rss_limit_mb=1024 \
  "$@" "$out/corpus"
