# Sourced by the benchmarks: `instructions PROGRAM` prints the instructions
# (callgrind) of one run of PROGRAM, an encrypt, on "Hello" under
# LANG=C.UTF-8, in a scratch directory below `scratch`, after checking its
# result.
instructions() {
    local dir
    dir=$(mktemp -d "$scratch/run-XXXXXX")
    printf 'Hello\n' > "$dir/text.txt"
    (cd "$dir" && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 valgrind --tool=callgrind \
        --callgrind-out-file=callgrind.out "$1" >/dev/null 2>&1)
    [ "$(cat "$dir/text.txt")" = SGVsbG8= ] || { echo "$1 gave no SGVsbG8=" >&2; exit 1; }
    awk '/^(summary|totals):/ { print $2; exit }' "$dir/callgrind.out"
}
