// The density plot and the heat map: what lands where, unusual names and
// empty runs, and failures that end the run with nothing half-written.
#include "render/plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "dynamics/pool.h"
#include "field/fieldmap.h"
#include "tests/render/rings.h"
#include "tests/support.h"

namespace {


using Image = PngPixels;

uint32_t rgb(double r, double g, double b) {
    return uint32_t(std::lround(r * 255)) << 16 | uint32_t(std::lround(g * 255)) << 8 | uint32_t(std::lround(b * 255));
}

// Each channel within `slack` of the other colour's.
bool near(uint32_t a, uint32_t b, int slack) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > slack) return false;
    return true;
}

// Is the colour within 2 px above or below (x, y)? Curves are antialiased.
bool colourNear(const Image& image, double x, double y, uint32_t colour) {
    for (int dy = -2; dy <= 2; ++dy)
        if (near(image.at(x, y + dy), colour, 10)) return true;
    return false;
}

// Ring 0, the square, has a charge every px over arcs 0 .. 19 and one every 4
// px over 22 .. 38: density 1 on its first two sides, 0.25 on most of the rest.
// The triangle inside, ring 1, has none.
void addTwoDensities(Rings& t) {
    for (int k = 0; k < 20; ++k) t.atArc(0, k);
    for (int k = 22; k < 40; k += 4) t.atArc(0, k);
}

constexpr uint32_t FIRST_RING_COLOUR = 0x1F77B4;

}  // namespace

TEST(DensityPlot, CurveRunsThroughEachChargesDensity) {
    Rings t(SQUARE_AND_TRIANGLE);
    addTwoDensities(t);
    const Distribution d = measureDistribution(t.sim);
    TempDir dir;
    ASSERT_EQ(nullptr, writeDensityPlot(t.sim, d, {}, dir.file("p.svg").c_str(), dir.file("p.png").c_str()));
    const Image png(dir.file("p.png"));
    ASSERT_EQ(DENSITY_PLOT_WIDTH, png.width);
    ASSERT_EQ(DENSITY_PLOT_HEIGHT, png.height);
    EXPECT_GE(png.width, 1000);
    EXPECT_GE(png.height, 600);

    const PlotAxes a = densityPlotLayout(t.sim, d, {});
    EXPECT_EQ(40, a.xMax);
    EXPECT_GE(a.yMax, 1.0);
    const auto x = [&](double arc) { return a.left + arc / a.xMax * (a.right - a.left); };
    const auto y = [&](double v) { return a.bottom - v / a.yMax * (a.bottom - a.top); };
    // Arcs away from the corners (0, 10, 20, 30), whose marks cross the curve.
    EXPECT_TRUE(colourNear(png, x(5), y(1), FIRST_RING_COLOUR));
    EXPECT_TRUE(colourNear(png, x(27), y(0.25), FIRST_RING_COLOUR));
    EXPECT_FALSE(colourNear(png, x(5), y(0.25), FIRST_RING_COLOUR));
    EXPECT_FALSE(colourNear(png, x(27), y(1), FIRST_RING_COLOUR));

    const std::string svg = readFile(dir.file("p.svg"));
    EXPECT_EQ(0u, svg.find("<?xml")) << svg.substr(0, 100);
    EXPECT_NE(std::string::npos, svg.find("width=\"1200px\"")) << svg.substr(0, 300);
    EXPECT_NE(std::string::npos, svg.find("</svg>"));
}

// Extra curves (a model's density, say) are drawn too, and widen the ranges.
TEST(DensityPlot, ExtraCurvesWidenTheAxes) {
    Rings t(SQUARE_AND_TRIANGLE);
    addTwoDensities(t);
    const Distribution d = measureDistribution(t.sim);
    const std::vector<DensityCurve> extra = {{0, "model", {0, 50}, {3, 3}}};
    const PlotAxes a = densityPlotLayout(t.sim, d, extra);
    EXPECT_EQ(50, a.xMax);
    EXPECT_GE(a.yMax, 3.0);
    TempDir dir;
    ASSERT_EQ(nullptr, writeDensityPlot(t.sim, d, extra, dir.file("p.svg").c_str(), dir.file("p.png").c_str()));
    const Image png(dir.file("p.png"));
    const double yAt3 = a.bottom - 3 / a.yMax * (a.bottom - a.top);
    EXPECT_FALSE(near(png.at((a.left + a.right) / 2, yAt3), 0xFFFFFF, 10)) << "no model curve at density 3";
}

