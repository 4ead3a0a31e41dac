#!/usr/bin/env bash
# The .deb, built from this source, installed into a clean Debian root and run there.
#   deb_test.sh SOURCE_DIR WORK_DIR
# WORK_DIR (in the build tree) holds a release build of its own, the package, the logs and
# debootstrap's download cache; the Debian root is made afresh in it on every run and
# removed at the end. Needs root (debootstrap, chroot); exits 77 (skipped) without it.
# The archive is the one this machine's apt uses (host_mirror.sh).
set -euo pipefail

source_dir="$(cd "${1:?usage: deb_test.sh SOURCE_DIR WORK_DIR}" && pwd)"
mkdir -p "${2:?usage: deb_test.sh SOURCE_DIR WORK_DIR}"
work="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
started=$SECONDS
root=""
# The test's own output, kept for cleanup: a signal may come while a step's output goes to
# a log.
exec 3>&1 4>&2

step() { echo "==> $* ($((SECONDS - started)) s)"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
show_log() {  # show_log FILE: the end of a step's log, after a failure
  echo "---- last lines of $1" >&2
  tail -n 30 "$1" >&2 || true
  echo "----" >&2
}
trap 'echo "FAIL: command failed at line $LINENO: $BASH_COMMAND" >&2' ERR

# ---- the Debian root: made in WORK_DIR, unmounted and removed on every way out --------

mounts_under() {  # mount points at or below $1, deepest first
  awk -v top="$1" '$5 == top || index($5, top "/") == 1 { print $5 }' /proc/self/mountinfo |
    sort -r
}

remove_root() {
  local dir="$1" point
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  for point in $(mounts_under "$dir"); do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  if [ -n "$(mounts_under "$dir")" ]; then
    echo "FAIL: still mounted under $dir, left in place:" >&2
    mounts_under "$dir" >&2
    return 1
  fi
  # Never across into another file system, should something be mounted after all.
  rm -rf --one-file-system "$dir"
}

# run_child COMMAND...: COMMAND in a process group of its own, waited for in a way that
# lets a signal to this script end the wait at once; cleanup then ends the group.
child=""
run_child() {
  local code=0
  # The lock (fd 9) stays open in the child: a child left running by a killed run keeps
  # the next run waiting until it has ended.
  setsid "$@" 3>&- 4>&- &
  child=$!
  wait "$child" || code=$?
  child=""
  return "$code"
}

cleanup() {
  local status=$?
  trap - ERR
  exec 1>&3 2>&4
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  if [ -n "$root" ]; then
    remove_root "$root" || status=1
  fi
  if [ "$status" -eq 0 ]; then
    echo "PASS: the .deb installs and runs in a clean Debian root ($((SECONDS - started)) s)"
  elif [ "$status" -ne 77 ]; then
    echo "The .deb test failed after $((SECONDS - started)) s; logs are in $work" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Commands inside the root: a plain environment, nothing of the caller's but a proxy.
in_root() {
  local vars=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
    LC_ALL=C DEBIAN_FRONTEND=noninteractive)
  local name
  for name in http_proxy https_proxy no_proxy; do
    [ -n "${!name:-}" ] && vars+=("$name=${!name}")
  done
  run_child env -i "${vars[@]}" chroot "$root" "$@"
}

# ---- what the test needs ---------------------------------------------------------------

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the .deb test needs root (debootstrap and chroot); CI runs it as root"
  exit 77
fi
for tool in cmake ninja cpack dpkg-deb dpkg-shlibdeps debootstrap chroot setsid flock groff \
  timeout; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/deps.sh test installs it"
done

# One run at a time in this WORK_DIR; a root left by a run that was killed goes first.
exec 9>"$work/lock"
flock 9
for stale in "$work"/root.*; do
  [ -d "$stale" ] || continue
  echo "removing a Debian root left by an earlier run: $stale"
  remove_root "$stale" || fail "could not remove $stale"
done

# A proxy that apt is told of, for debootstrap and the root's apt alike.
if [ -z "${http_proxy:-}" ]; then
  eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
  [ -n "${http_proxy:-}" ] && export http_proxy
fi

# ---- 1. build, install, package ----------------------------------------------------------

step "release build of $source_dir in $work/build"
build_log="$work/build.log"
{
  cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTWEEM_TESTS=OFF &&
    nice -n 10 cmake --build "$work/build"
} >"$build_log" 2>&1 || {
  show_log "$build_log"
  fail "the release build failed"
}

step "cmake --install into a staging prefix"
stage="$work/stage"
rm -rf "$stage"
cmake --install "$work/build" --prefix "$stage" >"$work/install.log" 2>&1 || {
  show_log "$work/install.log"
  fail "cmake --install failed"
}
[ -x "$stage/bin/tweem" ] || fail "cmake --install did not install bin/tweem"
[ -f "$stage/share/man/man1/tweem.1" ] ||
  fail "cmake --install did not install share/man/man1/tweem.1"
cmp -s "$stage/share/man/man1/tweem.1" "$source_dir/docs/tweem.1" ||
  fail "the installed man page differs from docs/tweem.1"

step "the man page: every section there, groff without warnings"
for section in NAME SYNOPSIS DESCRIPTION KEYS '"EXIT STATUS"' ENVIRONMENT FILES EXAMPLES \
  '"SEE ALSO"'; do
  grep -qx "\.SH $section" "$source_dir/docs/tweem.1" ||
    fail "docs/tweem.1 has no section .SH $section"
done
warnings="$(groff -man -ww -z -Tutf8 "$source_dir/docs/tweem.1" 2>&1)" ||
  fail "groff could not format docs/tweem.1: $warnings"
[ -z "$warnings" ] || fail "groff warns about docs/tweem.1: $warnings"

step "cpack -G DEB"
rm -rf "$work/deb"
(cd "$work/build" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1 || {
  show_log "$work/cpack.log"
  fail "cpack -G DEB failed"
}
debs=("$work"/deb/tweem_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
  fail "cpack made no single tweem_*.deb in $work/deb: ${debs[*]}"
deb="${debs[0]}"
echo "package: $deb"

step "the package's control fields and contents"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tweem ] || fail "Package is '$(field Package)', not tweem"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)', not $(dpkg --print-architecture)"
[ -n "$(field Maintainer)" ] || fail "the package has no Maintainer"
description="$(field Description)"
[ -n "$description" ] || fail "the package has no Description"
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "the Description has no long text"
long_lines="$(awk 'length > 80' <<<"$description")"
[ -z "$long_lines" ] || fail "the Description has lines over 80 characters: $long_lines"
depends="$(field Depends)"
echo "Depends: $depends"
# The names alone, one a line: "libc6 (>= 2.34), libasound2" gives libc6 and libasound2.
depends_names="$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')"
for library in libasound2 libc6; do
  grep -Fxq "$library" <<<"$depends_names" ||
    fail "Depends does not name $library (shlibdeps not run?): $depends"
done
# The C++ runtime is linked into the binary (it starts sooner without it to load).
! grep -Fxq libstdc++6 <<<"$depends_names" ||
  fail "Depends names libstdc++6: the binary links the shared C++ runtime: $depends"
contents="$(dpkg-deb -c "$deb")"
grep -Eq ' \./usr/bin/tweem$' <<<"$contents" || fail "the package has no /usr/bin/tweem"
grep -Eq ' \./usr/share/man/man1/tweem\.1(\.gz)?$' <<<"$contents" ||
  fail "the package has no /usr/share/man/man1/tweem.1"
setid="$(awk '$1 ~ /^...[sS]/ || $1 ~ /^......[sS]/' <<<"$contents")"
[ -z "$setid" ] || fail "the package holds setuid or setgid files: $setid"
others="$(awk '$2 != "root/root"' <<<"$contents")"
[ -z "$others" ] || fail "the package holds files not owned by root: $others"

# ---- 2. a clean Debian root ------------------------------------------------------------

step "the archive this machine's apt uses"
mirror_line="$("$here/host_mirror.sh")" ||
  fail "no Debian archive found in /etc/apt/sources.list or /etc/apt/sources.list.d"
IFS=$'\t' read -r mirror suite keyring <<<"$mirror_line"
echo "suite $suite, from the archive this machine's apt uses"
keyring_option=()
[ -n "$keyring" ] && [ -r "$keyring" ] && keyring_option=(--keyring="$keyring")

step "debootstrap --variant=minbase $suite (some minutes)"
mkdir -p "$work/debootstrap-cache"
root="$(mktemp -d "$work/root.XXXXXX")"
chmod 755 "$root"  # a root directory everyone may enter, as on any system
run_child nice -n 10 debootstrap --variant=minbase "${keyring_option[@]}" \
  --cache-dir="$work/debootstrap-cache" "$suite" "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || {
  show_log "$work/debootstrap.log"
  fail "debootstrap could not make a $suite root from $mirror"
}
[ ! -e "$root/usr/bin/tweem" ] || fail "the fresh root already has /usr/bin/tweem"

