#!/usr/bin/python3
"""Sets what wixl leaves to chance in an installer's summary information:
its creation and last-save times, which become SOURCE_DATE_EPOCH, and its
revision number (the package code), which wixl draws at random and which
becomes CODE. Both keep their sizes, so the stream is rewritten in place.

Usage: msi-summary.py PACKAGE.msi CODE   (SOURCE_DATE_EPOCH in the environment)
"""
import os
import struct
import sys

import olefile

VT_LPSTR, VT_FILETIME = 30, 64
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13

msi, code = sys.argv[1], sys.argv[2]
# FILETIME: 100 ns steps since 1601.
filetime = (int(os.environ["SOURCE_DATE_EPOCH"]) + 11644473600) * 10**7

ole = olefile.OleFileIO(msi, write_mode=True)
name = "\x05SummaryInformation"
stream = bytearray(ole.openstream(name).read())
# The property set's header, then its one section: size, count, and a
# (property, offset) pair for each property, offsets from the section's start.
(section,) = struct.unpack_from("<I", stream, 44)
(count,) = struct.unpack_from("<I", stream, section + 4)
seen = set()
for i in range(count):
    pid, offset = struct.unpack_from("<II", stream, section + 8 + 8 * i)
    at = section + offset
    (kind,) = struct.unpack_from("<I", stream, at)
    if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME:
        struct.pack_into("<Q", stream, at + 4, filetime)
        seen.add(pid)
    elif pid == PID_REVNUMBER and kind == VT_LPSTR:
        (size,) = struct.unpack_from("<I", stream, at + 4)
        text = code.encode("ascii") + b"\0"
        if len(text) != size:
            sys.exit("msi-summary.py: the revision number has %d bytes, %s %d" % (size, code, len(text)))
        stream[at + 8:at + 8 + size] = text
        seen.add(pid)
if seen != {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM}:
    sys.exit("msi-summary.py: %s lacks some of the properties it sets (found %s)" % (msi, sorted(seen)))
ole.write_stream(name, bytes(stream))
ole.close()
