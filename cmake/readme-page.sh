#!/bin/sh
# Writes the README that a platform's packages carry, from the one README.md,
# so that no fact is written twice: lines between "<!-- not on windows -->"
# and "<!-- end -->" are for Linux only; lines between "<!-- windows only"
# and "-->" (hidden where README.md is shown) for Windows only; the marker
# lines go from both pages.
# Usage: readme-page.sh linux|windows README.md OUTPUT
set -eu
platform=$1 input=$2 output=$3
case $platform in
linux | windows) ;;
*) echo "readme-page.sh: no platform $platform" >&2; exit 1 ;;
esac
awk -v platform="$platform" '
    function fail(why) { print FILENAME ":" FNR ": " why > "/dev/stderr"; failed = 1; exit 1 }
    $0 == "<!-- not on windows -->" { if (part != "") fail("a part inside a part"); part = "linux"; next }
    $0 == "<!-- windows only" { if (part != "") fail("a part inside a part"); part = "windows"; next }
    $0 == "<!-- end -->" { if (part != "linux") fail("an end without its start"); part = ""; next }
    $0 == "-->" && part == "windows" { part = ""; next }
    /<!--|-->/ { fail("a marker this script does not know: " $0) }
    part == "" || part == platform { print }
    END { if (!failed && part != "") { print FILENAME ": the " part " part has no end" > "/dev/stderr"; exit 1 } }
' "$input" >"$output.tmp"
mv "$output.tmp" "$output"
