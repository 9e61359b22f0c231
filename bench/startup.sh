#!/usr/bin/env bash
# What the hardening costs a run at start-up: the relocations a static PIE
# applies to itself at every start (readelf: the offsets of its packed
# .relr.dyn table and the entries of its .rela tables), and one run's
# instructions (callgrind, encrypt on "Hello" under LANG=C.UTF-8) of the
# shipped build against the same build with -DBASE64_HARDEN=OFF (a static
# program at a fixed address, which applies only the C library's own few
# relocations, those of its indirect functions).
#
# Usage: bench/startup.sh
# Builds the "bench" preset and, beside it, build/bench-unhardened.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v valgrind >/dev/null || { echo "missing: valgrind" >&2; exit 1; }
command -v readelf >/dev/null || { echo "missing: readelf (binutils)" >&2; exit 1; }

cmake --preset bench >/dev/null
cmake --build --preset bench --target encrypt decrypt >/dev/null
cmake --preset bench -B build/bench-unhardened -DBASE64_HARDEN=OFF >/dev/null
cmake --build build/bench-unhardened --target encrypt decrypt >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

relocations() {  # relocations PROGRAM
    readelf -r "$1" | awk '
        /^Relocation section/ && /\.relr/ { relr = 1; next }
        /^Relocation section/ { relr = 0; n += $(NF - 1); next }
        relr && / offsets$/ { n += $1 }
        END { print n + 0 }'
}

. "$root/bench/instructions.sh"

hardened=$root/build/bench/tools/base64/encrypt
plain=$root/build/bench-unhardened/tools/base64/encrypt
h=$(instructions "$hardened")
p=$(instructions "$plain")
printf '%-22s %12s %12s\n' build relocations instructions
printf '%-22s %12d %12d\n' "hardened (shipped)" "$(relocations "$hardened")" "$h"
printf '%-22s %12d %12d\n' "BASE64_HARDEN=OFF" "$(relocations "$plain")" "$p"
echo
echo "the hardening's cost: $((h - p)) instructions of one run of encrypt"
