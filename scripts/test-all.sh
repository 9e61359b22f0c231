#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds and runs the whole test
# suite: the Windows programs (cross-built, unit tests under Wine); the Linux
# programs for every architecture in cmake/toolchains/ (cross-built, unit and
# package tests under qemu-user); the native build, whose end-to-end suite
# (fault injection and memcheck included) runs against the native programs,
# and which checks the .deb and the manual page; the end-to-end table against
# the Windows and the other architectures' programs, as their workflows
# installed them in build/install/<preset>;
# the same native suite under ASan and UBSan; and a bounded run of each fuzz
# target. Packages are built too, and built once more to check that they are
# reproducible; then the distributions' Debian and RPM packages.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/architectures.sh

scripts/install-deps.sh

cmake --version | head -n 1
g++ --version | head -n 1
x86_64-w64-mingw32-g++-posix --version | head -n 1
for arch in $(cross_architectures); do
    "$(cross_setting "$arch" BASE64_CROSS_TRIPLET)-g++" --version | head -n 1
done
"$(cross_setting "$(cross_architectures | head -n 1)" BASE64_QEMU)" --version | head -n 1
lintian --version
rpmbuild --version
dpkg-query -W autopkgtest rpmlint
wine --version 2>/dev/null
clang++ --version | head -n 1
valgrind --version
clang-format --version

# The sources as the root .clang-format lays them out.
scripts/check-format.sh

# A fresh Wine prefix for this run only, so results do not depend on an old one.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/base64-wine-XXXXXX")
export WINEPREFIX
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT

cmake --workflow --preset windows
for arch in $(cross_architectures); do
    cmake --workflow --preset "$arch"
done
cmake --workflow --preset ci
ctest --preset e2e-windows
ctest --preset e2e-cross
cmake --workflow --preset sanitize
scripts/fuzz.sh 60
# The same bytes from another build of the commit, in a scratch directory:
# the workflows' builds above are the first where the checkout is exactly the
# commit, else a second scratch build is.
if [ -z "$(git status --porcelain)" ]; then
    scripts/check-reproducible.sh --built
else
    scripts/check-reproducible.sh
fi
# The Debian and RPM packages as distributions build them, with lintian,
# autopkgtest and rpmlint; last, as autopkgtest installs the .deb on this machine.
scripts/distro-packages.sh
