#!/bin/sh
# Installs a build tree into a scratch prefix, as the README tells users to
# after scripts/demo.sh, and checks that the programs, the manual pages, the
# README and the licence files land where the README says.
# Usage: install_test.sh CMAKE BUILD-DIR SOURCE-DIR
set -eu
cmake=$1 build=$2 source=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install $build exited with $?"

for file in bin/encrypt bin/decrypt share/man/man1/encrypt.1.gz share/man/man1/decrypt.1.gz \
    share/doc/base64-tools/README.md share/doc/base64-tools/LICENSE share/doc/base64-tools/copyright; do
    [ -e "$prefix/$file" ] || fail "$file is missing from the install"
done
[ -x "$prefix/bin/encrypt" ] && [ -x "$prefix/bin/decrypt" ] || fail "programs not executable"
# decrypt's page is a link to encrypt's, which must resolve inside the prefix.
gzip -t "$prefix/share/man/man1/decrypt.1.gz" || fail "decrypt.1.gz does not lead to a manual page"
sh "$(dirname "$0")/readme_page_test.sh" "$prefix/share/doc/base64-tools/README.md" "$source/README.md" linux \
    >/dev/null || fail "the installed README is not the Linux page of README.md"
sh "$(dirname "$0")/chinese_readme_test.sh" "$prefix/share/doc/base64-tools/README.zh-CN.md" "$source/README.md" \
    linux >/dev/null || fail "the installed Chinese README is not the Linux page"
sh "$(dirname "$0")/chinese_man_test.sh" "$prefix/share/man" "$source/README.md" \
    "${BASE64_TEST_LOCALES:-$prefix/locales}" || fail "the installed Chinese manual page does not serve"
cmp "$source/LICENSE" "$prefix/share/doc/base64-tools/LICENSE" || fail "the installed LICENSE differs"
# The installed README links only to files installed beside it.
doc=$prefix/share/doc/base64-tools
for target in $(grep -o '](\([^)#]*\)' "$doc/README.md" | sed 's/^](//' | grep -v '^[a-z][a-z]*:'); do
    [ -e "$doc/$target" ] || fail "the installed README links to $target, which is not installed"
done
# With the programs on PATH, as the README has users copy them, man finds
# their page beside them, not a page of another encrypt.
command -v man >/dev/null || fail "man is missing (Debian packages man-db, groff-base)"
for page in encrypt decrypt; do
    found=$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w "$page") || fail "man -w $page exited with $?"
    [ "$found" = "$prefix/share/man/man1/encrypt.1.gz" ] || fail "man $page finds $found"
done
# Nothing at the root of the prefix but these directories.
rm -rf "$prefix/locales"
[ "$(ls -A "$prefix")" = "$(printf 'bin\nshare')" ] || fail "the prefix holds $(ls -A "$prefix")"
echo "installed $build into a scratch prefix"
