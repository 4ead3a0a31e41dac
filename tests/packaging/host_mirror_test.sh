#!/usr/bin/env bash
# Cases for host_mirror.sh: apt configurations written here, the archive it must pick.
# Host names end in .invalid: none of them is a real archive.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0

# case NAME CODENAME EXPECTED (URI<TAB>SUITE<TAB>KEYRING, or "exit 1"); files already
# written under $scratch/NAME.
check() {
  local name="$1" codename="$2" expected="$3" got status
  got="$("$here/host_mirror.sh" "$scratch/$name" "$codename" 2>&1)"
  status=$?
  if [ "$expected" = "exit 1" ]; then
    if [ "$status" -eq 1 ] && [ -z "$got" ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAIL $name: expected exit 1 and no output, got exit $status: $got"
    fi
    return
  fi
  if [ "$status" -eq 0 ] && [ "$got" = "$(printf '%b' "$expected")" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: expected [$(printf '%b' "$expected")], got exit $status [$got]"
  fi
}

write() {  # write NAME RELATIVE_PATH, contents on standard input
  mkdir -p "$(dirname "$scratch/$1/$2")"
  cat >"$scratch/$1/$2"
}

write deb822 sources.list.d/os.sources <<'EOF'
# the security archive comes first here
Types: deb
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/one.gpg

Types: deb deb-src
URIs: http://main.invalid/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/two.gpg
EOF
check deb822 bookworm 'http://main.invalid/debian\tbookworm\t/usr/share/keyrings/two.gpg'
cp -r "$scratch/deb822" "$scratch/deb822-updates"
check deb822-updates bookworm-updates 'http://main.invalid/debian\tbookworm-updates\t/usr/share/keyrings/two.gpg'

write deb822-fields sources.list.d/a.sources <<'EOF'
types: deb
uris:   http://first.invalid/debian   http://second.invalid/debian
suites: trixie
signed-by:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 Suites: wrong
 .
 -----END PGP PUBLIC KEY BLOCK-----
EOF
check deb822-fields trixie 'http://first.invalid/debian\ttrixie\t'

write disabled sources.list.d/a.sources <<'EOF'
Types: deb
URIs: http://off.invalid/debian
Suites: bookworm
Enabled: no

Types: deb-src
URIs: http://source.invalid/debian
Suites: bookworm

Types: deb
URIs: http://on.invalid/debian
Suites: bookworm
EOF
check disabled bookworm 'http://on.invalid/debian\tbookworm\t'

write one-line sources.list <<'EOF'
# deb http://commented.invalid/debian bookworm main
deb-src http://source.invalid/debian bookworm main
deb [arch=amd64 signed-by=/etc/apt/keyrings/k.gpg] http://one.invalid/debian bookworm main # note
deb http://two.invalid/debian bookworm-updates main
EOF
check one-line bookworm 'http://one.invalid/debian\tbookworm\t/etc/apt/keyrings/k.gpg'

write spaced-options sources.list.d/x.list <<'EOF'
deb [ signed-by=/k.gpg arch=amd64 ] http://spaced.invalid/ubuntu noble main
EOF
check spaced-options noble 'http://spaced.invalid/ubuntu\tnoble\t/k.gpg'

# Where no entry has the codename, the first binary entry, in apt's order: sources.list
# before sources.list.d, one-line files before deb822 ones.
write no-codename sources.list <<'EOF'
deb http://list.invalid/debian sid main
EOF
write no-codename sources.list.d/z.sources <<'EOF'
Types: deb
URIs: http://stanza.invalid/debian
Suites: bookworm
EOF
check no-codename trixie 'http://list.invalid/debian\tsid\t'
check no-codename bookworm 'http://stanza.invalid/debian\tbookworm\t'

write empty sources.list <<'EOF'
# nothing but comments
deb-src http://source.invalid/debian bookworm main
EOF
check empty bookworm 'exit 1'
check no-such-directory bookworm 'exit 1'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
