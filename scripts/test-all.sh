#!/usr/bin/env bash
# Builds and runs the whole test suite: the native build (unit, end-to-end,
# fault-injection and memcheck tests), the same suite under ASan and UBSan,
# and a bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --version | head -n 1
g++ --version | head -n 1
clang++ --version | head -n 1
valgrind --version

cmake --workflow --preset ci
cmake --workflow --preset sanitize
scripts/fuzz.sh 60
