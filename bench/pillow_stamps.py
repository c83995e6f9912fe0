"""Opens a tileset with Pillow, composites the tile at each X,Y given, and saves the
tileset once as PNG with Pillow's default settings: the whole job of one command line."""
import sys

from PIL import Image

tileset = Image.open(sys.argv[1]).convert("RGBA")
tile = Image.open(sys.argv[2]).convert("RGBA")
for position in sys.argv[4:]:
    x, y = position.split(",")
    tileset.alpha_composite(tile, dest=(int(x), int(y)))
tileset.save(sys.argv[3], "PNG")
