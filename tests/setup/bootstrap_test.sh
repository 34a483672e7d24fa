#!/usr/bin/env bash
# What the bootstrap decides before it changes a system.
# - Its 32-bit probe runs in the build folder, so a temporary folder mounted noexec (as hardened
#   systems mount /tmp) changes nothing; and it tells a folder that runs no program apart from a
#   kernel that runs no 32-bit program, instead of taking the first for the second and setting up
#   an emulator. Each case mounts a noexec tmpfs in a mount namespace of its own.
# - Its check for bookworm-backports counts only sources APT uses: not a commented-out line, not
#   a stanza with "Enabled: no" (APT reads sources of the test's own here, through APT_CONFIG).
#   bootstrap_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
bootstrap=$1/scripts/bootstrap build=$(cd "$2" && pwd)
work=$(mktemp -d "$build/probe-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/noexec" "$work/build"

# Runs a command with a noexec tmpfs mounted on a folder, seen by that command only.
with_noexec() {
  unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o noexec,size=1m tmpfs "$1" && shift && exec "$@"' \
    sh "$@"
}
if ! with_noexec "$work/noexec" true 2>"$work/unshare.log"; then
  echo "FAIL: cannot mount a noexec tmpfs in a mount namespace of its own: $(cat "$work/unshare.log")"
  exit 1
fi

status=0
expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" = "$want" ]; then echo "ok: $what: $got"; else echo "FAIL: $what: $got, expected $want"; status=1; fi
}
# The 32-bit program runs here (natively, or through the emulator the tests use), so the build
# folder must say so whatever the temporary folder is: /tmp itself mounted noexec where neither
# the sources nor the build lie under it (a clone in /tmp would lose its own scripts), and in any
# case a noexec temporary folder named by TMPDIR, which mktemp would take.
mkdir "$work/tmp"
expect "build folder, the temporary folder (TMPDIR) noexec" runs \
  "$(TMPDIR=$work/tmp with_noexec "$work/tmp" "$bootstrap" --probe "$work/build")"
case "$1/ $build/" in
  /tmp/*|*" /tmp/"*) echo "(/tmp itself not mounted noexec: the sources or the build lie under it)" ;;
  *) expect "build folder, /tmp mounted noexec" runs "$(with_noexec /tmp "$bootstrap" --probe "$work/build")" ;;
esac
expect "build folder on a noexec mount" cannot-execute "$(with_noexec "$work/noexec" "$bootstrap" --probe "$work/noexec")"
# The bootstrap itself stops there, saying why, rather than setting up an emulator.
message=$(with_noexec "$work/noexec" "$bootstrap" --dry-run --build "$work/noexec" build 2>&1)
expect "bootstrap with its build folder on a noexec mount: exit status" 1 "$?"
case $message in
  *"cannot run programs in $work/noexec"*) echo "ok: it says why" ;;
  *) echo "FAIL: it does not say why: $message"; status=1 ;;
esac
case $message in *qemu*|*backports*) echo "FAIL: it would set up the emulator: $message"; status=1 ;; esac

mkdir "$work/apt" "$work/apt/parts"
printf 'Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\n' "$work/apt/sources.list" "$work/apt/parts" \
  >"$work/apt/apt.conf"
backports() {  # LIST_LINE DEB822_ENABLED
  printf '%s\ndeb http://deb.debian.org/debian bookworm main\n' "$1" >"$work/apt/sources.list"
  rm -f "$work/apt/parts/"*
  [ -z "$2" ] || printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nEnabled: %s\n' \
    "$2" >"$work/apt/parts/backports.sources"
  APT_CONFIG=$work/apt/apt.conf "$bootstrap" --backports
}
expect "backports: none" no "$(backports '' '')"
expect "backports: a commented-out line" no "$(backports '# deb http://deb.debian.org/debian bookworm-backports main' '')"
expect "backports: a disabled stanza" no "$(backports '' no)"
expect "backports: a line" yes "$(backports 'deb http://deb.debian.org/debian bookworm-backports main' '')"
expect "backports: an enabled stanza" yes "$(backports '' yes)"
exit "$status"
