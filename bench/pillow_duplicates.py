"""Lists the groups of equal 'side'-pixel cells of a tileset as mosaro-stamp --list-duplicates
does, the way a Pillow script would: a dict keyed by each cell's bytes, with --turned the least
bytes of its eight mirrorings and quarter turns."""
import sys

from PIL import Image

WAYS = [Image.Transpose.ROTATE_90, Image.Transpose.ROTATE_180, Image.Transpose.ROTATE_270,
        Image.Transpose.FLIP_LEFT_RIGHT, Image.Transpose.FLIP_TOP_BOTTOM, Image.Transpose.TRANSPOSE,
        Image.Transpose.TRANSVERSE]

image = Image.open(sys.argv[1]).convert("RGBA")
side, turned = int(sys.argv[2]), sys.argv[3] == "1"
groups = {}
for row in range(image.height // side):
    for column in range(image.width // side):
        cell = image.crop((column * side, row * side, (column + 1) * side, (row + 1) * side))
        if cell.getextrema()[3][1] == 0:
            continue  # fully transparent
        key = cell.tobytes()
        if turned:
            key = min([key] + [cell.transpose(way).tobytes() for way in WAYS])
        groups.setdefault(key, []).append("%d,%d" % (column, row))
for cells in groups.values():
    if len(cells) > 1:
        print(" ".join(cells))
