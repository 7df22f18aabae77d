// Outline reader: the SVG subset, the ring of records and the refusals.
#include "outline/svg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support.h"

namespace {

// The shape of potrace's file around the parts the reader looks at.
std::string svgText(const std::string& pathData, const std::string& width = "100pt",
                    const std::string& height = "100.000000pt") {
    return "<?xml version=\"1.0\" standalone=\"no\"?>\n<svg version=\"1.0\"\n width=\"" + width + "\" height=\"" +
           height + "\" viewBox=\"0 0 100 100\">\n<g transform=\"translate(0,100) scale(1,-1)\">\n<path d=\"" +
           pathData + "\"/>\n</g>\n</svg>\n";
}

void writeText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Reads `text` through a file, as the run does; "" on success, else the message.
std::string readSvg(Simulation& sim, const std::string& text) {
    TempDir dir;
    writeText(dir.file("outline.svg"), text);
    const char* message = makeSvgConductor(sim, dir.file("outline.svg").c_str());
    return message ? message : "";
}

struct Outline {
    Simulation sim{};
    ~Outline() { freeSimulation(sim); }
};

const char* const kWorkedPath = "M 10 20 l 5 0 0 5 -5 0 0 -5 z";

}  // namespace

// With ydim 100 the path's y turns into rows: four vertices linked into a ring,
// and a closing record at the start that stays out of it.
TEST(SvgReader, WorkedExampleBuildsTheRing) {
    Outline o;
    ASSERT_EQ(readSvg(o.sim, svgText(kWorkedPath)), "");
    const Simulation& sim = o.sim;
    EXPECT_EQ(sim.xdim, 100);
    EXPECT_EQ(sim.ydim, 100);
    ASSERT_EQ(sim.segmentCount, 5);
    EXPECT_EQ(sim.segmentSpare, 995);
    const struct {
        double x, y;
        int prev, next;
    } rows[] = {{10, 80, 3, 1}, {15, 80, 0, 2}, {15, 75, 1, 3}, {10, 75, 2, 0}};
    for (int i = 0; i < 4; ++i) {
        const PolygonSegment& s = sim.segments[i];
        SCOPED_TRACE(testing::Message() << "record " << i);
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(s.x, rows[i].x);
        EXPECT_EQ(s.y, rows[i].y);
        EXPECT_EQ(s.prev, rows[i].prev);
        EXPECT_EQ(s.next, rows[i].next);
        EXPECT_EQ(s.length, 5.0);  // derived towards record `next`, the last one towards 0
    }
    // Counterclockwise on the image: the first segment runs right along the
    // bottom edge, so its normal points up the image, into the square.
    EXPECT_EQ(sim.segments[0].normal.x, 0.0);
    EXPECT_EQ(sim.segments[0].normal.y, -1.0);

    const PolygonSegment& closing = sim.segments[4];
    EXPECT_EQ(closing.index, 4);
    EXPECT_EQ(closing.x, 10.0);
    EXPECT_EQ(closing.y, 80.0);
    EXPECT_EQ(closing.prev, 0);
    EXPECT_EQ(closing.next, 0);
    EXPECT_EQ(closing.length, 0.0);
    EXPECT_EQ(closing.xtest, 0);
}

// Spellings of the worked path that must give the very same array.
TEST(SvgReader, EquivalentPathsGiveTheSameRecords) {
    const char* const paths[] = {
        "M10 20l5 0 0 5-5 0 0-5z",                        // a sign ends the number before it
        "\n\tM\r\n10\t20\nl 5 0\n0 5 -5 0 0 -5\nz",       // any white space between the parts
        "M 1e1 2.0E1 l +5 0 0 .5e1 -5. 0 0 -5 z",         // exponents, signs, bare points
        "M 10 20 l 0 0 5 0 0 0 0 5 -5 0 0 -5 0 0 z",      // zero moves add nothing
        "M 10 20 l 5 0 0 5 -5 0 0 -5 z L 50 50 l 9 9 z",  // after z, only M or m starts a sub-path
        "M 10 20 l 5 0 0 5 -5 0 0 -5 zzz l 1 2 3",        // nothing after z is read
    };
    Outline ref;
    ASSERT_EQ(readSvg(ref.sim, svgText(kWorkedPath)), "");
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        Outline o;
        ASSERT_EQ(readSvg(o.sim, svgText(path)), "");
        ASSERT_EQ(o.sim.segmentCount, ref.sim.segmentCount);
        for (int i = 0; i < ref.sim.segmentCount; ++i) {
            EXPECT_EQ(o.sim.segments[i].x, ref.sim.segments[i].x) << i;
            EXPECT_EQ(o.sim.segments[i].y, ref.sim.segments[i].y) << i;
            EXPECT_EQ(o.sim.segments[i].next, ref.sim.segments[i].next) << i;
        }
    }
}

