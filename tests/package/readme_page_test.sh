#!/bin/sh
# Checks the README a package carries against README.md: it is the page for
# its platform, made of README.md's own lines in their order (nothing
# written twice, nothing made up), with every row of the message tables and
# no marker left; no source-tree instructions; the Windows page shows cmd
# and PowerShell and no shell or manual page, with CR LF line ends and the
# licence files' names as the .zip has them, the Linux page the reverse.
# Usage: readme_page_test.sh PAGE README.md linux|windows
set -eu
page=$1 readme=$2 platform=$3 page_name=$1
fail() { echo "FAIL: $page_name: $*" >&2; exit 1; }
[ -f "$page" ] || fail "missing"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
lines=$(wc -l <"$page")
crlf=$(grep -c "$(printf '\r')\$" "$page" || true)
case $platform in
windows) [ "$crlf" = "$lines" ] || fail "$crlf of $lines lines end in CR LF" ;;
*) [ "$crlf" = 0 ] || fail "$crlf lines end in CR LF" ;;
esac
sed 's/\r$//' "$page" >"$scratch/page"
page=$scratch/page
! grep -n -e '<!--' -e '^-->$' "$page" >&2 || fail "a marker is left"
awk 'NR == FNR { page[++lines] = $0; next }
     at < lines && $0 == page[at + 1] { ++at }
     END { if (at < lines) { print "not a line of README.md in its place: " page[at + 1] > "/dev/stderr"; exit 1 } }' \
    "$page" "$readme" || fail "holds more than README.md, or in another order"
grep '^|' "$readme" | while IFS= read -r row; do
    grep -q -x -F -e "$row" "$page" || fail "lacks the table row: $row"
done
has() { grep -q -F -e "$1" "$page" || fail "has no $1"; }
lacks() { ! grep -q -F -e "$1" "$page" || fail "has $1"; }
lacks 'scripts/demo.sh'; lacks 'scripts/test-all.sh'; lacks 'build/tools'; lacks 'In the source tree'
case $platform in
windows)
    has 'C:\work> type text.txt'; has 'C:\work> encrypt'; has 'C:\work> decrypt'
    has '```bat'; has '```powershell'; has "PS C:\\work> Set-Content text.txt"
    lacks '$ cat text.txt'; lacks 'man encrypt'; lacks 'sudo apt'
    has '(`LICENSE.txt`)'; has '`copyright.txt`'; lacks '(`LICENSE`)'; lacks 'the copyright file'
    ;;
linux)
    has '$ cat text.txt'; has 'man encrypt'
    lacks 'type text.txt'; lacks '```powershell'
    ;;
*) fail "no platform $platform" ;;
esac
echo "$page_name is the $platform page of README.md"
