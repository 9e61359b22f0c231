#!/bin/sh
# The Wine launcher started cold by several callers at once, as ctest starts
# the first tests of a suite: every run's output ends when its program does
# (no session's service keeps it open), each run gives the right result, and
# the server boots one session, not one per racing caller.
# Usage: wine_run_test.sh LAUNCHER ENCRYPT.EXE
set -eu
launcher=$1 program=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in wine wineserver flock timeout; do
    command -v "$tool" >/dev/null || fail "this test needs $tool (scripts/install-deps.sh)"
done

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT

# The services of this prefix's session (their environment names the prefix).
sessions() {
    count=0
    for pid in $(pgrep -f 'services\.exe' || true); do
        if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" &&
            tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -q 'services\.exe$'; then
            count=$((count + 1))
        fi
    done
    echo "$count"
}

runs=4
for start in 1 2 3; do
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    for run in $(seq "$runs"); do
        dir="$scratch/$start-$run"
        mkdir "$dir"
        printf 'Hi\r\n' >"$dir/text.txt"
        # The reader, not the program, is timed: it ends only when every
        # holder of the pipe has closed it.
        (
            cd "$dir"
            reader=0
            { status=0; "$launcher" "$program" || status=$?; echo "status $status"; } 2>&1 |
                timeout 60 cat >"$dir/output" || reader=$?
            echo "reader $reader" >>"$dir/output"
        ) &
    done
    wait
    for run in $(seq "$runs"); do
        dir="$scratch/$start-$run"
        output=$(cat "$dir/output")
        [ "$output" = "$(printf 'status 0\nreader 0')" ] ||
            fail "cold start $start, run $run: output and statuses were: $output (reader 124: the pipe was held open)"
        [ "$(od -An -c "$dir/text.txt" | tr -s ' ')" = " S G k = \r \n" ] ||
            fail "cold start $start, run $run: text.txt holds $(od -An -c "$dir/text.txt")"
    done
    [ "$(sessions)" = 1 ] || fail "cold start $start booted $(sessions) sessions, not 1"
done
echo "3 cold starts of $runs runs at once: each output ended, one session each"
