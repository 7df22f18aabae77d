// The restart file: exact text, file names, atomic replacement, every refusal of
// the reader, and a round trip through a traced outline.
#include "run/restart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dynamics/relax.h"
#include "outline/svg.h"
#include "outline/trace.h"
#include "tests/support.h"
#include "util/files.h"

namespace {

// Works inside a temp folder, as a run works in the bitmap's folder: the
// reader makes "output" and NAME/png relative to the current folder.
class RestartFile : public testing::Test {
protected:
    TempDir dir;
    std::string home;
    void SetUp() override {
        char cwd[PATH_BUFFER_SIZE];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        home = cwd;
        ASSERT_EQ(0, chdir(dir.path.c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, chdir(home.c_str())); }
    static void write(const std::string& name, const std::string& text) {
        std::FILE* f = std::fopen(name.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return text.replace(at, from.size(), to);
}

// The message as a regular expression that matches it exactly.
std::string exactly(const std::string& message) {
    std::string re = "^";
    for (char c : message) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) re += '\\';
        re += c;
    }
    return re + "\n$";
}

}  // namespace

// ---- writer ----

TEST_F(RestartFile, WriterTextAndPointersAsIndexes) {
    PolygonSegment segments[4]{};
    for (int i = 0; i < 4; ++i) segments[i].index = i;
    Simulation sim{};
    sim.name = "disc";
    sim.segments = segments;
    sim.segmentCount = 4;
    sim.cycles = 12345678901234ull;
    sim.xdim = 60;
    sim.ydim = 50;
    sim.constant = 0.0012345678;  // six significant digits
    sim.pngcount = 7;
    sim.pngfilter = 4000;
    ConductorCharge& inside = addConductorCharge(sim);
    inside.x = 1.23456789;
    inside.y = 30.0000004;
    inside.segment = &segments[2];  // kept after leaving the surface
    ConductorCharge& parked = addConductorCharge(sim);
    parked.x = 10.5;
    parked.y = 20.25;
    parked.segment = &segments[0];
    parked.vertexSegment = &segments[1];
    parked.likelyExit = &segments[1];
    parked.otherExit = &segments[0];
    parked.atvertex = 1;
    parked.surface = 1;

    writeRestartFile(sim);
    EXPECT_EQ(
        "bmp=disc\n"
        "cycles=12345678901234\n"
        "xdim=60\n"
        "ydim=50\n"
        "constant=0.00123457\n"
        "pngcount=7\n"
        "pngfilter=4000\n"
        "charges=2\n"
        "x=1.234568 y=30.000000 segment=2 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=0\n"
        "x=10.500000 y=20.250000 segment=0 vertexSegment=1 likelyExit=1 otherExit=0 atvertex=1 surface=1\n",
        readFile("disc.rst"));
    EXPECT_FALSE(fileExists("disc.rst.tmp"));
    sim.segments = nullptr;
    freeSimulation(sim);
}

TEST_F(RestartFile, WriterFileNameLooksAtTheFileNameOnly) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"disc", "disc.rst"},
        {"shapes/disc", "shapes/disc.rst"},
        {"disc.bmp", "disc.rst"},               // a name from a restart file may hold .bmp
        {"disc.bmp.old", "disc.rst"},           // cut right after the replaced .bmp
        {"old.bmp/disc", "old.bmp/disc.rst"},   // .bmp in a folder name stays
        {"v1.2/disc", "v1.2/disc.rst"},
    };
    for (const char* folder : {"shapes", "old.bmp", "v1.2"}) ASSERT_EQ(0, mkdir(folder, 0755));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation sim{};
        sim.name = c.name;
        writeRestartFile(sim);
        EXPECT_EQ(0u, readFile(c.file).find("bmp="));
        EXPECT_EQ(0, unlink(c.file));
    }
}

