// A frame as drawn before it is encoded: the outline and the charges, K times
// larger with framescale=K, and the label of its cycle.
#include "render/frame.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/line.h"
#include "util/fatal.h"
#include "util/text.h"

namespace {

constexpr double LABEL_FONT_SIZE = 10.0;  // px at framescale=1
constexpr double LABEL_LINE_HEIGHT = 12.0;
constexpr double LABEL_MARGIN = 3.0;
constexpr int LABEL_LEVELS = 15;  // blend steps between a pixel and the label's colour

// One level of the label's coverage blended over a colour channel.
uint8_t blend(uint8_t under, uint8_t label, int level) {
    return uint8_t((int(under) * (LABEL_LEVELS - level) + int(label) * level + LABEL_LEVELS / 2) / LABEL_LEVELS);
}

void labelColour(const Simulation& sim, uint8_t out[3]) {
    const double luminance = 0.299 * sim.color1[0] + 0.587 * sim.color1[1] + 0.114 * sim.color1[2];
    memset(out, luminance < 128 ? 255 : 0, 3);
}

// Paints a scale x scale square round pixel (column, row) of the frame.
void paintSquare(FrameImage& image, int64_t column, int64_t row, int scale, const uint8_t colour[3]) {
    const int64_t before = (scale - 1) / 2;
    for (int64_t r = row - before; r < row - before + scale; ++r) {
        if (r < 0 || r >= image.height) continue;
        for (int64_t c = column - before; c < column - before + scale; ++c)
            if (c >= 0 && c < image.width) memcpy(&image.rgb[(size_t(r) * size_t(image.width) + size_t(c)) * 3], colour, 3);
    }
}

}  // namespace

int frameScale(const Simulation& sim) { return sim.framescale > 1 ? sim.framescale : 1; }

void startFrame(const Simulation& sim, FrameImage& image) {
    const int64_t scale = frameScale(sim);
    const int64_t width = int64_t(sim.xdim > 0 ? sim.xdim : 0) * scale;
    const int64_t height = int64_t(sim.ydim > 0 ? sim.ydim : 0) * scale;
    // A PNG or GIF side is at most 2^31 - 1 pixels, and a buffer index must fit.
    if (width > INT32_MAX || height > INT32_MAX || (height > 0 && width > INT64_MAX / 3 / height))
        logError("framescale=%d: a frame of %lld x %lld pixels is too large", int(scale), static_cast<long long>(width),
                 static_cast<long long>(height));
    image.width = int(width);
    image.height = int(height);
    const size_t pixels = size_t(width) * size_t(height);
    try {
        image.rgb.resize(pixels * 3);
    } catch (const std::bad_alloc&) {
        logError("out of memory");
    }
    for (size_t p = 0; p < pixels; ++p) memcpy(&image.rgb[p * 3], sim.color1, 3);
}

// A segment is drawn only from a vertex inside the frame; it may leave the
// frame, and bgLine clips it. At scale 1 the coordinates are the positions
// themselves, multiplied by 1 exactly.
void drawOutlineAndCharges(const Simulation& sim, FrameImage& image, const double* xy) {
    const int scale = frameScale(sim);
    const double k = scale;
    const PolygonSegment* s = sim.segments;
    uint8_t* frame = image.rgb.data();
    for (int i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;  // a ring's closing record
        if (s[i].x >= 0 && s[i].x < sim.xdim && s[i].y >= 0 && s[i].y < sim.ydim)
            bgLine(frame, image.width, image.height, s[i].x * k, s[i].y * k, s[i + 1].x * k, s[i + 1].y * k,
                   sim.color2, sim.color1, scale);
    }
    for (int i = 0; i < sim.chargeCount; ++i) {
        const double x = xy ? xy[2 * i] : sim.charges[i].x, y = xy ? xy[2 * i + 1] : sim.charges[i].y;
        if (!(x >= 0 && x < sim.xdim && y >= 0 && y < sim.ydim)) continue;
        const uint8_t* colour = chargeSign(sim, i) < 0 ? sim.color6 : sim.color3;
        if (scale == 1)
            memcpy(frame + (size_t(int(y)) * size_t(image.width) + size_t(int(x))) * 3, colour, 3);
        else
            paintSquare(image, int64_t(std::floor(x * k)), int64_t(std::floor(y * k)), scale, colour);
    }
}

void labelFrame(const Simulation& sim, FrameImage& image, uint64_t cycle, int64_t charges) {
    const double k = frameScale(sim);
    char lines[2][64];
    snprintf(lines[0], sizeof lines[0], "cycle %s", groupNumber(cycle));
    const int count = charges >= 0 ? 2 : 1;
    if (charges >= 0) snprintf(lines[1], sizeof lines[1], "%s charges", groupNumber(uint64_t(charges)));

    // The text is drawn as coverage alone, then blended into the frame; cairo's
    // surfaces are at most 32767 pixels wide, far wider than the text.
    const int width = std::min(image.width, 32767);
    const int height = int(std::fmin(double(image.height), std::ceil((LABEL_MARGIN * 2 + LABEL_LINE_HEIGHT * count) * k)));
    if (width <= 0 || height <= 0) return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        logError("labels: %s", cairo_status_to_string(cairo_status(cr)));
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, LABEL_FONT_SIZE * k);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    for (int n = 0; n < count; ++n) {
        cairo_move_to(cr, LABEL_MARGIN * k, LABEL_MARGIN * k + fe.ascent + LABEL_LINE_HEIGHT * k * n);
        cairo_show_text(cr, lines[n]);
    }
    cairo_surface_flush(surface);

    uint8_t colour[3];
    labelColour(sim, colour);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int level = (int(data[size_t(r) * size_t(stride) + size_t(c)]) * LABEL_LEVELS + 127) / 255;
            if (level == 0) continue;
            uint8_t* pixel = &image.rgb[(size_t(r) * size_t(width) + size_t(c)) * 3];
            for (int ch = 0; ch < 3; ++ch) pixel[ch] = blend(pixel[ch], colour[ch], level);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

std::vector<uint32_t> frameColours(const Simulation& sim) {
    uint8_t label[3];
    labelColour(sim, label);
    std::vector<uint32_t> colours;
    for (const uint8_t* base : {sim.color1, sim.color2, sim.color3, sim.color4, sim.color5, sim.color6})
        for (int level = 0; level <= LABEL_LEVELS; ++level) {
            uint8_t c[3];
            for (int ch = 0; ch < 3; ++ch) c[ch] = blend(base[ch], label[ch], level);
            colours.push_back(packColour(c));
        }
    return colours;
}
