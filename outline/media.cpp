// Drawings of conductors and dielectrics: pixels by colour, and the boundaries
// between the regions traced from the pixel grid.
#include "outline/media.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "outline/bitmap.h"
#include "outline/svg.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/text.h"

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t little16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t little32(const uint8_t* p) { return little16(p) | little16(p + 2) << 16; }

// The 8-bit value of the field `mask` of a 16- or 32-bit pixel.
uint32_t maskedChannel(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    const uint32_t top = mask >> shift;
    return uint32_t(std::lround(double((value & mask) >> shift) * 255.0 / double(top)));
}

const char* readBmp(const uint8_t* d, size_t size, ColourImage& out, int64_t maxPixels) {
    if (size < 26 || d[0] != 'B' || d[1] != 'M') return "not a BMP file";
    const uint32_t offset = little32(d + 10), header = little32(d + 14);
    int64_t width, height;
    uint32_t bits, compression = 0, used = 0;
    size_t paletteEntry = 4;
    if (header == 12) {
        width = little16(d + 18), height = int16_t(little16(d + 20)), bits = little16(d + 24), paletteEntry = 3;
    } else if (header >= 40 && size >= 14 + 40) {
        width = int32_t(little32(d + 18)), height = int32_t(little32(d + 22)), bits = little16(d + 28);
        compression = little32(d + 30), used = little32(d + 46);
    } else {
        return "a BMP header this program does not read";
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
        width * height > MAX_IMAGE_PIXELS)
        return "a BMP size this program does not read";
    if (width * height > maxPixels) return "too large to look at";
    uint32_t masks[3] = {0x00ff0000u, 0x0000ff00u, 0x000000ffu};
    if (bits == 16) masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    if (compression == 3 && (bits == 16 || bits == 32)) {
        if (size < 14 + size_t(header) + (header == 40 ? 12 : 0) || size < 54 + 12) return "the BMP file ends early";
        for (int k = 0; k < 3; ++k) masks[k] = little32(d + 54 + 4 * k);
    } else if (compression != 0) {
        return "a compressed BMP, which this program does not read";
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "a BMP pixel depth this program does not read";
    std::vector<uint32_t> palette;
    if (bits <= 8) {
        const size_t count = used ? used : size_t(1) << bits;
        const size_t at = 14 + size_t(header) + (compression == 3 && header == 40 ? 12 : 0);
        if (count > 256 || at + count * paletteEntry > size) return "the BMP file ends early";
        for (size_t k = 0; k < count; ++k) {
            const uint8_t* p = d + at + k * paletteEntry;
            palette.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    }
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    if (offset > size || (size - offset) / stride < size_t(height)) return "the BMP file ends early";
    out.width = int32_t(width), out.height = int32_t(height);
    out.pixels.assign(size_t(width) * size_t(height), 0);
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* row = d + offset + size_t(topDown ? r : height - 1 - r) * stride;
        uint32_t* o = out.pixels.data() + size_t(r) * size_t(width);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t c;
            if (bits <= 8) {
                const size_t bit = size_t(x) * bits;
                const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                c = index < palette.size() ? palette[index] : 0;
            } else if (bits == 24) {
                const uint8_t* p = row + 3 * x;
                c = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            } else {
                const uint32_t v = bits == 16 ? little16(row + 2 * x) : little32(row + 4 * x);
                c = maskedChannel(v, masks[0]) << 16 | maskedChannel(v, masks[1]) << 8 | maskedChannel(v, masks[2]);
            }
            o[x] = c;
        }
    }
    return nullptr;
}

int channel(uint32_t c, int k) { return int(c >> (16 - 8 * k) & 0xff); }
bool near(uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(channel(a, k) - channel(b, k)) > COLOUR_TOLERANCE) return false;
    return true;
}
int lightness(uint32_t c) { return channel(c, 0) + channel(c, 1) + channel(c, 2); }
int spread(uint32_t c) {
    const int r = channel(c, 0), g = channel(c, 1), b = channel(c, 2);
    return std::max({r, g, b}) - std::min({r, g, b});
}
constexpr int MAX_CONDUCTOR_LIGHTNESS = 382;  // the tracer's threshold, as for the conductor bitmap

