#!/usr/bin/env bash
# Builds and runs the whole test suite: the native build (unit, end-to-end and
# fault-injection tests).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --version | head -n 1
g++ --version | head -n 1

cmake --workflow --preset ci
