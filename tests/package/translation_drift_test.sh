#!/bin/sh
# The Chinese documents follow the English ones: in a scratch copy of the
# tree, the translation step (cmake/translate.sh) makes all three from the
# PO files as they are, and fails, making none of the changed document, when
# a paragraph of the English manual page or README is changed, or a
# translation is marked fuzzy, until the PO file is brought up to date.
# Usage: translation_drift_test.sh SOURCE-DIR PO4A
set -eu
source=$1 po4a=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree build=$scratch/build
mkdir -p "$tree/man" "$tree/cmake" "$build"
cp -R "$source/po" "$tree/"
cp "$source/man/encrypt.1.in" "$tree/man/"
cp "$source/README.md" "$tree/"
cp "$source/cmake/readme-page.sh" "$source/cmake/translate.sh" "$tree/cmake/"
man_page=$build/man/zh_CN/encrypt.1.in
readme_linux=$build/readme/linux/README.zh_CN.md
readme_windows=$build/readme/windows/README.zh_CN.md

translate() {  # translate: 0 when all three are made
    for platform in linux windows; do
        mkdir -p "$build/readme/$platform"
        sh "$tree/cmake/readme-page.sh" $platform "$tree/README.md" "$build/readme/$platform/README.md"
    done
    (cd "$build" && sh "$tree/cmake/translate.sh" "$po4a" "$tree" "$build" \
        "$man_page" "$readme_linux" "$readme_windows") >"$scratch/log" 2>&1
}
# change FILE FROM TO: FROM, which FILE must hold, replaced by TO.
change() {
    grep -q -F -e "$2" "$1" || fail "$1 has no '$2' to change"
    sed "s|$2|$3|" "$1" >"$1.changed" && mv "$1.changed" "$1"
}

translate || { cat "$scratch/log" >&2; fail "the PO files as they are do not translate in full"; }

cp "$tree/man/encrypt.1.in" "$scratch/man.orig"
change "$tree/man/encrypt.1.in" 'Both programs work on the file' 'Both programs work on the one file'
! translate || fail "a changed paragraph of the manual page still translates"
[ ! -e "$man_page" ] || fail "a translation of the changed manual page was made"
grep -q 'translate.sh: .*encrypt.1.in is not made' "$scratch/log" || fail "the failure does not name the page: $(cat "$scratch/log")"
cp "$scratch/man.orig" "$tree/man/encrypt.1.in"

cp "$tree/README.md" "$scratch/readme.orig"
change "$tree/README.md" 'run `encrypt` or `decrypt`.' 'run `decrypt` or `encrypt`.'
! translate || fail "a changed paragraph of the README still translates"
[ ! -e "$readme_linux" ] && [ ! -e "$readme_windows" ] || fail "a translation of the changed README was made"
cp "$scratch/readme.orig" "$tree/README.md"

# A translation marked fuzzy (as msgmerge marks one whose English changed)
# does not count.
awk '!done && $0 == "#, no-wrap" { $0 = "#, fuzzy, no-wrap"; done = 1 } { print }' "$tree/po/man.zh_CN.po" >"$scratch/fuzzy.po"
mv "$scratch/fuzzy.po" "$tree/po/man.zh_CN.po"
! translate || fail "a fuzzy translation still counts"
[ ! -e "$man_page" ] || fail "a page with a fuzzy translation was made"

cp "$source/po/man.zh_CN.po" "$tree/po/"
translate || { cat "$scratch/log" >&2; fail "the restored tree no longer translates"; }
echo "the translations are made in full, and not at all once the English changes"