struct ColourCount {
    int64_t count = 0;
    int32_t x = 0, y = 0;  // the first such pixel
};

// The most frequent colour of those pixels `pick` chooses, its count, and the total.
template <typename Pick>
uint32_t mostFrequent(const ColourImage& image, Pick&& pick, ColourCount& top, int64_t& total) {
    std::unordered_map<uint32_t, ColourCount> counts;
    total = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t c = image.pixels[size_t(y) * size_t(image.width) + size_t(x)];
            if (!pick(c)) continue;
            ColourCount& n = counts[c];
            if (n.count++ == 0) n.x = x, n.y = y;
            ++total;
        }
    uint32_t best = 0;
    top = ColourCount{};
    for (const auto& [colour, n] : counts)
        if (n.count > top.count || (n.count == top.count && colour < best)) best = colour, top = n;
    return best;
}

}  // namespace

int64_t imagePixelCount(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    uint8_t head[26] = {};
    const size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    if (hasPngSignature(head, got) && got >= 24) return int64_t(bigEndian32(head + 16)) * bigEndian32(head + 20);
    if (got >= 26 && head[0] == 'B' && head[1] == 'M' && little32(head + 14) >= 40)
        return std::llabs(int64_t(int32_t(little32(head + 18)))) * std::llabs(int64_t(int32_t(little32(head + 22))));
    return -1;
}

const char* readColourImage(const char* path, ColourImage& out, int64_t maxPixels) {
    out = ColourImage{};
    // The size from the header first, so that a large drawing is not read whole.
    if (maxPixels < INT64_MAX && imagePixelCount(path) > maxPixels) return "too large to look at";
    size_t size = 0;
    char* bytes = readBinaryFile(path, &size);
    if (!bytes) return formatMessage("\"%s\" can't be read", path);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes);
    const char* message;
    if (hasPngSignature(d, size)) {
        ConductorBitmap bitmap;
        message = readPngImage(d, size, bitmap, &out.pixels);
        out.width = bitmap.width, out.height = bitmap.height;
    } else {
        message = readBmp(d, size, out, maxPixels);
    }
    free(bytes);
    if (message) {
        out = ColourImage{};
        return formatMessage("\"%s\": %s", path, message);
    }
    return nullptr;
}

const char* parseDielectric(const char* text, DielectricColour& out) {
    const char* colon = strchr(text, ':');
    bool ok = colon && colon - text == 6;
    for (int k = 0; ok && k < 6; ++k) ok = std::isxdigit(static_cast<unsigned char>(text[k]));
    char* end = nullptr;
    const double er = ok ? strtod(colon + 1, &end) : 0;
    if (!ok || end == colon + 1 || *end != 0 || !(er >= 1) || !std::isfinite(er))
        return formatMessage("dielectric=%s: expected RRGGBB:ER, a hex colour and a relative permittivity of 1 or more",
                             text);
    out.rgb = uint32_t(strtoul(std::string(text, 6).c_str(), nullptr, 16));
    out.permittivity = er;
    return nullptr;
}