// A model curve below zero takes the axis down with it, gets a zero line, and a
// band over the arcs where it is negative (here 15 .. 25), unless it asks for none.
TEST(DensityPlot, NegativeModelDensityShowsAsABandUnlessUnshaded) {
    Rings t(SQUARE_AND_TRIANGLE);
    addTwoDensities(t);
    const Distribution d = measureDistribution(t.sim);
    const std::vector<DensityCurve> extra = {{0, "model", {0, 10, 20, 30, 40}, {2, 1, -1, 1, 2}}};
    const PlotAxes a = densityPlotLayout(t.sim, d, extra);
    EXPECT_LE(a.yMin, -1.0);
    EXPECT_GT(a.yMin, -2.0);
    EXPECT_GE(a.yMax, 2.0);
    TempDir dir;
    ASSERT_EQ(nullptr, writeDensityPlot(t.sim, d, extra, dir.file("p.svg").c_str(), dir.file("p.png").c_str()));
    const Image png(dir.file("p.png"));
    const auto x = [&](double arc) { return a.left + arc / a.xMax * (a.right - a.left); };
    const auto y = [&](double v) { return a.bottom - (v - a.yMin) / (a.yMax - a.yMin) * (a.bottom - a.top); };
    const uint32_t band = rgb(0.98, 0.86, 0.86);
    EXPECT_TRUE(near(png.at(x(18), a.top + 5), band, 4));
    EXPECT_TRUE(near(png.at(x(23), a.bottom - 5), band, 4));
    EXPECT_TRUE(near(png.at(x(13), a.top + 5), 0xFFFFFF, 4));
    EXPECT_TRUE(near(png.at(x(27), a.top + 5), 0xFFFFFF, 4));
    EXPECT_TRUE(near(png.at(x(8), std::round(y(0)) + 0.5), 0x000000, 40)) << "zero line";
    EXPECT_TRUE(colourNear(png, x(17.5), y(-0.5), rgb(0.173, 0.627, 0.173))) << "the model curve below zero";

    // Unshaded, as for a solution at fixed potentials, where negative density is the rule.
    std::vector<DensityCurve> unshaded = extra;
    unshaded[0].shadeNegative = false;
    ASSERT_EQ(nullptr, writeDensityPlot(t.sim, d, unshaded, dir.file("q.svg").c_str(), dir.file("q.png").c_str(),
                                        "conductor 0 at potential 1"));
    const Image plain(dir.file("q.png"));
    // Without the band's legend entry the legend, and so the axes, may differ.
    const PlotAxes b = densityPlotLayout(t.sim, d, unshaded);
    const auto xb = [&](double arc) { return b.left + arc / b.xMax * (b.right - b.left); };
    const auto yb = [&](double v) { return b.bottom - (v - b.yMin) / (b.yMax - b.yMin) * (b.bottom - b.top); };
    EXPECT_TRUE(near(plain.at(xb(18), b.top + 5), 0xFFFFFF, 4));
    EXPECT_TRUE(near(plain.at(xb(23), b.bottom - 5), 0xFFFFFF, 4));
    EXPECT_TRUE(colourNear(plain, xb(17.5), yb(-0.5), rgb(0.173, 0.627, 0.173))) << "the curve itself stays";
}

