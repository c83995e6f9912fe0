#!/usr/bin/python3
"""Tilesets in the colour formats of retro toolchains, and Pillow's judgement of what a stamp kept.

    colourtool.py make KIND PATH     a 64 x 64 tileset of cells of 16 in KIND (see KINDS)
    colourtool.py tile KIND PATH     a 16 x 16 RGBA tile of colours KIND can hold
    colourtool.py ptile KIND PALETTE PATH
        a 16 x 16 paletted tile drawn with KIND's palette, using both entries of a repeated
        colour: PALETTE "same" (that palette), "prefix" (its first entries but two), "other"
        (its last entry changed, unused)
    colourtool.py cell PATH COLUMN ROW   the indices of a cell of a paletted picture, in hex
    colourtool.py describe PATH      Pillow's mode, the PNG's depth and colour type, as JSON
    colourtool.py check BEFORE AFTER TILE COLUMN ROW
        prints "ok" when AFTER is BEFORE with TILE stamped into the cell: the same mode, bit
        depth, palette (order and length), transparency, text and resolution; outside the
        cell the same indices or samples; inside, the tile's colours, each at its first entry
        (or at the entry the pixel had, where it already had that colour).
    colourtool.py check BEFORE AFTER TILE COLUMN ROW own
        the same, but inside the cell each pixel at the paletted tile's own entry.

The PNG files are written here byte by byte, so every colour type, depth and chunk is exactly
as named; Pillow only reads them.
"""
import json
import struct
import sys
import zlib

from PIL import Image

SIDE, CELL = 64, 16


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def palette_of(count, alphas=False, repeated=False):
    colours = [((i * 67 + 13) % 256, (i * 151 + 40) % 256, (i * 29 + 200) % 256) for i in range(count)]
    if repeated:
        colours[7] = colours[3]  # one colour at two entries
    alpha = [0 if i == 1 else 128 if i == 2 else 255 for i in range(count)] if alphas else None
    return colours, alpha


