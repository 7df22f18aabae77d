// Frames of outline, charges and field lines, written as 8-bit RGB PNG files.
#pragma once

#include <cstdint>

#include "model/simulation.h"
#include "render/fieldlines.h"

// Writes output/NAME.png (final != 0, with field lines) or the snapshot
// NAME/png/%07u.png (field lines only with fieldalways); pngcount grows by one.
// Given paths, a frame with field lines also keeps their paths there.
void writePngFile(Simulation& sim, int final, FieldLinePaths* paths = nullptr);
// Draws the frame and writes it to the path given printf-style.
[[gnu::format(printf, 3, 4)]] void write_png_file(Simulation& sim, int drawFieldLines, const char* format, ...);
// Paints the line (x0, y0) -> (x1, y1) in lineColour over pixels that still show
// backgroundColour; one step per pixel along the longer axis.
void bgLine(uint8_t* frame, int width, int height, double x0, double y0, double x1, double y1,
            const uint8_t lineColour[3], const uint8_t backgroundColour[3]);
// Sets, in mask (one bit per pixel, bit p % 64 of word p / 64 for the pixel
// p = row * width + column), the bits of the pixels that bgLine would visit.
// Threads may mark the same mask at once.
void markLine(uint64_t* mask, int width, int height, double x0, double y0, double x1, double y1);
