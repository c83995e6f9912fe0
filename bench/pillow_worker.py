"""Holds one tileset in memory with Pillow and, for each line "stamp X Y" on standard
input, composites the tile at X, Y and saves the whole tileset as PNG with Pillow's
default settings, answering "ms T". "quit" answers "peak KIB"."""
import resource
import sys
import time

from PIL import Image

tileset = Image.open(sys.argv[1]).convert("RGBA")
tile = Image.open(sys.argv[2]).convert("RGBA")
target = sys.argv[3]
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if words[0] == "quit":
        print("peak", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, flush=True)
        break
    start = time.perf_counter()
    tileset.alpha_composite(tile, dest=(int(words[1]), int(words[2])))
    tileset.save(target, "PNG")
    print("ms", (time.perf_counter() - start) * 1000, flush=True)
