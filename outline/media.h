// Drawings of conductors and dielectrics: each pixel's colour read from the BMP
// or PNG file, sorted into conductor, vacuum and declared dielectrics, and the
// boundaries between them traced straight from the pixel grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/simulation.h"
#include "outline/bitmap.h"

// A drawing's pixels, rows from the top: 0xRRGGBB, or TRANSPARENT_PIXEL.
struct ColourImage {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
// Reads a BMP (1, 4, 8, 16, 24 or 32 bits a pixel, uncompressed or with bit
// fields) or a PNG (by its signature) into `out`. Returns nullptr or why not;
// an image of more than maxPixels pixels is not decoded.
const char* readColourImage(const char* path, ColourImage& out, int64_t maxPixels = INT64_MAX);

// Width x height from a BMP's or PNG's header, or -1 when it can't be told.
int64_t imagePixelCount(const char* path);

// A colour that stands for a dielectric: dielectric=RRGGBB:ER.
struct DielectricColour {
    uint32_t rgb;
    double permittivity;  // relative, >= 1
};
// Parses "RRGGBB:ER"; nullptr or the message.
const char* parseDielectric(const char* text, DielectricColour& out);

// Drawing programs blur edges into in-between colours; a pixel within this many
// levels (of 255) of a declared colour, in each of R, G and B, is that colour,
// and one within it of white is vacuum.
constexpr int COLOUR_TOLERANCE = 8;
// A pixel whose channels spread by more than this counts as coloured, not grey.
constexpr int COLOURED_SPREAD = 48;

// Each pixel's medium: -1 conductor, 0 vacuum, k + 1 the k-th declared dielectric.
struct MediaImage {
    int32_t width = 0, height = 0;
    std::vector<int16_t> medium;
    std::vector<double> permittivity;  // of medium 0 (1), 1, ...
};
// Sorts the pixels: a declared colour (within the tolerance) is its dielectric
// whatever its lightness, then R + G + B <= 382 is conductor (the tracer's own
// threshold), then near white or transparent is vacuum; any other pixel is an
// error that names its colour, how many pixels have it and where one lies.
const char* classifyMedia(const ColourImage& image, const std::vector<DielectricColour>& dielectrics, MediaImage& out);
// Without dielectric=: the warning for a drawing with coloured pixels, which
// count as vacuum or conductor by their lightness, or "" for one without.
std::string colouredPixelWarning(const ColourImage& image);

// One boundary between two different regions: a polyline whose ends are
// junctions (where three regions meet) or, closed, a loop. Regions are numbered
// by `code`: -1 - k for conductor k (8-connected pieces of conductor, numbered
// in the order of their first pixel from the top), m >= 0 for medium m. The
// region `low` (the lower code) lies on the side (dy, -dx) of each step, in
// image coordinates (y down): for a conductor the side its outline's normal points to.
struct MediaChain {
    std::vector<Vec2> points;  // px, y down; a loop does not repeat its first point
    bool closed = false;
    int32_t low, high;
};
struct MediaTrace {
    int32_t width = 0, height = 0;
    int32_t conductorCount = 0;
    std::vector<MediaChain> chains;
    std::vector<double> permittivity;  // by medium
};
// Traces every boundary between different regions along pixel edges (outside the
// image is vacuum) and smooths only the staircases: a straight run of pixel
// edges stays straight and a corner between two runs that are sides (turning the
// same way at both ends, like the sides of a rectangle) or both at least
// MEDIA_LONG_RUN px long stays a corner, so a w x t rectangle is w x t exactly;
// a step of a staircase is replaced by its midpoint, so a drawn circle becomes a
// polygon through the middles of its steps with the pixel area (the corners cut
// and the corners filled balance). Junctions stay where they are, and each
// boundary is smoothed once, so the regions that share it meet without gap.
constexpr double MEDIA_LONG_RUN = 3;
void traceMedia(const MediaImage& media, MediaTrace& out);
// The conductors' outlines as the tracer's SVG path (rings of the regions with a
// negative code), ready for readSvgOutline.
std::string conductorSvg(const MediaTrace& trace);