# ---- 3. install the package there -------------------------------------------------------

step "dpkg -i, then apt-get -f install for its dependencies"
cp "$deb" "$root/tmp/"
package_in_root="/tmp/$(basename "$deb")"
install_log="$work/install-in-root.log"
{
  in_root apt-get update -q &&
    { in_root dpkg -i "$package_in_root" || echo "(dpkg -i left dependencies to apt-get)"; } &&
    in_root apt-get -f install -y -q --no-install-recommends
} >"$install_log" 2>&1 || {
  show_log "$install_log"
  fail "installing the package in the root failed"
}
status="$(in_root dpkg-query -W -f='${Status}' tweem 2>&1)" || true
[ "$status" = "install ok installed" ] || {
  show_log "$install_log"
  fail "tweem is not installed in the root: $status"
}
in_root dpkg-query -W -f='${Status}' libasound2 2>/dev/null | grep -q 'install ok installed' ||
  fail "libasound2 did not come in with the package"

step "files in place, nothing setuid"
[ -f "$root/usr/bin/tweem" ] && [ -x "$root/usr/bin/tweem" ] ||
  fail "/usr/bin/tweem is not an executable file in the root"
[ -f "$root/usr/share/man/man1/tweem.1" ] || [ -f "$root/usr/share/man/man1/tweem.1.gz" ] ||
  fail "the man page is not in /usr/share/man/man1 in the root"
