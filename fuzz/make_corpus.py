#!/usr/bin/env python3
"""Writes the seed corpus: tiny PNG files (3 x 3) of every colour type and bit
depth, plain and interlaced, with and without tRNS and gAMA."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, ctype, interlace=0, extra=b""):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    def rows(w, h):
        n = (w * channels * depth + 7) // 8
        return b"".join(bytes([y % 5]) + bytes((x * 37 + y * 11) & 0xFF for x in range(n))
                        for y in range(h))

    if not interlace:
        raw = rows(width, height)
    else:  # the seven Adam7 passes, each its own little image
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                  (1, 0, 2, 2), (0, 1, 1, 2)]
        raw = b""
        for x0, y0, dx, dy in passes:
            w = (width - x0 + dx - 1) // dx if width > x0 else 0
            h = (height - y0 + dy - 1) // dy if height > y0 else 0
            if w and h:
                raw += rows(w, h)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main():
    os.makedirs(OUT, exist_ok=True)
    palette = chunk(b"PLTE", bytes(range(48)))
    cases = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
    for ctype, depths in cases.items():
        for depth in depths:
            for interlace in (0, 1):
                extra = palette if ctype == 3 else b""
                name = f"c{ctype}d{depth}{'i' if interlace else 'n'}"
                with open(os.path.join(OUT, name + ".png"), "wb") as f:
                    f.write(png(3, 3, depth, ctype, interlace, extra))
                trns = {0: b"\x00\x05", 2: b"\x00\x01\x00\x02\x00\x03", 3: b"\x00\x80\xff"}.get(ctype)
                if trns and not interlace:
                    extra2 = extra + chunk(b"tRNS", trns) + chunk(b"gAMA", struct.pack(">I", 45455))
                    with open(os.path.join(OUT, name + "-trns-gama.png"), "wb") as f:
                        f.write(png(3, 3, depth, ctype, 0, extra2))


if __name__ == "__main__":
    main()
