#!/usr/bin/env bash
# Builds and runs the whole test suite: the Windows programs (cross-built,
# unit tests under Wine); the native build, whose end-to-end suite (fault
# injection and memcheck included) runs against both the Linux and the
# Windows programs; the same native suite under ASan and UBSan; and a bounded
# run of each fuzz target. Packages are built too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --version | head -n 1
g++ --version | head -n 1
x86_64-w64-mingw32-g++-posix --version | head -n 1
wine --version 2>/dev/null
clang++ --version | head -n 1
valgrind --version

# A fresh Wine prefix for this run only, so results do not depend on an old one.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/base64-wine-XXXXXX")
export WINEPREFIX
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT

cmake --workflow --preset windows
cmake --workflow --preset ci
cmake --workflow --preset sanitize
scripts/fuzz.sh 60
