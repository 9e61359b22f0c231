#!/bin/sh
# After a change to man/encrypt.1.in or README.md: brings po/*.zh_CN.po up
# to date with the English (po4a, which merges with msgmerge): a changed
# paragraph keeps its old translation marked fuzzy, a new one comes
# untranslated. Translate those, remove the fuzzy marks, and the build makes
# the Chinese documents again; until then it fails. Prints what is left to do.
# Usage: scripts/update-translations.sh
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The README pages that the build translates (cmake/packaging.cmake).
for platform in linux windows; do
    mkdir -p "$scratch/readme/$platform"
    sh cmake/readme-page.sh $platform README.md "$scratch/readme/$platform/README.md"
done
# po4a updates the PO files where it finds them, in po/; the templates
# (.pot) it makes go to the scratch directory.
po4a --no-translations --srcdir . --destdir "$scratch" po/po4a.cfg >/dev/null
for po in po/*.zh_CN.po; do
    printf '%s: ' "$po"
    msgfmt --check --statistics -o /dev/null "$po" 2>&1
done
