# Sourced by the benchmarks: sets `tools` to the folder of the programs to
# measure, the one given as the first argument or else the "bench" preset's
# build, made first. Needs `root`, the source tree.
if [ $# -ge 1 ]; then
    tools=$(cd "$1" && pwd)
else
    cmake --preset bench >/dev/null
    cmake --build --preset bench --target encrypt decrypt >/dev/null
    tools="$root/build/bench/tools/base64"
fi
