// PNG drawings: the conductor bitmap decoded from a PNG file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A 1-bit image in the tracer's own form: rows top first, (width + 7) / 8 bytes
// each, the leftmost pixel in the high bit, a set bit for conductor (black).
struct ConductorBitmap {
    int32_t width, height;      // pixels
    std::vector<uint8_t> bits;  // height rows, padded to whole bytes
};

// Whether the bytes begin with the eight-byte PNG signature.
bool hasPngSignature(const uint8_t* bytes, size_t size);
// Decodes a PNG (grey, palette or RGB, 1 to 16 bits, with or without alpha or a
// transparent colour, interlaced or not) into `out`. A pixel is conductor where
// R + G + B <= 382 on 8-bit samples and alpha is at least 128. Returns nullptr or
// the message; never ends the run.
const char* readPngBitmap(const uint8_t* data, size_t size, ConductorBitmap& out);
// The same, and when `colours` is given each pixel's colour too, row by row from
// the top: 0xRRGGBB, or TRANSPARENT_PIXEL where alpha is below half.
constexpr uint32_t TRANSPARENT_PIXEL = 0xff000000u;
const char* readPngImage(const uint8_t* data, size_t size, ConductorBitmap& out, std::vector<uint32_t>* colours);
// The bitmap as a binary PBM file ("P4"), which the tracer reads like a BMP.
std::vector<uint8_t> pbmFileOf(const ConductorBitmap& bitmap);
