#!/bin/sh
# Writes the README that a platform's packages carry, from the one README.md,
# so that no fact is written twice: lines between "<!-- not on windows -->"
# and "<!-- end -->" are for Linux only; lines between "<!-- windows only"
# and "-->" (hidden where README.md is shown) for Windows only; lines
# between "<!-- source tree only -->" and "<!-- end -->" for neither, as a
# package has no source tree, and lines between "<!-- packages only" and
# "-->" for both; the marker lines go from every page.
# Usage: readme-page.sh linux|windows README.md OUTPUT
set -eu
platform=$1 input=$2 output=$3
case $platform in
linux | windows) ;;
*) echo "readme-page.sh: no platform $platform" >&2; exit 1 ;;
esac
awk -v platform="$platform" '
    function fail(why) { print FILENAME ":" FNR ": " why > "/dev/stderr"; failed = 1; exit 1 }
    function start(name, hidden) { if (part != "") fail("a part inside a part"); part = name; closed_by = hidden ? "-->" : "<!-- end -->" }
    $0 == "<!-- not on windows -->" { start("linux", 0); next }
    $0 == "<!-- windows only" { start("windows", 1); next }
    $0 == "<!-- source tree only -->" { start("source tree", 0); next }
    $0 == "<!-- packages only" { start("packages", 1); next }
    part != "" && $0 == closed_by { part = ""; next }
    /<!--|-->/ { fail("a marker this script does not know, or out of its place: " $0) }
    part == "" || part == platform || part == "packages" { print }
    END { if (!failed && part != "") { print FILENAME ": the " part " part has no end" > "/dev/stderr"; exit 1 } }
' "$input" >"$output.tmp"
mv "$output.tmp" "$output"