def index_at(x, y, count):
    return (x * 3 + y * 5 + (x * y) // 7) % count


def pack(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    per = 8 // depth
    out = bytearray((len(samples) + per - 1) // per)
    for i, s in enumerate(samples):
        out[i // per] |= s << (8 - depth * (i % per + 1))
    return bytes(out)


def png(path, colour_type, depth, rows, extra_before=b"", extra_after=b"", side=SIDE):
    header = struct.pack(">IIBBBBB", side, side, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    text = chunk(b"tEXt", b"Author\0Mosaro tests") + chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1))
    # Private chunks, one safe to copy into an edited picture and one not.
    text += chunk(b"msKp", b"kept") + chunk(b"msDR", b"dropped")
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"gAMA", struct.pack(">I", 45455))
                + extra_before + text + chunk(b"IDAT", zlib.compress(raw)) + extra_after + chunk(b"IEND", b""))


# kind: (colour type, depth, palette size or None, tRNS, repeated colour)
KINDS = {
    "p1": (3, 1, 2, False, False), "p2": (3, 2, 4, False, False), "p4": (3, 4, 12, False, False),
    "p8": (3, 8, 200, False, False), "p4t": (3, 4, 12, True, False), "p8t": (3, 8, 200, True, False),
    "p8dup": (3, 8, 40, False, True),
    "l1": (0, 1, None, False, False), "l2": (0, 2, None, False, False), "l4": (0, 4, None, False, False),
    "l8": (0, 8, None, False, False), "l16": (0, 16, None, False, False), "la8": (4, 8, None, False, False),
    "rgb16": (2, 16, None, False, False),
    # Grey with a transparent grey (the tRNS key); a key past what 2 bits hold, which readers ignore.
    "l4k": (0, 4, None, 5, False), "l2k7": (0, 2, None, 7, False),
    # 20 entries at 4 bits: only the first 16 can be indexed.
    "p4x20": (3, 4, 20, False, False),
    # An animated PNG (its default picture, then a second frame).
    "apng": (3, 8, 200, "animated", False),
    "bmp4": ("bmp", 4, 12, False, False), "bmp8": ("bmp", 8, 150, False, False),
}


def make(kind, path):
    colour_type, depth, count, transparent, repeated = KINDS[kind]
    if colour_type == "bmp":
        colours, _ = palette_of(count)
        image = Image.new("P", (SIDE, SIDE))
        image.putpalette([c for rgb in colours for c in rgb])
        image.putdata([index_at(x, y, count) for y in range(SIDE) for x in range(SIDE)])
        image.save(path, "BMP", bits=depth)  # Pillow writes 8 bits; 4 bits by hand below
        if depth == 4:
            bmp4(path, colours)
        return
    if colour_type == 3:
        animated = transparent == "animated"
        colours, alpha = palette_of(count, transparent is True, repeated)
        indexed = min(count, 1 << depth)
        rows = [pack([index_at(x, y, indexed) for x in range(SIDE)], depth) for y in range(SIDE)]
        plte = chunk(b"PLTE", bytes(c for rgb in colours for c in rgb))
        trns = chunk(b"tRNS", bytes(alpha[:3])) if alpha else b""
        after = chunk(b"tEXt", b"Comment\0after the pixels")
        if animated:
            frame = struct.pack(">IIIIIHHBB", 0, SIDE, SIDE, 0, 0, 1, 10, 0, 0)
            plte += chunk(b"acTL", struct.pack(">II", 2, 0)) + chunk(b"fcTL", frame)
            second = zlib.compress(b"".join(b"\0" + bytes(SIDE) for _ in range(SIDE)))
            after = chunk(b"fcTL", struct.pack(">I", 1) + frame[4:]) + chunk(b"fdAT", struct.pack(">I", 2) + second) + after
        png(path, 3, depth, rows, plte + trns, after)
        return
    levels = (1 << depth) - 1
    if colour_type == 4:
        rows = [b"".join(bytes((index_at(x, y, 256), (x * 4) % 256)) for x in range(SIDE)) for y in range(SIDE)]
    elif colour_type == 2:
        rows = [pack([(index_at(x, y, 997) * 61 + c * 9000) % 65536 for x in range(SIDE) for c in range(3)], 16)
                for y in range(SIDE)]
    else:
        rows = [pack([index_at(x, y, levels + 1) for x in range(SIDE)], depth) for y in range(SIDE)]
    key = chunk(b"tRNS", struct.pack(">H", transparent)) if transparent is not False else b""
    png(path, colour_type, depth, rows, key)


def bmp4(path, colours):
    """A 4-bit BMP, rows bottom-up, which Pillow does not write."""
    row_bytes = (SIDE * 4 + 31) // 32 * 4
    pixels = b""
    for y in reversed(range(SIDE)):
        row = pack([index_at(x, y, len(colours)) for x in range(SIDE)], 4)
        pixels += row + bytes(row_bytes - len(row))
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colours)
    info = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE, 1, 4, 0, len(pixels), 2835, 2835, len(colours), 0)
    offset = 14 + len(info) + len(palette)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels)


