#!/usr/bin/env python3
"""The corpus check: runs CorpusDump.java over the corpus of tests/corpus/fetch.sh and checks
what it wrote against the files, with a chunk parser of its own and PyPI's pypng as the
independent decoder:

- metadata carried through a load and a save: every text (tEXt, zTXt, iTXt), pHYs, tIME and
  iCCP chunk of a file is in the carried save with the same data (its compressed part
  inflated: a save compresses with its own zlib), and nothing else of those kinds is;
- the smallest exact save (palette, low-bit grey, ...) decodes, by pypng, to exactly the RGBA
  save's 8-bit samples;
- with --colour, the dumper's ColourInfo fields equal the raw colour chunks (gAMA, sRGB,
  cHRM, iCCP presence, sBIT); off by default.

Prints the figures (files, chunks carried, palette saves against RGBA sizes) and every
difference; exits 0 when all hold, 1 otherwise, 77 (skipped, saying why) without pypng.
  check.py --java JAVA --javac JAVAC --jar vantrel.jar --corpus DIR [--colour] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    import png  # pypng
except ImportError:
    print("skipped: pypng is not installed (pip install --user pypng)")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
CARRIED = ("tEXt", "zTXt", "iTXt", "pHYs", "tIME", "iCCP")


def chunks(path):
    """The file's chunks as (type, data, crc_ok), in order."""
    with open(path, "rb") as f:
        data = f.read()
    out, at = [], 8
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if len(body) < length or at + 12 + length > len(data):
            break
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        out.append((kind.decode("latin-1"), body, zlib.crc32(kind + body) == crc))
        at += 12 + length
        if kind == b"IEND":
            break
    return out


def inflated(kind, body):
    """The chunk's data with its compressed part inflated, or None when it does not inflate."""
    key = body.find(b"\0")
    if key < 0:
        return body
    start = None
    if kind in ("zTXt", "iCCP"):
        start = key + 2
    elif kind == "iTXt" and len(body) > key + 1 and body[key + 1] == 1:
        lang = body.find(b"\0", key + 3)
        start = body.find(b"\0", lang + 1) + 1 if lang >= 0 else None
    if start is None:
        return body
    try:
        return body[:start] + zlib.decompress(body[start:])
    except zlib.error:
        return None


def metadata_of(path):
    """The inflated data of the carried kinds, as sorted (type, data) pairs of valid chunks."""
    return sorted((k, inflated(k, b)) for k, b, ok in chunks(path) if k in CARRIED and ok)


def rgba8(path):
    width, height, rows, _ = png.Reader(filename=path).asRGBA8()
    return width, height, [bytes(r) for r in rows]


def colour_fields(path):
    """The raw colour chunks as ColourInfo states them: gAMA, sRGB and cHRM the first of their
    type before PLTE and IDAT with a good CRC and their exact length (then counted when the
    value is one PNG allows: a gAMA above 0, an intent of 0 to 3); iCCP present; sBIT."""
    got = {"gamma": "-", "srgb": "-", "chrm": "-", "iccp": "0", "sbit": "", "tagged": False}
    lengths = {"gAMA": 4, "sRGB": 1, "cHRM": 32}
    seen, palette = set(), False
    for k, b, ok in chunks(path):
        if k == "IDAT":
            break
        if k == "PLTE":
            palette = True
        if k in lengths and ok and not palette and len(b) == lengths[k] and k not in seen:
            seen.add(k)
            if k == "gAMA" and 0 < struct.unpack(">I", b)[0] <= 0x7FFFFFFF:
                got["gamma"] = struct.unpack(">I", b)[0] / 100000.0
            elif k == "sRGB" and b[0] <= 3:
                got["srgb"] = str(b[0])
            elif k == "cHRM":
                got["chrm"] = [v / 100000.0 for v in struct.unpack(">8I", b)]
        elif k == "iCCP" and ok:
            got["iccp"] = "1"
        elif k == "sBIT" and ok:
            got["sbit"] = ",".join(str(v) for v in b)
    got["tagged"] = got["srgb"] != "-" or got["gamma"] not in ("-", 1.0)
    return got


def stored_samples(path):
    """Every sample as stored, by pypng, as RGBA rows: 16-bit samples for a 16-bit file, else
    8-bit ones (palette entries and tRNS expanded, low-bit grey scaled to 8 bits). sBIT is
    taken out first, since pypng would shift the samples by it."""
    with open(path, "rb") as f:
        data = f.read()
    kept, at = [data[:8]], 8
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] != b"sBIT":
            kept.append(data[at:at + 12 + length])
        at += 12 + length
    width, height, rows, info = png.Reader(bytes=b"".join(kept)).asDirect()
    depth, planes = info["bitdepth"], info["planes"]
    top = 65535 if depth == 16 else 255
    scale = 1 if depth >= 8 else 255 // ((1 << depth) - 1)
    out = []
    for row in rows:
        row = [v * scale for v in row]
        pixels = []
        for x in range(width):
            px = row[x * planes:(x + 1) * planes]
            if planes <= 2:
                px = [px[0]] * 3 + px[1:]
            if len(px) == 3:
                px.append(top)
            pixels.extend(px)
        out.append(pixels)
    return out


