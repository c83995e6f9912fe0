"""Rewrites Tiled maps as a step that grows the tileset's columns or swaps cells would, the way
a Python script would: xml.etree for the map, zlib for compressed layers, a list as the table.
  python_maps.py OUT OLD_COLUMNS ROWS NEW_COLUMNS SWAPS MAP...   (SWAPS: c1,r1:c2,r2;... or -)"""
import array
import base64
import os
import sys
import xml.etree.ElementTree as ET
import zlib

out, old_columns, rows, new_columns, swaps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
holds = {}
for pair in ([] if swaps == "-" else swaps.split(";")):
    a, b = (tuple(map(int, cell.split(","))) for cell in pair.split(":"))
    holds[a], holds[b] = holds.get(b, b), holds.get(a, a)
where = {origin: cell for cell, origin in holds.items()}
table = []
for tile in range(old_columns * rows):
    x, y = where.get((tile % old_columns, tile // old_columns), (tile % old_columns, tile // old_columns))
    table.append(y * new_columns + x)

FLAGS = 0xF0000000


def remap(gid, first):
    index = (gid & ~FLAGS) - first
    if gid == 0 or index < 0 or index >= len(table):
        return gid
    return (gid & FLAGS) | (first + table[index])


for path in sys.argv[6:]:
    tree = ET.parse(path)
    root = tree.getroot()
    first = int(next(t for t in root.iter("tileset") if t.get("source") == "set.tsx").get("firstgid"))
    for data in root.iter("data"):
        if data.get("encoding") == "csv":
            data.text = "\n" + ",".join(str(remap(int(v), first)) for v in data.text.split(",")) + "\n"
        else:
            gids = array.array("I", zlib.decompress(base64.b64decode(data.text.strip())))
            gids = array.array("I", (remap(g, first) for g in gids))
            data.text = "\n   " + base64.b64encode(zlib.compress(gids.tobytes(), 6)).decode() + "\n  "
    tree.write(os.path.join(out, os.path.basename(path)), encoding="UTF-8", xml_declaration=True)
