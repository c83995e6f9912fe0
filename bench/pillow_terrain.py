"""Composes a 47-tile terrain set from a 2 x 3 tile template into a new 4096 x 4096 tileset
the way a Pillow script would: each tile's four quarters cropped from the template and pasted
(alpha included) into its cell, row by row from the first cell. Prints the median time of one
set in milliseconds, and saves the first row of cells for the bench to compare. With SAVED.png,
each round also saves the whole tileset there, as a script that makes the file does.

    pillow_terrain.py TEMPLATE ROUNDS OUT.png [SAVED.png]"""
import statistics
import sys
import time

from PIL import Image

N, NE, E, SE, S, SW, W, NW = 1, 2, 4, 8, 16, 32, 64, 128


def is_blob_mask(mask):
    for corner, sides in ((NE, N | E), (SE, S | E), (SW, S | W), (NW, N | W)):
        if mask & corner and mask & sides != sides:
            return False
    return True


def quarter_box(size, mask, qx, qy):
    half = size // 2
    side = mask & (W if qx == 0 else E)
    upright = mask & (N if qy == 0 else S)
    corner = ((NW, SW), (NE, SE))[qx][qy]
    if side and upright and not mask & corner:
        x, y = size + qx * half, qy * half
    else:
        column = (2 if side else 0) if qx == 0 else (1 if side else 3)
        row = (2 if upright else 0) if qy == 0 else (1 if upright else 3)
        x, y = column * half, size + row * half
    return (x, y, x + half, y + half)


template = Image.open(sys.argv[1]).convert("RGBA")
rounds = int(sys.argv[2])
size = template.width // 2
half = size // 2
tileset = Image.new("RGBA", (4096, 4096))
columns = tileset.width // size
masks = [mask for mask in range(256) if is_blob_mask(mask)]
times = []
for _ in range(rounds):
    start = time.perf_counter()
    for index, mask in enumerate(masks):
        x, y = index % columns * size, index // columns * size
        if mask == 0:
            tileset.paste(template.crop((0, 0, size, size)), (x, y))
            continue
        for qy in range(2):
            for qx in range(2):
                tileset.paste(template.crop(quarter_box(size, mask, qx, qy)), (x + qx * half, y + qy * half))
    if len(sys.argv) > 4:
        tileset.save(sys.argv[4])
    times.append((time.perf_counter() - start) * 1000)
print("%.4f" % statistics.median(times))
tileset.crop((0, 0, tileset.width, size)).save(sys.argv[3])
