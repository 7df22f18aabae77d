#!/usr/bin/env python3
"""Writes a drawing of two conductors, a T beside an L, as a black-on-white
24-bit BMP: the L covers the image centre, so the placement grid gives it every
charge, and the T, neutral, holds only the charge the L's field induces on it.

usage: make_induced.py PATH   (for example tl.bmp; 300 x 200 px)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_examples import write_bmp  # noqa: E402


def t_beside_l(c, r):
    upright = 120 <= c < 160 and 20 <= r < 180
    foot = 120 <= c < 215 and 145 <= r < 180
    bar = 230 <= c < 295 and 20 <= r < 55
    stem = 248 <= c < 278 and 55 <= r < 180
    return upright or foot or bar or stem


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):  # --help is no file to write
        sys.exit(__doc__)
    write_bmp(sys.argv[1], 300, 200, t_beside_l)