// potrace's form of a ring-shaped plate and a separate square: the hole starts
// with m relative to the outer boundary's start, the separate shape with M.
// Each sub-path is a ring of its own, with its own closing record.
TEST(SvgReader, EverySubPathIsARing) {
    Outline o;
    ASSERT_EQ(readSvg(o.sim, svgText("M 10 20 l 5 0 0 5 -5 0 0 -5 z m 1 1 l 0 3 3 0 0 -3 -3 0 z"
                                     "M50 50l4 0 0 4-4 0 0-4z")),
              "");
    const Simulation& sim = o.sim;
    EXPECT_EQ(sim.ringCount, 3);
    ASSERT_EQ(sim.segmentCount, 15);
    const struct {
        double x, y;
        int ring, prev, next;
    } rows[] = {
        {10, 80, 0, 3, 1},   {15, 80, 0, 0, 2},   {15, 75, 0, 1, 3},   {10, 75, 0, 2, 0},   {10, 80, 0, 0, 0},
        {11, 79, 1, 8, 6},   {11, 76, 1, 5, 7},   {14, 76, 1, 6, 8},   {14, 79, 1, 7, 5},   {11, 79, 1, 0, 0},
        {50, 50, 2, 13, 11}, {54, 50, 2, 10, 12}, {54, 46, 2, 11, 13}, {50, 46, 2, 12, 10}, {50, 50, 2, 0, 0},
    };
    for (int i = 0; i < 15; ++i) {
        const PolygonSegment& s = sim.segments[i];
        SCOPED_TRACE(testing::Message() << "record " << i);
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(s.x, rows[i].x);
        EXPECT_EQ(s.y, rows[i].y);
        EXPECT_EQ(s.ring, rows[i].ring);
        EXPECT_EQ(s.prev, rows[i].prev);
        EXPECT_EQ(s.next, rows[i].next);
        const bool closing = i == 4 || i == 9 || i == 14;
        EXPECT_EQ(isVertexRecord(sim, i), !closing);
        EXPECT_EQ(s.length, closing ? 0.0 : i < 5 ? 5.0 : i < 10 ? 3.0 : 4.0);
    }
    // The hole runs the other way round, so its normals too point into the
    // metal: out of the hole. Its first segment runs up the image at x = 11.
    EXPECT_EQ(sim.segments[5].normal.x, -1.0);
    EXPECT_EQ(sim.segments[5].normal.y, 0.0);
}

TEST(SvgReader, WidthAndHeightAreWholePixels) {
    const struct {
        const char* text;
        int xdim, ydim;
    } cases[] = {
        {"<svg width=\"640.7pt\" height=\" \n 480.9999\"><path d=\"M 1 1 l 2 0 0 2 z\"/>", 640, 480},
        // The first width=" anywhere counts, a stroke-width too.
        {"<g stroke-width=\"2\"/><svg width=\"640\" height=\"1\"><path d=\"M 0 0 l 1 0 0 1 z\"/>", 2, 1},
        {"<svg height=\"8192\" width=\"+32768.5\"><path d=\"M 1 1 l 2 0 0 2 z\"/>", 32768, 8192},  // the limits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Outline o;
        ASSERT_EQ(readSvg(o.sim, c.text), "");
        EXPECT_EQ(o.sim.xdim, c.xdim);
        EXPECT_EQ(o.sim.ydim, c.ydim);
    }
}

