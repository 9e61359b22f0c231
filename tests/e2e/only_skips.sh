#!/bin/sh
# Runs, in one process, the tests that a platform's discovery leaves out
# because they can only skip there, as that platform's tests run, and fails
# unless every one of them skips: a left-out test that would run (or fail)
# there is put back, not hidden.
# Usage: only_skips.sh FILTER E2E_TESTS [ARGUMENTS...]
filter=$1
shift
out=$("$@" --gtest_filter="$filter" 2>&1)
status=$?
skipped=$(printf '%s\n' "$out" | sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:$/\1/p')
if [ "$status" -ne 0 ] || ! printf '%s\n' "$out" | grep -q '^\[  PASSED  \] 0 tests\.$'; then
    printf '%s\n' "$out"
    echo "FAIL: a test this platform's discovery leaves out does not skip here: take it out of the filter" >&2
    exit 1
fi
echo "${skipped:-0} tests left out, each of which only skips here"
