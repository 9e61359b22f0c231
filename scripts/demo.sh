#!/usr/bin/env bash
# Builds the tools and runs them on a sample text in a scratch directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cmake --preset dev >/dev/null
cmake --build --preset dev --target encrypt decrypt >/dev/null
bin="$root/build/dev/tools/base64"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

show() { printf '%-22s text.txt: ' "$1"; od -An -c text.txt | tr -s ' ' | sed 's/^ //'; }

printf 'Hello\n' > text.txt
show "before:"
"$bin/encrypt"
show "after encrypt:"
echo "decrypt shows:"
"$bin/decrypt"
show "after decrypt:"
