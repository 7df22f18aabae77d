// Lines walked pixel by pixel across a frame: painted over the background, or marked in a bit mask.
#include "render/line.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// The points a walk visits: x in (-1 - margin, width + margin), y likewise. With
// no margin, trunc(x) >= 0 exactly when x > -1 and trunc(x) < width exactly when
// x < width: the pixels of the frame. A thick line walks a margin as wide as
// itself, so that a point just off the frame still paints the part of its
// stroke that falls inside.
struct WalkBounds {
    double xlo, xhi, ylo, yhi;
};

WalkBounds walkBounds(int width, int height, int margin) {
    return {-1.0 - margin, double(width) + margin, -1.0 - margin, double(height) + margin};
}

// Comparing the doubles first also keeps far or non-finite points away from
// the conversion to int.
bool inFrame(double x, double y, const WalkBounds& b) { return x > b.xlo && x < b.xhi && y > b.ylo && y < b.yhi; }

// Doubles that share the spacing `ulp` with x: [2^(e-1), 2^e) with x's sign,
// or, around zero, every double below 2^-1021 in size (subnormals included),
// all multiples of 2^-1074.
struct UlpRange {
    double lo, hi, ulp;
};

UlpRange ulpRange(double x) {
    int e;
    std::frexp(x, &e);  // |x| = f * 2^e, f in [0.5, 1)
    if (x == 0 || e <= -1021) return {-0x1p-1021, 0x1p-1021, 0x1p-1074};
    const double a = std::ldexp(1.0, e - 1), b = std::ldexp(1.0, e), u = std::ldexp(1.0, e - 53);
    return x > 0 ? UlpRange{a, b, u} : UlpRange{-b, -a, u};
}

constexpr uint64_t NO_LIMIT = UINT64_MAX;

// How many more steps of the running sum v += s, from v = v1 (a value the sum
// itself produced) and the next value v2 = v1 + s, go on adding exactly
// d = v2 - v1 each time: 0 when that is not known.
//
// Within one range of equal spacing u, v + s rounds to v + round(s / u) * u,
// unless s / u lies halfway between two integers; then the tie goes to the
// even multiple of u, and after one such step v is even and every later step
// adds the same d again. Either way the increment is constant while v + s
// stays inside the range; keeping v + d at least u inside it guarantees that.
// A sum that did not move never moves: the same rounding repeats.
uint64_t exactSteps(double v1, double v2) {
    if (v2 == v1) return NO_LIMIT;
    const UlpRange r = ulpRange(v1);
    const double lo = r.lo + r.ulp, hi = r.hi - r.ulp;
    if (!(v2 >= lo && v2 <= hi)) return 0;
    // In units of u: every value here is an integer below 2^53.
    const double d = v2 - v1;  // exact: both in one range
    const double room = d > 0 ? hi - v1 : v1 - lo;
    return uint64_t(room / r.ulp) / uint64_t(std::fabs(d) / r.ulp);
}

// The j in [0, J] for which v + j * d lies strictly between lo and hi, given
// that every such v + j * d is exact; first > last when there is none.
struct Span {
    int64_t first, last;
};

Span spanBetween(double v, double d, int64_t J, double lo, double hi) {
    // The first j at which a condition that only turns true with j holds, or J + 1.
    auto firstWhere = [&](auto holds) {
        int64_t a = 0, b = J + 1;
        while (a < b) {
            const int64_t mid = a + (b - a) / 2;
            if (holds(v + double(mid) * d))
                b = mid;
            else
                a = mid + 1;
        }
        return a;
    };
    if (d > 0) return {firstWhere([&](double x) { return x > lo; }), firstWhere([&](double x) { return x >= hi; }) - 1};
    if (d < 0) return {firstWhere([&](double x) { return x < hi; }), firstWhere([&](double x) { return x <= lo; }) - 1};
    return v > lo && v < hi ? Span{0, J} : Span{1, 0};
}

// Steps from the point (x, y), which is off the frame and was reached by the
// walk (not its start), to the next point of the walk inside the frame, or as
// far as the steps are known to be exact, at most `left`; 0 when no step can
// be skipped. The skipped points are exactly those the walk would visit.
uint64_t stepsToSkip(double x, double y, double sx, double sy, uint64_t left, const WalkBounds& bounds) {
    const double nx = x + sx, ny = y + sy;
    const int64_t J = int64_t(std::min({exactSteps(x, nx), exactSteps(y, ny), left}));
    if (J == 0) return 0;
    const Span a = spanBetween(x, nx - x, J, bounds.xlo, bounds.xhi);
    const Span b = spanBetween(y, ny - y, J, bounds.ylo, bounds.yhi);
    const int64_t first = std::max(a.first, b.first), last = std::min(a.last, b.last);
    return uint64_t(first <= last ? first : J);
}