const char* classifyMedia(const ColourImage& image, const std::vector<DielectricColour>& dielectrics, MediaImage& out) {
    out = MediaImage{};
    out.width = image.width, out.height = image.height;
    out.permittivity.push_back(1.0);
    for (const DielectricColour& d : dielectrics) out.permittivity.push_back(d.permittivity);
    out.medium.assign(image.pixels.size(), 0);
    auto mediumOf = [&](uint32_t c) -> int {
        if (c == TRANSPARENT_PIXEL) return 0;
        for (size_t k = 0; k < dielectrics.size(); ++k)
            if (near(c, dielectrics[k].rgb)) return int(k) + 1;
        if (lightness(c) <= MAX_CONDUCTOR_LIGHTNESS) return -1;
        if (near(c, 0xffffff)) return 0;
        return -2;
    };
    bool unknown = false;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const int m = mediumOf(image.pixels[i]);
        out.medium[i] = int16_t(m);
        unknown |= m == -2;
    }
    if (!unknown) return nullptr;
    ColourCount top;
    int64_t total;
    const uint32_t colour = mostFrequent(image, [&](uint32_t c) { return mediumOf(c) == -2; }, top, total);
    out = MediaImage{};
    return formatMessage("dielectric=: %s pixels of colour %06x (one at x %d, y %d) are neither conductor, vacuum nor a "
                         "declared dielectric%s; anti-aliased edges are the usual cause: draw without anti-aliasing",
                         groupNumber(uint64_t(top.count)), colour, int(top.x), int(top.y),
                         total > top.count ? formatMessage(" (%s such pixels in all)", groupNumber(uint64_t(total)))
                                           : "");
}

std::string colouredPixelWarning(const ColourImage& image) {
    ColourCount top;
    int64_t total;
    const uint32_t colour = mostFrequent(
        image, [](uint32_t c) { return c != TRANSPARENT_PIXEL && spread(c) > COLOURED_SPREAD; }, top, total);
    if (total == 0) return "";
    return formatMessage("warning: %s pixels are coloured (%06x the most, one at x %d, y %d); without dielectric= they "
                         "count as vacuum where R + G + B > 382 and as conductor elsewhere",
                         groupNumber(uint64_t(total)), colour, int(top.x), int(top.y));
}

namespace {

// Region codes on a grid one pixel wider on every side, whose rim is vacuum.
struct RegionGrid {
    int32_t w, h;  // padded
    std::vector<int32_t> code;
    int32_t at(int32_t x, int32_t y) const { return code[size_t(y + 1) * size_t(w) + size_t(x + 1)]; }
};

RegionGrid regionsOf(const MediaImage& media, int32_t& conductors) {
    RegionGrid g{media.width + 2, media.height + 2, {}};
    g.code.assign(size_t(g.w) * size_t(g.h), 0);
    for (int32_t y = 0; y < media.height; ++y)
        for (int32_t x = 0; x < media.width; ++x) {
            const int16_t m = media.medium[size_t(y) * size_t(media.width) + size_t(x)];
            g.code[size_t(y + 1) * size_t(g.w) + size_t(x + 1)] = m < 0 ? INT32_MIN : m;
        }
    // 8-connected pieces of conductor, numbered by their first pixel from the top:
    // pixels that touch at a corner are one piece of metal, as a diagonal line
    // drawn one pixel wide is one wire.
    conductors = 0;
    std::vector<size_t> stack;
    for (size_t start = 0; start < g.code.size(); ++start) {
        if (g.code[start] != INT32_MIN) continue;
        const int32_t k = -1 - conductors++;
        g.code[start] = k;
        stack.push_back(start);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const size_t w = size_t(g.w);
            for (const size_t n : {i - 1, i + 1, i - w, i + w, i - w - 1, i - w + 1, i + w - 1, i + w + 1})
                if (g.code[n] == INT32_MIN) g.code[n] = k, stack.push_back(n);
        }
    }
    return g;
}

// A directed pixel edge: from node (x, y) one step in direction dir (0 +x, 1 +y,
// 2 -x, 3 -y), the region `low` on the side (dy, -dx).
constexpr int DX[4] = {1, 0, -1, 0}, DY[4] = {0, 1, 0, -1};

struct EdgeGraph {
    int32_t nodesW, nodesH;  // (width + 1) x (height + 1) nodes
    // Per node, the directions of its outgoing edges as a bit set, and its degree.
    std::vector<uint8_t> out;
    std::vector<uint8_t> degree;
    std::vector<uint8_t> used;  // per node, the outgoing directions already walked
    // Per node: 1 where two pixels of one region touch at the node's corner only,
    // the other two being one other region. The boundary of the lower region
    // passes through, turning to keep its two pixels together (conductor pixels
    // that touch at a corner are one piece), so the node is no junction.
    std::vector<uint8_t> pinch;
    size_t node(int32_t x, int32_t y) const { return size_t(y) * size_t(nodesW) + size_t(x); }
};

