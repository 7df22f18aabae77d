// Reader of the tracer's SVG outline into the ring of PolygonSegment records.
//
// Not an XML parser: it reads the subset that potrace writes with the options of
// outline/trace.cpp (-n --flat --unit 1 -a 0): the first width=" and height=" in
// the text, and one path of sub-paths, each a start point (absolute M, or m
// relative to the previous sub-path's start), relative line moves and z.
#include "outline/svg.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outline/index.h"
#include "outline/segment.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/text.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// End of the decimal number that starts at p, or p when none does:
// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits]. A sign therefore ends
// the previous number ("3-4" is two numbers), and hex, inf and nan are not numbers.
const char* scanDecimal(const char* p) {
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    const char* const mantissa = q;
    while (isDigit(*q)) ++q;
    bool anyDigit = q > mantissa;
    if (*q == '.') {
        const char* const fraction = ++q;
        while (isDigit(*q)) ++q;
        anyDigit = anyDigit || q > fraction;
    }
    if (!anyDigit) return p;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (isDigit(*e)) {
            while (isDigit(*e)) ++e;
            q = e;
        }
    }
    return q;
}

// Reads the number at p into value and returns its end. A number that isn't
// there, or that a double can't hold (1e999), gives 0 and returns p itself.
// from_chars rather than strtod: no locale, and no hex or inf sneaking in.
const char* readNumber(const char* p, double& value) {
    value = 0;
    const char* const end = scanDecimal(p);
    if (end == p) return p;
    double v;
    const auto [stop, ec] = std::from_chars(*p == '+' ? p + 1 : p, end, v);
    if (ec != std::errc() || stop != end) return p;
    value = v;
    return end;
}

// getCoordinatePair, telling whether both numbers were there.
const char* readPair(const char* position, double& first, double& second, bool& complete) {
    const char* p = skipws(position);
    const char* q = readNumber(p, first);
    complete = q != p;
    p = skipws(q);
    q = readNumber(p, second);
    complete = complete && q != p;
    return skipws(q);
}

// Up to 24 characters of the text at p, ending before a quote or a line end:
// enough to show the user where the file stopped making sense.
int excerptLength(const char* p) {
    int n = 0;
    while (n < 24 && p[n] && p[n] != '"' && p[n] != '\n' && p[n] != '\r') ++n;
    return n;
}

// The value of the first name=" in the text (width or height), in whole pixels:
// the fraction and any unit ("640.7pt") are dropped. A stroke-width=" earlier in
// the text would be taken instead; potrace writes none. The frame image is this
// size, so 0, a negative value or one past the limit is refused here rather
// than left to the renderer.
const char* readDimension(const char* text, const char* name, int32_t& out) {
    char key[16];
    snprintf(key, sizeof key, "%s=\"", name);
    const char* at = strstr(text, key);
    if (!at) return formatMessage("svg: missing \"%s=\"", name);
    const char* const value = skipws(at + strlen(key));
    double v;
    readNumber(value, v);
    if (!(v >= 1.0))
        return formatMessage("svg: %s \"%.*s\" is not a positive number of pixels", name, excerptLength(value), value);
    if (!(v < MAX_IMAGE_SIDE + 1.0))
        return formatMessage("svg: %s \"%.*s\" is over the limit of %d pixels", name, excerptLength(value), value,
                             MAX_IMAGE_SIDE);
    out = int32_t(v);
    return nullptr;
}

// Explains why the path can't be read on at p, where a number was expected. The
// quote that closes the attribute ends the path as surely as the end of the text.
const char* pathError(const char* p) {
    if (*p == 0 || *p == '"') return "svg: the path ends before its closing 'z'";
    return formatMessage("svg: expected a number in the path at \"%.*s\"", excerptLength(p), p);
}

// Reads one sub-path at p, "M x y l dx dy ... z" or "m dx dy l ... z", as ring
// sim.ringCount: a record for the start and for every move but a zero one (which
// would duplicate a vertex). (X, Y) is where the pen stands, in the path's own
// coordinates; it comes back at the sub-path's start, where the pen stands
// after z and where a following "m" counts from. On success p is past the z.
const char* readSubPath(Simulation& sim, const char*& p, double& X, double& Y) {
    const bool relative = *p == 'm';
    double startX, startY;
    bool complete;
    p = readPair(p + 1, startX, startY, complete);
    if (*p == 0 || *p == '"') return pathError(p);
    if (*p != 'l') return "expected 'l' line command";  // also "M10,20 l": the comma ends the pair
    if (!complete) return pathError(p);
    if (relative) {
        startX += X;
        startY += Y;
        if (!std::isfinite(startX) || !std::isfinite(startY))
            return "svg: a path point lies beyond the range of a double";
    }
    X = startX;
    Y = startY;
    const int32_t first = sim.segmentCount;
    if (const char* message = addConductorSurfacePoint(sim, X, Y)) return message;

    for (p = skipws(p + 1); *p != 'z';) {
        double dX, dY;
        const char* const pair = p;
        p = readPair(pair, dX, dY, complete);
        if (!complete) {  // point at the number that is missing, not at the pair
            double firstNumber;
            const char* const after = readNumber(pair, firstNumber);
            return pathError(after == pair ? pair : skipws(after));
        }
        if (dX == 0 && dY == 0) continue;
        X += dX;
        Y += dY;
        if (!std::isfinite(X) || !std::isfinite(Y)) return "svg: a path point lies beyond the range of a double";
        if (const char* message = addConductorSurfacePoint(sim, X, Y)) return message;
    }
    if (sim.segmentCount - first < 2) return "svg: the path has no point after its start";
    X = startX;
    Y = startY;
    ++p;
    return nullptr;
}