while read -r path; do
  [ -e "$root$path" ] || continue
  [ -z "$(find "$root$path" -maxdepth 0 -perm /6000)" ] ||
    fail "$path is installed setuid or setgid: $(stat -c %A "$root$path")"
done < <(in_root dpkg -L tweem)
[ "$(stat -c %U:%G "$root/usr/bin/tweem")" = root:root ] ||
  fail "/usr/bin/tweem is owned by $(stat -c %U:%G "$root/usr/bin/tweem"), not root"

# ---- 4. run it there ----------------------------------------------------------------------

# The panel's top line: ╒, 67 times ═, ╕ as code page 437 bytes, then CR LF.
expected="$work/expected-top-line"
{
  printf '\xd5'
  for _ in $(seq 67); do printf '\xcd'; done
  printf '\xb8\r\n'
} >"$expected"

# run_in_root USER [COMMAND...]: tweem run there (through COMMAND, which takes it to USER),
# input from /dev/null, output to a file; it must end with status 0, write nothing to
# standard error and begin with the panel's top line.
run_in_root() {
  local user="$1" code=0
  shift
  local out="$work/tweem-$user.out" err="$work/tweem-$user.err"
  # A session of its own (run_child): no controlling terminal to find through /dev/tty.
  # With input at its end, the first key poll ends the program; the limit only stops a
  # hang.
  run_child timeout -k 10 120 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    chroot "$root" "$@" /usr/bin/tweem </dev/null >"$out" 2>"$err" || code=$?
  [ "$code" -ne 124 ] || fail "tweem (as $user) did not end within 120 s with its input at the end"
  [ "$code" -eq 0 ] || {
    echo "---- its standard error:" >&2
    cat "$err" >&2
    fail "tweem (as $user) exited with status $code in the root, not 0"
  }
  [ ! -s "$err" ] || fail "tweem (as $user) wrote to standard error in the root: $(cat "$err")"
  cmp -s -n 71 "$expected" "$out" || {
    echo "---- expected the first 71 bytes:" >&2
    od -A d -t x1 "$expected" >&2
    echo "---- got:" >&2
    head -c 96 "$out" | od -A d -t x1 >&2
    fail "the output of tweem (as $user) does not begin with the panel's top line"
  }
  echo "tweem (as $user) exited 0 and wrote $(stat -c %s "$out") bytes, the panel's top line first"
}

step "tweem in the root as root, input from /dev/null, output to a file"
run_in_root root
step "tweem in the root as nobody: it needs no privilege"
run_in_root nobody setpriv --reuid=nobody --regid=nogroup --clear-groups
