#!/usr/bin/env bash
# Runs a command as a newcomer's fresh machine would: in a clean clone of the committed
# HEAD, inside a minimal Debian root made with debootstrap (the base system and nothing
# else), as root, with no standard input. What a missing install step breaks there, it
# breaks on a user's machine; what is installed on this one does not count.
#   scripts/in_fresh_root.sh scripts/test.sh
# Needs root (debootstrap, mounts, chroot); installs debootstrap and git here if missing.
# The root lives under /var/tmp and is unmounted and removed on every way out.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, mounts, chroot)" >&2; exit 2; }
top="$(cd "$(dirname "$0")/.." && pwd)"
started=$SECONDS
say() { echo "==> $* ($((SECONDS - started)) s)"; }

missing=()
for tool in debootstrap git; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

root=""
child=""
mounted=()
cleanup() {
  local status=$? i
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  # Whatever the command mounted inside (the package test's own root) goes too.
  if [ -n "$root" ]; then
    awk -v top="$root" 'index($5, top "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r |
      while read -r point; do umount "$point" 2>/dev/null || umount -l "$point" || true; done
    rm -rf --one-file-system "$root"
  fi
  echo "in a fresh root: exit status $status after $((SECONDS - started)) s"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# The command in a process group of its own, so that a signal here ends all of it.
run_child() {
  local code=0
  setsid "$@" &
  child=$!
  wait "$child" || code=$?
  child=""
  return "$code"
}

IFS=$'\t' read -r mirror suite keyring <<<"$("$top/tests/packaging/host_mirror.sh")"
keyring_option=()
[ -n "$keyring" ] && [ -r "$keyring" ] && keyring_option=(--keyring="$keyring")
root="$(mktemp -d /var/tmp/tweem-fresh.XXXXXX)"
chmod 755 "$root"
say "debootstrap --variant=minbase $suite"
run_child debootstrap --variant=minbase "${keyring_option[@]}" "$suite" "$root" "$mirror" \
  >"$root.debootstrap.log" 2>&1 || {
  tail -n 30 "$root.debootstrap.log" >&2
  exit 1
}
rm -f "$root.debootstrap.log"
# apt inside reads the same archive, with the same keys, as apt here.
cp -a /etc/apt/sources.list.d/. "$root/etc/apt/sources.list.d/" 2>/dev/null || true
[ -r /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/"
[ -d /etc/apt/keyrings ] && cp -a /etc/apt/keyrings "$root/etc/apt/"
cp /etc/resolv.conf "$root/etc/" 2>/dev/null || true

for point in proc sys dev dev/pts dev/shm; do
  [ -d "/$point" ] || continue
  mkdir -p "$root/$point"
  mount --bind "/$point" "$root/$point"
  mounted+=("$root/$point")
done

say "clean clone of $(git -C "$top" rev-parse --short HEAD)"
git clone -q --no-local "$top" "$root/project"

say "$* in the fresh root"
vars=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true)
for name in http_proxy https_proxy no_proxy; do
  [ -n "${!name:-}" ] && vars+=("$name=${!name}")
done
command=$(printf '%q ' "$@")
run_child env -i "${vars[@]}" chroot "$root" /bin/bash -c "cd /project && $command" </dev/null
