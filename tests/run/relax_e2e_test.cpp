// End to end: relax=fast settles where the classic dynamics never do, with the
// same bits on any thread count, continues a classic file, and a classic run
// that cannot settle says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

const std::string kExamples = QUORVANT_SOURCE_DIR "/examples/";

// The continuum line's mean deviation in percent, or -1.
double deviationOf(const std::string& output) {
    const size_t at = output.find("deviates by ");
    return at == std::string::npos ? -1 : strtod(output.c_str() + at + 12, nullptr);
}

}  // namespace

// The notched plate's long straight bottom makes the classic dynamics fling
// charges past each other for ever (the README's shape); the fast relaxation
// settles in 300 cycles, long before its first checkpoint at 11,111 (it once
// ran to its second), all charges on the outline, close to the continuum, and
// with the same files on 1, 2 and 3 threads.
TEST(RelaxRun, NotchSettlesWithTheSameBitsOnAnyThreadCount) {
    std::string rst, output, csv;
    for (const char* threads : {"threads=1", "threads=2", "threads=3"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        std::filesystem::copy_file(kExamples + "notch.bmp", dir.file("notch.bmp"));
        const RunResult run =
            runQuorvantApart({"bmp=notch.bmp", "relax=fast", "charges=300", "fieldlines=8", threads}, dir.path);
        ASSERT_EQ(0, run.status) << run.output << run.errors;
        EXPECT_NE(std::string::npos, run.output.find("               300 surface charges\n")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("                 0 png file differences\n"));
        EXPECT_NE(std::string::npos, run.output.find("            11,111 png filter\n"));
        EXPECT_NE(std::string::npos, run.output.find("               300 update cycles\n")) << run.output;
        const double deviation = deviationOf(run.errors);
        EXPECT_GT(deviation, 0) << run.errors;
        EXPECT_LT(deviation, 2.0) << run.errors;
        if (rst.empty()) {
            rst = readFile(dir.file("notch.rst"));
            output = withoutTimingLines(run.output);
            csv = readFile(dir.file("output/notch.csv"));
            EXPECT_NE(std::string::npos, rst.find("\nrelax=fast timestep="));
            continue;
        }
        EXPECT_EQ(rst, readFile(dir.file("notch.rst")));
        EXPECT_EQ(output, withoutTimingLines(run.output));
        EXPECT_EQ(csv, readFile(dir.file("output/notch.csv")));
    }
}

// The positions of a restart file's charge lines, x then y.
std::vector<double> positionsIn(const std::string& rst) {
    std::vector<double> xy;
    std::istringstream in(rst);
    for (std::string line; std::getline(in, line);) {
        double x, y;
        if (sscanf(line.c_str(), "x=%lf y=%lf", &x, &y) == 2) xy.push_back(x), xy.push_back(y);
    }
    return xy;
}

// A checkpoint every cycle once ended a fast run after some 20 cycles, far from
// rest, because FIRE's first steps move no charge 0.001 px: converged now means
// no charge moved over at least 100 cycles and every charge's Newton step is
// tiny. The run ends where one with the default period does, within 0.05 px.
TEST(RelaxRun, ConvergedMeansRelaxedWhateverThePeriod) {
    std::vector<double> positions[2];
    const char* periods[2] = {"pngfilter=1", "pngfilter=4000"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(periods[k]);
        TempDir dir;
        std::filesystem::copy_file(kExamples + "disc.bmp", dir.file("disc.bmp"));
        const RunResult run =
            runQuorvantApart({"bmp=disc.bmp", "relax=fast", "fieldlines=4", periods[k]}, dir.path);
        ASSERT_EQ(0, run.status) << run.output << run.errors;
        EXPECT_NE(std::string::npos, run.output.find("                 0 png file differences\n")) << run.output;
        positions[k] = positionsIn(readFile(dir.file("disc.rst")));
        ASSERT_EQ(1000u, positions[k].size());
        if (k == 0) {
            const size_t at = run.output.find(" update cycles\n");
            ASSERT_NE(std::string::npos, at) << run.output;
            const size_t begin = run.output.rfind('\n', at) + 1;
            std::string cycles = run.output.substr(begin, at - begin);
            std::erase(cycles, ',');
            EXPECT_GE(std::stoul(cycles), 100u) << run.output;
        }
    }
    double farthest = 0;
    for (size_t i = 0; i < 1000; i += 2)
        farthest = std::fmax(farthest, std::hypot(positions[0][i] - positions[1][i], positions[0][i + 1] - positions[1][i + 1]));
    EXPECT_LT(farthest, 0.05);
}

// A classic run ended early leaves charges inside; continued with relax=fast
// they are first taken to the outline, and the run settles as a fast one.
TEST(RelaxRun, ClassicFileContinuesAsAFastRun) {
    TempDir dir;
    ASSERT_EQ(0, runDiscEndedEarly(dir.path).status);
    ASSERT_NE(std::string::npos, readFile(dir.file("disc.rst")).find(" surface=0\n"));

    const RunResult run = runQuorvant({"restart=disc", "relax=fast", "fieldlines=4"}, dir.path);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("                60 surface charges\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("                 0 png file differences\n"));
    const std::string rst = readFile(dir.file("disc.rst"));
    EXPECT_NE(std::string::npos, rst.find("\nrelax=fast timestep="));
    EXPECT_EQ(std::string::npos, rst.find(" surface=0 "));

    // The fast file goes on as a fast run by itself, settled at once.
    const RunResult again = runQuorvant({"restart=disc", "fieldlines=4"}, dir.path);
    ASSERT_EQ(0, again.status) << again.output;
    EXPECT_NE(std::string::npos, again.output.find("                 0 png file differences\n"));
}

// On a long bar with a large step a few classic charges keep jumping for ever:
// after 1000 checkpoints (one per cycle here) with no fewer moving charges the
// run says so once on stderr, leaves stdout alone, and goes on until stopped.
TEST(RelaxRun, ClassicRunThatCannotSettleSaysSoOnce) {
    TempDir dir;
    writeBmp(dir.file("bar.bmp"), 220, 30, [](int c, int r) { return c >= 5 && c < 215 && r >= 10 && r < 20; });
    const int pid = startQuorvantApart(
        {"bmp=bar.bmp", "charges=20", "pngfilter=1", "constant=100", "threads=1", "fieldlines=4"}, dir.path);
    ASSERT_GT(pid, 0);
    const std::string said =
        "the classic dynamics do not settle on this drawing with 20 charges: no fewer charges moved in 1000 "
        "checkpoints; relax=fast does settle\n";
    for (int i = 0; i < 6000 && readFile(dir.file(".quorvant-errors")).find(said) == std::string::npos; ++i)
        usleep(10000);
    usleep(100000);  // a few hundred more checkpoints
    kill(pid, SIGINT);
    const RunResult run = finishQuorvantApart(pid, dir.path);
    ASSERT_EQ(0, run.status) << run.output << run.errors;
    const size_t at = run.errors.find(said);
    ASSERT_NE(std::string::npos, at) << run.errors;
    EXPECT_EQ(std::string::npos, run.errors.find(said, at + 1));
    EXPECT_EQ(std::string::npos, run.output.find("settle"));
    EXPECT_NE(std::string::npos, run.output.find("processing time: ")) << run.output;
}

// 15,000 charges on a disc of radius 300 px, the default checkpoint period (4
// cycles): the force phases take the fast sums, the run relaxes before it
// converges, every field line reaches the disc and the extremes lie on it.
// Release builds only: a sanitizer build takes minutes over it.
TEST(RelaxRun, FifteenThousandChargesSettleWithTheFastSums) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow under the address sanitizer";
#endif
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 700, 700, 300);
    const RunResult run = runQuorvantApart({"bmp=disc.bmp", "relax=fast", "charges=15000", "threads=2"}, dir.path);
    ASSERT_EQ(0, run.status) << run.output << run.errors;
    EXPECT_NE(std::string::npos, run.output.find("                 0 png file differences\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("                 0 field line segment limit hit\n"));
    EXPECT_EQ(std::string::npos, run.errors.find("step limit")) << run.errors;
    const double deviation = deviationOf(run.output + run.errors);
    EXPECT_GT(deviation, 0);
    EXPECT_LE(deviation, 0.4);
    for (const char* extreme : {"max surface potential: ", "min surface potential: ", "max surface field: ",
                                "min surface field: "}) {
        const size_t at = run.output.find(extreme);
        ASSERT_NE(std::string::npos, at) << run.output;
        double value, x, y;
        ASSERT_EQ(3, sscanf(run.output.c_str() + at + strlen(extreme), "%lf at (%lf,%lf)", &value, &x, &y));
        EXPECT_NEAR(300, std::hypot(x - 350, y - 350), 2) << extreme << x << "," << y;
    }
}
