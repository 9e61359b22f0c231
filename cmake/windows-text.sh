#!/bin/sh
# Writes a text file as Windows programs read it: CR LF line ends and, with
# --bom, a UTF-8 byte-order mark, without which Notepad may take UTF-8
# Chinese for the ANSI code page.
# Usage: windows-text.sh [--bom] INPUT OUTPUT
set -eu
bom=
[ "$1" != --bom ] || { bom=yes; shift; }
input=$1 output=$2
{
    [ -z "$bom" ] || printf '\357\273\277'
    sed 's/\r*$/\r/' "$input"
} >"$output.tmp"
mv "$output.tmp" "$output"
