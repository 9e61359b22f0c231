#!/bin/sh
# Unpacks a package (.deb, .tar.gz or .zip) and checks that it holds the
# files the README promises, the README's page for its platform and its
# Chinese translation (on Linux also the Chinese manual page), and the
# project's licence and the
# machine-readable copyright file, byte for byte as in the source tree; and
# that the copyright file is well formed: the DEP-5 Format line, the
# project's own files under MIT, and a text for every licence that a Files
# paragraph names.
# Usage: contents_test.sh PACKAGE DOC-DIR SUFFIX SOURCE-DIR [FILE...]
#   DOC-DIR: the documentation directory inside the package;
#   SUFFIX: what the licence files' names end with there (.txt on Windows, or "");
#   FILE: other paths that the package must hold.
set -eu
package=$1 doc=$2 suffix=$3 source=$4
shift 4
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$package" ] || fail "no package $package"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case $package in
*.deb) dpkg-deb -x "$package" "$scratch" ;;
*.tar.gz) tar -xzf "$package" -C "$scratch" ;;
*.zip) unzip -q "$package" -d "$scratch" ;;
*) fail "unknown kind of package: $package" ;;
esac

for file in "$@" "$doc/README.md"; do
    [ -e "$scratch/$file" ] || fail "$package has no $file"
done
# The Windows packages carry the Windows page of the README, whose licence
# files end in .txt.
platform=linux
[ "$suffix" != .txt ] || platform=windows
sh "$(dirname "$0")/readme_page_test.sh" "$scratch/$doc/README.md" "$source/README.md" "$platform" >/dev/null ||
    fail "$doc/README.md is not the project's $platform README"
if [ $platform = windows ]; then
    sh "$(dirname "$0")/chinese_readme_test.sh" "$scratch/$doc/README.zh-CN.txt" "$source/README.md" windows ||
        fail "$doc/README.zh-CN.txt is not the Chinese Windows README"
else
    sh "$(dirname "$0")/chinese_readme_test.sh" "$scratch/$doc/README.zh-CN.md" "$source/README.md" linux ||
        fail "$doc/README.zh-CN.md is not the Chinese Linux README"
    # DOC-DIR is share/doc/<package>, beside share/man.
    sh "$(dirname "$0")/chinese_man_test.sh" "$scratch/${doc%/doc/*}/man" "$source/README.md" \
        "${BASE64_TEST_LOCALES:-$scratch/locales}" || fail "$package has no working Chinese manual page"
fi

licence=$scratch/$doc/LICENSE$suffix
copyright=$scratch/$doc/copyright$suffix
[ -f "$licence" ] || fail "$package has no $doc/LICENSE$suffix"
[ -f "$copyright" ] || fail "$package has no $doc/copyright$suffix"
cmp "$source/LICENSE" "$licence" || fail "$doc/LICENSE$suffix is not the project's LICENSE"
cmp "$source/packaging/copyright" "$copyright" || fail "$doc/copyright$suffix is not packaging/copyright"
grep -q '^MIT License$' "$licence" || fail "LICENSE does not name the MIT licence"

# The first paragraph declares the format; "Files: *" is the project's own.
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the copyright file does not start with the DEP-5 Format line"
own=$(awk 'BEGIN { RS = "" } /^Files: \*\n/' "$copyright" | sed -n 's/^License: //p')
[ "$own" = MIT ] || fail "the project's files (Files: *) are under '$own', not MIT"

# Each licence a Files paragraph names has its text: in that paragraph, or in
# a stand-alone License paragraph.
awk 'BEGIN { RS = ""; FS = "\n" }
    {
        name = ""; text = 0
        for (i = 1; i <= NF; i++) {
            if ($i ~ /^License: /) { name = substr($i, 10) }
            else if (name != "" && $i ~ /^ /) { text = 1 }
            else if (name != "") { break }
        }
        if (name == "") next
        if ($1 ~ /^Files: /) { used[name] = 1; if (text) given[name] = 1 }
        else if ($1 ~ /^License: /) { if (text) given[name] = 1 }
    }
    END {
        missing = 0
        for (name in used) if (!(name in given)) { print "FAIL: no text for licence " name; missing = 1 }
        exit missing
    }' "$copyright" >&2 || fail "the copyright file lacks licence texts"
echo "$package holds the programs, the README, LICENSE and a DEP-5 copyright file"