TEST(SvgReader, RefusesWhatItCannotRead) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"<svg height=\"5\"><path d=\"M 1 1 l 2 0 0 2 z\"/>", "svg: missing \"width=\""},
        {"<svg width=\"5\"><path d=\"M 1 1 l 2 0 0 2 z\"/>", "svg: missing \"height=\""},
        {"<svg width=\"5\" height=\"5\"><path  d=\"M 1 1 l 2 0 0 2 z\"/>", "svg: missing \"path d=\""},
        {svgText("M 1 1 l 2 0 0 2 z", "-3.9"), "svg: width \"-3.9\" is not a positive number of pixels"},
        {svgText("M 1 1 l 2 0 0 2 z", "0.99pt"), "svg: width \"0.99pt\" is not a positive number of pixels"},
        {svgText("M 1 1 l 2 0 0 2 z", "100", "2147483648"), "svg: height \"2147483648\" is over the limit of 32768 pixels"},
        {svgText("M 1 1 l 2 0 0 2 z", "32769", "1"), "svg: width \"32769\" is over the limit of 32768 pixels"},
        {svgText("M 1 1 l 2 0 0 2 z", "32768", "8193"),
         "svg: the image is 32768 x 8193 pixels, over the limit of 268435456 in all"},
        {svgText("M 1 1 l 2 0 0 2 z", "100", "auto"), "svg: height \"auto\" is not a positive number of pixels"},
        {svgText("m 1 1 l 2 0 0 2 z"), "svg: expected 'M' as first command"},
        {svgText("M 1 1 L 2 0 0 2 z"), "expected 'l' line command"},
        {svgText("M10,20 l 2 0 0 2 z"), "expected 'l' line command"},
        {svgText("M 1 l 2 0 0 2 z"), "svg: expected a number in the path at \"l 2 0 0 2 z\""},
        {svgText("M 1 1 l 2 0 0 2 -2 -2"), "svg: the path ends before its closing 'z'"},
        {"<svg width=\"5\" height=\"5\"><path d=\"M 1 1 l 2 0 0 2", "svg: the path ends before its closing 'z'"},
        {"<svg width=\"5\" height=\"5\"><path d=\"M 1 1", "svg: the path ends before its closing 'z'"},
        {svgText("M 1 1 l 2 0 c 1 1 2 2 3 3 z"), "svg: expected a number in the path at \"c 1 1 2 2 3 3 z\""},
        {svgText("M 1 1 l 2 0 0 2 7 z"), "svg: expected a number in the path at \"z\""},
        {svgText("M 1 1 l 2 0 1e999 2 z"), "svg: expected a number in the path at \"1e999 2 z\""},
        {svgText("M 1 1 l 2 0 0x2 2 z"), "svg: expected a number in the path at \"x2 2 z\""},
        // Vertices lie within a pixel of the 100 x 100 image, and so within the frame.
        {svgText("M 1 1 l 1e308 0 1e308 0 z"), "svg: path point 1e+308,1 lies outside the 100 x 100 image"},
        {svgText("M 1 1 l 1e15 0 0 2 z"), "svg: path point 1e+15,1 lies outside the 100 x 100 image"},
        {svgText("M -1.001 1 l 2 0 0 2 z"), "svg: path point -1.001,1 lies outside the 100 x 100 image"},
        {svgText("M 50 50 l 0 51.001 2 0 z"), "svg: path point 50,101.001 lies outside the 100 x 100 image"},
        {svgText("M 1 1 l z"), "svg: the path has no point after its start"},
        {svgText("M 1 1 l 0 0 0 0 z"), "svg: the path has no point after its start"},
        // Later sub-paths are read by the same rules.
        {svgText("M 1 1 l 2 0 0 2 z m 1 1 L 1 0 0 1 z"), "expected 'l' line command"},
        {svgText("M 1 1 l 2 0 0 2 z M 5 5 l z"), "svg: the path has no point after its start"},
        {svgText("M 1 1 l 2 0 0 2 z M 5 5 l 1 0 0 1"), "svg: the path ends before its closing 'z'"},
        {svgText("M 1 1 l 2 0 0 2 z m 5 l 1 0 0 1 z"), "svg: expected a number in the path at \"l 1 0 0 1 z\""},
        {svgText("M 1 1 l 2 0 0 2 z m 1e308 0 l 1 0 0 1 z"), "svg: path point 1e+308,1 lies outside the 100 x 100 image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Outline o;
        EXPECT_EQ(readSvg(o.sim, c.text), c.message);
    }
}

TEST(SvgReader, RefusesMissingAndEmptyFiles) {
    TempDir dir;
    Outline o;
    const std::string missing = dir.file("missing.svg");
    EXPECT_EQ(std::string(makeSvgConductor(o.sim, missing.c_str())), "failed to read \"" + missing + "\"");
    const std::string empty = dir.file("empty.svg");
    writeText(empty, "");
    EXPECT_EQ(std::string(makeSvgConductor(o.sim, empty.c_str())), "failed to read \"" + empty + "\"");
}

