// The tracer run: file names, the argument vector, failures; and the whole way
// from a bitmap through the real potrace to the outline ring and the charges.
#include "outline/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "outline/geometry.h"
#include "outline/svg.h"
#include "run/placement.h"
#include "tests/support.h"

namespace {

// Runs the test inside `path` (convertBmpToSvg looks for ./potrace and takes
// names relative to the current folder), and goes back afterwards.
struct InFolder {
    explicit InFolder(const std::string& path) {
        EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(chdir(saved), 0); }
    char saved[4096];
};

void writeSquareBmp(const std::string& path) {
    writeBmp(path, 20, 12, [](int c, int r) { return c >= 4 && c < 15 && r >= 3 && r < 9; });
}

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    chmod(path.c_str(), mode);
}

std::string traced(const char* name) {
    const char* svg = convertBmpToSvg(name);
    return svg ? svg : "(nothing)";
}

// Twice the signed area of the vertex ring, sum of x(i) y(i+1) - x(i+1) y(i).
double twiceSignedArea(const Simulation& sim) {
    double sum = 0;
    for (int i = 0; i < sim.segmentCount - 1; ++i) {
        const PolygonSegment& a = sim.segments[i];
        const PolygonSegment& b = sim.segments[a.next];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

}  // namespace

// Extension rules look at the file name only; names a shell or potrace's option
// parser would mangle arrive as one file name.
TEST(Trace, DerivesImageAndSvgNames) {
    const struct {
        const char* name;
        const char* image;
        const char* svg;
    } cases[] = {
        {"plate", "plate.bmp", "plate.svg"},
        {"plate.bmp", "plate.bmp", "plate.svg"},
        {"PLATE.BMP", "PLATE.BMP", "PLATE.BMP.svg"},  // ".bmp" is searched in lower case
        {"maps.new/plate", "maps.new/plate.bmp", "maps.new/plate.svg"},
        {"old.bmpfiles/plate.bmp", "old.bmpfiles/plate.bmp", "old.bmpfiles/plate.svg"},
        {"disc.old.bmp", "disc.old.bmp", "disc.old.svg"},
        {"plate.bmp.bak", "plate.bmp.bak", "plate.svg"},  // what follows ".bmp" is dropped
        {"-o", "-o.bmp", "-o.svg"},
        {"--svg.bmp", "--svg.bmp", "--svg.svg"},
        {"a b 'c' \"d\" $e;f|g", "a b 'c' \"d\" $e;f|g.bmp", "a b 'c' \"d\" $e;f|g.svg"},
    };
    TempDir dir;
    InFolder in(dir.path);
    mkdir("maps.new", 0755);
    mkdir("old.bmpfiles", 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSquareBmp(c.image);
        EXPECT_EQ(traced(c.name), c.svg);
        EXPECT_NE(readFile(c.svg).find("<path d=\"M"), std::string::npos);
        unlink(c.svg);
    }
}

// ./potrace comes before the one on PATH: stand-ins show the argument vector and
// that only a zero exit with a file of this run left behind counts.
TEST(Trace, OnlyAZeroExitWithAnSvgCounts) {
    const struct {
        const char* script;
        bool succeeds;
    } cases[] = {
        {"printf '%s\\n' \"$@\" > args.txt\necho '<svg/>' > \"$2\"\n", true},
        {"echo '<svg/>' > \"$2\"\nexit 3\n", false},
        {"echo '<svg/>' > \"$2\"\nkill -9 $$\n", false},
        {"exit 0\n", false},
    };
    TempDir dir;
    InFolder in(dir.path);
    writeSquareBmp("plate.bmp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        writeText("potrace", std::string("#!/bin/sh\n") + c.script, 0755);
        writeText("plate.svg", "left from an earlier run");
        EXPECT_EQ(traced("plate"), c.succeeds ? "plate.svg" : "(nothing)");
        EXPECT_EQ(fileExists("plate.svg"), c.succeeds);
    }
    EXPECT_EQ(readFile("args.txt"), "-o\nplate.svg\n--svg\n-n\n--flat\n--unit\n1\n-a\n0\n--\nplate.bmp\n");
}

// A file from an earlier run must not pass for the output of a failed trace, and
// a failed trace leaves no file behind.
TEST(Trace, StaleSvgDoesNotPassForAFailedTrace) {
    TempDir dir;
    writeText(dir.file("plate.bmp"), "not a bitmap");
    writeText(dir.file("plate.svg"), "<svg width=\"5\" height=\"5\"><path d=\"M 1 1 l 2 0 0 2 z\"/>");
    EXPECT_EQ(traced(dir.file("plate").c_str()), "(nothing)");
    EXPECT_FALSE(fileExists(dir.file("plate.svg")));

    // A BMP header over no pixels: quorvant takes it for a BMP, the tracer fails.
    writeText(dir.file("plate.bmp"), std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x10\0\0\0", 22) + "cut short");
    writeText(dir.file("plate.svg"), "stale");
    const RunResult run = runQuorvant({"bmp=plate.bmp"}, dir.path);
    EXPECT_EQ(run.status, 1);
    const std::string last = "\nbmp to svg conversion failed\n";  // after potrace's own complaint
    EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), last.size())), last);
    EXPECT_FALSE(fileExists(dir.file("plate.svg")));
}

