// End to end with the real tracer: a conductor with a hole, two separate
// conductors, and the one-outline examples, whose results must not change.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/simulation.h"
#include "outline/svg.h"
#include "run/placement.h"
#include "tests/support.h"

namespace {

struct ChargeLine {
    double x, y;
    int segment, vertexSegment, atvertex, surface;
};

// The charge lines of a restart file.
std::vector<ChargeLine> chargeLines(const std::string& rst) {
    std::vector<ChargeLine> lines;
    std::istringstream in(rst);
    for (std::string line; std::getline(in, line);) {
        ChargeLine c{};
        int likely, other;
        if (sscanf(line.c_str(),
                   "x=%lf y=%lf segment=%d vertexSegment=%d likelyExit=%d otherExit=%d atvertex=%d surface=%d", &c.x,
                   &c.y, &c.segment, &c.vertexSegment, &likely, &other, &c.atvertex, &c.surface) == 8)
            lines.push_back(c);
    }
    return lines;
}

// The outline of a run's traced file, read as the run read it.
struct Traced {
    Simulation sim{};
    explicit Traced(const std::string& svg) { EXPECT_EQ(nullptr, makeSvgConductor(sim, svg.c_str())); }
    ~Traced() { freeSimulation(sim); }
    // The ring a surface charge lies on.
    int ringOf(const ChargeLine& c) const { return sim.segments[c.atvertex ? c.vertexSegment : c.segment].ring; }
};

// 60 charges with a large step settle within a few checkpoints of 2000 cycles.
RunResult runShape(const TempDir& dir, const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"bmp=" + name, "charges=60", "pngfilter=2000", "constant=0.05", "threads=1",
                                     "fieldlines=12"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runQuorvant(args, dir.path);
}

bool inDisc(double x, double y, double cx, double cy, double r) {
    return (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r;
}

}  // namespace

// A ring-shaped plate, radii 28 and 12, with its charges placed in the metal
// (from the default start in the hole, and from a start in the metal): at
// convergence all of them sit on the outer boundary and none on the hole's,
// for no field reaches into a conductor's cavity. The relaxation does not always
// get there: a lone charge left on a hole's outline feels almost no force and
// may stay.
TEST(RingsRun, AChargedRingHoldsNoChargeOnItsHole) {
    for (const std::vector<std::string>& start : {std::vector<std::string>{}, {"chargeloc=40,18"}}) {
        SCOPED_TRACE(start.empty() ? "start in the hole" : start[0]);
        TempDir dir;
        writeBmp(dir.file("ring.bmp"), 80, 80, [](int c, int r) {
            return inDisc(c, r, 40, 40, 28) && !inDisc(c, r, 40, 40, 12);
        });
        const RunResult run = runShape(dir, "ring", start);
        ASSERT_EQ(0, run.status) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("failed to find polygon crossing")) << run.output;
        Traced traced(dir.file("ring.svg"));
        ASSERT_EQ(2, traced.sim.ringCount);
        const std::vector<ChargeLine> charges = chargeLines(readFile(dir.file("ring.rst")));
        ASSERT_EQ(60u, charges.size());
        for (const ChargeLine& c : charges) {
            ASSERT_EQ(1, c.surface) << c.x << "," << c.y;
            EXPECT_EQ(0, traced.ringOf(c)) << c.x << "," << c.y;
            EXPECT_NEAR(28, std::hypot(c.x - 40, c.y - 40), 1.5) << c.x << "," << c.y;
        }
        // The report counts the vertices of both rings, each closing record left out.
        char vertices[64];
        snprintf(vertices, sizeof vertices, "%18d total verticies\n", traced.sim.segmentCount - 2);
        EXPECT_NE(std::string::npos, run.output.find(vertices)) << run.output;
    }
}

