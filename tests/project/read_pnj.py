#!/usr/bin/env python3
"""Reads a .PNJ project file with nothing but struct and zlib, as a check of the writer.

    read_pnj.py <project.PNJ> <folder of the original files>

Walks the top-level records (tag, size with the 8-byte head, payload; little-endian), requires
the header first and the end record last, unpacks every embedded file (16-byte head: unpacked
length, packed length, additive checksum, 0; then raw DEFLATE with a CRC-32 and length trailer)
and compares it byte for byte with the file of the same name in the folder. The mount-state file
has no original: each of its CR LF lines must have the mount-state form, and its designators must be
those of the placement lists (the folder's *-pnp.csv files, read with the csv module). Exit status
0 when all holds.
"""

import csv
import glob
import os
import re
import struct
import sys
import zlib

HEADER, FILE, OBJECT, GROUP, END = 0x40000008, 0x40000007, 0x40000001, 0x40000002, 0x10000024
NAME, DATA = 0x20000001, 0x30000001


def records(data):
    at = 0
    while at + 8 <= len(data):
        tag, size = struct.unpack_from("<iI", data, at)
        if size < 8 or at + size > len(data):
            raise ValueError("record at %d overruns the data" % at)
        yield tag, data[at + 8:at + size]
        at += size
    if at != len(data):
        raise ValueError("%d stray bytes at the end" % (len(data) - at))


def unpack_blob(blob):
    length, packed_length, checksum, zero = struct.unpack_from("<IIII", blob, 0)
    packed = blob[16:16 + packed_length]
    if zero != 0 or len(packed) != packed_length:
        raise ValueError("bad packed blob head")
    if sum(((b * 257) ^ 0xFF00) for b in packed) & 0xFFFFFFFF != checksum:
        raise ValueError("packed blob checksum differs")
    inflater = zlib.decompressobj(-15)
    out = inflater.decompress(packed)
    trailer = inflater.unused_data
    crc, size = struct.unpack_from("<II", trailer, 0)
    if len(out) != length or size != length or zlib.crc32(out) & 0xFFFFFFFF != crc:
        raise ValueError("unpacked data differs from its head or trailer")
    return out


MOUNT_LINE = re.compile(r"I\{[0-9A-F]{8}-[0-9A-F]{8}\},S\{[UNMD]\},L\{[TB]\},D\{(.+?)\},F\{.*\},C\{.*\},\*\*")


def check_mount_states(contents, originals):
    text = contents.decode()
    if not text.endswith("\r\n"):
        raise SystemExit("the mount-state file does not end with CR LF")
    designators = []
    for line in text[:-2].split("\r\n"):
        m = MOUNT_LINE.fullmatch(line)
        if not m:
            raise SystemExit("mount-state line out of form: %r" % line)
        designators.append(m.group(1))
    expected = []
    for name in sorted(glob.glob(os.path.join(originals, "*-pnp.csv"))):
        with open(name, newline="") as f:
            expected += [row["Designator"].upper() for row in csv.DictReader(f)]
    if sorted(designators) != sorted(expected):
        raise SystemExit("the mount-state designators differ from the placement lists")


def main():
    path, originals = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    tags = list(records(data))
    if not tags or tags[0][0] != HEADER:
        raise SystemExit("the header is not the first record")
    if tags[-1][0] != END or struct.unpack("<i", tags[-1][1])[0] not in (1, 2):
        raise SystemExit("the end record is not last")
    header = dict(records(tags[0][1]))
    if not header[0x20000005].startswith(b"VkPNP v") or struct.unpack("<i", header[0x10000017])[0] != 1:
        raise SystemExit("unexpected header")
    files = 0
    for tag, payload in tags:
        if tag == FILE:
            fields = dict(records(payload))
            name = fields[NAME].rstrip(b"\0").decode()
            contents = unpack_blob(fields[DATA])
            bare = name.replace("\\", "/").split("/")[-1]
            if bare == "PROJECT.PNPDATA":
                check_mount_states(contents, originals)
                continue
            with open(os.path.join(originals, bare), "rb") as f:
                if f.read() != contents:
                    raise SystemExit("embedded %s differs from the original" % name)
            files += 1
        elif tag in (OBJECT, GROUP):
            list(records(payload))  # nested streams walk cleanly
    counts = {t: sum(1 for tag, _ in tags if tag == t) for t in (FILE, OBJECT, GROUP)}
    print("%s: %d embedded files, %d objects, %d groups" % (path, counts[FILE], counts[OBJECT], counts[GROUP]))
    if files == 0:
        raise SystemExit("no embedded file")


if __name__ == "__main__":
    main()
