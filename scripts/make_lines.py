#!/usr/bin/env python3
"""Writes transmission-line cross-sections as 24-bit BMPs into a folder.

usage: make_lines.py FOLDER

The colours follow atlc's: ff0000 is the live conductor, 00ff00 the ground and
0000ff a second (negative) strip, ffffff vacuum. All three have R+G+B <= 382,
so quorvant reads each of them as conductor too. atlc's image edge is a mirror
wall, so every line has its ground drawn all round.

coax.bmp        wire of radius a = 80 px in a shield of inner radius 2.3 a, 450 x 450
squarecoax.bmp  80 px square in a 200 px square hole, 218 x 218
stripline.bmp   145 x 3 px strip centred between plates 101 px apart, 769 x 119
coupled.bmp     two such strips 41 px apart (red and blue), 833 x 119
bigcoax.bmp     coax with a = 2410, b = 5543 px: 2 pi (a + b) = 49,970 px of outline
bigdisc.bmp     black disc of radius 1000 px in a 2400 x 2400 white image
dielcoax.bmp    wire of radius a = 40 px, a layer of ffff80 (er = 2 with
                dielectric=ffff80:2) to 1.5 a, vacuum to the shield at 2 a, 200 x 200
filledcoax.bmp  the coax.bmp line with every pixel between wire and shield ffff80
microstrip.bmp  strip 80 x 2 px on a substrate of dff788 (FR4) 40 px thick and
                2000 px wide on a ground as wide, 20 px thick; open above, 2000 x 122
microbox.bmp    the same strip and substrate in a box of ground 2000 x 900 px
                (atlc's edge is a wall: its box is the ground)
coupledms.bmp   two such strips 40 px apart over the same substrate and ground
thinstrip*.bmp  a strip 145 px wide and 1, 3 or 5 px thick centred between
                plates 101 px apart, the space between filled with ffff80

A circle holds the pixels whose centres lie inside it (on it counts as inside);
a rectangle w x h is exactly w x h pixels. Rows are built from spans, so the
123-megapixel bigcoax takes about a second, not the minutes a per-pixel loop would.
"""
import math
import os
import struct
import sys

RED, GREEN, BLUE = b"\x00\x00\xff", b"\x00\xff\x00", b"\xff\x00\x00"  # BMP stores B, G, R
WHITE, BLACK = b"\xff\xff\xff", b"\x00\x00\x00"
LAYER = b"\x80\xff\xff"  # ffff80, light yellow
FR4 = b"\x88\xf7\xdf"    # dff788, atlc's FR4

PLATE = 9  # thickness in px of the stripline plates and side walls
GAP = 101  # vacuum between the stripline plates


def write_bmp(path, width, height, paint):
    """paint(row, line) colours one row (row 0 at the top) of a white bytearray."""
    row_bytes = (width * 3 + 3) & ~3
    header = b"BM" + struct.pack("<IHHI", 54 + row_bytes * height, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row_bytes * height, 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info)
        for row in reversed(range(height)):  # BMP rows run bottom-up
            line = bytearray(WHITE * width + bytes(row_bytes - 3 * width))
            paint(row, line)
            f.write(line)


def fill(line, start, end, colour):
    """Colours columns start .. end-1."""
    if end > start:
        line[3 * start:3 * end] = colour * (end - start)