def tile(kind, path):
    colour_type, depth, count, transparent, repeated = KINDS[kind]
    if colour_type in (3, "bmp"):
        colours, alpha = palette_of(count, transparent is True, repeated)
        usable = [i for i in range(min(count, 1 << depth)) if not alpha or alpha[i] == 255]
        if repeated:
            usable = [7, 3] + usable  # the repeated colour, named by its second entry
        pixels = [colours[usable[(x + 2 * y) % len(usable)]] + (255,) for y in range(CELL) for x in range(CELL)]
    elif colour_type == 4:
        pixels = [(v, v, v, 255) for y in range(CELL) for x in range(CELL) for v in [(x * 16 + y) % 256]]
    else:
        levels = (1 << min(depth, 8)) - 1
        pixels = [(v, v, v, 255) for y in range(CELL) for x in range(CELL)
                  for v in [((x + y) % (levels + 1)) * 255 // levels]]
    image = Image.new("RGBA", (CELL, CELL))
    image.putdata(pixels)
    image.save(path, "PNG")


def ptile(kind, palette, path):
    _, depth, count, _, repeated = KINDS[kind]
    colours, _ = palette_of(count, False, repeated)
    used = [7, 3] + list(range(count - 2))  # never the last two entries
    if palette == "prefix":
        colours = colours[:count - 2]
    elif palette == "other":
        colours[-1] = (1, 2, 3)
    rows = [bytes(used[(x + 2 * y) % len(used)] for x in range(CELL)) for y in range(CELL)]
    png(path, 3, 8, rows, chunk(b"PLTE", bytes(c for rgb in colours for c in rgb)), side=CELL)


def cell(path, column, row):
    with Image.open(path) as image:
        return "".join("%02x" % image.getpixel((column * CELL + x, row * CELL + y))
                       for y in range(CELL) for x in range(CELL))


def describe(path):
    with open(path, "rb") as f:
        head = f.read(26)
    with Image.open(path) as image:
        image.load()
        info = {k: v for k, v in image.info.items() if k in ("Author", "Comment", "dpi", "transparency", "gamma")}
        palette = image.getpalette() if image.mode == "P" else None
        return {
            "mode": image.mode,
            "depth": head[24] if head.startswith(b"\x89PNG") else None,
            "type": head[25] if head.startswith(b"\x89PNG") else None,
            "info": json.loads(json.dumps(info, default=str)),
            "palette": palette,
        }, image.copy()


def check(before_path, after_path, tile_path, column, row, own=False):
    before, old = describe(before_path)
    old_rgba = old.convert("RGBA")
    after, new = describe(after_path)
    if before != after:
        return "format: %s != %s" % (before, after)
    with Image.open(tile_path) as t:
        tile_rgba = t.convert("RGBA")
        tile_indices = t.copy() if own else None
    rgba = new.convert("RGBA")
    first = {}
    if new.mode == "P":
        raw = new.getpalette()
        transparency = new.info.get("transparency", b"")
        for i in range(len(raw) // 3):
            alpha = transparency[i] if isinstance(transparency, bytes) and i < len(transparency) else 255
            first.setdefault(tuple(raw[3 * i: 3 * i + 3]) + (alpha,), i)
    for y in range(SIDE):
        for x in range(SIDE):
            inside = column * CELL <= x < (column + 1) * CELL and row * CELL <= y < (row + 1) * CELL
            if not inside:
                if old.getpixel((x, y)) != new.getpixel((x, y)):
                    return "pixel %d,%d outside the stamp: %s became %s" % (x, y, old.getpixel((x, y)), new.getpixel((x, y)))
                continue
            want = tile_rgba.getpixel((x - column * CELL, y - row * CELL))
            if rgba.getpixel((x, y)) != want:
                return "pixel %d,%d: %s, not the tile's %s" % (x, y, rgba.getpixel((x, y)), want)
            if own:
                entry = tile_indices.getpixel((x - column * CELL, y - row * CELL))
                if new.getpixel((x, y)) != entry:
                    return "pixel %d,%d: index %d, not the tile's own %d" % (x, y, new.getpixel((x, y)), entry)
                continue
            # A colour at two entries: a pixel that already had the stamped colour keeps its entry.
            kept = old_rgba.getpixel((x, y)) == want and new.getpixel((x, y)) == old.getpixel((x, y))
            if first and not kept and new.getpixel((x, y)) != first[want]:
                return "pixel %d,%d: index %d, not the first entry %d" % (x, y, new.getpixel((x, y)), first[want])
    return "ok"


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "tile":
        tile(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "ptile":
        ptile(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "cell":
        print(cell(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    elif sys.argv[1] == "describe":
        print(json.dumps(describe(sys.argv[2])[0]))
    elif sys.argv[1] == "check":
        print(check(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), sys.argv[7:] == ["own"]))
