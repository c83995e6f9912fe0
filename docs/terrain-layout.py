#!/usr/bin/python3
"""Draws docs/terrain-layout.png: the terrain template and where each tile of the two sets goes.

    docs/terrain-layout.py [OUT]

Each tile of a set is shown by its neighbour mask (the 3 x 3 cells around it, green where the
neighbour is terrain) with the mask's number below, in the order Mosaro lays them: ascending
masks, row by row, here in a tileset of 8 columns with the set starting in its first column.
"""
import sys

from PIL import Image, ImageDraw, ImageFont

NORTH, NORTH_EAST, EAST, SOUTH_EAST, SOUTH, SOUTH_WEST, WEST, NORTH_WEST = (1 << bit for bit in range(8))
CORNERS = ((NORTH_EAST, NORTH | EAST), (SOUTH_EAST, SOUTH | EAST), (SOUTH_WEST, SOUTH | WEST),
           (NORTH_WEST, NORTH | WEST))
# The mask bit of each of the 3 x 3 places around a tile, row by row; None for the tile itself.
PLACES = ((NORTH_WEST, NORTH, NORTH_EAST), (WEST, None, EAST), (SOUTH_WEST, SOUTH, SOUTH_EAST))

COLUMNS = 8
CELL = 64          # one tile of a set in the picture
DOT = 12           # one place of its neighbour pattern
QUARTER = 36       # one quarter of a template tile
MARGIN = 16
INK, GREY, LINE = (40, 40, 40), (120, 120, 120), (200, 200, 200)
TERRAIN, TILE, OTHER = (110, 170, 70), (50, 110, 30), (232, 232, 232)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def masks(corners):
    """The masks of a set in ascending order: with corners, a corner bit only beside both its
    sides; without, side bits alone."""
    if not corners:
        return [m for m in range(256) if not m & (NORTH_EAST | SOUTH_EAST | SOUTH_WEST | NORTH_WEST)]
    return [m for m in range(256) if all(not m & corner or m & sides == sides for corner, sides in CORNERS)]


def draw_template(draw, left, top, small):
    """The template of 2 x 3 tiles, each split into its quarters and each quarter named."""
    names = [["single"] * 2 + ["inner"] * 2] * 2
    patch = [["outer", "edge", "edge", "outer"], ["edge", "fill", "fill", "edge"],
             ["edge", "fill", "fill", "edge"], ["outer", "edge", "edge", "outer"]]
    for row in range(6):
        for column in range(4):
            name = names[row][column] if row < 2 else patch[row - 2][column]
            x, y = left + column * QUARTER, top + row * QUARTER
            fill = {"single": (190, 215, 240), "inner": (245, 215, 160), "outer": (235, 180, 180),
                    "edge": (250, 240, 170), "fill": (185, 225, 165)}[name]
            draw.rectangle((x, y, x + QUARTER - 1, y + QUARTER - 1), fill=fill, outline=LINE)
            draw.text((x + QUARTER / 2, y + QUARTER / 2), name, fill=INK, font=small, anchor="mm")
    for row in range(3):  # the tiles' own outlines over the quarters'
        for column in range(2):
            x, y = left + column * 2 * QUARTER, top + row * 2 * QUARTER
            draw.rectangle((x, y, x + 2 * QUARTER - 1, y + 2 * QUARTER - 1), outline=INK, width=2)


def draw_tile(draw, left, top, mask, index, small, number):
    """One tile of a set: its place in the set, its neighbour pattern and its mask."""
    draw.rectangle((left, top, left + CELL - 1, top + CELL - 1), outline=LINE)
    draw.text((left + 3, top + 2), str(index), fill=GREY, font=small)
    pattern_left, pattern_top = left + (CELL - 3 * DOT) // 2, top + 10
    for row, places in enumerate(PLACES):
        for column, bit in enumerate(places):
            colour = TILE if bit is None else TERRAIN if mask & bit else OTHER
            x, y = pattern_left + column * DOT, pattern_top + row * DOT
            draw.rectangle((x, y, x + DOT - 2, y + DOT - 2), fill=colour)
    draw.text((left + CELL / 2, top + CELL - 9), str(mask), fill=INK, font=number, anchor="mm")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "docs/terrain-layout.png"
    small = ImageFont.truetype(FONT, 10)
    number = ImageFont.truetype(BOLD, 12)
    title = ImageFont.truetype(BOLD, 14)
    sets = [("47: sides and corners", masks(True)), ("16: sides only", masks(False))]
    template_width = 4 * QUARTER
    sets_left = MARGIN + template_width + 2 * MARGIN
    rows = sum(-(-len(each) // COLUMNS) for _, each in sets)
    width = sets_left + COLUMNS * CELL + MARGIN
    height = MARGIN + len(sets) * 28 + rows * CELL + (len(sets) - 1) * MARGIN + 40
    picture = Image.new("RGB", (width, height), (255, 255, 255))
    draw = ImageDraw.Draw(picture)

    draw.text((MARGIN, MARGIN), "template", fill=INK, font=title)
    draw_template(draw, MARGIN, MARGIN + 28, small)
    top = MARGIN
    for name, each in sets:
        draw.text((sets_left, top), name, fill=INK, font=title)
        top += 28
        for index, mask in enumerate(each):
            draw_tile(draw, sets_left + index % COLUMNS * CELL, top + index // COLUMNS * CELL, mask, index, small, number)
        top += -(-len(each) // COLUMNS) * CELL + MARGIN
    draw.text((MARGIN, height - 30), "mask bits: N 1, NE 2, E 4, SE 8, S 16, SW 32, W 64, NW 128 "
              "(a corner counts only with both its sides)", fill=GREY, font=small)
    picture.save(out, optimize=True)


if __name__ == "__main__":
    main()
