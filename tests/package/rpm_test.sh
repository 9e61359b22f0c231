#!/bin/sh
# Installs the binary RPM into a scratch root (rpm --root, without its
# dependencies, which are the host's own C and C++ libraries), checks where
# its files land and that the programs use those libraries, runs the
# installed programs on a sample and asks them for their version and licence.
# Usage: rpm_test.sh PACKAGE.rpm
set -eu
package=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$package" ] || fail "no package $package"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root work=$scratch/work
mkdir -p "$root" "$work"

rpm --root "$root" --initdb
rpm --root "$root" -i --nodeps --nosignature "$package" || fail "rpm -i exited with $?"
version=$(rpm --root "$root" -q --qf '%{VERSION}' base64-tools) || fail "base64-tools is not installed"
rpm --root "$root" -V --nodeps base64-tools || fail "the installed files differ from the package's"

for file in usr/bin/encrypt usr/bin/decrypt usr/share/man/man1/encrypt.1.gz \
    usr/share/man/man1/decrypt.1.gz usr/share/doc/base64-tools/README.md \
    usr/share/doc/base64-tools/LICENSE usr/share/doc/base64-tools/copyright \
    usr/share/man/zh_CN/man1/encrypt.1.gz usr/share/man/zh_CN/man1/decrypt.1.gz \
    usr/share/doc/base64-tools/README.zh-CN.md; do
    [ -e "$root/$file" ] || fail "$file is missing"
done
# The Chinese documents, against the README of the tree this script is in.
readme=$(dirname "$0")/../../README.md
sh "$(dirname "$0")/chinese_readme_test.sh" "$root/usr/share/doc/base64-tools/README.zh-CN.md" "$readme" linux ||
    fail "the Chinese README is not the Linux page"
sh "$(dirname "$0")/chinese_man_test.sh" "$root/usr/share/man" "$readme" "$scratch/locales" ||
    fail "the Chinese manual page does not serve"
# A distribution's build links against the system's libraries.
for tool in encrypt decrypt; do
    readelf -d "$root/usr/bin/$tool" | grep -q 'NEEDED.*libc\.so' || fail "$tool is not linked against libc.so"
done
# The copyright file names no library that the programs no longer hold.
! grep -q '^Files: glibc/' "$root/usr/share/doc/base64-tools/copyright" ||
    fail "the copyright file still gives the static programs' libraries"

# The sample and the bytes expected, written out here.
cd "$work"
printf 'Hello\n' > text.txt
"$root/usr/bin/encrypt" > out || fail "encrypt exited with $?"
printf 'SGVsbG8=\n' | cmp - text.txt || fail "encrypt wrote $(od -c text.txt)"
[ ! -s out ] || fail "encrypt printed $(od -c out)"
"$root/usr/bin/decrypt" > out || fail "decrypt exited with $?"
printf 'Hello\n' | cmp - text.txt || fail "decrypt wrote $(od -c text.txt)"
printf 'Hello\n\n' | cmp - out || fail "decrypt printed $(od -c out)"
for tool in encrypt decrypt; do
    "$root/usr/bin/$tool" --version > out || fail "$tool --version exited with $?"
    printf '%s (base64-tools) %s\nLicense: MIT\n' "$tool" "$version" | cmp - out ||
        fail "$tool --version printed $(od -c out)"
done
echo "installed $package into a scratch root and ran its programs"