def colour_differences(fields, raw):
    diffs = []
    if (fields["gamma"] == "-") != (raw["gamma"] == "-") or (
            raw["gamma"] != "-" and abs(float(fields["gamma"]) - raw["gamma"]) > 1e-5):
        diffs.append("gamma %s, gAMA %s" % (fields["gamma"], raw["gamma"]))
    if fields["srgb"] != raw["srgb"]:
        diffs.append("sRGB intent %s, chunk %s" % (fields["srgb"], raw["srgb"]))
    if (fields["chrm"] == "-") != (raw["chrm"] == "-") or (
            raw["chrm"] != "-" and any(abs(float(a) - b) > 1e-5 for a, b in zip(fields["chrm"].split(","), raw["chrm"]))):
        diffs.append("cHRM %s, chunk %s" % (fields["chrm"], raw["chrm"]))
    if fields["iccp"] != raw["iccp"]:
        diffs.append("iCCP %s, chunk %s" % (fields["iccp"], raw["iccp"]))
    if raw["sbit"] and not fields["sbit"].startswith(raw["sbit"]) and fields["sbit"] != "0,0,0,0":
        diffs.append("sBIT %s, chunk %s" % (fields["sbit"], raw["sbit"]))
    elif not raw["sbit"] and fields["sbit"] not in ("", "0,0,0,0"):
        diffs.append("sBIT %s, no chunk" % fields["sbit"])
    return diffs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--java", default="java")
    parser.add_argument("--javac", default="javac")
    parser.add_argument("--jar", required=True)
    parser.add_argument("--corpus", required=True, help="the folder of fetch.sh, with files.txt")
    parser.add_argument("--colour", action="store_true", help="also compare ColourInfo with the raw chunks")
    parser.add_argument("--work", help="a folder for the saves (default: a temporary one, removed)")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="vantrel-corpus-")
    os.makedirs(work, exist_ok=True)
    try:
        classes = os.path.join(work, "classes")
        subprocess.run([args.javac, "-d", classes, "-cp", args.jar, os.path.join(HERE, "CorpusDump.java")],
                       check=True)
        saves = os.path.join(work, "saves")
        os.makedirs(saves, exist_ok=True)
        dump = subprocess.run([args.java, "--enable-native-access=ALL-UNNAMED", "-cp",
                               args.jar + os.pathsep + classes, "CorpusDump",
                               os.path.join(args.corpus, "files.txt"), saves],
                              check=True, stdout=subprocess.PIPE, text=True).stdout
        return check(dump, saves, args.colour)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def check(dump, saves, colour):
    failures, notes = [], []
    files = loaded = 0
    chunk_counts = {k: 0 for k in CARRIED}
    kept_counts = {k: 0 for k in CARRIED}
    forms, ratios, colour_diffs = {}, [], 0
    exact_files = tagged_files = exact_changed = 0
    for line in dump.splitlines():
        n, name, outcome, *rest = line.split("\t")
        files += 1
        if outcome != "ok":
            notes.append("%s: not loaded: %s" % (name, outcome))
            continue
        loaded += 1
        fields = dict(f.split("=", 1) for f in rest)
        carry = os.path.join(saves, n + ".carry.png")
        source = metadata_of(name)
        for k, _ in source:
            chunk_counts[k] += 1
        if fields["carry"] != "ok":
            failures.append("%s: the carry-through save failed: %s" % (name, fields["carry"]))
        else:
            got = metadata_of(carry)
            remaining = list(got)
            for item in source:
                if item in remaining:
                    remaining.remove(item)
                    kept_counts[item[0]] += 1
                else:
                    failures.append("%s: %s chunk not carried (%d bytes)" % (name, item[0], len(item[1] or b"")))
            for item in remaining:
                failures.append("%s: the save has a %s chunk the file has not" % (name, item[0]))
        if fields["small"] != "ok":
            failures.append("%s: the smallest exact save failed: %s" % (name, fields["small"]))
        else:
            small_path = os.path.join(saves, n + ".small.png")
            rgba_path = os.path.join(saves, n + ".rgba.png")
            if rgba8(small_path) != rgba8(rgba_path):
                failures.append("%s: the smallest exact save decodes to other samples than the RGBA save" % name)
            ihdr = chunks(small_path)[0][1]
            form = "type %d, %d bits" % (ihdr[9], ihdr[8])
            forms[form] = forms.get(form, 0) + 1
            if ihdr[9] == 3:
                ratios.append(os.path.getsize(small_path) / os.path.getsize(rgba_path))
        if colour:
            raw = colour_fields(name)
            diffs = colour_differences(fields, raw)
            colour_diffs += len(diffs) > 0
            failures.extend("%s: %s" % (name, d) for d in diffs)
            # An exact-linear load then a save keeping the file's colour gives back every stored sample.
            if fields["exact"] != "ok":
                failures.append("%s: the exact round trip's save failed: %s" % (name, fields["exact"]))
            else:
                exact_files += 1
                tagged_files += raw["tagged"]
                if stored_samples(name) != stored_samples(os.path.join(saves, n + ".exact.png")):
                    exact_changed += 1
                    failures.append("%s: the exact round trip (%s) changed samples" % (name, fields["transfer"]))

    print("corpus: %d files, %d loaded" % (files, loaded))
    for k in CARRIED:
        print("corpus: %s: %d chunks in the files, %d carried byte-equal (inflated)" % (k, chunk_counts[k], kept_counts[k]))
    for form, count in sorted(forms.items()):
        print("corpus: smallest exact save: %s: %d files" % (form, count))
    if ratios:
        print("corpus: palette saves against RGBA saves: median %.3f, largest %.3f of the size, %d of %d at most half"
              % (statistics.median(ratios), max(ratios), sum(r <= 0.5 for r in ratios), len(ratios)))
    if colour:
        print("corpus: ColourInfo differs from the raw chunks on %d files" % colour_diffs)
        print("corpus: exact-linear load then a colour-keeping save: %d of %d files changed samples (%d of them tagged sRGB or gAMA)"
              % (exact_changed, exact_files, tagged_files))
    for note in notes[:20]:
        print("note: " + note)
    for failure in failures[:200]:
        print("FAIL: " + failure)
    print("corpus: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
