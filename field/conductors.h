// The conductors of a traced outline: which rings bound which piece of metal.
#pragma once

#include <cstdint>
#include <vector>

#include "model/simulation.h"

// Which conductor each ring of the outline belongs to. A ring inside an odd number
// of others is a hole of the innermost ring around it; every other ring is the
// outer boundary of a conductor of its own. Conductors are numbered in the order
// of their outer rings.
struct OutlineConductors {
    std::vector<int32_t> ringStart;      // vertex 0 of each ring: its lowest record index
    std::vector<int32_t> ringVertices;   // vertices of each ring; its closing record is ringStart + ringVertices
    std::vector<int32_t> ringDepth;      // how many rings enclose it; odd: a hole
    std::vector<int32_t> ringConductor;  // the conductor it bounds
    int32_t conductorCount;
};

// Finds the rings of sim's outline, their nesting and their conductors.
void findOutlineConductors(const Simulation& sim, OutlineConductors& conductors);
// Rings that carry no charge, 1 each: a hole with no other conductor inside is a
// cavity without field whatever the charges. And when the charges sum to zero
// (`zeroTotal`, the capacitance's states), where a hole of conductor S holds
// every other conductor, S screens them: the field stays inside that hole, and
// S's other rings (its outer boundary, its other holes) carry nothing.
std::vector<char> fieldFreeRings(const Simulation& sim, const OutlineConductors& conductors, bool zeroTotal);
// The conductor whose metal holds p (not in a hole), or -1.
int32_t conductorAt(const Simulation& sim, const OutlineConductors& conductors, Vec2 p);
// counts[c]: the charges of sim on conductor c: a surface charge by the ring of its
// segment, any other by its position. Charges outside every conductor count nowhere.
void countConductorCharges(const Simulation& sim, const OutlineConductors& conductors, std::vector<int32_t>& counts);
