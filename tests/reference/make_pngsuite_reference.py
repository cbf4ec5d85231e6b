#!/usr/bin/env python3
"""Builds pngsuite.tsv: for every PngSuite file, the size and a 64-bit FNV-1a
digest of the 8-bit RGBA bytes vantrel's reader must deliver, or "refused" for
the deliberately corrupt x* files.

Input is PngSuite's per-file reference RGBA data (JSON arrays, 16-bit values
for 16-bit files) beside its png/ folder, which lives outside this repository
(the project's shared/pngsuite); the tests need only the table this writes,
and check_tables.sh remakes it when the data is there.
Run: make_pngsuite_reference.py PNGSUITE_DATA_DIR > pngsuite.tsv

What the reader delivers from a reference value v:
- 16-bit files: the high byte, v >> 8 (libpng's strip to 8 bits);
- files whose gAMA differs from 1.0 by more than libpng's 5% threshold: colour
  samples corrected for a screen gamma of 1.0 the way libpng computes it,
  alpha untouched.
"""
import json
import math
import os
import struct
import sys


def chunks(data):
    at = 8
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        yield data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length


def gamma_of(data):
    for kind, body in chunks(data):
        if kind == b"gAMA":
            return struct.unpack(">I", body)[0]
        if kind == b"IDAT":
            return None
    return None


def correct8(v, exponent):
    # libpng's 8-bit gamma table entry.
    if v in (0, 255):
        return v
    return int(math.floor(255 * math.pow(v / 255.0, exponent) + 0.5))


def table16to8(file_gamma):
    # libpng's combined gamma and 16-to-8 table, indexed by the top 11 bits.
    shift = 5
    size = 1 << (16 - shift)
    table = [255] * size
    last = 0
    for out in range(255):
        v = (out * 257 + 128) / 65535.0
        bound = int(math.floor(65535 * math.pow(v, file_gamma * 1e-5) + 0.5))
        bound = (bound * (size - 1) + 32768) // 65535 + 1
        while last < bound and last < size:
            table[last] = out
            last += 1
    return table


def expected_rgba(data, values):
    depth = data[24]
    gamma = gamma_of(data)
    significant = gamma is not None and abs(gamma - 100000) >= 5000
    if depth == 16:
        if not significant:
            return [v >> 8 for v in values]
        table = table16to8(gamma)
        return [v >> 8 if i % 4 == 3 else table[v >> 5] for i, v in enumerate(values)]
    if not significant:
        return values
    exponent = math.floor(1e15 / 100000 / gamma + 0.5) * 1e-5
    return [v if i % 4 == 3 else correct8(v, exponent) for i, v in enumerate(values)]




def fnv1a(values):
    h = 0xCBF29CE484222325
    for b in values:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main(suite):
    print("# file\twidth\theight\tdigest of the expected 8-bit RGBA bytes (FNV-1a 64)")
    for name in sorted(os.listdir(os.path.join(suite, "png"))):
        if not name.endswith(".png"):
            continue
        stem = name[:-4]
        with open(os.path.join(suite, "png", name), "rb") as f:
            data = f.read()
        if stem.startswith("x"):
            print(f"{name}\t0\t0\trefused")
            continue
        width, height = struct.unpack(">II", data[16:24])
        with open(os.path.join(suite, "json", stem + ".json")) as f:
            values = json.load(f)
        assert len(values) == width * height * 4, name
        print(f"{name}\t{width}\t{height}\t{fnv1a(expected_rgba(data, values)):016x}")


if __name__ == "__main__":
    main(sys.argv[1])