// Two discs of radius 40 with a gap of 20 between them, the charges placed
// from the middle of the gap. Every charge ends on the circle of the disc it
// was placed in, and each disc's charges lie mirror-symmetric about the line
// through the centres, but not evenly: the neighbour's charge, whose field
// falls off only as 1 / distance in the plane, pushes them to the far sides.
TEST(RingsRun, TwoDiscsKeepTheirChargesApartAndSymmetric) {
    TempDir dir;
    writeBmp(dir.file("discs.bmp"), 220, 200, [](int c, int r) {
        return inDisc(c, r, 60, 100, 40) || inDisc(c, r, 160, 100, 40);
    });
    const RunResult run = runShape(dir, "discs");
    ASSERT_EQ(0, run.status) << run.output;

    Traced traced(dir.file("discs.svg"));
    ASSERT_EQ(2, traced.sim.ringCount);
    // Where the run placed them: the same grid from the image centre.
    Simulation placed = traced.sim;
    placed.charges = nullptr;
    placed.chargeCount = placed.chargeSpare = 0;
    placed.requestedCharges = 60;
    placed.chargesperpixel = 1;
    placeInitialCharges(placed, 110, 100);

    const std::vector<ChargeLine> charges = chargeLines(readFile(dir.file("discs.rst")));
    ASSERT_EQ(60u, charges.size());
    const double centreX[2] = {60, 160};
    int count[2] = {0, 0}, far[2] = {0, 0}, bins[2][12] = {};
    for (size_t i = 0; i < charges.size(); ++i) {
        const ChargeLine& c = charges[i];
        const int disc = placed.charges[i].x < 110 ? 0 : 1;
        SCOPED_TRACE(testing::Message() << "charge " << i << " at " << c.x << "," << c.y);
        ASSERT_EQ(1, c.surface);
        ASSERT_EQ(disc, traced.ringOf(c));  // potrace writes the left disc first
        EXPECT_NEAR(40, std::hypot(c.x - centreX[disc], c.y - 100), 1.5);
        ++count[disc];
        far[disc] += disc == 0 ? c.x < 60 : c.x > 160;
        // Twelve bins of 30 degrees from -180; bin k mirrors bin 11 - k.
        const double a = std::atan2(c.y - 100, c.x - centreX[disc]);
        ++bins[disc][int((a + M_PI) / (2 * M_PI) * 12) % 12];
    }
    free(placed.charges);
    for (int disc = 0; disc < 2; ++disc) {
        SCOPED_TRACE(testing::Message() << "disc " << disc << " with " << count[disc] << " charges");
        ASSERT_GE(count[disc], 10);
        for (int k = 0; k < 6; ++k) EXPECT_LE(std::abs(bins[disc][k] - bins[disc][11 - k]), 1) << "bin " << k;
        EXPECT_GE(far[disc] - (count[disc] - far[disc]), count[disc] / 8) << far[disc] << " on the far half";
    }
}

// The bundled one-outline examples give, byte for byte, what they gave before
// outlines could have several rings (files made then, with potrace 1.16): the
// restart file, the report and the final frame of a whole run of the notch,
// and the report and frame of a field-only run of the L.
TEST(RingsRun, OneOutlineExamplesAreUnchanged) {
    const std::string examples = QUORVANT_SOURCE_DIR "/examples/", golden = QUORVANT_SOURCE_DIR "/tests/run/golden/";
    // Timing and speed lines differ from run to run.
    auto steady = [](const std::string& output) {
        std::istringstream in(output);
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.find(" time") == std::string::npos && line.find("calculations/sec") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool restartFile;
    } runs[] = {
        {"notch", {"bmp=notch", "charges=60", "pngfilter=2000", "constant=0.05", "threads=1", "fieldlines=24"}, true},
        {"lshape", {"bmp=lshape", "charges=60", "fieldonly", "fieldlines=24"}, false},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const std::string bmp = std::string(r.name) + ".bmp";
        std::ofstream(dir.file(bmp), std::ios::binary) << readFile(examples + bmp);
        // Standard output alone: standard error carries the continuum comparison.
        const RunResult run = runQuorvantApart(r.args, dir.path);
        ASSERT_EQ(0, run.status) << run.output << run.errors;
        EXPECT_EQ(readFile(golden + r.name + ".txt"), steady(run.output));
        if (r.restartFile) {
            EXPECT_EQ(readFile(golden + r.name + ".rst"), readFile(dir.file(std::string(r.name) + ".rst")));
        }
        const std::string frame = readFile(dir.file("output/" + std::string(r.name) + ".png"));
        EXPECT_FALSE(frame.empty());
        EXPECT_TRUE(frame == readFile(golden + r.name + ".png")) << "the final frame differs";
    }
}
