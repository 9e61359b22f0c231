#!/usr/bin/env bash
# Builds and runs the whole test suite: the Windows programs (cross-built,
# unit tests under Wine); the Linux programs for s390x, i686 and aarch64
# (cross-built, unit and package tests under qemu-user); the native build,
# whose end-to-end suite (fault injection and memcheck included) runs against
# the native programs, and which checks the .deb and the manual page; the
# end-to-end table against the Windows and the other architectures' programs;
# the same native suite under ASan and UBSan; and a bounded run of each fuzz
# target. Packages are built too, and built twice more to check that they are
# reproducible.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --version | head -n 1
g++ --version | head -n 1
x86_64-w64-mingw32-g++-posix --version | head -n 1
for triplet in s390x-linux-gnu i686-linux-gnu aarch64-linux-gnu; do
    "$triplet-g++" --version | head -n 1
done
qemu-s390x --version | head -n 1
lintian --version
wine --version 2>/dev/null
clang++ --version | head -n 1
valgrind --version

# A fresh Wine prefix for this run only, so results do not depend on an old one.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/base64-wine-XXXXXX")
export WINEPREFIX
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT

cmake --workflow --preset windows
for arch in s390x i686 aarch64; do
    cmake --workflow --preset "$arch"
done
cmake --workflow --preset ci
ctest --preset e2e-windows
ctest --preset e2e-cross
cmake --workflow --preset sanitize
scripts/fuzz.sh 60
# Two more builds of the commit, in scratch directories: the same bytes.
scripts/check-reproducible.sh