// The regions on the two sides of the edge from node (x, y) in direction d:
// first the one on the side (dy, -dx).
void sidesOf(const RegionGrid& g, int32_t x, int32_t y, int d, int32_t& a, int32_t& b) {
    switch (d) {
        case 0: a = g.at(x, y - 1), b = g.at(x, y); break;      // +x: above, below
        case 1: a = g.at(x, y), b = g.at(x - 1, y); break;      // +y: right, left
        case 2: a = g.at(x - 1, y), b = g.at(x - 1, y - 1); break;  // -x: below, above
        default: a = g.at(x - 1, y - 1), b = g.at(x, y - 1); break; // -y: left, right
    }
}

EdgeGraph edgesOf(const RegionGrid& g, int32_t width, int32_t height) {
    EdgeGraph e{width + 1, height + 1, {}, {}, {}, {}};
    const size_t n = size_t(e.nodesW) * size_t(e.nodesH);
    e.out.assign(n, 0), e.degree.assign(n, 0), e.used.assign(n, 0), e.pinch.assign(n, 0);
    for (int32_t y = 0; y <= height; ++y)
        for (int32_t x = 0; x <= width; ++x)
            for (int d = 0; d < 4; ++d) {
                const int32_t tx = x + DX[d], ty = y + DY[d];
                if (tx < 0 || ty < 0 || tx > width || ty > height) continue;
                int32_t a, b;
                sidesOf(g, x, y, d, a, b);
                if (a == b) continue;
                ++e.degree[e.node(x, y)];  // each undirected edge counts once at each end
                if (a < b) e.out[e.node(x, y)] |= uint8_t(1u << d);
            }
    for (int32_t y = 0; y <= height; ++y)
        for (int32_t x = 0; x <= width; ++x) {
            const int32_t ul = g.at(x - 1, y - 1), ur = g.at(x, y - 1), ll = g.at(x - 1, y), lr = g.at(x, y);
            e.pinch[e.node(x, y)] = ul == lr && ur == ll && ul != ur;
        }
    return e;
}

struct Run {
    Vec2 start, end;
    int dir;
    double length;
};

int turnOf(int from, int to) { return (to - from + 4) % 4 == 1 ? 1 : -1; }  // +1: clockwise on screen

