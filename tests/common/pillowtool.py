#!/usr/bin/python3
"""Writes and reads pictures with encoders and a decoder that are not Mosaro's own.

    pillowtool.py make FORMAT PATH   writes a 96 x 96 starting tileset in FORMAT
    pillowtool.py pixels PATH        prints "WIDTH HEIGHT" and the RGBA bytes in hex, as Pillow reads PATH

The pictures carry odd alphas (1, 127, 254) and colour under alpha 0 wherever the format
can hold them, so a round trip that loses any of it shows.
"""
import struct
import sys

from PIL import Image

SIDE = 96


def rgba_pixel(x, y):
    r, g, b = (x * 37 + y * 11) % 256, (x * 7 + y * 53) % 256, (x * y + 91) % 256
    a = (0, 1, 127, 254, 255, 255)[(x // 3 + y // 5) % 6]
    return (r, g, b, a)


def rgba_picture():
    image = Image.new("RGBA", (SIDE, SIDE))
    image.putdata([rgba_pixel(x, y) for y in range(SIDE) for x in range(SIDE)])
    return image


def bmp_v4_with_alpha(image, path):
    """A 32-bit BMP with a BITMAPV4HEADER and an alpha mask, top-down, as other tools write it."""
    width, height = image.size
    pixels = b"".join(struct.pack("<4B", b, g, r, a) for (r, g, b, a) in image.getdata())
    header = struct.pack("<IiiHHIIiiII", 108, width, -height, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
    header += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    header += struct.pack("<I", 0x73524742) + bytes(36) + bytes(12)
    offset = 14 + len(header)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + pixels)


def xpm_with_transparency(path):
    """Two colours and transparent pixels, one character a pixel."""
    rows = ["".join(" " if (x // 8 + y // 8) % 3 == 0 else ("a" if x % 2 else "b") for x in range(SIDE))
            for y in range(SIDE)]
    body = ",\n".join('"%s"' % row for row in rows)
    with open(path, "w") as f:
        f.write('/* XPM */\nstatic char *start[] = {\n"%d %d 3 1",\n" \tc None",\n"a\tc #1f7a3c",\n'
                '"b\tc #c04020",\n%s};\n' % (SIDE, SIDE, body))


def make(fmt, path):
    image = rgba_picture()
    if fmt == "png":
        image.save(path, "PNG")
    elif fmt == "bmp":
        bmp_v4_with_alpha(image, path)
    elif fmt == "tiff":
        image.save(path, "TIFF", compression="tiff_lzw")
    elif fmt == "xpm":
        xpm_with_transparency(path)
    elif fmt == "ppm":
        image.convert("RGB").save(path, "PPM")
    elif fmt == "pgm":
        image.convert("L").save(path, "PPM")
    elif fmt == "pbm":
        image.convert("L").point(lambda v: 255 if v > 127 else 0).convert("1").save(path, "PPM")
    elif fmt == "jpeg":  # smooth, as photographs and painted art are: noise is no fair test of a lossy codec
        image.convert("RGB").resize((12, 12)).resize((SIDE, SIDE), Image.BILINEAR).save(path, "JPEG", quality=95)
    else:
        sys.exit("unknown format " + fmt)


def pixels(path):
    with Image.open(path) as image:
        image.load()
        rgba = image.convert("RGBA")
    sys.stdout.write("%d %d\n%s\n" % (rgba.width, rgba.height, rgba.tobytes().hex()))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "pixels":
        pixels(sys.argv[2])
