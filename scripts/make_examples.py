#!/usr/bin/env python3
"""Writes the example conductors as black-on-white 24-bit BMPs into a folder.

usage: make_examples.py FOLDER

disc.bmp, ellipse.bmp, notch.bmp (a plate with a slot cut into its top edge),
lshape.bmp, annulus.bmp (a ring-shaped plate: a conductor with a hole) and
twodiscs.bmp (two separate plates side by side), and two cross-sections for the
capacitance option: coax.bmp (a wire inside a round shield) and twinlead.bmp
(two round wires). Each one-piece shape covers
the image centre, where quorvant places its charges by default; in the annulus
the centre lies in the hole and in twodiscs between the plates, and the
placement grid grows from there until it reaches the metal.
"""
import os
import struct
import sys


def write_bmp(path, width, height, inside):
    """Black where inside(column, row) holds; row 0 is the top row."""
    row_bytes = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(range(height)):  # BMP rows run bottom-up
        line = bytearray()
        for column in range(width):
            line += b"\x00\x00\x00" if inside(column, row) else b"\xff\xff\xff"
        pixels += line + bytes(row_bytes - len(line))
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def ellipse(cx, cy, rx, ry):
    """Pixels whose centres lie in the ellipse."""
    return lambda c, r: ((c + 0.5 - cx) / rx) ** 2 + ((r + 0.5 - cy) / ry) ** 2 <= 1.0


def notch(c, r):
    plate = 30 <= c < 170 and 40 <= r < 120
    slot = 92 <= c < 108 and r < 72
    return plate and not slot


def lshape(c, r):
    upright = 40 <= c < 110 and 30 <= r < 170
    foot = 40 <= c < 170 and 110 <= r < 170
    return upright or foot


def annulus(cx, cy, outer, inner):
    """Pixels between two concentric circles."""
    return lambda c, r: ellipse(cx, cy, outer, outer)(c, r) and not ellipse(cx, cy, inner, inner)(c, r)


def two_discs(c, r):
    return ellipse(60, 100, 40, 40)(c, r) or ellipse(160, 100, 40, 40)(c, r)


def coax(c, r):
    """A coaxial cable: a wire of radius 40 in a shield whose inside is 2.3 times
    as wide (about 50 ohms), the shield 18 px thick."""
    return ellipse(150, 150, 40, 40)(c, r) or annulus(150, 150, 110, 92)(c, r)


def twin_lead(c, r):
    """Two round wires of radius 30, their centres 90 px (three radii) apart."""
    return ellipse(75, 70, 30, 30)(c, r) or ellipse(165, 70, 30, 30)(c, r)


EXAMPLES = {
    "disc.bmp": (200, 200, ellipse(100, 100, 70, 70)),
    "ellipse.bmp": (240, 160, ellipse(120, 80, 100, 50)),
    "notch.bmp": (200, 160, notch),
    "lshape.bmp": (200, 200, lshape),
    "annulus.bmp": (200, 200, annulus(100, 100, 70, 30)),
    "twodiscs.bmp": (220, 200, two_discs),
    "coax.bmp": (300, 300, coax),
    "twinlead.bmp": (240, 140, twin_lead),
}


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):  # --help is no folder to fill
        sys.exit("usage: make_examples.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (width, height, inside) in EXAMPLES.items():
        write_bmp(os.path.join(folder, name), width, height, inside)


if __name__ == "__main__":
    main()