// A DDA: floor(n) + 1 points from (x0, y0), one unit along the longer axis
// apart, accumulated as a running sum; visit(row * width + column) for each one
// in the frame, or visit(x, y) for each point within `bounds`. The end point
// itself is visited only when n is whole.
//
// An edge or a field line may start or end millions of pixels off the frame;
// walking its off-frame part point by point would take hours, and past 2^53
// points the count itself stops advancing. So the walk skips off-frame
// stretches in one go, landing on exactly the point the running sum would
// reach (see exactSteps). At most 2^53 + 1 points are visited.
template <class Visit>
void walkLine(const WalkBounds& bounds, double x0, double y0, double x1, double y1, Visit visit) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double n = std::fmax(std::fabs(dx), std::fabs(dy));
    if (!std::isfinite(n)) return;  // no end to walk to
    // A field line that starts far out takes steps of up to billions of pixels
    // there, all of them off the frame. Such a line is left out whole, which
    // paints exactly what the walk would: each point of the running sum strays
    // from the exact line by at most half an ulp of its largest coordinate, so
    // no point comes nearer the frame than the ends' bounding box widened by
    // `slack`. (Beyond 2^50 points that bound no longer holds.)
    if (n < 0x1p50) {
        const double reach =
            std::fmax(std::fmax(std::fabs(x0), std::fabs(x1)), std::fmax(std::fabs(y0), std::fabs(y1)));
        const double slack = (n + 1.0) * (reach + 1.0) * 0x1p-51 + 1.0;
        if (std::fmax(x0, x1) + slack <= bounds.xlo || std::fmin(x0, x1) - slack >= bounds.xhi ||
            std::fmax(y0, y1) + slack <= bounds.ylo || std::fmin(y0, y1) - slack >= bounds.yhi)
            return;
    }
    const double sx = n > 0 ? dx / n : 0.0, sy = n > 0 ? dy / n : 0.0;
    const uint64_t last = n < 0x1p53 ? uint64_t(n) : uint64_t(1) << 53;
    double x = x0, y = y0;
    for (uint64_t k = 0;;) {
        if (inFrame(x, y, bounds)) {
            visit(x, y);
        } else if (k > 0) {
            const uint64_t j = stepsToSkip(x, y, sx, sy, last - k, bounds);
            if (j > 0) {
                x += double(j) * (x + sx - x);
                y += double(j) * (y + sy - y);
                k += j;
                continue;
            }
        }
        if (k == last) return;
        ++k;
        x += sx;
        y += sy;
    }
}

// The pixel index of a point of a thin walk, which lies in the frame.
size_t pixelOf(double x, double y, int width) { return size_t(int(y)) * size_t(width) + size_t(int(x)); }

// A line `thickness` pixels across its shorter axis: every point of the walk
// gives a run of that many pixels across it, centred on the point's pixel, as
// a one-pixel line drawn `thickness` times larger would cover. visit(pixel
// index) for the run's pixels in the frame.
template <class Visit>
void walkThickLine(int width, int height, int thickness, double x0, double y0, double x1, double y1, Visit visit) {
    const bool across = std::fabs(x1 - x0) >= std::fabs(y1 - y0);  // runs go down the rows
    const int before = (thickness - 1) / 2;
    walkLine(walkBounds(width, height, thickness), x0, y0, x1, y1, [&](double x, double y) {
        const int64_t c = int64_t(std::floor(x)), r = int64_t(std::floor(y));
        for (int k = 0; k < thickness; ++k) {
            const int64_t cc = across ? c : c - before + k, rr = across ? r - before + k : r;
            if (cc >= 0 && cc < width && rr >= 0 && rr < height) visit(size_t(rr) * size_t(width) + size_t(cc));
        }
    });
}

}  // namespace

void bgLine(uint8_t* frame, int width, int height, double x0, double y0, double x1, double y1,
            const uint8_t lineColour[3], const uint8_t backgroundColour[3], int thickness) {
    auto paint = [&](size_t pixelIndex) {
        uint8_t* pixel = frame + pixelIndex * 3;
        if (memcmp(pixel, backgroundColour, 3) == 0) memcpy(pixel, lineColour, 3);
    };
    if (thickness > 1) return walkThickLine(width, height, thickness, x0, y0, x1, y1, paint);
    walkLine(walkBounds(width, height, 0), x0, y0, x1, y1, [&](double x, double y) { paint(pixelOf(x, y, width)); });
}

void markLine(uint64_t* mask, int width, int height, double x0, double y0, double x1, double y1, int thickness) {
    auto mark = [&](size_t pixelIndex) {
        std::atomic_ref<uint64_t> word(mask[pixelIndex / 64]);
        const uint64_t bit = uint64_t(1) << (pixelIndex % 64);
        if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
    };
    if (thickness > 1) return walkThickLine(width, height, thickness, x0, y0, x1, y1, mark);
    walkLine(walkBounds(width, height, 0), x0, y0, x1, y1, [&](double x, double y) { mark(pixelOf(x, y, width)); });
}
