#!/bin/sh
# Checks the Chinese manual page under a man directory as installed: the
# page where man looks for it, decrypt's page a link to encrypt's; man-db
# picks it in a Chinese locale (UTF-8 and GB18030) and the English page in
# the C locale; it renders without warnings in both Chinese locales; and its
# DIAGNOSTICS list every message and cause of README.md's tables, which the
# end-to-end tests hold the programs to.
# Usage: chinese_man_test.sh MAN-DIR README.md LOCALE-DIR
#   MAN-DIR: share/man of the install; LOCALE-DIR: where the Chinese
#   locales are made (localedef) or were made by an earlier run.
set -eu
man_dir=$1 readme=$2 locales=$3
fail() { echo "FAIL: $man_dir: $*" >&2; exit 1; }
for tool in localedef man col iconv; do
    command -v "$tool" >/dev/null || fail "this test needs $tool (Debian packages locales, man-db, bsdextrautils, libc-bin)"
done
page=$man_dir/zh_CN/man1/encrypt.1.gz
[ -f "$page" ] || fail "no zh_CN/man1/encrypt.1.gz"
[ "$(readlink "$man_dir/zh_CN/man1/decrypt.1.gz")" = encrypt.1.gz ] ||
    fail "zh_CN/man1/decrypt.1.gz is not a link to encrypt.1.gz"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The locales, made once into LOCALE-DIR: each in a scratch directory first,
# so that runs at the same time never see one half made.
mkdir -p "$locales"
for charmap in UTF-8 GB18030; do
    [ -d "$locales/zh_CN.$charmap" ] && continue
    made=$(mktemp -d "$locales/.made-XXXXXX")
    localedef -i zh_CN -f "$charmap" "$made/zh_CN.$charmap" || fail "localedef cannot make zh_CN.$charmap"
    mv -T "$made/zh_CN.$charmap" "$locales/zh_CN.$charmap" 2>/dev/null || true
    rm -rf "$made"
done
in_locale() {  # in_locale LOCALE COMMAND...
    locale=$1
    shift
    env -i PATH="$PATH" LOCPATH="$locales" LANG="$locale" MANPATH="$man_dir" MANROFFSEQ= MANWIDTH=80 "$@"
}

for locale in zh_CN.UTF-8 zh_CN.GB18030; do
    [ "$(in_locale "$locale" locale charmap 2>/dev/null)" = "${locale#zh_CN.}" ] || fail "no locale $locale"
    for tool in encrypt decrypt; do
        found=$(in_locale "$locale" man -w "$tool") || fail "man -w $tool in $locale exited with $?"
        case $found in
        "$man_dir"/zh_CN/man1/*) ;;
        *) fail "man $tool in $locale finds $found" ;;
        esac
    done
    warnings=$(in_locale "$locale" man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l in $locale exited with $?"
    [ -z "$warnings" ] || fail "man -l in $locale warns: $warnings"
done
found=$(in_locale C man -w encrypt) || fail "man -w encrypt in C exited with $?"
[ "$found" = "$man_dir/man1/encrypt.1.gz" ] || fail "man encrypt in the C locale finds $found"

# Wide enough that no message is broken; each is a tag of its own line.
in_locale zh_CN.UTF-8 env MANWIDTH=250 man -l "$page" 2>/dev/null | col -b -x >"$scratch/page"
awk '/^[^ ]/ { inside = ($0 == "诊断") } inside' "$scratch/page" | sed 's/^ *//' >"$scratch/diagnostics"
[ -s "$scratch/diagnostics" ] || fail "the page has no section 诊断"
sh "$(dirname "$0")/readme_messages.sh" "$readme" >"$scratch/messages"
[ -s "$scratch/messages" ] || fail "no messages found in $readme"
while IFS= read -r message; do
    grep -q -x -F -e "$message" "$scratch/diagnostics" || fail "诊断 does not list $message"
done <"$scratch/messages"
grep -q '^退出状态$' "$scratch/page" || fail "the page has no section 退出状态"
echo "$page is found, renders and lists every message"