TEST(HeatMap, OutlineTakesTheColourOfTheNearestCharge) {
    Rings t(SQUARE_AND_TRIANGLE);
    addTwoDensities(t);
    const Distribution d = measureDistribution(t.sim);
    TempDir dir;
    ASSERT_EQ(nullptr, writeHeatMap(t.sim, d, dir.file("h.png").c_str()));
    const Image png(dir.file("h.png"));
    const HeatMapLayout h = heatMapLayout(t.sim, d);
    ASSERT_EQ(h.width, png.width);
    ASSERT_EQ(h.height, png.height);
    EXPECT_EQ(800, std::lround(40 * h.scale)) << "the frame's long side";
    EXPECT_DOUBLE_EQ(0.25, h.low);
    EXPECT_DOUBLE_EQ(1.0, h.high);
    EXPECT_DOUBLE_EQ(0.0, heatMapPosition(h, h.low));
    EXPECT_DOUBLE_EQ(1.0, heatMapPosition(h, h.high));

    const auto colour = [&](double density) {
        double c[3];
        viridis(heatMapPosition(h, density), c);
        return rgb(c[0], c[1], c[2]);
    };
    const struct {
        const char* where;
        double x, y;  // frame pixels, on the outline
        uint32_t expected;
    } cases[] = {
        {"arc 5, density 1", 10, 15, colour(1.0)},
        {"arc 27, density 0.25", 20, 13, colour(0.25)},
        {"arc 21.4: nearer 22 than 19", 20, 18.6, colour(2.0 / 7)},
        {"the triangle holds no charge", 13.5, 12, 0x737373},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const uint32_t got = png.at(h.originX + c.x * h.scale, h.originY + c.y * h.scale);
        EXPECT_TRUE(near(got, c.expected, 3)) << std::hex << got << " != " << c.expected;
    }
}

namespace {

// A regular 48-gon of radius r around (cx, cy).
std::vector<Vec2> polygonDisc(double cx, double cy, double r) {
    std::vector<Vec2> ring;
    for (int k = 0; k < 48; ++k)
        ring.push_back({cx + r * std::cos(k * std::numbers::pi / 24), cy + r * std::sin(k * std::numbers::pi / 24)});
    return ring;
}

}  // namespace

// The metal is filled grey and everything else stays white, whatever the
// number of rings: each ring is its own sub-path, so no edge joins one ring to
// the next and cuts a sliver out of the fill. Pixels within a frame pixel of an
// outline (or of the frame's border) are left out: the strokes cover them.
TEST(HeatMap, FillsTheMetalBetweenEveryRing) {
    const auto disc = [](double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); };
    const struct {
        const char* what;
        std::vector<std::vector<Vec2>> rings;
        // 1: surely metal, 0: surely not, -1: near an outline.
        std::function<int(double, double)> region;
    } cases[] = {
        {"annulus", {polygonDisc(20, 20, 16), polygonDisc(20, 20, 7)},
         [&](double x, double y) {
             const double d = disc(x, y, 20, 20);
             return d > 8 && d < 15 ? 1 : d < 6 || d > 17 ? 0 : -1;
         }},
        {"two discs", {polygonDisc(11, 20, 8), polygonDisc(29, 20, 8)},
         [&](double x, double y) {
             const double d = std::min(disc(x, y, 11, 20), disc(x, y, 29, 20));
             return d < 7 ? 1 : d > 9 ? 0 : -1;
         }},
        {"a plate with two holes", {{{4, 4}, {4, 36}, {36, 36}, {36, 4}}, polygonDisc(13, 20, 5), polygonDisc(27, 20, 5)},
         [&](double x, double y) {
             const double d = std::min(disc(x, y, 13, 20), disc(x, y, 27, 20));
             const double edge = std::min(std::min(x - 4, 36 - x), std::min(y - 4, 36 - y));
             if (d < 4 || edge < -1) return 0;
             return d > 6 && edge > 1 ? 1 : -1;
         }},
    };
    const uint32_t metal = rgb(0.86, 0.86, 0.86);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rings t(c.rings);
        const Distribution d = measureDistribution(t.sim);
        TempDir dir;
        ASSERT_EQ(nullptr, writeHeatMap(t.sim, d, dir.file("h.png").c_str()));
        const Image png(dir.file("h.png"));
        const HeatMapLayout h = heatMapLayout(t.sim, d);
        int wrong = 0, checked = 0;
        for (int py = 0; py < png.height; ++py)
            for (int px = 0; px < png.width; ++px) {
                const double x = (px + 0.5 - h.originX) / h.scale, y = (py + 0.5 - h.originY) / h.scale;
                if (x < 1 || x > t.sim.xdim - 1 || y < 1 || y > t.sim.ydim - 1) continue;
                const int region = c.region(x, y);
                if (region < 0) continue;
                ++checked;
                const uint32_t got = png.at(px, py);
                if (!near(got, region == 1 ? metal : 0xFFFFFF, 2)) {
                    if (wrong++ < 3)
                        ADD_FAILURE() << "frame (" << x << ", " << y << ") shows " << std::hex << got << std::dec;
                }
            }
        EXPECT_EQ(0, wrong) << "of " << checked << " pixels";
    }
}

