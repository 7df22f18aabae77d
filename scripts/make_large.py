#!/usr/bin/env python3
"""Writes large drawings for timing runs with many charges into a folder.

usage: make_large.py FOLDER

disc300.bmp (a disc of radius 300 px in a 700 x 700 image), and lshape2000.bmp
and notch2000.bmp: the bundled L-shape and notched plate scaled to a
2000 x 1500 image (10 times the L-shape's 200 px width, the height 7.5 times).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_examples import lshape, notch, write_bmp  # noqa: E402


def disc(cx, cy, radius):
    return lambda c, r: (c + 0.5 - cx) ** 2 + (r + 0.5 - cy) ** 2 <= radius * radius


def scaled(shape, sx, sy):
    """The shape drawn sx times wider and sy times taller."""
    return lambda c, r: shape(int(c / sx), int(r / sy))


LARGE = {
    "disc300.bmp": (700, 700, disc(350, 350, 300)),
    "lshape2000.bmp": (2000, 1500, scaled(lshape, 10, 7.5)),
    "notch2000.bmp": (2000, 1500, scaled(notch, 10, 9.375)),
}


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):  # --help is no folder to fill
        sys.exit("usage: make_large.py FOLDER")
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, (width, height, inside) in LARGE.items():
        write_bmp(os.path.join(sys.argv[1], name), width, height, inside)


if __name__ == "__main__":
    main()
