#!/bin/sh
# Checks the Chinese README a package carries: every message and cause of
# README.md's tables in a row of its own tables, no marker left, the
# platform's examples (cmd and PowerShell on Windows, a shell on Linux) and
# no source-tree instructions; on Windows a UTF-8 byte-order mark and CR LF
# line ends, on Linux neither.
# Usage: chinese_readme_test.sh PAGE README.md linux|windows
set -eu
page=$1 readme=$2 platform=$3
fail() { echo "FAIL: $page: $*" >&2; exit 1; }
[ -f "$page" ] || fail "missing"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bom=$(head -c 3 "$page" | od -An -tx1 | tr -d ' \n')
lines=$(wc -l <"$page")
crlf=$(grep -c "$(printf '\r')\$" "$page" || true)
case $platform in
windows)
    [ "$bom" = efbbbf ] || fail "starts with $bom, not a UTF-8 byte-order mark"
    [ "$crlf" = "$lines" ] || fail "$crlf of $lines lines end in CR LF"
    ;;
linux)
    [ "$bom" != efbbbf ] || fail "starts with a byte-order mark"
    [ "$crlf" = 0 ] || fail "$crlf lines end in CR LF"
    ;;
*) fail "no platform $platform" ;;
esac
sed -e '1s/^\xef\xbb\xbf//' -e 's/\r$//' "$page" >"$scratch/page"
iconv -f UTF-8 -t UTF-8 "$scratch/page" >/dev/null || fail "not UTF-8"
! grep -n -e '<!--' -e '^-->$' "$scratch/page" >&2 || fail "a marker is left"
grep -q '^## 消息和退出状态$' "$scratch/page" || fail "has no section 消息和退出状态"
sh "$(dirname "$0")/readme_messages.sh" "$readme" >"$scratch/messages"
[ -s "$scratch/messages" ] || fail "no messages found in $readme"
while IFS= read -r message; do
    grep -q -F -e "| $message | " "$scratch/page" || fail "has no row for $message"
done <"$scratch/messages"
has() { grep -q -F -e "$1" "$scratch/page" || fail "has no $1"; }
lacks() { ! grep -q -F -e "$1" "$scratch/page" || fail "has $1"; }
lacks 'scripts/demo.sh'; lacks 'scripts/test-all.sh'; lacks 'build/tools'
case $platform in
windows)
    has 'C:\work> type text.txt'; has '```powershell'; has 'LICENSE.txt'; has 'copyright.txt'
    lacks '$ cat text.txt'; lacks 'sudo apt'
    ;;
linux)
    has '$ cat text.txt'; has 'man encrypt'
    lacks 'type text.txt'; lacks '```powershell'
    ;;
esac
echo "$page is the Chinese $platform README"
