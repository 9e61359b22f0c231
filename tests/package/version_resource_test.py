#!/usr/bin/python3
"""Reads the version resource of a Windows program back with pefile and
checks it against the project's version and the program's name.

Usage: version_resource_test.py PROGRAM.exe VERSION
"""
import os
import sys

try:
    import pefile
except ImportError:
    sys.exit("FAIL: this test needs Debian's python3-pefile (scripts/install-deps.sh) "
             "for " + sys.executable)


def fail(message):
    sys.exit("FAIL: " + message)


program, version = sys.argv[1], sys.argv[2]
name = os.path.basename(program)
pe = pefile.PE(program)
if not hasattr(pe, "VS_FIXEDFILEINFO"):
    fail(name + " has no version resource")

numbers = [int(part) for part in version.split(".")] + [0]
fixed = pe.VS_FIXEDFILEINFO[0]
for field in ("FileVersion", "ProductVersion"):
    got = [getattr(fixed, field + "MS") >> 16, getattr(fixed, field + "MS") & 0xFFFF,
           getattr(fixed, field + "LS") >> 16, getattr(fixed, field + "LS") & 0xFFFF]
    if got != numbers[:4]:
        fail("%s: fixed %s is %s, not %s" % (name, field, got, numbers[:4]))

strings = {}
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})

expected = {
    "FileVersion": version,
    "ProductVersion": version,
    "ProductName": "base64-tools",
    "OriginalFilename": name,
    "InternalName": name[:-len(".exe")],
}
for key, value in expected.items():
    if strings.get(key) != value:
        fail("%s: %s is %r, not %r" % (name, key, strings.get(key), value))
if "MIT License" not in strings.get("LegalCopyright", ""):
    fail("%s: LegalCopyright %r names no licence" % (name, strings.get("LegalCopyright")))
# The description is shown to Chinese users; it names the file the program works on.
if "text.txt" not in strings.get("FileDescription", ""):
    fail("%s: FileDescription is %r" % (name, strings.get("FileDescription")))
print("%s: version %s, %s" % (name, version, strings["FileDescription"]))
