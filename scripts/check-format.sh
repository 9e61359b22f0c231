#!/usr/bin/env bash
# Fails when a tracked C++ file is not as the root .clang-format lays it out;
# `clang-format -i` on the files it names mends them.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
