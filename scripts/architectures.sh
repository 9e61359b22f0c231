# Sourced by the scripts that work on every architecture. The Linux cross
# architectures are the toolchain files cmake/toolchains/<preset>.cmake that
# include linux-cross.cmake; each sets its triplet, Debian architecture and
# emulator there, one `set` a line. cmake/architectures.cmake reads them the
# same way.
toolchains_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../cmake/toolchains" && pwd)

# Prints the names of the cross architectures (their presets), one a line.
cross_architectures() {
    grep -l '^include(.*/linux-cross\.cmake)$' "$toolchains_dir"/*.cmake |
        sed 's|.*/||; s|\.cmake$||' | LC_ALL=C sort
}

# cross_setting ARCH VARIABLE: prints the value ARCH's toolchain file sets.
cross_setting() {
    sed -n "s/^set($2 \([^ )]*\))\$/\1/p" "$toolchains_dir/$1.cmake"
}
