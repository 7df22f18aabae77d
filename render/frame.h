// A frame as drawn before it is encoded: the outline and the charges, K times
// larger with framescale=K, and the label of its cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "model/simulation.h"

// width x height pixels, 3 bytes (R, G, B) each, row by row.
struct FrameImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// sim.framescale, with 0 (a record that never set it) read as 1.
int frameScale(const Simulation& sim);
// Sizes image to the frame (xdim, ydim times the scale) filled with color1.
// A frame too large to draw ends the run (logError).
void startFrame(const Simulation& sim, FrameImage& image);
// Draws the outline in color2 over the background, then the charges in color3:
// at xy (x, y per charge, as sim.charges held them once) or, for null, where
// sim.charges are. Each charge is a square of scale x scale pixels round the
// pixel its position falls in, and the outline is scale pixels thick.
void drawOutlineAndCharges(const Simulation& sim, FrameImage& image, const double* xy = nullptr);
// Writes "cycle N" into the top left corner of the frame and, given a charge
// count, "M charges" below it, in white over a dark background (black over a
// light one), DejaVu Sans at 10 px times the scale. The edges of the letters are
// blended in 15 steps, so a frame of the run's colours keeps a small palette.
void labelFrame(const Simulation& sim, FrameImage& image, uint64_t cycle, int64_t charges = -1);
// The colours a labelled frame can hold: color1 to color5, each blended towards
// the label's colour in the steps labelFrame uses. Duplicates may occur.
std::vector<uint32_t> frameColours(const Simulation& sim);
// 0xRRGGBB
inline uint32_t packColour(const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }
