// The charge distribution along the outline: arc lengths, sharp corners, the
// local line density of every surface charge, and its CSV file.
#include "render/distribution.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "util/fatal.h"
#include "util/files.h"

// ---- arc length along the rings ----

OutlineArcs measureOutlineArcs(const Simulation& sim) {
    OutlineArcs out;
    const int32_t n = sim.segmentCount;
    const PolygonSegment* s = sim.segments;
    out.arc.assign(size_t(n > 0 ? n : 0), 0.0);
    // Fewer than two records hold no segment, hence no ring.
    if (n < 2) return out;

    int32_t rings = 0;
    for (int32_t i = 0; i < n; ++i) rings = std::max(rings, s[i].ring + 1);
    out.ringStart.assign(size_t(rings), -1);
    out.ringLength.assign(size_t(rings), 0.0);
    out.ringVertices.resize(size_t(rings));
    for (int32_t i = n - 1; i >= 0; --i)
        if (s[i].ring >= 0) out.ringStart[size_t(s[i].ring)] = i;

    for (int32_t r = 0; r < rings; ++r) {
        const int32_t start = out.ringStart[size_t(r)];
        if (start < 0) continue;
        // The count bounds the walk should the links ever fail to close.
        double length = 0;
        int32_t i = start;
        for (int32_t steps = 0; steps < n; ++steps) {
            out.arc[size_t(i)] = length;
            out.ringVertices[size_t(r)].push_back(i);
            length += s[i].length;
            i = s[i].next;
            if (i == start || i < 0 || i >= n) break;
        }
        out.ringLength[size_t(r)] = length;
    }
    return out;
}

int32_t chargeRing(const Simulation& sim, const OutlineArcs& arcs, const ConductorCharge& charge) {
    if (!charge.surface) return -1;
    const PolygonSegment* at = charge.atvertex && charge.vertexSegment ? charge.vertexSegment : charge.segment;
    if (!at || at < sim.segments || at >= sim.segments + sim.segmentCount) return -1;
    const int32_t ring = at->ring;
    if (ring < 0 || size_t(ring) >= arcs.ringStart.size() || arcs.ringStart[size_t(ring)] < 0) return -1;
    return ring;
}

double chargeArc(const OutlineArcs& arcs, const ConductorCharge& charge) {
    if (charge.atvertex && charge.vertexSegment) return arcs.arc[size_t(charge.vertexSegment->index)];
    const PolygonSegment& s = *charge.segment;
    // The projection rather than the distance: a slide may leave x or y a
    // rounding off the segment's line, and the clamp keeps the arc on it.
    const double along = std::clamp((charge.x - s.x) * s.dx + (charge.y - s.y) * s.dy, 0.0, s.length);
    const double arc = arcs.arc[size_t(s.index)] + along;
    const double length = arcs.ringLength[size_t(s.ring)];
    return arc < length ? arc : arc - length;  // the ring's end is its vertex 0
}

// ---- sharp corners ----

double vertexTurn(const Simulation& sim, const PolygonSegment& vertex) {
    const PolygonSegment& in = sim.segments[vertex.prev];
    const double cross = in.dx * vertex.dy - in.dy * vertex.dx;
    const double dot = in.dx * vertex.dx + in.dy * vertex.dy;
    return std::atan2(std::fabs(cross), dot);
}

bool isSharpCorner(const Simulation& sim, const PolygonSegment& vertex) {
    // The slack lets a turn of exactly 30 degrees count despite its rounding.
    constexpr double threshold = SHARP_CORNER_DEGREES * (std::numbers::pi / 180.0) - 1e-9;
    return vertexTurn(sim, vertex) >= threshold;
}

std::vector<double> sharpCornerArcs(const Simulation& sim, const OutlineArcs& arcs, int32_t ring) {
    std::vector<double> out;
    if (ring < 0 || size_t(ring) >= arcs.ringVertices.size()) return out;
    for (const int32_t v : arcs.ringVertices[size_t(ring)])
        if (isSharpCorner(sim, sim.segments[v])) out.push_back(arcs.arc[size_t(v)]);
    return out;
}

// ---- the distribution ----

