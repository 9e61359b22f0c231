#!/usr/bin/env bash
# Builds the two tools alone (no tests, so no GoogleTest needed), with their
# manual page, and runs them on a sample text in a scratch directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cmake --preset tools >/dev/null
# Everything the install needs, the manual page included.
cmake --build --preset tools >/dev/null
bin="$root/build/tools/tools/base64"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# Shows the bytes of text.txt line by line as they are: a space as the
# marker below, a line end as \n (or \r\n), a tab as \t, any other byte
# outside printable ASCII as a backslash and three octal digits.
space='_'
[ "$(locale charmap 2>/dev/null)" != UTF-8 ] || space='·'
show() {
    echo "$1 text.txt holds ($space is a space):"
    od -An -v -tu1 text.txt | tr -s ' ' '\n' | { grep -v '^$' || true; } | awk -v space="$space" '
        BEGIN { line = "" }
        $1 == 32 { line = line space; next }
        $1 == 13 { line = line "\\r"; next }
        $1 == 10 { print "    " line "\\n"; line = ""; next }
        $1 == 9 { line = line "\\t"; next }
        $1 > 32 && $1 < 127 { line = line sprintf("%c", $1); next }
        { line = line sprintf("\\%03o", $1) }
        END { if (line != "") print "    " line "   (no line end)" }'
}

# Two lines: only the first word is kept, the rest is dropped.
printf 'Hello world\nsecond line\n' > text.txt
show "Before,"
"$bin/encrypt"
show "After encrypt,"
echo "decrypt shows:"
"$bin/decrypt"
show "After decrypt,"

echo
echo "The programs are $bin/encrypt and $bin/decrypt."
echo "To install them with their manual page: cmake --install $root/build/tools --prefix DIR"