// Reads the path data at p: sub-paths one after another, each a ring of the
// outline. potrace starts a separate shape with an absolute M and a hole with a
// relative m; whatever follows the last z other than M or m is not read.
const char* readPath(Simulation& sim, const char* p) {
    p = skipws(p);
    // The tracer writes an empty path for a drawing without a shape it keeps:
    // none, or only specks of one or two pixels, which it drops.
    if (*p == '"') return "no conductor: the drawing has no dark shape of 3 or more pixels";
    if (*p != 'M') return "svg: expected 'M' as first command";
    double X = 0, Y = 0;
    for (;;) {
        if (const char* message = readSubPath(sim, p, X, Y)) return message;
        ++sim.ringCount;
        p = skipws(p);
        if (*p != 'M' && *p != 'm') return nullptr;
    }
}

// Links the vertices of every ring into a loop through prev and next and derives
// their segments. Each ring's last record, the path's closing point back at its
// start, stays outside the loop: it only closes the ring for the inside test and
// the crossing searches, which walk consecutive records.
const char* linkRings(Simulation& sim) {
    PolygonSegment* const s = sim.segments;
    for (int32_t first = 0; first < sim.segmentCount;) {
        int32_t end = first + 1;  // one past the ring's closing record
        while (end < sim.segmentCount && s[end].ring == s[first].ring) ++end;
        const int32_t last = end - 2;  // the ring's last vertex
        for (int32_t i = first; i <= last; ++i) {
            s[i].next = i + 1;
            s[i].prev = i == first ? last : i - 1;
            if (i > first) {
                if (const char* message = updatePolygonSegment(s[i - 1], s[i].x, s[i].y)) return message;
            }
        }
        s[first].prev = last;
        s[last].next = first;
        if (const char* message = updatePolygonSegment(s[last], s[first].x, s[first].y)) return message;
        first = end;
    }
    return nullptr;
}

}  // namespace

const char* getCoordinatePair(const char* position, double& first, double& second) {
    bool complete;
    return readPair(position, first, second, complete);
}

// The tracer's vertices are pixel corners of the bitmap, so a point beyond the
// image (by more than a pixel) is not its output; it would also send the line
// drawing and the placement searching far beyond the frame.
const char* addConductorSurfacePoint(Simulation& sim, double x, double y) {
    if (!(x >= -1.0 && x <= sim.xdim + 1.0 && y >= -1.0 && y <= sim.ydim + 1.0))
        return formatMessage("svg: path point %g,%g lies outside the %d x %d image", x, y, sim.xdim, sim.ydim);
    // Every ring read so far has its closing record; the one being read has its
    // points so far, the last of which will close it.
    if (sim.segmentCount - sim.ringCount > MAX_OUTLINE_VERTICES)
        return formatMessage("svg: the path has more than %d vertices", MAX_OUTLINE_VERTICES);
    PolygonSegment* s = addPolygonSegment(sim);
    if (!s) return "out of memory";
    s->ring = sim.ringCount;  // the ring being read: those before it are complete
    s->x = x;
    s->y = sim.ydim - y;  // the path's y grows upward, image rows downward
    return nullptr;
}

// Every refusal leaves sim with whatever records were appended; the caller ends
// the run, so nothing is rolled back.
const char* readSvgOutline(Simulation& sim, const char* text) {
    const char* message = readDimension(text, "width", sim.xdim);
    if (!message) message = readDimension(text, "height", sim.ydim);
    if (!message && int64_t(sim.xdim) * sim.ydim > MAX_IMAGE_PIXELS)
        message = formatMessage("svg: the image is %d x %d pixels, over the limit of %d in all", sim.xdim, sim.ydim,
                                MAX_IMAGE_PIXELS);
    if (!message) {
        const char* const data = strstr(text, "path d=\"");
        message = data ? readPath(sim, data + strlen("path d=\"")) : "svg: missing \"path d=\"";
    }
    if (!message) message = linkRings(sim);
    return message ? message : indexOutline(sim);
}

const char* makeSvgConductor(Simulation& sim, const char* path) {
    char* const text = readBinaryFile(path, nullptr);
    if (!text) return formatMessage("failed to read \"%s\"", path);
    const char* const message = readSvgOutline(sim, text);
    free(text);
    return message;
}