void lineDensities(const double* sortedArcs, int32_t count, double length, double* density) {
    if (count <= 0) return;
    if (count == 1) {
        density[0] = 1.0 / length;
        return;
    }
    // gap(k): from charge k to charge k + 1, the last one across vertex 0.
    const auto gap = [&](int32_t k) {
        return k + 1 < count ? sortedArcs[k + 1] - sortedArcs[k] : sortedArcs[0] + length - sortedArcs[k];
    };
    double smallest = length;  // the gaps add up to the length, so one of them is non-zero
    for (int32_t k = 0; k < count; ++k)
        if (gap(k) > 0 && gap(k) < smallest) smallest = gap(k);
    const auto usable = [&](double g) { return g > 0 ? g : smallest; };
    for (int32_t k = 0; k < count; ++k)
        density[k] = 2.0 / (usable(gap(k == 0 ? count - 1 : k - 1)) + usable(gap(k)));
}

Distribution measureDistribution(const Simulation& sim) {
    Distribution out;
    out.arcs = measureOutlineArcs(sim);
    const size_t rings = out.arcs.ringStart.size();
    std::vector<std::vector<DistributionRow>> onRing(rings);
    std::vector<DistributionRow> interior;
    for (int32_t i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        const int32_t ring = chargeRing(sim, out.arcs, c);
        const int32_t sign = chargeSign(sim, i) < 0 ? -1 : 1;
        if (ring < 0)
            interior.push_back({i, -1, 0.0, 0.0, sign});
        else
            onRing[size_t(ring)].push_back({i, ring, chargeArc(out.arcs, c), 0.0, sign});
    }

    out.rows.reserve(size_t(sim.chargeCount > 0 ? sim.chargeCount : 0));
    std::vector<double> arcs, densities;
    for (size_t r = 0; r < rings; ++r) {
        out.ringFirstRow.push_back(int32_t(out.rows.size()));
        std::vector<DistributionRow>& rows = onRing[r];
        std::sort(rows.begin(), rows.end(), [](const DistributionRow& a, const DistributionRow& b) {
            return a.arc < b.arc || (a.arc == b.arc && a.charge < b.charge);
        });
        arcs.resize(rows.size());
        densities.resize(rows.size());
        for (size_t k = 0; k < rows.size(); ++k) arcs[k] = rows[k].arc;
        lineDensities(arcs.data(), int32_t(rows.size()), out.arcs.ringLength[r], densities.data());
        // Both signs share the gaps: a charge stands for its stretch of arc
        // whatever the sign of its neighbours.
        for (size_t k = 0; k < rows.size(); ++k) {
            rows[k].density = rows[k].sign < 0 ? -densities[k] : densities[k];
            out.rows.push_back(rows[k]);
        }
    }
    out.ringFirstRow.push_back(int32_t(out.rows.size()));
    out.surfaceRows = int32_t(out.rows.size());
    out.rows.insert(out.rows.end(), interior.begin(), interior.end());
    return out;
}

// ---- the CSV file ----

namespace {

// The shortest text that reads back as the same double.
char* putDouble(char* p, char* end, double value) { return std::to_chars(p, end, value).ptr; }

char* putInt(char* p, char* end, int32_t value) { return std::to_chars(p, end, value).ptr; }

}  // namespace

const char* writeDistributionCsv(const Simulation& sim, const Distribution& distribution, const char* path) {
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) return formatMessage("File %s could not be opened for writing", path);
    // A fast run says every charge's sign, so that all its files read alike
    // whether or not a conductor holds induced charge.
    const bool signs = sim.relax == RELAX_FAST;
    fputs(signs ? "charge,x,y,surface,outline,arc,density,sign\n" : "charge,x,y,surface,outline,arc,density\n", file);
    // One row: five numbers of at most 24 characters, two of 11, six commas.
    char line[256];
    for (const DistributionRow& row : distribution.rows) {
        const ConductorCharge& c = sim.charges[row.charge];
        char* const end = line + sizeof line;
        char* p = putInt(line, end, row.charge);
        *p++ = ',';
        p = putDouble(p, end, c.x);
        *p++ = ',';
        p = putDouble(p, end, c.y);
        *p++ = ',';
        *p++ = c.surface ? '1' : '0';
        *p++ = ',';
        if (row.ring >= 0) {
            p = putInt(p, end, row.ring);
            *p++ = ',';
            p = putDouble(p, end, row.arc);
            *p++ = ',';
            p = putDouble(p, end, row.density);
        } else {
            *p++ = ',';
            *p++ = ',';
        }
        if (signs) {
            *p++ = ',';
            p = putInt(p, end, row.sign);
        }
        *p++ = '\n';
        fwrite(line, 1, size_t(p - line), file);
    }
    const char* failure =
        ferror(file) ? formatMessage("write %s: %s", path, systemErrorText(0)) : nullptr;
    return commitPartFile(file, partPath, path, failure);
}
