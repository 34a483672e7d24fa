#!/usr/bin/env bash
# Builds the module's Debian package with CPack, unpacks it into a scratch root with dpkg -x and
# checks its files: the module where Debian's own LCDd keeps its drivers, and the guide.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = c350lcd-lcdd ]
dpkg-deb -f "$deb" Depends | grep -q '^lcdproc'

# Where the installed lcdproc package put its drivers, judged from its own file list.
drivers=$(dirname "$(dpkg -L lcdproc | grep '/lcdproc/curses\.so$')")
dpkg -x "$deb" "$scratch/root"
expected=$(printf '%s\n' ".$drivers/c350lcd.so" ./usr/share/doc/c350lcd-lcdd/copyright \
                        ./usr/share/doc/c350lcd-lcdd/user-guide.md | sort)
actual=$(cd "$scratch/root" && find . -type f | sort)
if [ "$expected" != "$actual" ]; then
  echo "files in the package differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# The installed module is one LCDd can load: its entry points are there, stripped of the rest.
nm -D --defined-only "$scratch/root$drivers/c350lcd.so" | grep -q ' c350lcd_init$'
echo "package contents: ok"
