#!/usr/bin/env bash
# Counts the instructions of one whole run (start to exit) of encrypt on
# "Hello" and decrypt on "SGVsbG8=", and of coreutils base64 and base64 -d on
# the same text, with valgrind's callgrind; prints the ratios ours / base64
# (goal: at most 0.5) and each program's peak memory (maximum resident set
# size, the median of several runs, by GNU time).
#
# Usage: bench/callgrind.sh [TOOLS_DIR]
# Without TOOLS_DIR it builds the tools with the "bench" preset and measures
# those. Each program runs in its own scratch directory, in two fixed
# environments: LANG=C.UTF-8 (a usual login setting, under which base64 loads
# the locale) and an empty one (base64's cheapest start).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

for command in valgrind base64; do
    command -v "$command" >/dev/null || { echo "missing: $command" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (Debian package time)" >&2; exit 1; }

. "$root/bench/tools.sh"
base64_path=$(command -v base64)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=9

# measure NAME INPUT EXPECTED -- COMMAND...: prints "instructions max_rss_kib"
# for one run of COMMAND in a directory whose text.txt holds INPUT, after
# checking that the run gave EXPECTED (in text.txt or on standard output).
measure() {
    local name=$1 input=$2 expected=$3
    shift 4
    local dir="$scratch/$name"
    rm -rf "$dir" && mkdir -p "$dir"
    (
        cd "$dir"
        printf '%s' "$input" > text.txt
        env -i "${run_env[@]}" valgrind --tool=callgrind --callgrind-out-file=callgrind.out \
            "$@" > stdout 2> valgrind.log
        local got
        if [ "$name" = base64 ] || [ "$name" = base64-d ]; then got=$(cat stdout); else got=$(cat text.txt); fi
        [ "$got" = "$expected" ] || { echo "$name gave '$got', not '$expected'" >&2; exit 1; }
        local instructions
        instructions=$(awk '/^(summary|totals):/ { print $2; exit }' callgrind.out)

        local sizes=()
        for _ in $(seq "$runs"); do
            printf '%s' "$input" > text.txt
            env -i "${run_env[@]}" /usr/bin/time -f '%M' -o rss "$@" > /dev/null
            sizes+=("$(cat rss)")
        done
        local median
        median=$(printf '%s\n' "${sizes[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
        echo "$instructions $median"
    )
}

row() {  # row LABEL INSTRUCTIONS RSS [REFERENCE_INSTRUCTIONS REFERENCE_RSS]
    if [ $# -eq 5 ]; then
        awk -v l="$1" -v i="$2" -v m="$3" -v ri="$4" -v rm="$5" 'BEGIN {
            printf "  %-10s %12d %9.3f  %-4s %8d KiB  %s\n", l, i, i / ri,
                   (i / ri <= 1 / 2 ? "met" : "MISS"), m, (m <= rm ? "<= base64" : "ABOVE base64") }'
    else
        printf '  %-10s %12d %9s  %-4s %8d KiB\n' "$1" "$2" "" "" "$3"
    fi
}

echo "one run's instructions (valgrind --tool=callgrind) and peak memory (max RSS, median of $runs runs)"
echo "encrypt/decrypt: $tools"
echo "base64: $base64_path ($(base64 --version | head -n 1))"
for setting in "LANG=C.UTF-8" ""; do
    run_env=(PATH=/usr/bin:/bin)
    [ -n "$setting" ] && run_env+=("$setting")
    echo
    echo "environment: ${setting:-empty}"
    printf '  %-10s %12s %9s  %-4s %12s\n' program instructions "ratio" "goal" "max RSS"
    read -r enc_i enc_m < <(measure encrypt Hello SGVsbG8= -- "$tools/encrypt")
    read -r b64_i b64_m < <(measure base64 Hello SGVsbG8= -- "$base64_path" text.txt)
    read -r dec_i dec_m < <(measure decrypt SGVsbG8= Hello -- "$tools/decrypt")
    read -r b64d_i b64d_m < <(measure base64-d SGVsbG8= Hello -- "$base64_path" -d text.txt)
    row encrypt "$enc_i" "$enc_m" "$b64_i" "$b64_m"
    row base64 "$b64_i" "$b64_m"
    row decrypt "$dec_i" "$dec_m" "$b64d_i" "$b64d_m"
    row "base64 -d" "$b64d_i" "$b64d_m"
done
echo
echo "ratio: ours / base64 instructions; goal: at most 0.5 under LANG=C.UTF-8 and max RSS no higher than base64's."
echo "valgrind preloads its own library into dynamically linked programs (base64 here),"
echo "which adds some loader work to their counts; statically linked programs load nothing."
