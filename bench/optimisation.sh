#!/usr/bin/env bash
# -O2 or -O3 for the shipped programs: the codec's throughput (Google
# Benchmark, against OpenSSL, at the sizes the tools see and at 1 MiB) and
# one run's instructions of encrypt (callgrind), in the "bench" preset's
# build (-O3, as shipped) and in the same build at -O2 beside it
# (build/bench-O2).
#
# Usage: bench/optimisation.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v valgrind >/dev/null || { echo "missing: valgrind" >&2; exit 1; }

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
cmake --preset bench -B build/bench-O2 -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build/bench-O2 >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

. "$root/bench/instructions.sh"

# The benchmark's own summary of the ratios to OpenSSL, for one build.
summary() {  # summary BUILD
    "$1/bench/codec_benchmark" --benchmark_repetitions=15 --benchmark_min_time=0.05 \
        --benchmark_enable_random_interleaving=true 2>/dev/null |
        sed -n '/^throughput ratio/,$p'
}

echo "-O3 (shipped):"
summary "$root/build/bench"
echo
echo "-O2:"
summary "$root/build/bench-O2"
echo
echo "one run of encrypt: $(instructions "$root/build/bench/tools/base64/encrypt") instructions at -O3," \
     "$(instructions "$root/build/bench-O2/tools/base64/encrypt") at -O2"
