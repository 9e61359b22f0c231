#!/usr/bin/env bash
# The one cost of a run that grows with the file: the whitespace before the
# first word, which both tools read through once and read again before the
# rename. For text.txt holding 1, 64 and 256 MiB of mixed whitespace and then
# a word, each tool's wall time is set against `cat FILE >/dev/null` on the
# same file, run in turn with it (goal: at most 4 times, on one thread), and
# its peak memory is taken (goal: under 4 MiB). Figures are medians of
# several runs, the file in the page cache; the ratio is taken pair by pair,
# so a change in the machine's speed during the call moves both sides.
#
# Usage: bench/leading_space.sh [TOOLS_DIR]
# Without TOOLS_DIR it builds the tools with the "bench" preset and measures
# those. Needs bash 5 (EPOCHREALTIME) and /usr/bin/time (Debian package time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (Debian package time)" >&2; exit 1; }
[ -n "${EPOCHREALTIME:-}" ] || { echo "needs bash 5 or later (EPOCHREALTIME)" >&2; exit 1; }

. "$root/bench/tools.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=${RUNS:-9}
sizes_mib=(1 64 256)

# Whitespace of every kind, mostly spaces and line ends, repeated to `mib` MiB
# less the word and its newline, then the word.
make_input() {  # make_input MIB WORD FILE
    local mib=$1 word=$2 file=$3
    local pattern="$scratch/pattern"
    awk 'BEGIN { srand(1); split(" ,\n, , ,\t,\r,\v,\f", k, ",");
                 for (i = 0; i < 4096; i++) printf "%s", k[int(rand() * 8) + 1] }' > "$pattern"
    [ "$(wc -c < "$pattern")" -eq 4096 ] || { echo "pattern is not 4096 bytes" >&2; exit 1; }
    local total=$(( mib * 1024 * 1024 - ${#word} - 1 ))
    # Doubled until it is long enough, then cut.
    while [ "$(wc -c < "$pattern")" -lt "$total" ]; do
        cat "$pattern" "$pattern" > "$pattern.twice"
        mv "$pattern.twice" "$pattern"
    done
    { head -c "$total" "$pattern"; printf '%s\n' "$word"; } > "$file"
    rm -f "$pattern"
}

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure TOOL WORD EXPECTED MIB: prints "tool_ms cat_ms ratio peak_kib",
# medians of `runs` runs. text.txt is a second link to the input, made anew
# before each run: the run renames its result over the link, the input stays.
measure() {
    local tool=$1 word=$2 expected=$3 mib=$4
    local dir="$scratch/$tool-$mib"
    mkdir -p "$dir"
    local input="$scratch/input-$tool-$mib"
    make_input "$mib" "$word" "$input"
    cat "$input" > /dev/null
    cd "$dir"
    ln -f "$input" text.txt
    "$tools/$tool" > /dev/null
    [ "$(cat text.txt)" = "$expected" ] || { echo "$tool gave '$(cat text.txt)', not '$expected'" >&2; exit 1; }

    local tool_times=() cat_times=() ratios=() peaks=()
    for _ in $(seq "$runs"); do
        ln -f "$input" text.txt
        local start stop
        start=$(now_us); "$tools/$tool" > /dev/null; stop=$(now_us)
        local tool_us=$(( stop - start ))
        start=$(now_us); cat "$input" > /dev/null; stop=$(now_us)
        local cat_us=$(( stop - start ))
        tool_times+=("$tool_us")
        cat_times+=("$cat_us")
        ratios+=("$(awk -v a="$tool_us" -v b="$cat_us" 'BEGIN { printf "%.3f", a / b }')")
        ln -f "$input" text.txt
        /usr/bin/time -f '%M' -o "$dir/peak" "$tools/$tool" > /dev/null
        peaks+=("$(cat "$dir/peak")")
    done
    cd "$root"
    rm -f "$input"
    local tool_ms cat_ms ratio peak
    tool_ms=$(printf '%s\n' "${tool_times[@]}" | median)
    cat_ms=$(printf '%s\n' "${cat_times[@]}" | median)
    ratio=$(printf '%s\n' "${ratios[@]}" | median)
    peak=$(printf '%s\n' "${peaks[@]}" | median)
    awk -v t="$tool_ms" -v c="$cat_ms" -v r="$ratio" -v p="$peak" \
        'BEGIN { printf "%.1f %.1f %s %d\n", t / 1000, c / 1000, r, p }'
}

echo "leading whitespace before the word: each tool against cat FILE >/dev/null on the same file"
echo "tools: $tools; medians of $runs runs, page cache warm"
printf '%-8s %8s %10s %10s %8s %5s %10s %5s\n' program size "tool ms" "cat ms" ratio goal "peak KiB" goal
for mib in "${sizes_mib[@]}"; do
    for row in "encrypt Hello SGVsbG8=" "decrypt SGVsbG8= Hello"; do
        read -r tool word expected <<< "$row"
        tool_ms= cat_ms= ratio= peak=
        read -r tool_ms cat_ms ratio peak < <(measure "$tool" "$word" "$expected" "$mib") || true
        [ -n "${peak:-}" ] || { echo "$tool on $mib MiB could not be measured" >&2; exit 1; }
        awk -v n="$tool" -v s="$mib MiB" -v t="$tool_ms" -v c="$cat_ms" -v r="$ratio" -v p="$peak" 'BEGIN {
            printf "%-8s %8s %10.1f %10.1f %8.2f %5s %10d %5s\n", n, s, t, c, r,
                   (r <= 4 ? "met" : "MISS"), p, (p < 4096 ? "met" : "MISS") }'
    done
done
echo
echo "ratio: the median of the runs' tool / cat wall times (goal at most 4); peak: maximum resident set size (goal under 4096 KiB)."
