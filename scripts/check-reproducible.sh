#!/usr/bin/env bash
# Builds the release artefacts of one commit twice, each from its own clone in
# a scratch directory, and compares the SHA-256 of every artefact: the
# packages (.tar.gz, .deb, .zip, .msi) and the programs in them. The two
# directories differ in the length of their paths and, where /dev/shm is a
# tmpfs, in their file system, which lists directories in another order.
# Prints the checksums of the first build (compare them with a release's);
# fails if any artefact differs.
#
# Usage: scripts/check-reproducible.sh [--built] [COMMIT [PRESET...]]
# COMMIT defaults to HEAD (only what is committed is built); the presets to
# the shipped ones: ci, windows and every cross architecture.
# --built: the first build is this checkout's own build/<preset> (with its
# tests), as the workflows left it, brought up to date and packaged again;
# the checkout must be COMMIT exactly. test-all.sh, whose workflows have just
# built every preset, saves one fresh build so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
built=false
if [ "${1:-}" = --built ]; then
    built=true
    shift
fi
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

# sums SRC DIR: writes DIR/sums, the SHA-256 of each artefact of the presets
# built in SRC, by its path relative to SRC.
sums() {
    local src=$1 dir=$2 preset
    (
        cd "$src"
        for preset in "${presets[@]}"; do
            find "build/$preset/packages" -maxdepth 1 -type f
            find "build/$preset/tools/base64" -maxdepth 1 -type f \( -name encrypt -o -name decrypt \
                -o -name encrypt.exe -o -name decrypt.exe \)
        done >"$dir/artefacts"
        LC_ALL=C sort "$dir/artefacts" | xargs sha256sum >"$dir/sums"
    )
}

# build DIR: clones the commit into DIR/src, builds and packages each preset
# there, and writes DIR/sums.
build() {
    local dir=$1 preset
    git clone -q --no-checkout "$root" "$dir/src"
    git -C "$dir/src" checkout -q --detach "$commit"
    for preset in "${presets[@]}"; do
        (
            cd "$dir/src"
            cmake --preset "$preset" -DBASE64_BUILD_TESTS=OFF
            cmake --build --preset "$preset"
            cpack --preset "$preset"
        ) >"$dir/$preset.log" 2>&1 || { cat "$dir/$preset.log"; exit 1; }
    done
    sums "$dir/src" "$dir"
}

# built DIR: this checkout's build of each preset, as its workflow made it,
# built and packaged again (nothing to do where it is up to date); DIR/sums.
built() {
    local dir=$1 preset
    [ "$(git -C "$root" rev-parse HEAD)" = "$commit" ] && [ -z "$(git -C "$root" status --porcelain)" ] || {
        echo "--built: the checkout is not exactly $commit; build twice without --built" >&2
        exit 1
    }
    for preset in "${presets[@]}"; do
        [ -f "$root/build/$preset/CMakeCache.txt" ] || {
            echo "--built: no build/$preset: run the workflow preset $preset first" >&2
            exit 1
        }
        (
            cd "$root"
            cmake --build --preset "$preset"
            cpack --preset "$preset"
        ) >"$dir/$preset.log" 2>&1 || { cat "$dir/$preset.log"; exit 1; }
    done
    sums "$root" "$dir"
}

if $built; then
    echo "building $commit once, in $second, against the build in $root/build"
    built "$first"
else
    echo "building $commit twice: in $first and in $second"
    build "$first"
fi
build "$second"
cat "$first/sums"
if ! diff -u "$first/sums" "$second/sums"; then
    echo "the two builds differ (diffoscope, a Debian package, shows where)" >&2
    exit 1
fi
echo "all $(wc -l <"$first/sums") artefacts are identical in both builds"
