// Boundary elements on the outline: straight pieces of its segments that carry a
// constant line density each, long where the density is smooth and graded
// geometrically toward the vertices where it is singular.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/conductors.h"
#include "model/simulation.h"

// The rule the elements follow (docs/design.md, "The elements"):
// - no element is longer than ELEMENT_MAX_LENGTH px;
// - none is longer than ELEMENT_GAP_FRACTION of the distance from its piece of
//   segment to the nearest other part of any outline on its field's side
//   (another ring, or a part of its own ring that is further away along the ring
//   than across: the far side of a thin slot or a gap); parts across the metal
//   (the other face of a thin strip or shield) do not count;
// - toward a vertex whose corner makes the density singular (or its derivative:
//   a re-entrant corner) the elements shrink geometrically, each at most
//   `grading` times its distance from the vertex, down to the first element:
//   ELEMENT_CORNER_LENGTH^min(1, 3 s) times the shorter of the two segments that
//   meet there, s the strength of the corner below (1/3 at a right angle).
// The grading follows the strength of the corner: with the field-side angle
// beta, the density goes as r^(pi/beta - 1), s is the distance of that exponent
// from the nearest integer, and a vertex whose s is below the rule's
// smoothExponent is not graded at all.
constexpr double ELEMENT_MAX_LENGTH = 16.0;
constexpr double ELEMENT_GAP_FRACTION = 1.0;
constexpr double ELEMENT_CORNER_LENGTH = 1e-4;
// A capacitance needs only the elements' charges, and the weak corners of a
// traced curve (turns of up to some 15 degrees, s below 0.08) misplace too little
// of them to matter: graded, they took 832 elements of a coaxial line where 472
// do, for a change of 0.0012% in its capacitance.
constexpr double ELEMENT_SMOOTH_EXPONENT = 0.08;
// For the same reason its graded corners may start ten times larger: the charge
// within r of a right-angled corner goes as r^(2/3), and first elements of
// 1e-3 of the shorter segment took 472 elements of a stripline where 1e-4 took
// 528, the capacitances of the stripline, a square and a round coaxial line
// changing by 0.0005% at most.
constexpr double CAPACITANCE_CORNER_LENGTH = 1e-3;
constexpr double ELEMENT_GRADING = 1.0;  // relative size at a 90-degree convex corner; weaker corners take larger
// An element is never shorter than this near a close part of another outline, px.
constexpr double ELEMENT_GAP_FLOOR = 0.02;

struct ElementRule {
    double maxLength = ELEMENT_MAX_LENGTH;
    double gapFraction = ELEMENT_GAP_FRACTION;
    double grading = ELEMENT_GRADING;  // 0: no grading toward vertices (uniform elements of maxLength)
    double cornerLength = ELEMENT_CORNER_LENGTH;
    // The first element at a corner of strength s is cornerLength^min(1,
    // cornerScale s) of the shorter segment: weak corners start larger. Infinite:
    // every graded corner starts at cornerLength.
    double cornerScale = 3;
    double smoothExponent = ELEMENT_SMOOTH_EXPONENT;  // corners weaker than this are not graded
    double firstElementCap = INFINITY;                 // px: no graded corner starts with a longer element
    // Per ring, 1 for a ring left without elements (one that carries no charge);
    // empty: every ring has its elements.
    std::vector<char> skipRings;
};

// One boundary element: a straight piece of a segment.
struct ContinuumElement {
    int32_t ring;       // ring of the outline that holds it
    int32_t conductor;  // conductor of that ring
    double arc;         // px from the ring's vertex 0 to the midpoint, walking `next`
    double x, y;        // the midpoint, px
    double length;      // px, > 0
    double density;     // line density, charges per px; may be negative
};

struct ElementSet {
    std::vector<ContinuumElement> elements;  // ring by ring, each in increasing arc
    std::vector<Vec2> start;                 // where each element starts; it ends where the next of its ring starts
    std::vector<int32_t> ringFirstElement;   // first element of each ring, then the element count
    Vec2 end(size_t e) const;
};

// Elements of every ring by the rule, ring after ring from each ring's vertex 0;
// a ring the rule skips keeps its (empty) place in ringFirstElement.
void buildGradedElements(const Simulation& sim, const OutlineConductors& conductors, const ElementRule& rule,
                         ElementSet& set);
// Every segment cut into ceil(length / h) equal elements.
void buildUniformElements(const Simulation& sim, const OutlineConductors& conductors, double h, ElementSet& set);
// Every element of `coarse` cut in two equal halves.
void halveElements(const ElementSet& coarse, ElementSet& fine);
// Elements the uniform cut of length h would make, as a double so that absurd
// lengths can't overflow it.
double uniformElementCount(const Simulation& sim, const OutlineConductors& conductors, double h);
