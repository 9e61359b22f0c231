#!/bin/sh
# Runs a Windows program under Wine, quietly. Uses the prefix in WINEPREFIX
# (scripts/test-all.sh makes a fresh one per run), else one per user in the
# temporary directory; a prefix is initialised once, under a lock, before use.
# Stop its server with `WINEPREFIX=... wineserver -k` when done.
set -e
. "$(dirname "$0")/fixed-layout.sh"
: "${WINEPREFIX:=${TMPDIR:-/tmp}/base64-wine-$(id -u)}"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A server that outlives each program: without it every start boots a new
# Wine session, which costs a second or more. A program that finds no session
# boots one itself and waits for it; the session's services then keep that
# program's standard output and error, and its caller waits for an end that
# never comes. So the session is booted here first, under a lock, by one of
# Wine's own programs whose output goes nowhere. (wineboot.exe --init would
# boot a second session beside the one its own start boots.)
flock -o "$WINEPREFIX/.server-lock" sh -c '
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        { wineboot -i && wineserver -w; } >/dev/null 2>&1 || {
            echo "wine-run.sh: cannot initialise the Wine prefix $WINEPREFIX" >&2
            exit 1
        }
    fi
    if wineserver -p300 >/dev/null 2>&1; then
        wine cmd.exe /c exit >/dev/null 2>&1 || true
    fi' </dev/null
exec wine "$@"
