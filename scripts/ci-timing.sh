#!/usr/bin/env bash
# Runs the stages of scripts/test-all.sh one after another, as it does (in a
# fresh Wine prefix, with what scripts/install-deps.sh installs), and prints the
# table of docs/BUILDING.md's "Time of the suite": each stage's seconds and
# the tests it ran and skipped, as ctest counts them. Pin it as CI runs,
#   taskset -c 0,1 scripts/ci-timing.sh
# or name the stages to time (their names are the table's), which need the
# builds of those before them: the windows and cross workflows before
# e2e-windows and e2e-cross, ci before either, reproducibility last but one.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/architectures.sh

stages=(windows $(cross_architectures) ci e2e-windows e2e-cross sanitize fuzz reproducibility
    distro-packages)
[ $# -eq 0 ] || stages=("$@")

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/base64-wine-XXXXXX")
export WINEPREFIX
logs=$(mktemp -d "${TMPDIR:-/tmp}/base64-timing-XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$logs"' EXIT

# stage NAME: runs the stage as test-all.sh does.
stage() {
    case $1 in
    e2e-windows | e2e-cross) ctest --preset "$1" ;;
    fuzz) scripts/fuzz.sh 60 ;;
    reproducibility)
        if [ -z "$(git status --porcelain)" ]; then
            scripts/check-reproducible.sh --built
        else
            scripts/check-reproducible.sh
        fi
        ;;
    distro-packages) scripts/distro-packages.sh ;;
    *) cmake --workflow --preset "$1" ;;
    esac
}

rows=()
total_ms=0
for name in "${stages[@]}"; do
    log=$logs/$name.log
    start=$(date +%s%N)
    stage "$name" >"$log" 2>&1 || {
        tail -n 60 "$log"
        echo "stage $name failed" >&2
        exit 1
    }
    ms=$((($(date +%s%N) - start) / 1000000))
    total_ms=$((total_ms + ms))
    # ctest's summary: "100% tests passed, 0 tests failed out of N"; the
    # skipped ones are listed as "(Skipped)" after it.
    listed=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | awk '{ n += $1 } END { if (NR) print n }')
    skipped=$(grep -c ' (Skipped)$' "$log" || true)
    if [ -n "$listed" ]; then
        run=$((listed - skipped))
    else
        run=- skipped=-
    fi
    rows+=("| $name | $(((ms + 500) / 1000)) | $run | $skipped |")
    echo "$name: $(((ms + 500) / 1000)) s" >&2
done

echo "| Stage | Seconds | Tests run | Tests skipped |"
echo "|---|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
echo "| all | $(((total_ms + 500) / 1000)) | | |"
