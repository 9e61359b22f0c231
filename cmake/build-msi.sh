#!/bin/sh
# Builds the Windows installer from the files of the normalized .zip: wixl
# makes the .msi from packaging/base64-tools.wxs, then msibuild adds what
# this wixl (0.101) has no element for: the Environment table and the
# standard actions that write and remove its entries. Its row puts the
# programs' directory at the end of the system PATH on install ("=-*": set
# on install, removed on uninstall, system-wide; "[~];" appends) and takes
# it out again on uninstall.
# Usage: build-msi.sh PACKAGE.zip SOURCE_DIR OUTPUT_DIR   (SOURCE_DATE_EPOCH
# in the environment); writes OUTPUT_DIR/PACKAGE.msi.
set -eu
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$(cd "$2" && pwd)
msi=$(cd "$3" && pwd)/$(basename "${zip%.zip}").msi
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH to the time stamp the package should carry}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && unzip -q "$zip")
tree=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d)
version=$(basename "$tree" | sed -n 's/^base64-tools-\(.*\)-windows-x86_64$/\1/p')
[ -n "$version" ] || { echo "build-msi.sh: no version in $(basename "$tree")" >&2; exit 1; }

# The ProductCode is the version's and the PackageCode the content's (name
# based UUIDs), so that one commit builds the same installer. wixl draws
# the package code itself; msi-summary.py puts this one in its place.
code() { /usr/bin/python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' "$@"; }
upgrade_code=949D800B-BD33-4D7E-956F-E1FB477B8660
product_code=$(code "$upgrade_code" "version $version")
package_code=$(code "$upgrade_code" "package $(sha256sum "$zip" | cut -d' ' -f1)")

# wixl finds the files by their names relative to the .wxs.
cp "$source_dir/packaging/base64-tools.wxs" "$tree/"
(cd "$tree" && wixl --arch x64 -D Version="$version" -D ProductCode="$product_code" \
    -o "$scratch/out.msi" base64-tools.wxs)

# Tables in msibuild's import format: column names, types, the table's name
# and key, then rows, all separated by tabs.
tab=$(printf '\t')
cat >"$scratch/Environment.idt" <<IDT
Environment${tab}Name${tab}Value${tab}Component_
s72${tab}l255${tab}L255${tab}s72
Environment${tab}Environment
PATH${tab}=-*PATH${tab}[~];[BINDIR]${tab}Programs
IDT
# The environment actions after the files are removed and before they are
# installed, as Windows Installer orders them.
msibuild "$scratch/out.msi" -i "$scratch/Environment.idt" -q \
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" -q \
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
# Debian's python3-olefile is installed for the system's python3.
/usr/bin/python3 "$source_dir/cmake/msi-summary.py" "$scratch/out.msi" "{$package_code}"
mv "$scratch/out.msi" "$msi"
