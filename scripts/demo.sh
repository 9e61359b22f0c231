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

show() { printf '%-22s text.txt: ' "$1"; od -An -c text.txt | tr -s ' ' | sed 's/^ //'; }

# Two lines: only the first word is kept, the rest is dropped.
printf 'Hello world\nsecond line\n' > text.txt
show "before:"
"$bin/encrypt"
show "after encrypt:"
echo "decrypt shows:"
"$bin/decrypt"
show "after decrypt:"

echo
echo "The programs are $bin/encrypt and $bin/decrypt."
echo "To install them with their manual page: cmake --install $root/build/tools --prefix DIR"