// A path of one move leaves a single vertex whose segment runs back onto itself;
// a path back to its start before the end, a ring whose last segment has length 0.
TEST(SvgReader, RefusesZeroLengthSegments) {
    Outline o;
    EXPECT_EQ(readSvg(o.sim, svgText("M 10 20 l 5 0 z")), "vertex duplicated at 10,80");
    Outline back;
    EXPECT_EQ(readSvg(back.sim, svgText("M 10 20 l 5 0 0 5 -5 -5 3 3 z")), "vertex duplicated at 10,80");
    // The same in a later ring.
    Outline later;
    EXPECT_EQ(readSvg(later.sim, svgText("M 0 0 l 5 0 0 5 -5 0 z M 10 20 l 5 0 z")), "vertex duplicated at 10,80");
}

// A vertex a pixel beyond the image is still taken (-1 and width + 1); the
// count stops one vertex past the limit, before any memory is spent on it.
TEST(SvgReader, LimitsAreInclusive) {
    Outline edge;
    ASSERT_EQ(readSvg(edge.sim, svgText("M -1 -1 l 102 0 0 102 -102 0 z")), "");
    EXPECT_EQ(edge.sim.segments[2].x, 101.0);
    EXPECT_EQ(edge.sim.segments[2].y, -1.0);

    // The vertices and the closing record: MAX_OUTLINE_VERTICES + 1 records.
    // calloc leaves the untouched pages unmapped, so this costs next to nothing.
    Outline full;
    full.sim.xdim = full.sim.ydim = 10;
    full.sim.segments = static_cast<PolygonSegment*>(calloc(MAX_OUTLINE_VERTICES + 1, sizeof(PolygonSegment)));
    ASSERT_NE(nullptr, full.sim.segments);
    full.sim.segmentCount = MAX_OUTLINE_VERTICES;
    full.sim.segmentSpare = 1;
    EXPECT_EQ(nullptr, addConductorSurfacePoint(full.sim, 5, 5));
    EXPECT_STREQ("svg: the path has more than 1000000 vertices", addConductorSurfacePoint(full.sim, 5, 5));
}

// A staircase of 1500 moves: the array grows twice, and records past the first
// thousand are filled and linked like the others.
TEST(SvgReader, GrowsPastAThousandRecords) {
    std::string path = "M 0 0 l";
    for (int i = 0; i < 750; ++i) path += " 1 0 0 1";
    path += " -750 0 0 -750 z";
    Outline o;
    ASSERT_EQ(readSvg(o.sim, svgText(path, "1000", "1000")), "");
    const Simulation& sim = o.sim;
    ASSERT_EQ(sim.segmentCount, 1503);
    EXPECT_EQ(sim.segmentCount + sim.segmentSpare, 2000);
    const PolygonSegment& s = sim.segments[1201];  // after 601 right moves and 600 up moves
    EXPECT_EQ(s.index, 1201);
    EXPECT_EQ(s.x, 601.0);
    EXPECT_EQ(s.y, 400.0);
    EXPECT_EQ(s.prev, 1200);
    EXPECT_EQ(s.next, 1202);
    EXPECT_EQ(s.length, 1.0);
    EXPECT_EQ(sim.segments[1501].next, 0);
    EXPECT_EQ(sim.segments[0].prev, 1501);
    EXPECT_EQ(sim.segments[1502].x, 0.0);
    EXPECT_EQ(sim.segments[1502].y, 1000.0);
}

TEST(SvgReader, GetCoordinatePairReadsTwoNumbersAndTheWhiteSpaceAfter) {
    const struct {
        const char* text;
        double first, second;
        int consumed;  // characters read
    } cases[] = {
        {" 3-4 z", 3, -4, 5},  // a sign starts the next number
        {"5e1\n\t.5\r\nl", 50, 0.5, 9},
        {"-.5+.5e+1 ", -0.5, 5, 10},
        {"7 ,8", 7, 0, 2},     // a comma is no separator: the second is 0
        {",5 6", 0, 0, 0},     // nothing read: 0 and no advance
        {"  inf 2", 0, 0, 2},  // inf and nan are not numbers here
        {"0x10 2", 0, 0, 1},   // nor hex: "0", then 'x' stops the pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double first = -1, second = -1;
        const char* end = getCoordinatePair(c.text, first, second);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(end - c.text, c.consumed);
    }
}
