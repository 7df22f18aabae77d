// Lines walked pixel by pixel across a frame: painted over the background, or marked in a bit mask.
#pragma once

#include <cstdint>

// Paints the line (x0, y0) -> (x1, y1) in lineColour over pixels that still show
// backgroundColour; one step per pixel along the longer axis. A thickness above 1
// paints, at every step, that many pixels across the line (the frames of
// framescale=K draw their lines K pixels thick).
void bgLine(uint8_t* frame, int width, int height, double x0, double y0, double x1, double y1,
            const uint8_t lineColour[3], const uint8_t backgroundColour[3], int thickness = 1);
// Sets, in mask (one bit per pixel, bit p % 64 of word p / 64 for the pixel
// p = row * width + column), the bits of the pixels that bgLine would visit.
// Threads may mark the same mask at once. Thickness as for bgLine.
void markLine(uint64_t* mask, int width, int height, double x0, double y0, double x1, double y1,
              int thickness = 1);
