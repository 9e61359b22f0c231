#!/bin/sh
# Installs the .deb into a scratch root with dpkg -x, checks its control
# fields and where its files land, runs the installed programs on a sample
# and asks them for their version and licence, and removes the root again.
# Usage: deb_test.sh PACKAGE.deb ARCHITECTURE [LAUNCHER]
set -eu
deb=$1 architecture=$2 launcher=${3:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root work=$scratch/work
mkdir -p "$root" "$work"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = base64-tools ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture is '$(field Architecture)', not $architecture"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
version=$(field Version)
[ -z "$(field Depends)" ] || fail "a static program needs no Depends: '$(field Depends)'"

dpkg -x "$deb" "$root"
for file in usr/bin/encrypt usr/bin/decrypt usr/share/man/man1/encrypt.1.gz \
    usr/share/man/man1/decrypt.1.gz usr/share/doc/base64-tools/README.md \
    usr/share/doc/base64-tools/copyright usr/share/doc/base64-tools/changelog.gz \
    usr/share/man/zh_CN/man1/encrypt.1.gz usr/share/man/zh_CN/man1/decrypt.1.gz \
    usr/share/doc/base64-tools/README.zh-CN.md; do
    [ -e "$root/$file" ] || fail "$file is missing"
done
[ -x "$root/usr/bin/encrypt" ] && [ -x "$root/usr/bin/decrypt" ] || fail "programs not executable"
[ "$(ls -A "$root")" = usr ] || fail "files outside usr/: $(ls -A "$root")"
[ "$(ls -A "$root/usr")" = "$(printf 'bin\nshare')" ] || fail "usr/ holds $(ls -A "$root/usr")"

# The sample and the bytes expected, written out here.
cd "$work"
printf 'Hello\n' > text.txt
$launcher "$root/usr/bin/encrypt" > out || fail "encrypt exited with $?"
printf 'SGVsbG8=\n' | cmp - text.txt || fail "encrypt wrote $(od -c text.txt)"
[ ! -s out ] || fail "encrypt printed $(od -c out)"
$launcher "$root/usr/bin/decrypt" > out || fail "decrypt exited with $?"
printf 'Hello\n' | cmp - text.txt || fail "decrypt wrote $(od -c text.txt)"
printf 'Hello\n\n' | cmp - out || fail "decrypt printed $(od -c out)"
# Each program names its package, the package's version and the licence.
for tool in encrypt decrypt; do
    $launcher "$root/usr/bin/$tool" --version > out || fail "$tool --version exited with $?"
    printf '%s (base64-tools) %s\nLicense: MIT\n' "$tool" "$version" | cmp - out ||
        fail "$tool --version printed $(od -c out)"
done
echo "installed and ran $deb"