def disc_span(row, centre, radius):
    """Columns [start, end) whose pixel centres lie in the circle, in exact
    integer arithmetic: centre is (cx, cy) in px and may be a half-integer."""
    cx2, cy2 = round(2 * centre[0]), round(2 * centre[1])
    dy = 2 * row + 1 - cy2
    room = 4 * radius * radius - dy * dy
    if room < 0:
        return 0, 0
    s = math.isqrt(room)  # |2c + 1 - cx2| <= s
    return -((-(cx2 - s - 1)) // 2), (cx2 + s - 1) // 2 + 1


def coax(size, a, b):
    centre = (size / 2, size / 2)

    def paint(row, line):
        fill(line, 0, size, GREEN)
        fill(line, *disc_span(row, centre, b), WHITE)
        fill(line, *disc_span(row, centre, a), RED)
    return size, size, paint


def square_coax(size, hole, inner):
    h0, i0 = (size - hole) // 2, (size - inner) // 2

    def paint(row, line):
        if h0 <= row < h0 + hole:
            fill(line, 0, h0, GREEN)
            fill(line, h0 + hole, size, GREEN)
            if i0 <= row < i0 + inner:
                fill(line, i0, i0 + inner, RED)
        else:
            fill(line, 0, size, GREEN)
    return size, size, paint


def stripline(width, strips):
    """Plates PLATE px thick with GAP px between them, side walls PLATE px wide;
    strips are (first column, width, thickness, colour), centred between the plates."""
    height = 2 * PLATE + GAP

    def paint(row, line):
        if row < PLATE or row >= PLATE + GAP:
            fill(line, 0, width, GREEN)
            return
        fill(line, 0, PLATE, GREEN)
        fill(line, width - PLATE, width, GREEN)
        for x0, w, t, colour in strips:
            y0 = PLATE + (GAP - t) // 2
            if y0 <= row < y0 + t:
                fill(line, x0, x0 + w, colour)
    return width, height, paint


def layered_coax(size, a, layer, b, fill_all=False):
    """Wire a, dielectric to `layer`, vacuum to the shield at b (everything
    between wire and shield dielectric when fill_all)."""
    centre = (size / 2, size / 2)

    def paint(row, line):
        fill(line, 0, size, GREEN)
        fill(line, *disc_span(row, centre, b), LAYER if fill_all else WHITE)
        if not fill_all:
            fill(line, *disc_span(row, centre, layer), LAYER)
        fill(line, *disc_span(row, centre, a), RED)
    return size, size, paint


def microstrip(width, strips, h=40, t=2, ground=20, above=60, box=0):
    """Strips (first column, width) of thickness t on a substrate h thick on a
    ground `ground` thick, all `width` wide; `above` px of vacuum over the
    substrate; box > 0: walls and a lid of that thickness make the ground a box."""
    height = above + h + ground
    colours = [RED, BLUE]

    def paint(row, line):
        if row >= above + h or (box and row < box):
            fill(line, 0, width, GREEN)
            return
        if box:
            fill(line, 0, box, GREEN)
            fill(line, width - box, width, GREEN)
        if row >= above:
            fill(line, box, width - box, FR4)
        for k, (x0, w) in enumerate(strips):
            if above - t <= row < above:
                fill(line, x0, x0 + w, colours[k % 2])
    return width, height, paint


def disc(size, radius):
    centre = (size / 2, size / 2)

    def paint(row, line):
        fill(line, *disc_span(row, centre, radius), BLACK)
    return size, size, paint


def thin_stripline(width, w, t):
    """stripline() with the space between the plates filled with LAYER."""
    _, height, plain = stripline(width, [((width - w) // 2, w, t, RED)])

    def paint(row, line):
        if PLATE <= row < PLATE + GAP:
            fill(line, PLATE, width - PLATE, LAYER)
        plain(row, line)
    return width, height, paint


def drawings():
    yield "coax.bmp", coax(450, 80, 184)
    yield "squarecoax.bmp", square_coax(218, 200, 80)
    yield "stripline.bmp", stripline(769, [((769 - 145) // 2, 145, 3, RED)])
    left = (833 - (2 * 145 + 41)) // 2  # 251: the same margin on both sides
    yield "coupled.bmp", stripline(833, [(left, 145, 3, RED), (left + 145 + 41, 145, 3, BLUE)])
    yield "bigcoax.bmp", coax(2 * (5543 + PLATE), 2410, 5543)
    yield "bigdisc.bmp", disc(2400, 1000)
    yield "dielcoax.bmp", layered_coax(200, 40, 60, 80)
    yield "filledcoax.bmp", layered_coax(450, 80, 0, 184, fill_all=True)
    yield "microstrip.bmp", microstrip(2000, [(960, 80)])
    yield "microbox.bmp", microstrip(2000, [(960, 80)], above=838, box=4)
    yield "coupledms.bmp", microstrip(2000, [(900, 80), (1020, 80)])
    for t in (1, 3, 5):
        yield f"thinstrip{t}.bmp", thin_stripline(769, 145, t)


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):  # --help is no folder to fill
        sys.exit("usage: make_lines.py FOLDER")
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, (width, height, paint) in drawings():
        write_bmp(os.path.join(sys.argv[1], name), width, height, paint)


if __name__ == "__main__":
    main()
