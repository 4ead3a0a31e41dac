#!/usr/bin/env bash
# Prints the Debian archive this machine's apt already uses, as one line:
#   URI<TAB>SUITE<TAB>KEYRING
# KEYRING is the Signed-By file where the entry names one, else empty.
#   host_mirror.sh [APT_DIR [CODENAME]]
# APT_DIR defaults to /etc/apt; CODENAME to VERSION_CODENAME of /etc/os-release. The
# entry whose suite is CODENAME is taken; with none, the first binary ("deb") entry. Both
# forms are read, in apt's order: sources.list and sources.list.d/*.list as one-line
# entries, sources.list.d/*.sources as deb822 stanzas. Exits 1 when there is no entry.
set -euo pipefail

apt_dir="${1:-/etc/apt}"
codename="${2:-}"
if [ -z "$codename" ] && [ -r /etc/os-release ]; then
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
fi

# Every binary entry as "URI SUITE KEYRING" lines, one per suite, in apt's order.
entries() {
  local file
  for file in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
    [ -r "$file" ] || continue
    awk '
      { sub(/#.*/, "") }
      $1 != "deb" { next }
      {
        keyring = ""; i = 2
        if ($i ~ /^\[/) {
          # Options in brackets: [ key=value ... ], the brackets may stand apart.
          for (; i <= NF; i++) {
            option = $i; gsub(/[][]/, "", option)
            if (tolower(option) ~ /^signed-by=/) keyring = substr(option, 11)
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if (i + 1 <= NF) print $i, $(i + 1), (keyring ~ /^\// ? keyring : "-")
      }' "$file"
  done
  for file in "$apt_dir"/sources.list.d/*.sources; do
    [ -r "$file" ] || continue
    awk '
      function flush(   n, k, uri, suite) {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no" && uris != "") {
          split(uris, uri, /[ \t]+/)
          n = split(suites, suite, /[ \t]+/)
          for (k = 1; k <= n; k++) if (suite[k] != "") print uri[1], suite[k], (keyring ~ /^\// ? keyring : "-")
        }
        types = uris = suites = keyring = enabled = ""; field = ""
      }
      BEGIN { flush() }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { next }  # a continued field (an inline key): nothing wanted from it
      {
        colon = index($0, ":")
        field = tolower(substr($0, 1, colon - 1))
        value = substr($0, colon + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
        if (field == "types") types = value
        else if (field == "uris") { uris = value; sub(/^[ \t]+/, "", uris) }
        else if (field == "suites") suites = value
        else if (field == "signed-by") keyring = value
        else if (field == "enabled") enabled = value
      }
      END { flush() }' "$file"
  done
}

all="$(entries)"
chosen=""
if [ -n "$codename" ]; then
  chosen="$(awk -v suite="$codename" '$2 == suite { print; exit }' <<<"$all")"
fi
[ -n "$chosen" ] || chosen="$(head -n 1 <<<"$all")"
[ -n "$chosen" ] || exit 1
read -r uri suite keyring <<<"$chosen"
[ "$keyring" = "-" ] && keyring=""
printf '%s\t%s\t%s\n' "$uri" "$suite" "$keyring"
