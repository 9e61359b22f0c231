#!/bin/sh
# Generates the Chinese national locales that the Locale rows run in (Debian
# package locales) into DIR, once before the suite, so that the rows, started
# together, do not each run localedef. Made aside and renamed into place.
# Usage: make_locales.sh DIR
set -eu
dir=$1
complete() { [ -f "$1/zh_CN.GB18030/LC_CTYPE" ] && [ -f "$1/zh_CN/LC_CTYPE" ]; }
complete "$dir" && exit 0
command -v localedef >/dev/null || { echo "localedef is missing (Debian package locales)" >&2; exit 1; }
made=$dir.tmp$$
rm -rf "$made"
mkdir -p "$made"
trap 'rm -rf "$made"' EXIT
localedef -i zh_CN -f GB18030 "$made/zh_CN.GB18030" &
gb18030=$!
localedef -i zh_CN -f GB2312 "$made/zh_CN"
wait "$gb18030"
mv -T "$made" "$dir" 2>/dev/null || true
complete "$dir" || { echo "no generated locales in $dir" >&2; exit 1; }
