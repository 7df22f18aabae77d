// Frames of outline, charges and field lines, written as 8-bit RGB PNG files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "model/simulation.h"
#include "render/fieldlines.h"
#include "render/frame.h"

// Writes output/NAME.png (final != 0, with field lines) or the snapshot
// NAME/png/%07u.png (field lines only with fieldalways); pngcount grows by one.
// Given paths, a frame with field lines also keeps their paths there. With
// labels the frame carries its cycle (and, the final one, its charge count);
// given keep, the frame goes there too, labelled either way (the animation's
// last picture).
void writePngFile(Simulation& sim, int final, FieldLinePaths* paths = nullptr, FrameImage* keep = nullptr);
// Draws the frame and writes it to the path given printf-style.
[[gnu::format(printf, 3, 4)]] void write_png_file(Simulation& sim, int drawFieldLines, const char* format, ...);

// ---- result pictures ----

// How a result picture (a plot, the heat map, the field picture) is
// compressed: a libdeflate level and the PNG row filter (PNG_FILTER_NONE or
// PNG_FILTER_UP). Frames keep libpng's defaults (level < 0), so that their
// bytes stay as they were.
struct PngCompression {
    int level;
    int filters;
};
// Chosen by measurement (bench/RESULTS.md): the filters buy a smooth colour
// field nothing but time, while line art on white shrinks by a sixth with the
// row above subtracted; libdeflate's level 1 is slower than its level 2 on the
// long runs of white that remain.
extern const PngCompression FRAME_PNG;   // libpng's defaults (level < 0: none set)
extern const PngCompression FIELD_PNG;   // level 1, no filter
extern const PngCompression PLOT_PNG;    // level 2, the "up" filter

// Encodes width x height pixels, row r at pixels + r * stride, as an 8-bit RGB
// PNG with no chunks besides the image, either into `file` (path names it in
// the message) or, with file null, appended to *memory. A pixel is 3 bytes R,
// G, B, or with xrgb a 32-bit word 0x00RRGGBB in the machine's order (cairo's
// RGB24). Returns nullptr or the message of the failure.
const char* encodeRgbPng(FILE* file, std::vector<uint8_t>* memory, const char* path, const uint8_t* pixels,
                         int width, int height, size_t stride, bool xrgb, PngCompression compression);
// One row as a PNG stores it: the filter byte (0, or 2 with `up`), then R, G, B
// per pixel, each less the one above with `up` (above the first row, `above`
// null, zeros): 1 + 3 width bytes into `out`, from pixels laid out as above.
void filterPngRow(uint8_t* out, const uint8_t* row, const uint8_t* above, int width, bool xrgb, bool up);
// Appends a whole 8-bit RGB PNG around `stream`, the zlib stream of its
// filtered rows: signature, IHDR, IDAT chunks, IEND.
void putRgbPng(std::vector<uint8_t>& out, int width, int height, const uint8_t* stream, size_t length);
