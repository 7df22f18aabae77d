// The log kernel's integrals over straight elements, in closed form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "field/elements.h"

// The integral of -ln|p - r| over r on the segment a-b, in closed form; p may lie
// on the segment (the self term of an element at its midpoint is L (1 - ln(L/2))).
double segmentLogPotential(Vec2 a, Vec2 b, Vec2 p);

// Columns [c0, c1) of the single-layer matrix for the rows [r0, r1),
// column-major into `out` with `rows` per column: the potential at midpoint i of
// unit density on element j, kernel -ln(r / scale), logScale = ln(scale). ln of
// the squared distance from each midpoint to a node serves the two elements
// that meet there. The same bits on every CPU.
void fillColumns(const ElementSet& set, double logScale, int32_t r0, int32_t r1, int32_t c0, int32_t c1, double* out,
                 size_t rows);