// The field picture: the conductor filled flat with its hole open, the plane
// outside coloured by |E| as the colour bar says, field lines drawn over it.
// With no charge (no field: no colours) or one, still a picture, and no NaN on
// the colour scale.
TEST(FieldPicture, ConductorFlatHoleOpenPlaneColouredByTheField) {
    const struct {
        const char* what;
        int charges;  // 0, 1, or addTwoDensities
    } cases[] = {{"none", 0}, {"one", 1}, {"many", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rings t(SQUARE_AND_TRIANGLE);
        if (c.charges == 1) t.atArc(0, 5);
        if (c.charges == 2) addTwoDensities(t);
        const Distribution d = measureDistribution(t.sim);
        const FieldLinePaths lines = {{{30, 2}, {30, 38}}};
        TempDir dir;
        ASSERT_EQ(nullptr, writeFieldPicture(t.sim, d, lines, dir.file("f.svg").c_str(), dir.file("f.png").c_str()));
        EXPECT_NE(std::string::npos, readFile(dir.file("f.svg")).find("</svg>"));
        const Image png(dir.file("f.png"));
        const FieldGrid g = sampleField(t.sim, fieldPictureSpacing(t.sim), poolParallel(t.sim));
        const HeatMapLayout h = fieldPictureLayout(t.sim, d, g);
        ASSERT_EQ(h.width, png.width);
        ASSERT_EQ(h.height, png.height);
        EXPECT_EQ(800, std::lround(40 * h.scale)) << "the frame's long side";
        const auto at = [&](double x, double y) { return png.at(h.originX + x * h.scale, h.originY + y * h.scale); };

        EXPECT_TRUE(near(0xDBDBDB, at(17, 17), 1)) << std::hex << at(17, 17) << ": the conductor, flat";
        EXPECT_FALSE(near(0xDBDBDB, at(14, 13.3), 8)) << "the hole";
        // The field line, antialiased across two pixels: orange, unlike the plane beside it.
        bool line = false;
        const uint32_t beside = png.at(h.originX + 30 * h.scale + 8, h.originY + 25 * h.scale);
        for (int dx = -1; dx <= 1; ++dx) {
            const uint32_t p = png.at(h.originX + 30 * h.scale + dx, h.originY + 25 * h.scale);
            line = line || (!near(p, beside, 60) && (p >> 16) > (p & 0xFF) + 40);
        }
        EXPECT_TRUE(line) << "the field line";
        if (c.charges == 0) {
            EXPECT_EQ(0.0, h.low);
            EXPECT_EQ(0.0, h.high);
            EXPECT_EQ(0xFFFFFFu, at(35, 30));
            continue;
        }
        ASSERT_LT(h.low, h.high);
        for (const double f : g.field) ASSERT_FALSE(std::isnan(heatMapPosition(h, f)));
        // A point away from the equipotentials (white) shows the colour of its |E|.
        double v, f, rgbAt[3];
        for (const Vec2 p : {Vec2{35, 30}, Vec2{5, 33}, Vec2{25, 4}}) {
            fieldAt(t.sim, p.x, p.y, v, f);
            viridis(heatMapPosition(h, f), rgbAt);
            const uint32_t want = rgb(rgbAt[0], rgbAt[1], rgbAt[2]);
            bool found = false;
            for (int dx = -3; dx <= 3 && !found; ++dx) found = colourNear(png, h.originX + p.x * h.scale + dx, h.originY + p.y * h.scale, want);
            EXPECT_TRUE(found) << p.x << ", " << p.y << ": " << std::hex << want;
        }
    }
}

// Names whose bytes aren't UTF-8 still get every picture (cairo draws nothing
// more after invalid text), and a run without surface charges gets empty axes
// and the bare outline.
TEST(DistributionFiles, WrittenForAnyNameAndAnyCharges) {
    const struct {
        const char* what;
        const char* name;
        bool charges;
    } cases[] = {
        {"plain", "disc", true},
        {"in a folder", "shapes/disc", true},
        {"not UTF-8", "bad\xff\xc3(\xe2\x82 name \xf0\x9f\x98\x80", true},
        {"no charges", "empty", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        InDir in(dir.path);
        std::filesystem::create_directories("output/shapes");
        Rings t(SQUARE_AND_TRIANGLE);
        t.sim.name = c.name;
        if (c.charges) addTwoDensities(t);
        t.add(15, 15);  // interior
        writeDistributionFiles(t.sim);
        const std::string base = std::string("output/") + c.name;
        const std::string csv = readFile(base + ".csv");
        EXPECT_EQ(c.charges ? 27 : 2, std::count(csv.begin(), csv.end(), '\n'));
        EXPECT_NE(std::string::npos, readFile(base + "-density.svg").find("</svg>"));
        EXPECT_EQ(DENSITY_PLOT_WIDTH, Image(base + "-density.png").width);
        EXPECT_EQ(heatMapLayout(t.sim, measureDistribution(t.sim)).width, Image(base + "-heat.png").width);
        EXPECT_NE(std::string::npos, readFile(base + "-field.svg").find("</svg>"));
        EXPECT_EQ(heatMapLayout(t.sim, measureDistribution(t.sim)).width, Image(base + "-field.png").width);
    }
}

// The files are drawn side by side, so a failure of one leaves the others
// written, each whole; the folder in the way stays a folder.
TEST(DistributionFilesDeathTest, AFileThatCantBeWrittenEndsTheRun) {
    const std::vector<std::string> ALL = {"x-density.png", "x-density.svg", "x-field.png", "x-field.svg", "x-heat.png", "x.csv"};
    const struct {
        const char* what;
        const char* inTheWay;  // a folder where a file goes
        const char* message;
        std::vector<std::string> left;
    } cases[] = {
        {"csv", "output/x.csv", "rename output/x.csv: Is a directory", ALL},
        {"plot", "output/x-density.png", "rename output/x-density.png: Is a directory", ALL},
        {"heat map", "output/x-heat.png", "rename output/x-heat.png: Is a directory", ALL},
        {"field svg", "output/x-field.svg", "rename output/x-field.svg: Is a directory", ALL},
        {"field png", "output/x-field.png", "rename output/x-field.png: Is a directory", ALL},
        {"no output folder", "", "File output/x.csv could not be opened for writing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        InDir in(dir.path);
        if (*c.inTheWay) std::filesystem::create_directories(c.inTheWay);
        Rings t(SQUARE_AND_TRIANGLE);
        t.sim.name = "x";
        addTwoDensities(t);
        std::string line = "^";
        line += c.message;
        line += "\n$";
        EXPECT_FATAL(writeDistributionFiles(t.sim), line);
        EXPECT_EQ(c.left, *c.inTheWay ? listDir("output") : std::vector<std::string>{});
    }
}

namespace {

// A square plate with a large square hole, charged on its outer outline only:
// the hole is a cavity no field reaches.
const std::vector<std::vector<Vec2>> SQUARE_WITH_SQUARE_HOLE = {
    {{8, 8}, {8, 32}, {32, 32}, {32, 8}},
    {{14, 14}, {26, 14}, {26, 26}, {14, 26}},
};

void chargeOuterSquare(Rings& t) {
    for (int k = 0; k < 96; ++k) t.atArc(0, k + 0.5);
}

}  // namespace

// The colour scale comes from the field around the plate, not from the hole's
// near-zero field: the plane outside spans most of the bar instead of crowding
// at its top, the cavity is drawn flat in its own colour, and the note under
// the bar is there.
TEST(FieldPicture, ScaleFromTheFieldOutsideCavityFlat) {
    Rings t(SQUARE_WITH_SQUARE_HOLE);
    chargeOuterSquare(t);
    const Distribution d = measureDistribution(t.sim);
    const FieldGrid g = sampleField(t.sim, fieldPictureSpacing(t.sim), poolParallel(t.sim));
    const HeatMapLayout h = fieldPictureLayout(t.sim, d, g);
    double hole = 0;
    std::vector<double> outside;
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.columns; ++i) {
            const double x = i * g.spacing, y = j * g.spacing, f = g.field[size_t(j) * size_t(g.columns) + size_t(i)];
            if (x > 15 && x < 25 && y > 15 && y < 25) hole = std::max(hole, f);
            if ((x < 7 || x > 33 || y < 7 || y > 33) && x <= 40 && y <= 40) outside.push_back(heatMapPosition(h, f));
        }
    ASSERT_GT(hole, 0);
    EXPECT_LT(hole, h.low / 10) << "the cavity's field is off the scale, far below it";
    std::sort(outside.begin(), outside.end());
    const double spread = outside[outside.size() * 95 / 100] - outside[outside.size() * 5 / 100];
    // Scaled down to the hole's field, the same plane spans some 0.05 of the bar.
    EXPECT_GT(spread, 0.3) << "the plane around the plate takes a wide part of the colour bar";

    TempDir dir;
    ASSERT_EQ(nullptr, writeFieldPicture(t.sim, d, {}, dir.file("f.svg").c_str(), dir.file("f.png").c_str()));
    const Image png(dir.file("f.png"));
    const auto at = [&](double x, double y) { return png.at(h.originX + x * h.scale, h.originY + y * h.scale); };
    EXPECT_TRUE(near(rgb(0.93, 0.95, 0.98), at(20, 20), 1)) << std::hex << at(20, 20) << ": the cavity, flat";
    EXPECT_TRUE(near(rgb(0.93, 0.95, 0.98), at(16, 23), 1)) << std::hex << at(16, 23);
    // Distinct colours along a row through the plane beside the plate: a gradient, not one flat colour.
    std::vector<uint32_t> row;
    for (double x = 0.5; x < 7.5; x += 0.05) row.push_back(at(x, 3.3));
    std::sort(row.begin(), row.end());
    EXPECT_GT(std::unique(row.begin(), row.end()) - row.begin(), 20);
    EXPECT_NE(std::string::npos, readFile(dir.file("f.svg")).find("</svg>"));
}

// A continuum that is negative only by a rounding (a cavity's outline, some
// -1e-6 of the outer density) gets no band and no axis below zero; one that is
// clearly negative still does.
TEST(DensityPlot, NegativeOnlyBeyondTheTolerance) {
    Rings t(SQUARE_AND_TRIANGLE);
    addTwoDensities(t);
    const Distribution d = measureDistribution(t.sim);
    const std::vector<DensityCurve> zero = {{1, "hole", {0, 5, 10, 15}, {-9e-7, -2e-7, -9e-7, -9e-7}}};
    const PlotAxes a = densityPlotLayout(t.sim, d, zero);
    EXPECT_EQ(0.0, a.yMin);
    EXPECT_LT(negativeDensityThreshold(d, zero), -1e-4);
    TempDir dir;
    ASSERT_EQ(nullptr, writeDensityPlot(t.sim, d, zero, dir.file("p.svg").c_str(), dir.file("p.png").c_str()));
    const Image png(dir.file("p.png"));
    const auto x = [&](double arc) { return a.left + arc / a.xMax * (a.right - a.left); };
    // Arc 5.5: clear of both rings' corner marks and of the grid.
    EXPECT_TRUE(near(png.at(x(5.5), a.top + 5), 0xFFFFFF, 4)) << std::hex << png.at(x(5.5), a.top + 5);
    EXPECT_EQ(std::string::npos, readFile(dir.file("p.svg")).find("negative")) << "no band in the legend";

    const std::vector<DensityCurve> pull = {{1, "hole", {0, 5, 10, 15}, {-9e-7, -0.2, -0.3, -9e-7}}};
    const PlotAxes b = densityPlotLayout(t.sim, d, pull);
    EXPECT_LT(b.yMin, 0.0);
    ASSERT_EQ(nullptr, writeDensityPlot(t.sim, d, pull, dir.file("q.svg").c_str(), dir.file("q.png").c_str()));
    const Image shaded(dir.file("q.png"));
    const auto xb = [&](double arc) { return b.left + arc / b.xMax * (b.right - b.left); };
    // At the top, the middle or the bottom of the band: the legend may stand at one of them.
    bool band = false;
    for (const double y : {b.top + 5, (b.top + b.bottom) / 2, b.bottom - 5})
        band = band || near(shaded.at(xb(5.5), y), rgb(0.98, 0.86, 0.86), 4);
    EXPECT_TRUE(band);
}

// The legend goes where it covers nothing drawn: with a curve climbing to the
// top right corner it moves away from there, and in every case its box crosses
// no curve, mean line or corner mark (or it stands beside the plotting area).
TEST(DensityPlot, LegendCoversNoData) {
    Rings t(SQUARE_AND_TRIANGLE);
    addTwoDensities(t);
    const Distribution d = measureDistribution(t.sim);
    const std::vector<std::vector<DensityCurve>> cases = {
        {},
        {{0, "rising", {0, 20, 38, 40}, {0.2, 0.3, 2.9, 3.0}}},
        {{0, "high everywhere", {0, 10, 20, 30, 40}, {3, 2.9, 3, 2.9, 3}}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const PlotAxes a = densityPlotLayout(t.sim, d, cases[c]);
        ASSERT_GT(a.legendWidth, 0);
        const double left = a.legendLeft, right = left + a.legendWidth, top = a.legendTop, bottom = top + a.legendHeight;
        EXPECT_LE(right, DENSITY_PLOT_WIDTH);
        if (left >= a.right) continue;  // beside the plotting area: nothing to cover
        EXPECT_GE(left, a.left);
        EXPECT_LE(right, a.right);
        const auto x = [&](double arc) { return a.left + arc / a.xMax * (a.right - a.left); };
        const auto y = [&](double v) { return a.bottom - (v - a.yMin) / (a.yMax - a.yMin) * (a.bottom - a.top); };
        for (int32_t r = 0; r < 2; ++r)
            for (const double corner : sharpCornerArcs(t.sim, d.arcs, r))
                EXPECT_FALSE(x(corner) >= left && x(corner) <= right) << "corner mark at arc " << corner;
        // Sampled finely along every curve: no point inside the box.
        const auto clear = [&](double arc, double v) { return !(x(arc) >= left && x(arc) <= right && y(v) >= top && y(v) <= bottom); };
        for (int32_t k = 0; k + 1 < d.surfaceRows; ++k)
            for (double s = 0; s <= 1; s += 0.01) {
                const DistributionRow &p = d.rows[size_t(k)], &q = d.rows[size_t(k + 1)];
                EXPECT_TRUE(clear(p.arc + s * (q.arc - p.arc), p.density + s * (q.density - p.density)));
            }
        for (const DensityCurve& curve : cases[c])
            for (size_t k = 0; k + 1 < curve.arc.size(); ++k)
                for (double s = 0; s <= 1; s += 0.01)
                    EXPECT_TRUE(clear(curve.arc[k] + s * (curve.arc[k + 1] - curve.arc[k]),
                                      curve.density[k] + s * (curve.density[k + 1] - curve.density[k])))
                        << curve.label;
    }
    // With the curve climbing into it, the top right corner is not where the legend goes.
    const PlotAxes rising = densityPlotLayout(t.sim, d, cases[1]);
    const PlotAxes plain = densityPlotLayout(t.sim, d, {});
    EXPECT_FALSE(rising.legendLeft == plain.legendLeft && rising.legendTop == plain.legendTop && rising.yMax == plain.yMax);
}

// The pictures are drawn side by side on the pool's threads: the same bytes
// with no pool and with pools of two and three threads.
TEST(DistributionFiles, SameBytesOnAnyThreadCount) {
    const auto write = [](Rings& t) {
        TempDir dir;
        InDir in(dir.path);
        t.sim.name = "x";
        const std::vector<DensityCurve> extra = {{0, "model", {0, 10, 20, 30, 40}, {2, 1, -1, 1, 2}}};
        const FieldLinePaths lines = {{{30, 2}, {30, 38}}};
        std::filesystem::create_directories("output");
        writeDistributionFiles(t.sim, extra, lines);
        std::vector<std::string> files;
        for (const std::string& name : listDir("output")) files.push_back(name + "\n" + readFile("output/" + name));
        return files;
    };
    Rings serial(SQUARE_AND_TRIANGLE);
    addTwoDensities(serial);
    const std::vector<std::string> reference = write(serial);
    ASSERT_EQ(6u, reference.size());
    for (const int threads : {2, 3}) {
        SCOPED_TRACE(threads);
        // The pool's workers live as long as the process, so their simulation does too.
        auto* pooled = new Rings(SQUARE_AND_TRIANGLE);
        addTwoDensities(*pooled);
        startWorkers(pooled->sim, threads);
        for (int round = 0; round < 3; ++round) EXPECT_TRUE(write(*pooled) == reference);
    }
}
