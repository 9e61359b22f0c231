#!/usr/bin/env bash
# Installs the Debian packages that the build and the whole test suite need
# and this machine lacks. Installing needs root; without it, the missing
# packages are named and the script fails.
set -euo pipefail
. "$(dirname "$0")/packages.sh"
. "$(dirname "$0")/architectures.sh"

packages=(
    cmake ninja-build g++ googletest libgtest-dev   # native build and tests
    strace util-linux mount acl e2fsprogs           # fault injection (unshare, mount), ACLs, chattr
    attr                                            # setfattr, getfattr: user attributes set meanwhile
    valgrind                                        # memcheck runs of both programs
    clang libclang-rt-14-dev                        # libFuzzer targets and their sanitizers
    clang-format                                    # the sources' format, checked
    g++-mingw-w64-x86-64-posix wine wine64          # Windows programs, run under Wine
    lintian man-db groff-base                       # the .deb's lintian check, manual pages
    zip unzip                                       # re-packing reproducible .zip files
    wixl msitools python3-olefile                   # the Windows installer (.msi)
    python3-pefile tmux                             # version resources, a console for Wine
    dpkg-dev                                        # Debian architectures against the toolchains' triplets
    locales                                         # localedef: a GB18030 locale for the messages' tests
    po4a bsdextrautils                              # the Chinese manual page and README; col for their tests
)
# Cross compilers and the emulator, without what they only recommend (such
# as qemu-user-binfmt, which would register the emulator system-wide); the
# package tools need none of theirs either.
lean_packages=(qemu-user)
# The distributions' package builds and checks (scripts/distro-packages.sh).
lean_packages+=(debhelper autopkgtest rpm rpmlint)
for arch in $(cross_architectures); do
    lean_packages+=("g++-$(cross_setting "$arch" BASE64_CROSS_TRIPLET)")
done

mapfile -t missing < <(missing_packages "${packages[@]}")
mapfile -t missing_lean < <(missing_packages "${lean_packages[@]}")
all_missing=("${missing[@]}" "${missing_lean[@]}")
[ ${#all_missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${all_missing[*]} (install them as root)" >&2
    exit 1
fi
echo "installing: ${all_missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
[ ${#missing[@]} -eq 0 ] || apt-get install -y "${missing[@]}"
[ ${#missing_lean[@]} -eq 0 ] || apt-get install -y --no-install-recommends "${missing_lean[@]}"
