#!/usr/bin/env bash
# Fails when a tracked C++ file is not as the root .clang-format lays it out;
# `clang-format -i` on the files it names mends them.
set -euo pipefail
cd "$(dirname "$0")/.."
# The platform's topic files (*.inc) are C++ too; the catalog's table is laid
# out by hand.
git ls-files -z '*.cpp' '*.h' 'tools/base64/lib/platform/*.inc' |
    xargs -0 clang-format --dry-run --Werror
