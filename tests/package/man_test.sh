#!/bin/sh
# Renders a manual page as man does, on a UTF-8 device (as lintian checks it)
# and on an ASCII one, and fails on any warning.
# Usage: man_test.sh PAGE
set -eu
page=$1
[ -e "$page" ] || { echo "FAIL: no page $page" >&2; exit 1; }
command -v man >/dev/null || { echo "FAIL: man is missing (Debian packages man-db, groff-base)" >&2; exit 1; }

status=0
render() {  # render LOCALE MAN-OPTIONS...
    locale=$1
    shift
    warnings=$(env -i PATH="$PATH" LC_ALL="$locale" MANROFFSEQ= MANWIDTH=80 \
        man --warnings "$@" -l -Z "$page" 2>&1 >/dev/null) || {
        echo "FAIL: man $* -l $page exited with $?" >&2
        status=1
    }
    if [ -n "$warnings" ]; then
        printf 'FAIL: man %s -l %s warns:\n%s\n' "$*" "$page" "$warnings" >&2
        status=1
    fi
}
render C.UTF-8 -E UTF-8 -Tutf8
render C -Tascii
[ $status -eq 0 ] && echo "$page renders without warnings"
exit $status
