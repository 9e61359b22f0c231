#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, Clang) and runs them side by
# side, each for a bounded time, default 60 seconds, on a scratch copy of its
# seed corpus in fuzz/corpus/. Prints each target's executions; a crash fails the script and
# leaves its input in build/fuzz-artifacts/<target>/ to reproduce with
#   build/fuzz/fuzz/<target> build/fuzz-artifacts/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

mkdir -p build
cmake --workflow --preset fuzz >build/fuzz-build.log 2>&1 || {
    cat build/fuzz-build.log
    exit 1
}

bin=build/fuzz/fuzz
scratch=build/fuzz-corpus
artifacts=build/fuzz-artifacts
rm -rf "$scratch" "$artifacts"

# The targets run side by side, each for the same time: one does not wait
# for another, and no processor idles while one runs.
targets=(decode_fuzz round_trip_fuzz token_reader_fuzz)
pids=()
for target in "${targets[@]}"; do
    # The fuzzer adds what it finds to its corpus directory: never the committed one.
    mkdir -p "$scratch/$target" "$artifacts/$target"
    cp fuzz/corpus/$target/* "$scratch/$target/"
    "$bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target/" "$scratch/$target" >"$artifacts/$target.log" 2>&1 &
    pids+=($!)
done

crashed=()
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log=$artifacts/$target.log
    status=passed
    wait "${pids[$i]}" || status=CRASHED
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${executions:-?} executions in ${seconds} s, $status"
    if [ "$status" != passed ]; then
        tail -n 40 "$log"
        ls -l "$artifacts/$target"
        crashed+=("$target")
    fi
done

if [ ${#crashed[@]} -ne 0 ]; then
    echo "fuzzing found crashes in: ${crashed[*]} (inputs in $artifacts/)" >&2
    exit 1
fi
