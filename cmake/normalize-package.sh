#!/bin/sh
# Re-packs a package that CPack made (.tar.gz, .zip or .deb) so that one
# commit always gives the same bytes, wherever and by whom it is built:
# entries in name order, owned by root (0:0), with modes 0644 or 0755, every
# time stamp at SOURCE_DATE_EPOCH, no compressor time stamps. CPack alone
# leaves the directory order of the file system it staged on, the builder's
# owner in a .zip, and a .deb Installed-Size that counts the sizes of
# directories, which differ between file systems.
# Usage: normalize-package.sh PACKAGE   (SOURCE_DATE_EPOCH in the environment)
set -eu
package=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH to the time stamp the package should carry}"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

normalize_tree() {
    chmod -R u+rwX,go+rX,go-w "$tree"
    find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

case $package in
*.tar.gz)
    tar -xzf "$package" -C "$tree"
    normalize_tree
    # shellcheck disable=SC2046 # the top directory's name has no blanks
    tar --sort=name --format=gnu --numeric-owner --owner=0 --group=0 \
        --mtime="@$SOURCE_DATE_EPOCH" -C "$tree" -cf - $(LC_ALL=C ls -A "$tree") |
        gzip -9 -n >"$package.new"
    ;;
*.zip)
    (cd "$tree" && unzip -q "$package")
    normalize_tree
    # -X: no owner or extra time fields; the DOS times are written in UTC.
    (cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' |
        TZ=UTC0 zip -q -X -9 -@ "$package.new")
    ;;
*.deb)
    dpkg-deb --raw-extract "$package" "$tree"
    normalize_tree
    (
        cd "$tree"
        # As dpkg-gencontrol counts: each file's size in KiB, rounded up,
        # and 1 for each directory or link.
        size=$(find . -mindepth 1 -path ./DEBIAN -prune -o -printf '%y %s\n' |
            awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 }
                 END { print kib }')
        sed -i "s/^Installed-Size: .*/Installed-Size: $size/" DEBIAN/control
        find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
            xargs md5sum >DEBIAN/md5sums
        touch -d "@$SOURCE_DATE_EPOCH" DEBIAN/control DEBIAN/md5sums
    )
    dpkg-deb --root-owner-group -Zgzip -z9 --build "$tree" "$package.new" >/dev/null
    ;;
*)
    echo "normalize-package.sh: no rule for $package" >&2
    exit 1
    ;;
esac
mv "$package.new" "$package"