// The smoothed polyline of a chain of nodes (closed: a loop, nodes not repeated).
std::vector<Vec2> smooth(const std::vector<Vec2>& nodes, const std::vector<int>& dirs, bool closed) {
    // Runs of one direction; a loop starts where its direction changes.
    size_t shift = 0;
    const size_t n = dirs.size();
    if (closed) {
        while (shift < n && dirs[shift] == dirs[(shift + n - 1) % n]) ++shift;
        if (shift == n) return nodes;  // can't happen: a loop turns
    }
    std::vector<Run> runs;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (k + shift) % n;
        const Vec2 a = nodes[i], b = nodes[(i + 1) % nodes.size()];
        if (!runs.empty() && runs.back().dir == dirs[i]) {
            runs.back().end = b, runs.back().length += 1;
        } else {
            runs.push_back({a, b, dirs[i], 1});
        }
    }
    if (!closed) runs.back().end = nodes.back();
    const size_t R = runs.size();
    auto turnAfter = [&](size_t r) -> int {  // 0 at an open end
        if (!closed && r + 1 == R) return 0;
        return turnOf(runs[r].dir, runs[(r + 1) % R].dir);
    };
    auto turnBefore = [&](size_t r) -> int { return !closed && r == 0 ? 0 : turnAfter((r + R - 1) % R); };
    std::vector<char> side(R);
    for (size_t r = 0; r < R; ++r) {
        const int t0 = turnBefore(r), t1 = turnAfter(r);
        side[r] = t0 == 0 || t1 == 0 || t0 == t1;
    }
    // Corner kept after run r (an open chain's ends always are).
    auto kept = [&](size_t r) -> bool {
        if (!closed && r + 1 == R) return true;
        const size_t q = (r + 1) % R;
        return (side[r] && side[q]) || (runs[r].length >= MEDIA_LONG_RUN && runs[q].length >= MEDIA_LONG_RUN);
    };
    auto keptBefore = [&](size_t r) -> bool { return !closed && r == 0 ? true : kept((r + R - 1) % R); };
    std::vector<Vec2> out;
    if (!closed) out.push_back(runs[0].start);
    for (size_t r = 0; r < R; ++r) {
        const Run& run = runs[r];
        const bool fixedStart = keptBefore(r), fixedEnd = kept(r);
        const double ux = DX[run.dir], uy = DY[run.dir];
        if (!(fixedStart && fixedEnd)) {
            if (side[r] && run.length >= MEDIA_LONG_RUN) {
                if (!fixedStart) out.push_back({run.start.x + ux, run.start.y + uy});
                if (!fixedEnd) out.push_back({run.end.x - ux, run.end.y - uy});
            } else {
                out.push_back({0.5 * (run.start.x + run.end.x), 0.5 * (run.start.y + run.end.y)});
            }
        }
        if (fixedEnd) out.push_back(run.end);
    }
    if (closed && !out.empty() && out.back().x == out.front().x && out.back().y == out.front().y) out.pop_back();
    // Points in a straight line add nothing but segments.
    std::vector<Vec2> lean;
    const size_t m = out.size();
    for (size_t i = 0; i < m; ++i) {
        const bool end = !closed && (i == 0 || i + 1 == m);
        if (!end) {
            const Vec2 p = out[(i + m - 1) % m], q = out[i], s = out[(i + 1) % m];
            if ((q.x - p.x) * (s.y - q.y) - (q.y - p.y) * (s.x - q.x) == 0 &&
                (q.x - p.x) * (s.x - q.x) + (q.y - p.y) * (s.y - q.y) > 0)
                continue;
        }
        lean.push_back(out[i]);
    }
    return lean;
}

}  // namespace

void traceMedia(const MediaImage& media, MediaTrace& out) {
    out = MediaTrace{};
    out.width = media.width, out.height = media.height;
    out.permittivity = media.permittivity;
    const RegionGrid g = regionsOf(media, out.conductorCount);
    EdgeGraph e = edgesOf(g, media.width, media.height);
    auto walk = [&](int32_t x, int32_t y, int d, bool loop) {
        MediaChain chain;
        int32_t a, b;
        sidesOf(g, x, y, d, a, b);
        chain.low = a, chain.high = b, chain.closed = loop;
        std::vector<Vec2> nodes{{double(x), double(y)}};
        std::vector<int> dirs;
        const int32_t x0 = x, y0 = y;
        for (;;) {
            e.used[e.node(x, y)] |= uint8_t(1u << d);
            dirs.push_back(d);
            x += DX[d], y += DY[d];
            const size_t v = e.node(x, y);
            if (loop ? (x == x0 && y == y0) : e.degree[v] != 2 && !e.pinch[v]) break;
            nodes.push_back({double(x), double(y)});
            if (e.pinch[v]) {
                // On past the corner into the other pixel of the lower region:
                // a right turn on the screen (y down) keeps it on the same side.
                d = (d + 1) % 4;
                continue;
            }
            // The one way on: a degree-2 node has one outgoing edge.
            d = 0;
            while (!(e.out[v] >> d & 1)) ++d;
        }
        if (!loop) nodes.push_back({double(x), double(y)});
        chain.points = smooth(nodes, dirs, loop);
        out.chains.push_back(std::move(chain));
    };
    for (int32_t y = 0; y < e.nodesH; ++y)
        for (int32_t x = 0; x < e.nodesW; ++x) {
            const size_t v = e.node(x, y);
            if (e.degree[v] == 2 || e.pinch[v]) continue;
            for (int d = 0; d < 4; ++d)
                if ((e.out[v] >> d & 1) && !(e.used[v] >> d & 1)) walk(x, y, d, false);
        }
    for (int32_t y = 0; y < e.nodesH; ++y)
        for (int32_t x = 0; x < e.nodesW; ++x) {
            const size_t v = e.node(x, y);
            if (e.pinch[v]) continue;  // a loop through it starts at one of its other nodes
            for (int d = 0; d < 4; ++d)
                if ((e.out[v] >> d & 1) && !(e.used[v] >> d & 1)) walk(x, y, d, true);
        }
}

