// End to end: a small disc converges by itself, a restart continues its cycle
// count, and the thread count leaves the restart file unchanged.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support.h"
#include "util/text.h"

namespace {

// 60 charges in a disc of radius 20 with a large step settle within a few
// checkpoints of 2000 cycles: a tenth of a second, a few seconds under TSan.
constexpr uint64_t PERIOD = 2000;

RunResult runDisc(const TempDir& dir, const char* threads) {
    writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
    return runQuorvant({"bmp=disc.bmp", "charges=60", "pngfilter=2000", "constant=0.05", threads}, dir.path);
}

uint64_t valueOf(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key + "=");
    EXPECT_NE(std::string::npos, at) << key;
    return at == std::string::npos ? 0 : strtoull(text.c_str() + at + key.size() + 2, nullptr, 10);
}

bool reportShows(const std::string& output, uint64_t value, const char* label) {
    char line[100];
    snprintf(line, sizeof line, "%18s %s\n", groupNumber(value), label);
    return output.find(line) != std::string::npos;
}

}  // namespace

TEST(RestartRun, DiscConvergesWithAllChargesOnTheSurface) {
    TempDir dir;
    const RunResult run = runDisc(dir, "threads=1");
    ASSERT_EQ(0, run.status) << run.output;
    const std::string rst = readFile(dir.file("disc.rst"));
    const uint64_t cycles = valueOf(rst, "cycles");

    // The converging checkpoint wrote its file before the report: same cycle.
    EXPECT_EQ(0u, cycles % PERIOD);
    EXPECT_TRUE(reportShows(run.output, cycles, "update cycles")) << run.output;
    EXPECT_TRUE(reportShows(run.output, 60, "surface charges")) << run.output;
    EXPECT_TRUE(reportShows(run.output, 0, "png file differences")) << run.output;
    EXPECT_LT(run.output.find("png file differences"), run.output.find("processing time"));

    EXPECT_EQ(60u, valueOf(rst, "charges"));
    std::istringstream lines(rst.substr(rst.find("\nx=") + 1));
    int onSurface = 0, total = 0;
    for (std::string line; std::getline(lines, line); ++total) onSurface += line.ends_with(" surface=1");
    EXPECT_EQ(60, total);
    EXPECT_EQ(60, onSurface);
}

TEST(RestartRun, RestartContinuesTheCycleCount) {
    TempDir dir;
    ASSERT_EQ(0, runDisc(dir, "threads=1").status);
    const uint64_t stopped = valueOf(readFile(dir.file("disc.rst")), "cycles");

    // Settled already: the restarted run repeats cycle `stopped` once, without a
    // checkpoint, and converges at the next multiple of the file's period. The
    // command line's period and constant give way to the file's.
    const RunResult run = runQuorvant({"restart=disc", "pngfilter=7", "constant=0.5"}, dir.path);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(stopped + PERIOD, valueOf(readFile(dir.file("disc.rst")), "cycles"));
    EXPECT_TRUE(reportShows(run.output, stopped + PERIOD, "update cycles")) << run.output;
    EXPECT_TRUE(reportShows(run.output, PERIOD, "png filter")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("          0.050000 constant\n")) << run.output;
}

TEST(RestartRun, ZeroChargesEndAtTheFirstCheckpoint) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
    FILE* f = fopen(dir.file("empty.rst").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("bmp=disc\ncycles=2000\nxdim=60\nydim=60\nconstant=0.005\npngcount=1\npngfilter=1000\ncharges=0\n", f);
    fclose(f);
    const RunResult run = runQuorvant({"restart=empty.rst"}, dir.path);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(reportShows(run.output, 0, "total charges")) << run.output;
    EXPECT_TRUE(reportShows(run.output, 3000, "update cycles")) << run.output;
    EXPECT_EQ(3000u, valueOf(readFile(dir.file("disc.rst")), "cycles"));
}

TEST(RestartRun, ThreadCountLeavesTheRestartFileUnchanged) {
    TempDir one, two;
    ASSERT_EQ(0, runDisc(one, "threads=1").status);
    ASSERT_EQ(0, runDisc(two, "threads=2").status);
    const std::string a = readFile(one.file("disc.rst"));
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, readFile(two.file("disc.rst")));
}

// A run ended early (SIGINT, as Ctrl+C without a terminal) leaves most charges
// inside the conductor; the file it wrote is taken back whole.
TEST(RestartRun, AFileEndedEarlyWithInteriorChargesIsTakenBack) {
    TempDir dir;
    const RunResult stopped = runDiscEndedEarly(dir.path);
    ASSERT_EQ(0, stopped.status) << stopped.output;
    const std::string rst = readFile(dir.file("disc.rst"));
    EXPECT_NE(std::string::npos, rst.find(" surface=0\n")) << rst;

    const RunResult again = runQuorvant({"restart=disc", "fieldonly", "fieldlines=4"}, dir.path);
    EXPECT_EQ(0, again.status) << again.output;
}

// A charge written as interior but lying on the outline, as close as six
// decimals put it, may find its first step out of the conductor crossing no
// segment. It is caught on the outline all the same: every such charge of a
// converged disc, marked interior, ends on the surface again and the run
// converges, where a charge left outside would be pushed away for ever. A
// watchdog ends a run that does not.
TEST(RestartRun, InteriorChargesOnTheOutlineAreCaughtAndTheRunConverges) {
    TempDir dir;
    ASSERT_EQ(0, runDisc(dir, "threads=1").status);
    std::istringstream in(readFile(dir.file("disc.rst")));
    std::string rst;
    int marked = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("cycles=")) line = "cycles=0";
        const size_t at = line.find(" segment=");
        if (line.starts_with("x=") && line.ends_with(" atvertex=0 surface=1")) {
            line = line.substr(0, at) + " segment=-1 vertexSegment=-1 likelyExit=-1 otherExit=-1 atvertex=0 surface=0";
            ++marked;
        }
        rst += line + "\n";
    }
    ASSERT_GT(marked, 20);
    {
        std::ofstream out(dir.file("disc.rst"), std::ios::binary);
        out << rst;
    }

    const int pid = startQuorvant({"restart=disc.rst", "threads=1"}, dir.path);
    ASSERT_GT(pid, 0);
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
        for (int k = 0; k < 600 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) kill(pid, SIGKILL);
    });
    const RunResult run = finishQuorvant(pid, dir.path);
    done = true;
    watchdog.join();
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("failed to find polygon crossing for charge")) << run.output;
    EXPECT_TRUE(reportShows(run.output, 60, "surface charges")) << run.output;
    std::istringstream lines(readFile(dir.file("disc.rst")));
    for (std::string line; std::getline(lines, line);) {
        double x, y;
        if (sscanf(line.c_str(), "x=%lf y=%lf", &x, &y) != 2) continue;
        EXPECT_TRUE(x >= 0 && x <= 60 && y >= 0 && y <= 60) << line;
        EXPECT_TRUE(line.ends_with(" surface=1")) << line;
    }
}
