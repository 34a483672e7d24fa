#!/usr/bin/env bash
# The bootstrap's 32-bit probe runs in the build folder, so a temporary folder mounted noexec (as
# hardened systems mount /tmp) changes nothing; and it tells a folder that runs no program apart
# from a kernel that runs no 32-bit program, instead of taking the first for the second and
# setting up an emulator. Each case mounts a noexec tmpfs in a mount namespace of its own.
#   probe_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
bootstrap=$1/scripts/bootstrap build=$2
work=$(mktemp -d "$build/probe-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/noexec" "$work/build"

# Runs a command with a noexec tmpfs mounted on a folder, seen by that command only.
with_noexec() {
  unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o noexec,size=1m tmpfs "$1" && shift && exec "$@"' \
    sh "$@"
}
if ! with_noexec "$work/noexec" true 2>"$work/unshare.log"; then
  echo "SKIP: no mount namespace for an unprivileged mount here: $(cat "$work/unshare.log")"
  exit 77
fi

status=0
expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" = "$want" ]; then echo "ok: $what: $got"; else echo "FAIL: $what: $got, expected $want"; status=1; fi
}
# The 32-bit program runs here (natively, or through the emulator the tests use), so the build
# folder must say so whatever /tmp is.
expect "build folder, /tmp mounted noexec" runs "$(with_noexec /tmp "$bootstrap" --probe "$work/build")"
expect "build folder on a noexec mount" cannot-execute "$(with_noexec "$work/noexec" "$bootstrap" --probe "$work/noexec")"
# The bootstrap itself stops there, saying why, rather than setting up an emulator.
message=$(with_noexec "$work/noexec" "$bootstrap" --dry-run --build "$work/noexec" build 2>&1)
expect "bootstrap with its build folder on a noexec mount: exit status" 1 "$?"
case $message in
  *"cannot run programs in $work/noexec"*) echo "ok: it says why" ;;
  *) echo "FAIL: it does not say why: $message"; status=1 ;;
esac
case $message in *qemu*|*backports*) echo "FAIL: it would set up the emulator: $message"; status=1 ;; esac
exit "$status"
