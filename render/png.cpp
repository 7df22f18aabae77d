// Frames of outline, charges and field lines, written as 8-bit RGB PNG files.
#include "render/png.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/fieldlines.h"
#include "util/fatal.h"
#include "util/files.h"

namespace {

// ---- PNG encoding ----

// libpng reports an error by calling this and expects it never to return: the
// message goes to the caller of encodePng through the error pointer, and the
// longjmp lands in encodePng's recovery point.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    *static_cast<const char**>(png_get_error_ptr(png)) = formatMessage("%s", message);
    png_longjmp(png, 1);
}

// png_init_io would report a failed write only as "Write Error"; this one says
// why (a full disk: "No space left on device").
void writeToFile(png_structp png, png_bytep data, size_t length) {
    if (fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length)
        png_error(png, strerror(errno));
}

// Kept apart from encodePng so that no local changes between its setjmp and a
// longjmp (-Wclobbered).
void writeRows(png_structp png, png_infop info, const uint8_t* frame, int width, int height) {
    // libpng refuses a frame over a million pixels wide or high unless told
    // otherwise, a guard for readers of untrusted files; a PNG may be up to
    // 2^31 - 1 pixels each way, as large as any bitmap the outline comes from.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = size_t(width) * 3;
    for (int r = 0; r < height; ++r) png_write_row(png, frame + size_t(r) * rowBytes);
    png_write_end(png, nullptr);
}

// Writes frame (width x height RGB) to the open file as a PNG with no chunks
// besides the image. Returns nullptr, or the message for the failure; the file
// then holds an unusable fragment. `path` names the file in the message.
const char* encodePng(FILE* file, const char* path, const uint8_t* frame, int width, int height) {
    const char* failure = nullptr;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, nullptr);
    if (!png) return "png_create_write_struct failed";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "png_create_info_struct failed";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return formatMessage("write %s: %s", path, failure);
    }
    png_set_write_fn(png, file, writeToFile, nullptr);
    writeRows(png, info, frame, width, height);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}

// ---- drawing ----

// Does pixel (x, y) lie in the frame? trunc(x) >= 0 exactly when x > -1, and
// trunc(x) < width exactly when x < width; comparing the doubles first also
// keeps far or non-finite points away from the conversion to int.
bool inFrame(double x, double y, int width, int height) {
    return x > -1.0 && x < width && y > -1.0 && y < height;
}

void paint(uint8_t* frame, int width, int column, int row, const uint8_t colour[3]) {
    memcpy(frame + (size_t(row) * size_t(width) + size_t(column)) * 3, colour, 3);
}

// The outline, then the charges on top of it. A segment is drawn only from a
// vertex inside the frame; it may leave the frame, and bgLine clips it.
void drawOutlineAndCharges(const Simulation& sim, uint8_t* frame, const uint8_t background[3],
                           const uint8_t outline[3], const uint8_t charge[3]) {
    const PolygonSegment* s = sim.segments;
    for (int i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;  // a ring's closing record
        if (s[i].x >= 0 && s[i].x < sim.xdim && s[i].y >= 0 && s[i].y < sim.ydim)
            bgLine(frame, sim.xdim, sim.ydim, s[i].x, s[i].y, s[i + 1].x, s[i + 1].y, outline, background);
    }
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        if (c.x >= 0 && c.x < sim.xdim && c.y >= 0 && c.y < sim.ydim)
            paint(frame, sim.xdim, int(c.x), int(c.y), charge);
    }
}

}  // namespace

// ---- frames and files ----

namespace {
void writeFrame(Simulation& sim, int fieldLines, FieldLinePaths* paths, const char* path);
}  // namespace

void writePngFile(Simulation& sim, int final, FieldLinePaths* paths) {
    char path[PATH_BUFFER_SIZE];
    int fieldLines = 1;
    if (final) {
        formatPath(path, "output/%s.png", sim.name);
    } else {
        formatPath(path, "%s/png/%07u.png", sim.name, sim.pngcount);
        fieldLines = sim.fieldalways;
    }
    writeFrame(sim, fieldLines, paths, path);
    ++sim.pngcount;
}

