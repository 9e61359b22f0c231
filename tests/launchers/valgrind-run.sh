#!/bin/sh
# Runs a program under valgrind's memcheck, quietly: a finding is the only
# thing valgrind writes (on standard error) and ends the run with status 99,
# so the end-to-end case it runs in fails on either.
exec valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
    --track-origins=yes "$@"
