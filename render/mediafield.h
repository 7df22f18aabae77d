// The field picture of a capacitance run with dielectrics: |E| and the
// equipotentials of free and bound charge together, the media tinted.
#pragma once

#include "field/dielectric.h"
#include "field/parallel.h"
#include "outline/media.h"

// The picture's long side in pixels, whatever the drawing's size.
constexpr int MEDIA_FIELD_SIDE = 600;
constexpr int MEDIA_EQUIPOTENTIALS = 10;
// Writes the PNG at `path`: every picture pixel outside the conductors coloured
// by |E| of the solution with conductor 0 at potential 1 (all its elements'
// total density, so the interfaces' bound charge too) on a logarithmic viridis
// scale from the 1st to the 99th percentile, lightened toward white by the
// permittivity of its medium (the more, the lighter, vacuum not at all); the
// conductors dark grey, the boundaries between media black and MEDIA_EQUIPOTENTIALS
// equipotentials white. Returns nullptr or the message of the failure.
const char* writeMediaFieldPicture(const MediaImage& media, const DielectricCapacitance& solution, const char* path,
                                   const Parallel& parallel = {});
