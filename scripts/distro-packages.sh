#!/usr/bin/env bash
# Builds the packages a distribution makes from this project, with the
# distributions' own tools, all in a scratch directory (dpkg-buildpackage
# writes its packages beside the source tree):
#   1. the source archive (CPack's source package) of this tree;
#   2. from it, the Debian source and binary packages (dpkg-buildpackage,
#      whose build runs the unit tests), and lintian on the .changes: no error,
#      no warning;
#   3. the as-installed tests (debian/tests) with autopkgtest, which installs
#      the binary package on this machine (the null virtualisation server);
#   4. the RPM from the same archive (rpmbuild -ba, whose %check runs the unit
#      tests), rpmlint on the source and binary RPMs: no error; and the binary
#      RPM installed into a scratch root and run there.
# Prints how long each step took. Needs root for autopkgtest's install (and
# its tests, which mount file systems and drop privileges).
# Usage: scripts/distro-packages.sh [SCRATCH-DIR]   (kept if given)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
    scratch=$(mkdir -p "$1" && cd "$1" && pwd)
else
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/base64-distro-XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
fi
jobs=2

# step NAME COMMAND...: runs the command with its output in NAME.log, shown
# only if it fails, and prints the time taken.
step() {
    local name=$1 start=$SECONDS
    shift
    if ! "$@" >"$scratch/$name.log" 2>&1; then
        cat "$scratch/$name.log"
        echo "distro packages: $name failed (log: $scratch/$name.log)" >&2
        exit 1
    fi
    echo "distro packages: $name passed in $((SECONDS - start)) s"
}

# 1. The files of the checkout (committed or not, less what git ignores), so
# that no build tree or leftover of the working directory gets in.
source_archive() {
    mkdir -p "$scratch/tree" "$scratch/archive"
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        # Files deleted but not yet committed are still listed: left out.
        (
            cd "$root"
            git ls-files -z --cached --others --exclude-standard |
                while IFS= read -r -d '' file; do
                    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
                done | xargs -0 cp --parents -P -t "$scratch/tree"
        )
    else
        cp -a "$root/." "$scratch/tree"
    fi
    cmake -S "$scratch/tree" -B "$scratch/config" -G Ninja -DBASE64_BUILD_TESTS=OFF
    cpack --config "$scratch/config/CPackSourceConfig.cmake" -B "$scratch/archive"
}
step source-archive source_archive
archive=$(ls "$scratch"/archive/*.tar.gz)
name_version=$(basename "$archive" .tar.gz)
version=${name_version##*-}
echo "distro packages: source archive $(basename "$archive")"

# 2. Debian: the tree unpacked from the archive, built as a packager does.
debian_build() {
    mkdir -p "$scratch/debian"
    tar -xzf "$archive" -C "$scratch/debian"
    (cd "$scratch/debian/$name_version" && dpkg-buildpackage -us -uc -j$jobs)
}
step debian-build debian_build
changes=$(ls "$scratch"/debian/*.changes)
# Errors and warnings fail; what lintian only notes is printed.
step lintian lintian --fail-on error,warning --display-info --pedantic "$changes"
grep -E '^[A-Z]: ' "$scratch/lintian.log" || true
# The Chinese manual page and README of the binary package, checked as the
# project's own packages are (tests/package/).
debian_chinese() {
    rm -rf "$scratch/debian-root"
    dpkg -x "$scratch"/debian/base64-tools_*.deb "$scratch/debian-root"
    sh "$scratch/tree/tests/package/chinese_readme_test.sh" \
        "$scratch/debian-root/usr/share/doc/base64-tools/README.zh-CN.md" "$scratch/tree/README.md" linux
    sh "$scratch/tree/tests/package/chinese_man_test.sh" "$scratch/debian-root/usr/share/man" \
        "$scratch/tree/README.md" "$scratch/locales"
}
step debian-chinese debian_chinese

# 3. The as-installed tests, from the source package, with its binary package.
# The null server installs the package on this machine; it is removed again
# unless it was installed before.
autopkgtest_run() {
    local rc=0 installed=
    dpkg-query -W -f '${Status}' base64-tools 2>/dev/null | grep -q ' installed$' && installed=yes
    autopkgtest --output-dir "$scratch/autopkgtest" "$scratch"/debian/*.dsc \
        "$scratch"/debian/base64-tools_*.deb -- null || rc=$?
    [ -n "$installed" ] || dpkg --remove base64-tools || rc=1
    # 0: all passed; anything else (8: no test ran) fails.
    return $rc
}
step autopkgtest autopkgtest_run
grep -E '^installed-programs ' "$scratch/autopkgtest/summary"
grep -E '^\[(==========|  PASSED  |  FAILED  |  SKIPPED )\] ' "$scratch/autopkgtest.log" || true

# 4. The RPM, from the same archive, as a packager builds it: a Debian
# machine has no RPM database of the build dependencies, so rpmbuild is told
# not to look for them (--nodeps).
# The commands are docs/BUILDING.md's own, run as written there (in the
# unpacked tree, this scratch directory in place of /tmp/rpm and of
# build/source, --nodeps and the job count added), so that they cannot rot.
rpm_commands() {
    awk '/^# RPM \(rpm, rpmlint\)/ { inside = 1; next } inside && /^```/ { exit } inside && !/^#/' \
        "$scratch/tree/docs/BUILDING.md" |
        sed -e "s|/tmp/rpm|$scratch/rpm|g" -e "s|build/source/|$scratch/archive/|g" \
            -e "s|^rpmbuild -ba |rpmbuild -ba --nodeps --define \"_smp_mflags -j$jobs\" |"
}
[ "$(rpm_commands | wc -l)" = 3 ] || { echo "distro packages: no three RPM commands in docs/BUILDING.md" >&2; exit 1; }
rpm_build() { (cd "$scratch/tree" && rpm_commands | sed -n 1,2p | sh -e); }
step rpm-build rpm_build
# Errors fail; warnings are printed.
rpm_lint() { (cd "$scratch/tree" && rpm_commands | sed -n 3p | sh -e); }
step rpmlint rpm_lint
grep -E ': [EW]: |packages and' "$scratch/rpmlint.log" || true
step rpm-scratch-root sh "$scratch/tree/tests/package/rpm_test.sh" "$scratch"/rpm/RPMS/*/base64-tools-"$version"-*.rpm
echo "distro packages: all built and checked"
