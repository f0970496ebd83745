#!/usr/bin/env python3
"""Makes a TIFF laid out as a camera writes one: the camera's EXIF data as they stand (every
value at its own offset, so the maker note is where the camera put it), a small RGB strip after
them, and a new IFD0 holding the camera's IFD0 fields and the strip's.
   maker_note_paths_tiff.py CAMERA.exif OUT.tif"""
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
e = "<" if data[:2] == b"II" else ">"
ifd0 = struct.unpack_from(e + "I", data, 4)[0]
count = struct.unpack_from(e + "H", data, ifd0)[0]
entries = [bytes(data[ifd0 + 2 + 12 * i: ifd0 + 14 + 12 * i]) for i in range(count)]
layout = {0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0111, 0x0115, 0x0116, 0x0117, 0x011C,
          0x0201, 0x0202}
entries = [x for x in entries if struct.unpack_from(e + "H", x)[0] not in layout]

width, height = 16, 8
if len(data) % 2:
    data.append(0)
strip = len(data)
data += bytes((i * 37) % 256 for i in range(width * height * 3))
bits = len(data)
data += struct.pack(e + "HHH", 8, 8, 8)


def entry(tag, kind, n, value):
    if kind == 3 and n == 1:
        return struct.pack(e + "HHIHH", tag, kind, n, value, 0)
    return struct.pack(e + "HHII", tag, kind, n, value)


entries += [entry(0x0100, 3, 1, width), entry(0x0101, 3, 1, height), entry(0x0102, 3, 3, bits),
            entry(0x0103, 3, 1, 1), entry(0x0106, 3, 1, 2), entry(0x0111, 4, 1, strip),
            entry(0x0115, 3, 1, 3), entry(0x0116, 3, 1, height),
            entry(0x0117, 4, 1, width * height * 3), entry(0x011C, 3, 1, 1)]
entries.sort(key=lambda x: struct.unpack_from(e + "H", x)[0])
if len(data) % 2:
    data.append(0)
new_ifd0 = len(data)
data += struct.pack(e + "H", len(entries)) + b"".join(entries) + struct.pack(e + "I", 0)
struct.pack_into(e + "I", data, 4, new_ifd0)
open(sys.argv[2], "wb").write(data)