std::string conductorSvg(const MediaTrace& t) {
    // Chains of each conductor joined end to start into rings; the rings then go
    // conductor by conductor, the largest (the outer one) first, so that the
    // reader numbers the conductors as the trace does.
    struct Ring {
        int32_t conductor;
        double area;
        std::vector<Vec2> points;
    };
    std::vector<Ring> rings;
    std::vector<char> done(t.chains.size(), 0);
    auto same = [](Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; };
    for (size_t c = 0; c < t.chains.size(); ++c) {
        if (done[c] || t.chains[c].low >= 0) continue;
        Ring ring{-1 - t.chains[c].low, 0, {}};
        size_t at = c;
        for (;;) {
            done[at] = 1;
            const MediaChain& ch = t.chains[at];
            ring.points.insert(ring.points.end(), ch.points.begin(), ch.closed ? ch.points.end() : ch.points.end() - 1);
            if (ch.closed) break;
            // Where two chains of the conductor leave the junction (two of its
            // pixels touching at a corner), the one that turns away from the
            // pixel just passed goes on to the other: the ring goes round the
            // whole piece.
            const Vec2 end = ch.points.back();
            size_t next = t.chains.size();
            double bestTurn = -INFINITY;
            const Vec2 before = ch.points[ch.points.size() - 2];
            for (size_t k = 0; k < t.chains.size(); ++k) {
                const MediaChain& o = t.chains[k];
                if (done[k] || o.low != ch.low || o.closed || !same(o.points.front(), end)) continue;
                // The conductor lies on the side (dy, -dx): a turn away from it has a positive cross product.
                const double ax = end.x - before.x, ay = end.y - before.y;
                const double bx = o.points[1].x - end.x, by = o.points[1].y - end.y;
                const double turn = ax * by - ay * bx;
                if (next == t.chains.size() || turn > bestTurn) next = k, bestTurn = turn;
            }
            if (next == t.chains.size()) break;  // back at the ring's first chain
            at = next;
        }
        const size_t n = ring.points.size();
        for (size_t i = 0; i < n; ++i) {
            const Vec2 p = ring.points[i], q = ring.points[(i + 1) % n];
            ring.area += 0.5 * (p.x * q.y - q.x * p.y);
        }
        ring.area = std::fabs(ring.area);
        rings.push_back(std::move(ring));
    }
    std::stable_sort(rings.begin(), rings.end(), [](const Ring& a, const Ring& b) {
        return a.conductor != b.conductor ? a.conductor < b.conductor : a.area > b.area;
    });
    std::string path;
    char number[64];
    for (const Ring& r : rings) {
        const std::vector<Vec2>& ring = r.points;
        for (size_t i = 0; i < ring.size(); ++i) {
            const double x = ring[i].x, y = double(t.height) - ring[i].y;
            if (i == 0) {
                snprintf(number, sizeof number, "%sM%.1f %.1f l", path.empty() ? "" : " ", x, y);
            } else {
                snprintf(number, sizeof number, " %.1f %.1f", x - ring[i - 1].x, -(ring[i].y - ring[i - 1].y));
            }
            path += number;
        }
        // The tracer's paths come back to their start before the z.
        snprintf(number, sizeof number, " %.1f %.1f", ring[0].x - ring.back().x, -(ring[0].y - ring.back().y));
        path += number;
        path += "z";
    }
    return formatMessage("<svg width=\"%d\" height=\"%d\">\n", int(t.width), int(t.height)) + std::string("<path d=\"") +
           path + "\"/>\n</svg>\n";
}