TEST(Trace, MissingImageTracerOrSpawnEndsTheRun) {
    TempDir dir;
    InFolder in(dir.path);
    EXPECT_FATAL(convertBmpToSvg("maps.new/plate"), "^bmp file \"maps\\.new/plate\\.bmp\" not found\n");
    writeSquareBmp("plate.bmp");
    EXPECT_FATAL((setenv("PATH", "/nonexistent", 1), convertBmpToSvg("plate")),
                 "^helper app \"potrace\" missing from current directory and PATH\n");
    writeText("potrace", "neither an ELF file nor a script", 0755);
    EXPECT_FATAL(convertBmpToSvg("plate"), "^posix_spawn \\./potrace: Exec format error\n");
}

// The real potrace on a disc placed off the middle of an odd-sized bitmap: the
// ring must come out in image rows, run counterclockwise on the image (negative
// signed area) with every normal pointing into the conductor, and hold the
// placed charges ring by ring.
TEST(Trace, EndToEndDiscGivesAnInwardRingAndItsCharges) {
    TempDir dir;
    const double cx = 100, cy = 60, radius = 45;
    writeBmp(dir.file("disc.bmp"), 201, 151,
             [&](int c, int r) { return std::hypot(c + 0.5 - cx, r + 0.5 - cy) <= radius; });
    const char* svg = convertBmpToSvg(dir.file("disc").c_str());
    ASSERT_NE(svg, nullptr);
    Simulation sim{};
    setSimulationDefaults(sim);
    ASSERT_EQ(makeSvgConductor(sim, svg), nullptr);
    EXPECT_EQ(sim.xdim, 201);
    EXPECT_EQ(sim.ydim, 151);

    const int n = sim.segmentCount - 1;
    ASSERT_GE(n, 16);
    EXPECT_EQ(sim.segments[n].x, sim.segments[0].x);
    EXPECT_EQ(sim.segments[n].y, sim.segments[0].y);
    EXPECT_NEAR(twiceSignedArea(sim) / 2, -M_PI * radius * radius, 0.03 * M_PI * radius * radius);
    for (int i = 0; i < n; ++i) {
        const PolygonSegment& s = sim.segments[i];
        SCOPED_TRACE(testing::Message() << "vertex " << i << " at " << s.x << "," << s.y);
        EXPECT_NEAR(std::hypot(s.x - cx, s.y - cy), radius, 1.5);  // a wrong y flip lands near row 91
        const PolygonSegment& next = sim.segments[s.next];
        const Vec2 mid{(s.x + next.x) / 2, (s.y + next.y) / 2};
        EXPECT_NE(wn_PnPoly({mid.x + 0.5 * s.normal.x, mid.y + 0.5 * s.normal.y}, sim.segments, n), 0);
        EXPECT_EQ(wn_PnPoly({mid.x - 0.5 * s.normal.x, mid.y - 0.5 * s.normal.y}, sim.segments, n), 0);
    }

    // 4k(k+1) points fill rings 1 to k: 288 charges fill eight rings, and the
    // last 12 open the ninth, all well inside the disc.
    sim.requestedCharges = 300;
    placeInitialCharges(sim, cx, cy);
    ASSERT_EQ(sim.chargeCount, 300);
    EXPECT_EQ(sim.totalCharges, 300);
    int perRing[10] = {};
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        SCOPED_TRACE(testing::Message() << "charge " << i << " at " << c.x << "," << c.y);
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.x, std::floor(c.x));
        EXPECT_EQ(c.y, std::floor(c.y));
        EXPECT_EQ(c.surface, 0);
        const int ring = int(std::fmax(std::fabs(c.x - cx), std::fabs(c.y - cy)));
        ASSERT_TRUE(ring >= 1 && ring <= 9);
        ++perRing[ring];
        if (i > 0) {  // ring by ring; within a ring column by column, each downwards
            const ConductorCharge& p = sim.charges[i - 1];
            const int prevRing = int(std::fmax(std::fabs(p.x - cx), std::fabs(p.y - cy)));
            EXPECT_TRUE(prevRing < ring || (prevRing == ring && (p.x < c.x || (p.x == c.x && p.y < c.y))));
        }
    }
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(perRing[k], 8 * k) << "ring " << k;
    EXPECT_EQ(perRing[9], 12);
    freeSimulation(sim);
}
