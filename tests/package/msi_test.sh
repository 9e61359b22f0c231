#!/bin/sh
# Installs the .msi silently into a fresh Wine prefix, runs encrypt from a
# new `cmd` that finds it on PATH, checks that the README its --help names is
# in the package and the install, installs a newer version over it (which
# must replace it), then uninstalls and checks that no file, folder or PATH
# entry of ours is left.
# Usage: msi_test.sh PACKAGE.msi PACKAGE.zip SOURCE_DIR VERSION
set -eu
. "$(dirname "$0")/../launchers/fixed-layout.sh"
msi=$1 zip=$2 source_dir=$3 version=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in wine wineserver msiinfo wixl msibuild unzip zip; do
    command -v "$tool" >/dev/null || fail "this test needs $tool (scripts/install-deps.sh)"
done
[ -f "$msi" ] || fail "no package $msi"

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT

# What the package says of itself.
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'; }
[ "$(property "$msi" UpgradeCode)" = "{949D800B-BD33-4D7E-956F-E1FB477B8660}" ] ||
    fail "UpgradeCode is $(property "$msi" UpgradeCode): a changed one no longer replaces older installs"
[ "$(property "$msi" ProductVersion)" = "$version" ] || fail "ProductVersion is $(property "$msi" ProductVersion)"
[ "$(property "$msi" ALLUSERS)" = 1 ] || fail "not installed per machine (ALLUSERS $(property "$msi" ALLUSERS))"

wineboot -i >/dev/null 2>&1
home="$WINEPREFIX/drive_c/Program Files/base64-tools"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() { wine reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p'; }
entries() { system_path | tr ';' '\n' | grep -c -i -F 'C:\Program Files\base64-tools\bin' || true; }
path_before=$(system_path)

install() {
    wine msiexec /i "$(winepath -w "$1")" /qn || fail "msiexec /i $(basename "$1") failed ($?)"
    for file in bin/encrypt.exe bin/decrypt.exe doc/README.md doc/README.zh-CN.txt doc/LICENSE.txt; do
        [ -f "$home/$file" ] || fail "$(basename "$1") installed no $file"
    done
    [ "$(entries)" = 1 ] || fail "after installing $(basename "$1"), PATH is $(system_path)"
}
install "$msi"
cmp -s "$home/doc/LICENSE.txt" "$source_dir/LICENSE" || fail "doc/LICENSE.txt is not the LICENSE"
# The README that /? points to is the Windows page, with cmd and PowerShell.
sh "$(dirname "$0")/readme_page_test.sh" "$home/doc/README.md" "$source_dir/README.md" windows >/dev/null ||
    fail "doc/README.md is not the Windows page of the README"
sh "$(dirname "$0")/chinese_readme_test.sh" "$home/doc/README.zh-CN.txt" "$source_dir/README.md" windows >/dev/null ||
    fail "doc/README.zh-CN.txt is not the Chinese Windows page of the README"

# A new cmd takes PATH from the registry; the sample is "Hello" with CR LF,
# which RFC 4648 encodes as "SGVsbG8=".
mkdir "$scratch/sample"
printf 'Hello\r\n' >"$scratch/sample/text.txt"
(cd "$scratch/sample" && wine cmd /c encrypt) || fail "encrypt from PATH failed ($?)"
[ "$(od -An -c "$scratch/sample/text.txt" | tr -d ' \n')" = 'SGVsbG8=\r\n' ] ||
    fail "encrypt from PATH left $(od -An -c "$scratch/sample/text.txt")"

# The README that --help names (written to a pipe: code page 936) is in the
# MSI's File table, the .zip and the install.
help=$(cd "$scratch/sample" && wine cmd /c encrypt --help | iconv -f GB18030 -t UTF-8 | tr -d '\r') ||
    fail "encrypt --help failed ($?)"
named=$(printf '%s\n' "$help" | sed -n 's/^说明见安装目录中 doc 文件夹里的 \(.*\)。$/\1/p')
[ -n "$named" ] || fail "encrypt --help names no README in doc: $help"
[ -f "$home/doc/$named" ] || fail "encrypt --help names doc\\$named, which the install lacks"
msiinfo export "$msi" File | tr -d '\r' | awk -F '\t' -v name="$named" '{ n = split($3, names, "|"); if (names[n] == name) found = 1 }
    END { exit !found }' || fail "the MSI's File table has no $named"
unzip -Z1 "$zip" | grep -q -x -F -e "base64-tools-$version-windows-x86_64/doc/$named" || fail "the .zip has no doc/$named"

# The same files as a newer version: it must take the older one's place.
newer=99.0.0
mkdir "$scratch/newer"
(cd "$scratch/newer" && unzip -q "$zip" && mv base64-tools-* "base64-tools-$newer-windows-x86_64" &&
    zip -q -r "base64-tools-$newer-windows-x86_64.zip" "base64-tools-$newer-windows-x86_64")
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0} sh "$source_dir/cmake/build-msi.sh" "$scratch/newer/base64-tools-$newer-windows-x86_64.zip" \
    "$source_dir" "$scratch/newer"
newer_msi="$scratch/newer/base64-tools-$newer-windows-x86_64.msi"
install "$newer_msi"
products=$(wine uninstaller --list | tr -d '\r' | grep -c base64-tools || true)
[ "$products" = 1 ] || fail "after the upgrade, $products installs of base64-tools are listed: $(wine uninstaller --list)"

wine msiexec /x "$(winepath -w "$newer_msi")" /qn || fail "msiexec /x failed ($?)"
[ ! -e "$home" ] || fail "left behind: $(find "$home")"
[ "$(entries)" = 0 ] || fail "PATH still names our folder: $(system_path)"
# Wine's msiexec leaves the separator of each entry it removed: empty
# entries aside, PATH is what it was.
entries_of() { printf '%s\n' "$1" | tr ';' '\n' | grep -v '^$' || true; }
[ "$(entries_of "$(system_path)")" = "$(entries_of "$path_before")" ] ||
    fail "PATH was $path_before and is now $(system_path)"
[ -z "$(wine uninstaller --list | grep base64-tools)" ] || fail "still listed as installed"
echo "installed, ran encrypt from PATH, upgraded to $newer and uninstalled cleanly"