TEST_F(RestartFile, FailedWriteKeepsThePreviousFile) {
    const std::string previous = "bmp=disc\ncycles=4000\n";
    write("disc.rst", previous);
    Simulation sim{};
    sim.name = "disc";
    sim.cycles = 8000;

    // A full disk: the temporary file is /dev/full behind a link.
    ASSERT_EQ(0, symlink("/dev/full", "disc.rst.tmp"));
    testing::internal::CaptureStderr();
    writeRestartFile(sim);
    EXPECT_EQ("failed to create \"disc.rst\": No space left on device\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(previous, readFile("disc.rst"));
    EXPECT_FALSE(fileExists("disc.rst.tmp"));

    // A folder where the temporary file goes: nothing written, the folder kept.
    ASSERT_EQ(0, mkdir("disc.rst.tmp", 0755));
    testing::internal::CaptureStderr();
    writeRestartFile(sim);
    EXPECT_EQ("failed to create \"disc.rst\": Is a directory\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(previous, readFile("disc.rst"));
    EXPECT_TRUE(fileExists("disc.rst.tmp"));
    ASSERT_EQ(0, rmdir("disc.rst.tmp"));

    // A folder in the way of the rename: the complete temporary file is removed.
    ASSERT_EQ(0, rename("disc.rst", "saved"));
    ASSERT_EQ(0, mkdir("disc.rst", 0755));
    testing::internal::CaptureStderr();
    writeRestartFile(sim);
    EXPECT_EQ("failed to create \"disc.rst\": Is a directory\n", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(fileExists("disc.rst.tmp"));

    // A name that fits while its temporary name does not: skipped, not fatal.
    const std::string longName(PATH_BUFFER_SIZE - 1 - 4, 'n');
    sim.name = longName.c_str();
    testing::internal::CaptureStderr();
    writeRestartFile(sim);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("\": File name too long\n"));

    // A file name at the length limit of the file system (255 bytes) still gets
    // its restart file, through a temporary name of the same length.
    const std::string atLimit(251, 'm');
    sim.name = atLimit.c_str();
    writeRestartFile(sim);
    EXPECT_NE(std::string::npos, readFile(atLimit + ".rst").find("cycles=8000\n"));
    EXPECT_FALSE(fileExists(atLimit + ".tmp"));
    sim.name = "disc";

    // And the run goes on: the next checkpoint replaces the file again.
    ASSERT_EQ(0, rmdir("disc.rst"));
    ASSERT_EQ(0, rename("saved", "disc.rst"));
    writeRestartFile(sim);
    EXPECT_NE(std::string::npos, readFile("disc.rst").find("cycles=8000\n"));
}

// ---- reader: refusals before the tracer runs ----

namespace {

// What readRestartFile says about `path`: "" when it takes the file.
std::string readBack(Simulation& sim, const char* path) {
    const char* message = readRestartFile(sim, path);
    return message ? message : "";
}

}  // namespace

const char kValid[] =
    "bmp=disc\n"
    "cycles=4000\n"
    "xdim=60\n"
    "ydim=60\n"
    "constant=0.005\n"
    "pngcount=1\n"
    "pngfilter=1000\n"
    "charges=2\n"
    "x=1.000000 y=2.000000 segment=-1 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=0\n"
    "x=3.000000 y=4.000000 segment=5 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=1\n";

TEST_F(RestartFile, ReaderRefusesDamagedFiles) {
    const std::string charge =
        "\"x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d otherExit=%d atvertex=%d surface=%d\"";
    const struct {
        std::string from, to;  // the change to kValid
        std::string message;   // after "restart file "bad.rst", "
    } cases[] = {
        {"bmp=disc", "bmp=", "line 1: no base name after \"bmp=\""},
        {"bmp=disc", "bmp=" + std::string(PATH_BUFFER_SIZE, 'd'), "line 1: base name longer than 4095 characters"},
        {"cycles=4000", "cycles=-4000", "line 2: does not match \"cycles=%llu\""},
        {"cycles=4000", "cycles=40x0", "line 2: does not match \"cycles=%llu\""},
        {"cycles=4000", "cycles=99999999999999999999", "line 2: does not match \"cycles=%llu\""},
        {"xdim=60", "xdim=3000000000", "line 3: does not match \"xdim=%u\""},
        {"xdim=60", "xdim=0", "line 3: xdim=0: the frame is at least 1 pixel wide"},
        {"ydim=60", "ydim=0", "line 4: ydim=0: the frame is at least 1 pixel high"},
        {"ydim=60\n", "", "line 4: does not match \"ydim=%u\""},
        {"constant=0.005", "constant=nan", "line 5: does not match \"constant=%lg\""},
        {"constant=0.005", "constant=1e300", "line 5: constant=1e+300: the motion constant is a number from 1e-09 to 1000"},
        {"constant=0.005", "constant=1000.01", "line 5: constant=1000.01: the motion constant is a number from 1e-09 to 1000"},
        {"constant=0.005", "constant=0", "line 5: constant=0: the motion constant is a number from 1e-09 to 1000"},
        {"constant=0.005", "constant=-0.005", "line 5: constant=-0.005: the motion constant is a number from 1e-09 to 1000"},
        {"constant=0.005", "constant=1e-10", "line 5: constant=1e-10: the motion constant is a number from 1e-09 to 1000"},
        {"pngcount=1", "pngcount=", "line 6: does not match \"pngcount=%u\""},
        {"pngfilter=1000", "pngfilter=0", "line 7: pngfilter=0: the checkpoint period is at least 1 cycle"},
        {"pngfilter=1000", "pngfilter=250000001",
         "line 7: pngfilter=250000001: charges=2 allows at most 250000000 cycles between checkpoints"},
        {"charges=2", "charges=3", "line 8: charges=3, but 2 charge lines follow"},
        {"charges=2", "charges=1", "line 8: charges=1, but 2 charge lines follow"},
        {"charges=2", "charges=0", "line 8: charges=0, but 2 charge lines follow"},
        {"x=3.000000", "x=1e999", "line 10: does not match " + charge},
        {"y=4.000000", "y=4.0x", "line 10: does not match " + charge},
        {"otherExit=-1 atvertex=0 surface=1", "otherExit=-1 atvertex=0", "line 10: does not match " + charge},
        {"segment=5", "Segment=5", "line 10: does not match " + charge},
        {"otherExit=-1 atvertex=0 surface=1", "otherExit=-2 atvertex=0 surface=1",
         "line 10: otherExit=-2 is neither -1 nor an outline record"},
        {"atvertex=0 surface=1", "atvertex=0 surface=2", "line 10: atvertex and surface must be 0 or 1"},
        {"segment=5", "segment=-1", "line 10: a surface charge needs its segment"},
        {"atvertex=0 surface=0", "atvertex=1 surface=0",
         "line 9: a charge at a vertex needs surface=1, vertexSegment, likelyExit and otherExit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        write("bad.rst", replaced(kValid, c.from, c.to));
        Simulation sim{};
        EXPECT_EQ("restart file \"bad.rst\", " + c.message, readBack(sim, "bad"));
    }
}

TEST_F(RestartFile, ReaderOpenAndFileNameRules) {
    ASSERT_EQ(0, mkdir("dir.d", 0755));
    ASSERT_EQ(0, mkdir("folder.rst", 0755));
    write("empty.rst", "");
    write("shape.txt", std::string(kValid).replace(0, 3, "BMP"));
    const struct {
        const char* value;  // restart=
        const char* message;
    } cases[] = {
        {"shape", "failed to open \"shape.rst\": No such file or directory"},
        {"dir.d/shape", "failed to open \"dir.d/shape.rst\": No such file or directory"},
        {"shape.txt", "file \"shape.txt\" is not a restart file"},  // a '.' keeps the name
        {"empty", "failed to read file \"empty.rst\""},
        {"folder", "failed to read file \"folder.rst\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Simulation sim{};
        EXPECT_EQ(c.message, readBack(sim, c.value));
    }
    // With ".rst" the name would not fit a path.
    Simulation sim{};
    const std::string tooLong(PATH_BUFFER_SIZE - 4, 'n');
    EXPECT_EQ(0u, readBack(sim, tooLong.c_str()).rfind("path too long: nnnn", 0));
}

// Line 1 is the base name whole, as the writer put it there: blanks inside it
// and at its end are part of the name; only the CR of a CR LF line end is not.
// The bitmap it names is missing here, and the tracer's message shows the name.
TEST_F(RestartFile, ReaderTakesLine1AsTheBaseName) {
    const struct {
        const char* line1;
        const char* bitmap;
    } cases[] = {
        {"bmp=my disc\n", "my disc.bmp"},
        {"bmp=disc \n", "disc .bmp"},
        {"bmp= disc\t\n", " disc\t.bmp"},
        {"bmp=disc\r\n", "disc.bmp"},
        {"bmp=50%s\n", "50%s.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line1);
        write("named.rst", replaced(kValid, "bmp=disc\n", c.line1));
        Simulation sim{};
        EXPECT_FATAL((void)readRestartFile(sim, "named"),
                     exactly(std::string("bmp file \"") + c.bitmap + "\" not found"));
    }
}

// ---- reader: values against the outline ----

namespace {

// The square (10, 10) .. (50, 50) in a 60 x 60 image, as the tracer would give
// it: counterclockwise on the image, so record 0 runs from (10, 50) to (50, 50).
struct SquareRun {
    Simulation sim{};
    SquareRun() {
        setSimulationDefaults(sim);
        buildOutline(sim, {{10, 50}, {50, 50}, {50, 10}, {10, 10}});
        sim.xdim = sim.ydim = 60;
    }
    ~SquareRun() { freeSimulation(sim); }
    std::string read(const std::string& text) {
        const char* message = readRestartText(sim, "sq.rst", text.c_str());
        return message ? message : "";
    }
};

const char kSquare[] =
    "bmp=sq\ncycles=8000\nxdim=60\nydim=60\nconstant=0.005\npngcount=2\npngfilter=4000\ncharges=4\n"
    "x=30.000000 y=30.000000 segment=-1 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=0\n"
    "x=20.000000 y=50.000000 segment=0 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=1\n"
    "x=50.000000 y=10.000000 segment=1 vertexSegment=2 likelyExit=2 otherExit=1 atvertex=1 surface=1\n"
    "x=-70000.000000 y=9.000000 segment=3 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=0\n";

}  // namespace

// A surface charge lies on its segment and a parked one on its vertex, within
// 0.001 pixel, and leaves it by the two segments that meet there; the image is
// the traced bitmap's. An interior charge may lie anywhere: the first step that
// leaves the conductor catches it on the outline.
TEST(RestartValues, CheckedAgainstTheOutline) {
    const struct {
        std::string from, to;  // the change to kSquare
        std::string message;   // after "restart file "sq.rst", "; "" when taken
    } cases[] = {
        {"", "", ""},
        {"x=20.000000 y=50.000000", "x=20.000000 y=50.000999", ""},
        {"x=20.000000 y=50.000000", "x=20.000000 y=50.001100", "line 10: a surface charge 0.0011 pixels from its segment 0"},
        {"x=20.000000 y=50.000000", "x=50.500000 y=50.000000",  // on the line, past the end
         "line 10: a surface charge 0.5 pixels from its segment 0"},
        {"x=20.000000 y=50.000000", "x=30.000000 y=30.000000", "line 10: a surface charge 20 pixels from its segment 0"},
        {"x=50.000000 y=10.000000", "x=50.000000 y=10.000900", ""},
        {"x=50.000000 y=10.000000", "x=50.000000 y=10.002000",
         "line 11: a charge parked 0.002 pixels from its vertex 2 (50,10)"},
        {"segment=1 vertexSegment=2", "segment=1 vertexSegment=3", "line 11: a charge parked 40 pixels from its vertex 3 (10,10)"},
        {"likelyExit=2 otherExit=1", "likelyExit=1 otherExit=2", ""},  // either way round
        {"likelyExit=2 otherExit=1", "likelyExit=2 otherExit=0",
         "line 11: likelyExit=2 and otherExit=0 are not the segments 1 and 2 that meet at vertex 2"},
        {"likelyExit=2 otherExit=1", "likelyExit=3 otherExit=1",
         "line 11: likelyExit=3 and otherExit=1 are not the segments 1 and 2 that meet at vertex 2"},
        {"likelyExit=2 otherExit=1", "likelyExit=2 otherExit=2",
         "line 11: likelyExit=2 and otherExit=2 are not the segments 1 and 2 that meet at vertex 2"},
        {"likelyExit=2 otherExit=1", "likelyExit=0 otherExit=3",
         "line 11: likelyExit=0 and otherExit=3 are not the segments 1 and 2 that meet at vertex 2"},
        {"xdim=60", "xdim=61", "line 3: xdim=61, but the traced bitmap is 60 pixels wide"},
        {"ydim=60", "ydim=6", "line 4: ydim=6, but the traced bitmap is 60 pixels high"},
        {"segment=3 ", "segment=4 ", "line 12: segment=4 is neither -1 nor an outline record 0 .. 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        SquareRun run;
        const std::string got = run.read(c.from.empty() ? kSquare : replaced(kSquare, c.from, c.to));
        EXPECT_EQ(c.message.empty() ? "" : "restart file \"sq.rst\", " + c.message, got);
        if (!c.message.empty() || !c.from.empty()) continue;
        EXPECT_EQ(8000u, run.sim.cycles);
        EXPECT_EQ(4, run.sim.chargeCount);
        EXPECT_EQ(2, run.sim.surfaceCharges);
        EXPECT_EQ(&run.sim.charges[2], run.sim.segments[2].occupant);
        EXPECT_EQ(-70000.0, run.sim.charges[3].x);
    }
}

// ---- reader: with the traced outline ----

namespace {

// A disc traced by the real tracer and read as a run reads it.
void traceDisc(Simulation& sim) {
    writeDiscBmp("disc.bmp", 60, 60, 20);
    setSimulationDefaults(sim);
    const char* svg = convertBmpToSvg("disc");
    ASSERT_NE(nullptr, svg);
    ASSERT_EQ(nullptr, makeSvgConductor(sim, svg));
    sim.name = "disc";
}

// A ring-shaped plate traced by the real tracer: the outer boundary is ring 0,
// the hole ring 1.
void traceRing(Simulation& sim) {
    writeBmp("ring.bmp", 60, 60, [](int c, int r) {
        const double dx = c + 0.5 - 30, dy = r + 0.5 - 30, d = dx * dx + dy * dy;
        return d <= 22 * 22 && d > 10 * 10;
    });
    setSimulationDefaults(sim);
    const char* svg = convertBmpToSvg("ring");
    ASSERT_NE(nullptr, svg);
    ASSERT_EQ(nullptr, makeSvgConductor(sim, svg));
    sim.name = "ring";
}

// A charge line at the position of vertex v, parked there when `parked`.
std::string chargeAt(const Simulation& sim, int v, bool parked) {
    const PolygonSegment& s = sim.segments[v];
    char line[200];
    snprintf(line, sizeof line, "x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d otherExit=%d atvertex=%d surface=1\n",
             s.x, s.y, v, parked ? v : -1, parked ? v : -1, parked ? s.prev : -1, parked ? 1 : 0);
    return line;
}

}  // namespace

// Indexes count over the whole array, rings and closing records alike, so the
// charges on the hole come back on the hole; the outer ring's closing record,
// between the rings, is no vertex and is refused.
TEST_F(RestartFile, IndexesCountOverEveryRing) {
    Simulation sim{};
    traceRing(sim);
    ASSERT_EQ(2, sim.ringCount);
    int hole = 0;  // the hole's first vertex
    while (sim.segments[hole].ring == 0) ++hole;
    const int last = sim.segments[hole].prev;  // the hole's last vertex
    ASSERT_GT(last, hole + 2);
    sim.pngfilter = 1000;
    // Halfway along the hole's second segment, and parked on its first vertex.
    const PolygonSegment &a = sim.segments[hole + 1], &b = sim.segments[hole + 2];
    ConductorCharge& sliding = addConductorCharge(sim);
    sliding = {0, (a.x + b.x) / 2, (a.y + b.y) / 2, 0, 0, &sim.segments[hole + 1], nullptr, nullptr, nullptr, 0, 1, 0};
    ConductorCharge& parked = addConductorCharge(sim);
    parked = {1, sim.segments[hole].x, sim.segments[hole].y, 0, 0, &sim.segments[last], &sim.segments[hole],
              &sim.segments[hole], &sim.segments[last], 1, 1, 0};
    writeRestartFile(sim);

    Simulation back{};
    ASSERT_EQ("", readBack(back, "ring"));
    ASSERT_EQ(sim.segmentCount, back.segmentCount);
    ASSERT_EQ(2, back.chargeCount);
    EXPECT_EQ(&back.segments[hole + 1], back.charges[0].segment);
    EXPECT_EQ(&back.segments[last], back.charges[1].segment);
    EXPECT_EQ(&back.segments[hole], back.charges[1].vertexSegment);
    EXPECT_EQ(&back.segments[hole], back.charges[1].likelyExit);
    EXPECT_EQ(&back.segments[last], back.charges[1].otherExit);
    EXPECT_EQ(&back.charges[1], back.segments[hole].occupant);
    EXPECT_EQ(1, back.segments[hole].ring);

    const std::string closing = std::to_string(hole - 1);
    write("ring.rst", replaced(readFile("ring.rst"), "segment=" + std::to_string(hole + 1) + " ",
                               "segment=" + closing + " "));
    Simulation again{};
    EXPECT_EQ("restart file \"ring.rst\", line 9: segment=" + closing +
                  " is the closing record of outline 0, not a vertex",
              readBack(again, "ring"));
    freeSimulation(sim);
    freeSimulation(back);
    freeSimulation(again);
}

TEST_F(RestartFile, RoundTripThroughTheTracedOutline) {
    Simulation sim{};
    traceDisc(sim);
    ASSERT_GE(sim.segmentCount, 4);
    const int last = sim.segmentCount - 2;  // the closing record is never stored
    sim.cycles = 12000;
    sim.constant = 0.0012345678;
    sim.pngcount = 3;
    sim.pngfilter = 4000;
    auto pointer = [&](int index) { return index < 0 ? nullptr : &sim.segments[index]; };
    const PolygonSegment &v1 = sim.segments[1], &vLast = sim.segments[last], &v0 = sim.segments[0];
    const struct {
        double x, y;
        int segment, vertexSegment, likelyExit, otherExit, atvertex, surface;
    } lines[] = {
        {30.123456789, 29.9999996, -1, -1, -1, -1, 0, 0},
        // on the last segment, 40% of the way from its vertex to vertex 0
        {vLast.x + 0.4 * (v0.x - vLast.x), vLast.y + 0.4 * (v0.y - vLast.y), last, -1, -1, -1, 0, 1},
        {v1.x, v1.y, 0, 1, 1, 0, 1, 1},
    };
    for (const auto& l : lines) {
        ConductorCharge& c = addConductorCharge(sim);
        c = {c.index, l.x, l.y, 0, 0, pointer(l.segment), pointer(l.vertexSegment), pointer(l.likelyExit),
             pointer(l.otherExit), l.atvertex, l.surface, 0};
    }
    writeRestartFile(sim);

    Simulation back{};
    setSimulationDefaults(back);
    back.constant = 0.9;  // as constant= and pngfilter= on the command line: the file wins
    back.pngfilter = 5;
    ASSERT_EQ("", readBack(back, "disc"));
    EXPECT_STREQ("disc", back.name);
    EXPECT_EQ(12000u, back.cycles);
    EXPECT_EQ(60, back.xdim);
    EXPECT_EQ(60, back.ydim);
    EXPECT_EQ(0.00123457, back.constant);
    EXPECT_EQ(3u, back.pngcount);
    EXPECT_EQ(4000u, back.pngfilter);
    EXPECT_EQ(sim.segmentCount, back.segmentCount);
    ASSERT_EQ(3, back.chargeCount);
    EXPECT_EQ(3, back.totalCharges);
    EXPECT_EQ(2, back.surfaceCharges);
    auto backPointer = [&](int index) { return index < 0 ? nullptr : &back.segments[index]; };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ConductorCharge& c = back.charges[i];
        EXPECT_EQ(i, c.index);
        EXPECT_NEAR(lines[i].x, c.x, 0.0000005);
        EXPECT_NEAR(lines[i].y, c.y, 0.0000005);
        EXPECT_EQ(backPointer(lines[i].segment), c.segment);
        EXPECT_EQ(backPointer(lines[i].vertexSegment), c.vertexSegment);
        EXPECT_EQ(backPointer(lines[i].likelyExit), c.likelyExit);
        EXPECT_EQ(backPointer(lines[i].otherExit), c.otherExit);
        EXPECT_EQ(lines[i].atvertex, c.atvertex);
        EXPECT_EQ(lines[i].surface, c.surface);
    }
    // The parked charge holds its vertex again, and only it.
    for (int i = 0; i < back.segmentCount; ++i)
        EXPECT_EQ(i == 1 ? &back.charges[2] : nullptr, back.segments[i].occupant) << i;
    EXPECT_TRUE(fileExists("output"));
    EXPECT_TRUE(fileExists("disc/png"));
    freeSimulation(sim);
    freeSimulation(back);
}

TEST_F(RestartFile, ReaderRefusesIndexesOutsideTheOutline) {
    Simulation sim{};
    traceDisc(sim);
    const int closing = sim.segmentCount - 1;
    std::string text = replaced(kValid, "segment=5", "segment=" + std::to_string(closing));
    write("disc.rst", text);
    Simulation back{};
    EXPECT_EQ("restart file \"disc.rst\", line 10: segment=" + std::to_string(closing) +
                  " is neither -1 nor an outline record 0 .. " + std::to_string(closing - 1),
              readBack(back, "disc"));
    freeSimulation(sim);
    freeSimulation(back);
}

TEST_F(RestartFile, ReaderRefusesTwoChargesOnOneVertex) {
    Simulation sim{};
    traceDisc(sim);
    const std::string parked = chargeAt(sim, 1, true);
    freeSimulation(sim);
    write("disc.rst", std::string(kValid, strstr(kValid, "charges=2") - kValid) + "charges=3\n" +
                          "x=30.000000 y=30.000000 segment=-1 vertexSegment=-1 likelyExit=-1 otherExit=-1 "
                          "atvertex=0 surface=0\n" +
                          parked + parked);
    Simulation back{};
    EXPECT_EQ("restart file \"disc.rst\": charges 1 and 2 are both parked on vertex 1", readBack(back, "disc"));
    freeSimulation(back);
}

// The xdim and ydim of the file are the traced bitmap's: a bitmap redrawn at
// another size since the file was written is refused, as its records are others.
TEST_F(RestartFile, ReaderRefusesAnotherImageSize) {
    write("disc.rst", kValid);
    writeDiscBmp("disc.bmp", 61, 60, 20);
    Simulation back{};
    EXPECT_EQ("restart file \"disc.rst\", line 3: xdim=60, but the traced bitmap is 61 pixels wide",
              readBack(back, "disc"));
    freeSimulation(back);
}

// ---- a fast run's file ----

namespace {

// The square of SquareRun in a fast run: record 0 runs from (10, 50) to (50, 50),
// record 1 up the right side, record 2 along the top.
const char kFastSquare[] =
    "bmp=sq\ncycles=8000\nxdim=60\nydim=60\nconstant=0.005\npngcount=2\npngfilter=4000\n"
    "relax=fast timestep=0.25 mixing=0.09 calm=17\ncharges=2\n"
    "x=20.000000 y=50.000000 segment=0 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=1 "
    "offset=10 velocity=-0.5\n"
    "x=50.000000 y=10.000000 segment=2 vertexSegment=2 likelyExit=2 otherExit=1 atvertex=1 surface=1 "
    "offset=0 velocity=0\n";

// Runs `cycles` cycles of the fast relaxation.
void relaxFor(Simulation& sim, OutlineOrder& order, int cycles) {
    for (int c = 0; c < cycles; ++c) {
        relaxForcePhase(sim, order);
        moveChargesAlongOutline(sim, order);
    }
}

}  // namespace

TEST(RestartValues, FastRunsFileAndItsRefusals) {
    const std::string line = "line 10: ";
    const struct {
        std::string from, to;  // the change to kFastSquare
        std::string message;   // after "restart file "sq.rst", "; "" when taken
    } cases[] = {
        {"", "", ""},
        {"relax=fast", "relax=slow", "line 8: does not match \"relax=fast timestep=%lg mixing=%lg calm=%u\""},
        {" calm=17", "", "line 8: does not match \"relax=fast timestep=%lg mixing=%lg calm=%u\""},
        {"timestep=0.25", "timestep=7",
         "line 8: timestep=7 and mixing=0.09: the time step lies in [0.001, 1], the mixing in [0, 1]"},
        {"mixing=0.09", "mixing=-1",
         "line 8: timestep=0.25 and mixing=-1: the time step lies in [0.001, 1], the mixing in [0, 1]"},
        {" velocity=-0.5", "", line + "does not match \"x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d "
                                      "otherExit=%d atvertex=%d surface=%d offset=%lg velocity=%lg\""},
        {"offset=10 ", "offset=nan ", line + "does not match \"x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d "
                                             "otherExit=%d atvertex=%d surface=%d offset=%lg velocity=%lg\""},
        {"atvertex=0 surface=1 offset=10", "atvertex=0 surface=0 offset=10",
         line + "a charge of a fast run needs surface=1, its segment and an offset of at least 0"},
        {"offset=10 ", "offset=-1 ", line + "a charge of a fast run needs surface=1, its segment and an offset of at least 0"},
        {"atvertex=0 surface=1 offset=10", "atvertex=1 surface=1 offset=10",
         line + "a charge of a fast run is parked on its segment's vertex exactly when its offset is 0"},
        {"offset=0 ", "offset=0.5 ",
         "line 11: a charge of a fast run is parked on its segment's vertex exactly when its offset is 0"},
        {"offset=10 ", "offset=40 ", line + "offset=40 lies beyond segment 0, 40 pixels long"},
        {"offset=10 ", "offset=10.01 ", line + "a charge 0.01 pixels from the point its offset gives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        SquareRun run;
        const std::string got = run.read(c.from.empty() ? kFastSquare : replaced(kFastSquare, c.from, c.to));
        EXPECT_EQ(c.message.empty() ? "" : "restart file \"sq.rst\", " + c.message, got);
        if (!c.message.empty() || !c.from.empty()) continue;
        EXPECT_EQ(RELAX_FAST, run.sim.relax);
        EXPECT_EQ(0.25, run.sim.fireTimestep);
        EXPECT_EQ(0.09, run.sim.fireMixing);
        EXPECT_EQ(17u, run.sim.fireCalmSteps);
        EXPECT_EQ(10.0, run.sim.offsets[0]);
        EXPECT_EQ(-0.5, run.sim.velocities[0]);
        EXPECT_EQ(&run.sim.charges[1], run.sim.segments[2].occupant);
    }
}

// A fast file with its convergence window and the report's counters: taken
// whole, or refused when any of them is missing or the window begins after
// the file's cycle. A file without any of them is the table above.
TEST(RestartValues, FastRunsWindowAndItsRefusals) {
    const std::string windowed =
        replaced(replaced(replaced(kFastSquare, "calm=17\n", "calm=17 window=30 moves=50 enters=4 most=2 fastest=0.125\n"),
                          "velocity=-0.5\n", "velocity=-0.5 since=9.5\n"),
                 "velocity=0\n", "velocity=0 since=120\n");
    const std::string header = "line 8: does not match \"relax=fast timestep=%lg mixing=%lg calm=%u window=%llu "
                               "moves=%llu enters=%d most=%u fastest=%lg\"";
    const std::string chargeLine = "does not match \"x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d "
                                   "otherExit=%d atvertex=%d surface=%d offset=%lg velocity=%lg since=%lg\"";
    const struct {
        std::string from, to;  // the change to `windowed`
        std::string message;   // after "restart file "sq.rst", "; "" when taken
    } cases[] = {
        {"", "", ""},
        {" most=2", "", header},
        {" fastest=0.125", " fastest=inf", header},
        {" window=30", " window=-3", header},
        {" window=30", " window=8001", "line 8: window=8001 lies after cycles=8000"},
        {" since=9.5", "", "line 10: " + chargeLine},
        {" since=120", " since=x", "line 11: " + chargeLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        SquareRun run;
        const std::string got = run.read(c.from.empty() ? windowed : replaced(windowed, c.from, c.to));
        EXPECT_EQ(c.message.empty() ? "" : "restart file \"sq.rst\", " + c.message, got);
        if (!c.message.empty()) continue;
        EXPECT_EQ(30u, run.sim.fastWindowStart);
        EXPECT_EQ(50u, run.sim.chargeMovements);
        EXPECT_EQ(4, run.sim.vertexEnters);
        EXPECT_EQ(2u, run.sim.maxMovesPerCycle);
        EXPECT_EQ(0.125, run.sim.fastestCharge);
        EXPECT_EQ((std::vector<double>{9.5, 120}), restartWindowArcs());
    }
}

// The file holds a fast run exactly: read back, the run goes on with the same
// bits as the one that wrote it.
TEST_F(RestartFile, FastRunContinuesBitForBit) {
    SquareRun first;
    first.sim.name = "sq";
    first.sim.pngfilter = 100;
    for (int i = 0; i < 30; ++i) {
        ConductorCharge& c = addConductorCharge(first.sim);
        c.x = 12 + i;
        c.y = 20 + (i % 7) * 4;
    }
    ASSERT_EQ(nullptr, placeChargesOnOutline(first.sim));
    OutlineOrder order{};
    buildOutlineOrder(first.sim, order);
    relaxFor(first.sim, order, 25);
    writeRestartFile(first.sim);
    const std::string text = readFile("sq.rst");
    EXPECT_NE(std::string::npos, text.find("\nrelax=fast timestep="));

    SquareRun second;
    ASSERT_EQ("", second.read(text));
    OutlineOrder secondOrder{};
    buildOutlineOrder(second.sim, secondOrder);
    relaxFor(first.sim, order, 40);
    relaxFor(second.sim, secondOrder, 40);
    ASSERT_EQ(first.sim.chargeCount, second.sim.chargeCount);
    for (int i = 0; i < first.sim.chargeCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(first.sim.charges[i].x, second.sim.charges[i].x);
        EXPECT_EQ(first.sim.charges[i].y, second.sim.charges[i].y);
        EXPECT_EQ(first.sim.velocities[i], second.sim.velocities[i]);
        EXPECT_EQ(first.sim.charges[i].segment->index, second.sim.charges[i].segment->index);
    }
    EXPECT_EQ(first.sim.fireTimestep, second.sim.fireTimestep);
    EXPECT_EQ(first.sim.fireMixing, second.sim.fireMixing);
}

// A fast run's charges of both signs: the file says every charge's sign, and a
// fast file without signs, or with only positive ones, reads as one of positive
// charges alone, with no signs at all.
TEST_F(RestartFile, FastRunKeepsItsSigns) {
    SquareRun first;
    first.sim.name = "sq";
    first.sim.pngfilter = 100;
    for (int i = 0; i < 6; ++i) {
        ConductorCharge& c = addConductorCharge(first.sim);
        c.x = 12 + 5 * i;
        c.y = 30;
    }
    ASSERT_EQ(nullptr, placeChargesOnOutline(first.sim));
    allocateChargeSigns(first.sim);
    first.sim.signs[2] = first.sim.signs[5] = -1;
    writeRestartFile(first.sim);
    const std::string text = readFile("sq.rst");
    EXPECT_NE(std::string::npos, text.find(" sign=-1\n"));
    EXPECT_NE(std::string::npos, text.find(" sign=1\n"));

    SquareRun second;
    ASSERT_EQ("", second.read(text));
    ASSERT_NE(nullptr, second.sim.signs);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(i == 2 || i == 5 ? -1.0 : 1.0, second.sim.signs[i]) << i;

    SquareRun old;  // written before signs were
    ASSERT_EQ("", old.read(kFastSquare));
    EXPECT_EQ(nullptr, old.sim.signs);
    EXPECT_EQ(1.0, chargeSign(old.sim, 0));
    SquareRun positive;
    ASSERT_EQ("", positive.read(replaced(replaced(kFastSquare, "velocity=-0.5", "velocity=-0.5 sign=1"),
                                          "velocity=0\n", "velocity=0 sign=1\n")));
    EXPECT_EQ(nullptr, positive.sim.signs);

    for (const char* bad : {"sign=0", "sign=+2", "sign=x", "sign="}) {
        SCOPED_TRACE(bad);
        SquareRun refused;
        EXPECT_EQ("restart file \"sq.rst\", line 10: sign= is 1 or -1",
                  refused.read(replaced(kFastSquare, "velocity=-0.5", std::string("velocity=-0.5 ") + bad)));
    }
    // A positive charge's file from before signs writes as it always has.
    SquareRun plain;
    plain.sim.name = "sq";
    ASSERT_EQ("", plain.read(kFastSquare));
    writeRestartFile(plain.sim);
    EXPECT_EQ(std::string::npos, readFile("sq.rst").find("sign="));
}
