#!/usr/bin/env bash
# What other files beside text.txt cost a run: each tool on "Hello" (and back)
# in a directory of its own, and in one that also holds 200,000 other files,
# run in turn, the directories in the page cache; medians of several runs.
# Goal: beside the files, at most 1.3 times the run alone. Also counts the
# run's directory listings (strace, getdents64): goal none.
#
# Usage: bench/crowded_directory.sh [TOOLS_DIR]
# Without TOOLS_DIR it builds the tools with the "bench" preset and measures
# those. Needs bash 5 (EPOCHREALTIME) and strace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

command -v strace >/dev/null || { echo "missing: strace" >&2; exit 1; }
[ -n "${EPOCHREALTIME:-}" ] || { echo "needs bash 5 or later (EPOCHREALTIME)" >&2; exit 1; }

. "$root/bench/tools.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=${RUNS:-21}
others=${OTHERS:-200000}

mkdir "$scratch/alone" "$scratch/crowded"
# Names like a real directory's, some of the tools' own pattern among them.
(cd "$scratch/crowded" && seq -f "note-%06g.txt" 1 "$((others - 100))" | xargs touch &&
    seq -f "text.txt.~b64.%012g" 1 100 | xargs touch)

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One run of TOOL in DIR on INPUT, in microseconds.
timed() {  # timed TOOL DIR INPUT
    printf '%s\n' "$3" > "$2/text.txt"
    local start end
    start=$(now_us)
    (cd "$2" && "$tools/$1" >/dev/null)
    end=$(now_us)
    echo $(( end - start ))
}

printf '%-8s %12s %12s %8s %5s %10s %5s\n' program "alone µs" "crowded µs" ratio goal listings goal
for tool in encrypt decrypt; do
    input=Hello
    [ "$tool" = decrypt ] && input=SGVsbG8=
    # Warm both directories first.
    timed "$tool" "$scratch/alone" "$input" >/dev/null
    timed "$tool" "$scratch/crowded" "$input" >/dev/null
    alone=()
    crowded=()
    for _ in $(seq "$runs"); do
        alone+=("$(timed "$tool" "$scratch/alone" "$input")")
        crowded+=("$(timed "$tool" "$scratch/crowded" "$input")")
    done
    a=$(printf '%s\n' "${alone[@]}" | median)
    c=$(printf '%s\n' "${crowded[@]}" | median)
    printf '%s\n' "$input" > "$scratch/crowded/text.txt"
    listings=$(cd "$scratch/crowded" && strace -f -e trace=getdents,getdents64 -o "$scratch/trace" \
        "$tools/$tool" >/dev/null && grep -c getdents "$scratch/trace" || true)
    awk -v n="$tool" -v a="$a" -v c="$c" -v l="$listings" 'BEGIN {
        printf "%-8s %12d %12d %8.2f %5s %10d %5s\n", n, a, c, c / a, (c / a <= 1.3 ? "met" : "MISS"),
               l, (l == 0 ? "met" : "MISS") }'
done
echo
echo "ratio: median wall time beside $others other files / alone ($runs runs each, in turn)."
