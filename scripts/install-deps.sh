#!/usr/bin/env bash
# Installs the Debian packages that the build and the whole test suite need
# and this machine lacks. Installing needs root; without it, the missing
# packages are named and the script fails.
set -euo pipefail

packages=(
    cmake ninja-build g++ googletest libgtest-dev   # native build and tests
    strace util-linux mount                         # fault injection (unshare, mount)
    valgrind                                        # memcheck runs of both programs
    clang libclang-rt-14-dev                        # libFuzzer targets and their sanitizers
    g++-mingw-w64-x86-64-posix wine wine64          # Windows programs, run under Wine
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (install them as root)" >&2
    exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${missing[@]}"
