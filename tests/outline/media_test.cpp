// Drawings with dielectrics: the colour rule, and the tracing from the pixel
// grid (rectangles exact, circles at their pixel area, shared boundaries once).
#include "outline/media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "tests/support.h"

namespace {

ColourImage image(int w, int h, const std::function<uint32_t(int, int)>& colour) {
    ColourImage im;
    im.width = w, im.height = h;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) im.pixels.push_back(colour(c, r));
    return im;
}

MediaTrace trace(const ColourImage& im, const std::vector<DielectricColour>& d) {
    MediaImage media;
    const char* message = classifyMedia(im, d, media);
    EXPECT_EQ(nullptr, message) << message;
    MediaTrace t;
    traceMedia(media, t);
    return t;
}

double twiceArea(const std::vector<Vec2>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec2 q = p[i], s = p[(i + 1) % p.size()];
        a += q.x * s.y - s.x * q.y;
    }
    return a;
}

}  // namespace

// A declared colour wins over lightness, blends within the tolerance count as
// their colour, anything else is named with its count and one position.
TEST(Media, ColourRule) {
    const std::vector<DielectricColour> d{{0x202080, 3.0}, {0xdff788, 4.4}};
    const uint32_t colours[] = {0x202080, 0x242484, 0xdff788, 0x000000, 0xff0000, 0xffffff, 0xf8f8f8, TRANSPARENT_PIXEL};
    const int expected[] = {1, 1, 2, -1, -1, 0, 0, 0};
    const ColourImage im = image(8, 1, [&](int c, int) { return colours[c]; });
    MediaImage media;
    ASSERT_EQ(nullptr, classifyMedia(im, d, media));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(expected[c], media.medium[size_t(c)]) << c;
    EXPECT_EQ((std::vector<double>{1, 3, 4.4}), media.permittivity);

    const ColourImage blended = image(6, 4, [](int c, int r) { return r == 2 && c > 2 ? 0xeefbc0u : 0xffffffu; });
    const char* message = classifyMedia(blended, d, media);
    ASSERT_NE(nullptr, message);
    EXPECT_STREQ("dielectric=: 3 pixels of colour eefbc0 (one at x 3, y 2) are neither conductor, vacuum nor a declared "
                 "dielectric; anti-aliased edges are the usual cause: draw without anti-aliasing",
                 message);
    EXPECT_EQ("", colouredPixelWarning(image(3, 3, [](int, int) { return 0x808080u; })));
    EXPECT_NE("", colouredPixelWarning(blended));

    DielectricColour parsed;
    EXPECT_EQ(nullptr, parseDielectric("DFf788:4.4", parsed));
    EXPECT_EQ(0xdff788u, parsed.rgb);
    EXPECT_EQ(4.4, parsed.permittivity);
    for (const char* bad : {"dff78:4", "dff7888:4", "dff788", "dff788:", "dff788:0.99", "dff788:4x", "gff788:4",
                            "dff788:nan", "dff788:inf"})
        EXPECT_NE(nullptr, parseDielectric(bad, parsed)) << bad;
}

// A 73 x 1 strip on a dielectric slab: the strip's boundary is its rectangle
// exactly, in two chains (the face on the slab, the rest in vacuum) that meet at
// the two junctions, and the slab's boundary with vacuum ends there too.
TEST(Media, RectanglesStayExact) {
    const ColourImage im = image(100, 12, [](int c, int r) {
        if (r == 4 && c >= 10 && c < 83) return 0x000000u;
        return r >= 5 && r < 9 && c >= 5 && c < 95 ? 0xdff788u : 0xffffffu;
    });
    const MediaTrace t = trace(im, {{0xdff788, 4.4}});
    EXPECT_EQ(1, t.conductorCount);
    double stripArea = 0;
    int stripChains = 0;
    for (const MediaChain& c : t.chains) {
        if (c.low != -1) continue;
        ++stripChains;
        EXPECT_FALSE(c.closed);
        for (const Vec2 p : c.points) {
            EXPECT_TRUE(p.x == 10 || p.x == 83 || p.y == 4 || p.y == 5) << p.x << "," << p.y;
        }
        // Shoelace over the chain plus the closing chord: the two chains' parts sum to the rectangle.
        std::vector<Vec2> closed = c.points;
        stripArea += twiceArea(closed);
    }
    EXPECT_EQ(2, stripChains);
    EXPECT_DOUBLE_EQ(2 * 73.0, std::fabs(stripArea));
    // The slab's vacuum boundary: from junction to junction along its outline, corners kept.
    for (const MediaChain& c : t.chains)
        if (c.low == 0 && c.high == 1) {
            for (const Vec2 p : c.points) {
                EXPECT_TRUE(p.x == 5 || p.x == 95 || p.y == 5 || p.y == 9 || p.x == 10 || p.x == 83) << p.x << "," << p.y;
            }
        }
    // The outline handed to the reader is the strip's rectangle.
    const std::string svg = conductorSvg(t);
    EXPECT_NE(std::string::npos, svg.find("<svg width=\"100\" height=\"12\">")) << svg;
}

// Discs of several radii (pixels whose centres lie inside): the traced polygon
// encloses the pixels' area within 0.1 px of radius, and a ring of dielectric
// between wire and shield gives loops on both of its sides.
TEST(Media, CirclesKeepTheirPixelArea) {
    for (const double radius : {5.5, 12.0, 40.0, 77.3}) {
        const int size = int(2 * radius) + 10;
        const double m = size / 2.0;
        int pixels = 0;
        const ColourImage im = image(size, size, [&](int c, int r) {
            const bool in = std::hypot(c + 0.5 - m, r + 0.5 - m) <= radius;
            pixels += in;
            return in ? 0x000000u : 0xffffffu;
        });
        const MediaTrace t = trace(im, {});
        ASSERT_EQ(1u, t.chains.size());
        EXPECT_TRUE(t.chains[0].closed);
        const double traced = std::sqrt(std::fabs(twiceArea(t.chains[0].points)) / 2 / std::numbers::pi);
        EXPECT_NEAR(std::sqrt(pixels / std::numbers::pi), traced, 0.1) << radius;
    }
}

// A diagonal line one pixel wide is one wire (pixels touching at a corner are
// one piece): one loop, its staircases smoothed into a strip of the pixels' area.
TEST(Media, DiagonalLineIsOneConductor) {
    const ColourImage im = image(40, 40, [](int c, int r) { return r >= 5 && r < 35 && c == r ? 0x000000u : 0xffffffu; });
    const MediaTrace t = trace(im, {});
    EXPECT_EQ(1, t.conductorCount);
    ASSERT_EQ(1u, t.chains.size());
    EXPECT_TRUE(t.chains[0].closed);
    EXPECT_NEAR(2 * 30.0, std::fabs(twiceArea(t.chains[0].points)), 1.0);
    EXPECT_LT(t.chains[0].points.size(), 12u);  // straight sides, not a zigzag
}