// The frame goes to PATH.tmp (see openPartFile), which replaces PATH only once
// it is complete and closed: a failure (a full disk, say) never leaves a
// truncated frame under the real name, and an earlier frame of that name
// survives it.
void write_png_file(Simulation& sim, int fieldLines, const char* format, ...) {
    char path[PATH_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vformatPath(path, format, args);
    va_end(args);
    writeFrame(sim, fieldLines, nullptr, path);
}

namespace {

void writeFrame(Simulation& sim, int fieldLines, FieldLinePaths* paths, const char* path) {
    uint8_t colours[5][3];
    memcpy(colours[0], sim.color1, 3);
    memcpy(colours[1], sim.color2, 3);
    memcpy(colours[2], sim.color3, 3);
    memcpy(colours[3], sim.color4, 3);
    memcpy(colours[4], sim.color5, 3);

    char partPath[PATH_BUFFER_SIZE];
    const size_t pixels = size_t(sim.xdim > 0 ? sim.xdim : 0) * size_t(sim.ydim > 0 ? sim.ydim : 0);
    // An empty frame still gets a buffer, so that libpng, not malloc, names the fault.
    auto* frame = static_cast<uint8_t*>(malloc(pixels ? pixels * 3 : 1));
    if (!frame) logError("out of memory");
    for (size_t p = 0; p < pixels; ++p) memcpy(frame + p * 3, colours[0], 3);

    // Opened before drawing: a missing folder is reported before a long
    // field-line pass, not after it.
    FILE* file = openPartFile(path, partPath);
    if (!file) logError("File %s could not be opened for writing", path);

    drawOutlineAndCharges(sim, frame, colours[0], colours[1], colours[2]);
    if (fieldLines) drawFieldLines(sim, frame, colours[0], colours[3], colours[4], paths);

    const char* failure = encodePng(file, path, frame, sim.xdim, sim.ydim);
    free(frame);
    failure = commitPartFile(file, partPath, path, failure);
    if (failure) logError("%s", failure);
}

}  // namespace

// ---- line drawing ----

namespace {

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
uint64_t stepsToSkip(double x, double y, double sx, double sy, uint64_t left, int width, int height) {
    const double nx = x + sx, ny = y + sy;
    const int64_t J = int64_t(std::min({exactSteps(x, nx), exactSteps(y, ny), left}));
    if (J == 0) return 0;
    const Span a = spanBetween(x, nx - x, J, -1.0, width);
    const Span b = spanBetween(y, ny - y, J, -1.0, height);
    const int64_t first = std::max(a.first, b.first), last = std::min(a.last, b.last);
    return uint64_t(first <= last ? first : J);
}

// A DDA: floor(n) + 1 points from (x0, y0), one unit along the longer axis
// apart, accumulated as a running sum; visit(row * width + column) for each one
// in the frame. The end point itself is visited only when n is whole.
//
// An edge or a field line may start or end millions of pixels off the frame;
// walking its off-frame part point by point would take hours, and past 2^53
// points the count itself stops advancing. So the walk skips off-frame
// stretches in one go, landing on exactly the point the running sum would
// reach (see exactSteps). At most 2^53 + 1 points are visited.
template <class Visit>
void walkLine(int width, int height, double x0, double y0, double x1, double y1, Visit visit) {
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
        if (std::fmax(x0, x1) + slack <= -1.0 || std::fmin(x0, x1) - slack >= width ||
            std::fmax(y0, y1) + slack <= -1.0 || std::fmin(y0, y1) - slack >= height)
            return;
    }
    const double sx = n > 0 ? dx / n : 0.0, sy = n > 0 ? dy / n : 0.0;
    const uint64_t last = n < 0x1p53 ? uint64_t(n) : uint64_t(1) << 53;
    double x = x0, y = y0;
    for (uint64_t k = 0;;) {
        if (inFrame(x, y, width, height)) {
            visit(size_t(int(y)) * size_t(width) + size_t(int(x)));
        } else if (k > 0) {
            const uint64_t j = stepsToSkip(x, y, sx, sy, last - k, width, height);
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

}  // namespace

void bgLine(uint8_t* frame, int width, int height, double x0, double y0, double x1, double y1,
            const uint8_t lineColour[3], const uint8_t backgroundColour[3]) {
    walkLine(width, height, x0, y0, x1, y1, [&](size_t pixelIndex) {
        uint8_t* pixel = frame + pixelIndex * 3;
        if (memcmp(pixel, backgroundColour, 3) == 0) memcpy(pixel, lineColour, 3);
    });
}

void markLine(uint64_t* mask, int width, int height, double x0, double y0, double x1, double y1) {
    walkLine(width, height, x0, y0, x1, y1, [&](size_t pixelIndex) {
        std::atomic_ref<uint64_t> word(mask[pixelIndex / 64]);
        const uint64_t bit = uint64_t(1) << (pixelIndex % 64);
        if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
    });
}
