#!/bin/sh
# Makes the translated documents of po/po4a.cfg from their English masters
# and po/*.zh_CN.po, and fails when a document is not translated in full: a
# paragraph changed in English is no longer found in the PO file, so po4a
# (--keep 100) writes no translation until the PO file has it again (see
# docs/BUILDING.md). The PO files are only read.
# Usage: translate.sh PO4A SOURCE_DIR BINARY_DIR TRANSLATION...
#   (the translations as po/po4a.cfg names them, under BINARY_DIR)
set -eu
po4a=$1 source=$2 binary=$3
shift 3
rm -f "$@"
"$po4a" --no-update --keep 100 --srcdir "$source" --destdir "$binary" "$source/po/po4a.cfg"
status=0
for translation in "$@"; do
    [ -f "$translation" ] || {
        echo "translate.sh: $translation is not made: po/*.zh_CN.po lacks a translation of its English text" \
             "(po4a's figures above); update the PO file as docs/BUILDING.md says" >&2
        status=1
    }
done
exit $status
