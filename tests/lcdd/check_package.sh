#!/usr/bin/env bash
# Builds the module's Debian package with CPack and checks it:
#   contents  unpacked with dpkg -x: the module where Debian's own LCDd keeps its drivers, the
#             guide, the licence, the changelog of this version, the bridge board's firmware, the
#             drop-in that gives lcdproc.service the group dialout, the virtual panel with a manual
#             page that names every option; and its Depends, with versions, from dpkg-shlibdeps
#   lintian   Debian's own checker, with its pedantic and informational tags as well: nothing
#
#   check_package.sh BUILD_DIR contents|lintian
set -euo pipefail
build=$1
check=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

if [ "$check" = lintian ]; then
  # Root is what the tests run as here; lintian only warns about it.
  lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" 2> >(grep -v 'root privileges' >&2)
  echo "lintian: no tags"
  exit 0
fi

[ "$(dpkg-deb -f "$deb" Package)" = c350lcd-lcdd ]
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
# lcdproc, and every library the module links with the version dpkg-shlibdeps found for it.
grep -q '^lcdproc (>= 0.5.9), ' <<<"$depends"
for library in libc6 'libstdc\+\+6'; do
  grep -Eq "(^|, )$library \(>= [0-9.]+\)" <<<"$depends" || { echo "no versioned $library"; exit 1; }
done

# Where the installed lcdproc package put its drivers, judged from its own file list.
drivers=$(dirname "$(dpkg -L lcdproc | grep '/lcdproc/curses\.so$')")
dpkg -x "$deb" "$scratch/root"
doc=./usr/share/doc/c350lcd-lcdd
expected=$(printf '%s\n' ".$drivers/c350lcd.so" ./usr/bin/c350panel ./usr/share/man/man1/c350panel.1.gz \
                  ./usr/share/lintian/overrides/c350lcd-lcdd ./usr/lib/systemd/system/lcdproc.service.d/c350lcd-lcdd.conf \
                  $(cd "$build" && ls c350bridge*.hex | sed 's|^|./usr/share/c350lcd-lcdd/|') \
                  $doc/copyright $doc/user-guide.md $doc/byte-on-the-wire.svg $doc/decoded-wire.svg $doc/smartie-screen.png $doc/changelog.gz | sort)
actual=$(cd "$scratch/root" && find . -type f | sort)
if [ "$expected" != "$actual" ]; then
  echo "files in the package differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# The changelog's latest entry is this version.
version=$(dpkg-deb -f "$deb" Version)
zcat "$scratch/root/$doc/changelog.gz" | head -1 | grep -q "^c350lcd-lcdd ($version) " ||
  { echo "the changelog's latest entry is not $version"; exit 1; }
# The installed module is one LCDd can load: its entry points are there, stripped of the rest.
nm -D --defined-only "$scratch/root$drivers/c350lcd.so" | grep -q ' c350lcd_init$'
# The guide shows its pictures and links nothing that is not in the package.
"$(dirname "$0")/../check_guide_links.sh" "$scratch/root/$doc/user-guide.md"
# The packaged virtual panel runs on its own.
"$scratch/root/usr/bin/c350panel" --help | grep -q '^usage: c350panel TRACE --out DIR'
# Its manual page's synopsis has every form and option of its usage.
usage=$("$scratch/root/usr/bin/c350panel" --help | sed -n '/^usage:/,/^ *c350panel --help/p')
manual=$(zcat "$scratch/root/usr/share/man/man1/c350panel.1.gz" | sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' | sed 's/\\-/-/g')
for option in $(grep -o -- '--[a-z]*' <<<"$usage" | sort -u); do
  grep -q -- "$option" <<<"$manual" || { echo "the manual page's synopsis lacks $option"; exit 1; }
done
[ "$(grep -c '^ *c350panel\|^usage:' <<<"$usage")" -le "$(grep -c '^\.B c350panel' <<<"$manual")" ] ||
  { echo "the manual page's synopsis has fewer forms than the usage"; exit 1; }
echo "package contents: ok"
