#!/usr/bin/env bash
# Builds the release artefacts of one commit twice, each from its own clone in
# a scratch directory, and compares the SHA-256 of every artefact: the
# packages (.tar.gz, .deb, .zip, .msi) and the programs in them. The two
# directories differ in the length of their paths and, where /dev/shm is a
# tmpfs, in their file system, which lists directories in another order.
# Prints the checksums of the first build (compare them with a release's);
# fails if any artefact differs.
#
# Usage: scripts/check-reproducible.sh [COMMIT [PRESET...]]
# COMMIT defaults to HEAD (only what is committed is built); the presets to
# the shipped ones: ci, windows and every cross architecture.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")
shift || true
presets=("$@")
. "$root/scripts/architectures.sh"
[ ${#presets[@]} -gt 0 ] || mapfile -t presets < <(echo ci; echo windows; cross_architectures)

first=$(mktemp -d "${TMPDIR:-/tmp}/repro-XXXXXX")
# A build of every preset takes about 100 MiB.
shm_free_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
if [ -w /dev/shm ] && [ "${shm_free_kib:-0}" -gt $((1024 * 1024)) ]; then
    second=$(mktemp -d /dev/shm/base64-tools-reproducibility-second-build-XXXXXX)
else
    second=$(mktemp -d "${TMPDIR:-/tmp}/base64-tools-reproducibility-second-build-XXXXXX")
fi
trap 'rm -rf "$first" "$second"' EXIT

# build DIR: clones the commit into DIR/src, builds and packages each preset
# there, and writes DIR/sums: the SHA-256 of each artefact, by its path
# relative to the build tree.
build() {
    local dir=$1
    git clone -q --no-checkout "$root" "$dir/src"
    git -C "$dir/src" checkout -q --detach "$commit"
    (
        cd "$dir/src"
        for preset in "${presets[@]}"; do
            {
                cmake --preset "$preset" -DBASE64_BUILD_TESTS=OFF
                cmake --build --preset "$preset"
                cpack --preset "$preset"
            } >"$dir/$preset.log" 2>&1 || { cat "$dir/$preset.log"; exit 1; }
        done
        find build/*/packages -maxdepth 1 -type f >"$dir/artefacts"
        find build/*/tools/base64 -maxdepth 1 -type f \( -name encrypt -o -name decrypt \
            -o -name encrypt.exe -o -name decrypt.exe \) >>"$dir/artefacts"
        LC_ALL=C sort "$dir/artefacts" | xargs sha256sum >"$dir/sums"
    )
}

echo "building $commit twice: in $first and in $second"
build "$first"
build "$second"
cat "$first/sums"
if ! diff -u "$first/sums" "$second/sums"; then
    echo "the two builds differ (diffoscope, a Debian package, shows where)" >&2
    exit 1
fi
echo "all $(wc -l <"$first/sums") artefacts are identical in both builds"
