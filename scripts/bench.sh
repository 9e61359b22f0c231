#!/usr/bin/env bash
# Runs the benchmarks: one run's instruction count and peak memory of the
# tools against coreutils base64, the tools' time on long leading whitespace
# against a plain read and beside many other files, the hardening's start-up
# cost, then the codec's throughput against OpenSSL. None is
# part of the test suite. Extra arguments go to the Google Benchmark program
# and override the defaults below.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

mapfile -t missing < <(missing_packages cmake ninja-build g++ valgrind time coreutils strace \
    binutils libbenchmark-dev libssl-dev)
if [ ${#missing[@]} -gt 0 ]; then
    echo "missing Debian packages: ${missing[*]} (apt-get install them as root)" >&2
    exit 1
fi

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "compiler: $(g++ --version | head -n 1)"
echo

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

bench/callgrind.sh build/bench/tools/base64
echo
bench/leading_space.sh build/bench/tools/base64
echo
bench/crowded_directory.sh build/bench/tools/base64
echo
bench/startup.sh
echo
bench/optimisation.sh
echo
# Repetitions in random order: this machine's neighbours make single runs
# noisy, and interleaving spreads that noise over both sides. The ratios use
# the best repetition of each side and, beside them, the medians.
build/bench/bench/codec_benchmark --benchmark_repetitions=15 --benchmark_min_time=0.05 \
    --benchmark_enable_random_interleaving=true "$@"
