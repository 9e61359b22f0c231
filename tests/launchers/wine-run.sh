#!/bin/sh
# Runs a Windows program under Wine, quietly. Uses the prefix in WINEPREFIX
# (scripts/test-all.sh makes a fresh one per run), else one per user in the
# temporary directory; a prefix is initialised once, under a lock, before use.
# Stop its server with `WINEPREFIX=... wineserver -k` when done.
set -e
: "${WINEPREFIX:=${TMPDIR:-/tmp}/base64-wine-$(id -u)}"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    flock "$WINEPREFIX/.init-lock" sh -c \
        '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 && wineserver -w; }'
fi
# A server that outlives each program: without it every start boots a new
# Wine session, which costs a second or more. The call that starts it also
# boots the session, with all output going nowhere: the session's services
# live as long as the server, and an inherited pipe would keep the caller
# waiting for them.
if wineserver -p300 </dev/null >/dev/null 2>&1; then
    wine wineboot.exe --init </dev/null >/dev/null 2>&1 || true
fi
exec wine "$@"
