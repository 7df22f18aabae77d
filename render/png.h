// Frames of outline, charges and field lines, written as 8-bit RGB PNG files.
#pragma once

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
