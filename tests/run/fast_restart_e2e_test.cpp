// End to end: a fast run stopped at a checkpoint and continued from its restart
// file ends with the same bits as the run that never stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

const std::string kNotch = QUORVANT_SOURCE_DIR "/examples/notch.bmp";

// A checkpoint every 5 cycles leaves the window of the convergence test
// spanning several of them, as the default period does from some thousands of
// charges on. Settles after 240 cycles.
const std::vector<std::string> kRun = {"bmp=notch.bmp", "relax=fast", "charges=1000", "pngfilter=5",
                                       "fieldlines=4"};

// The cycles= of a restart file's text, or 0 when there is none yet.
uint64_t cyclesIn(const std::string& rst) {
    const size_t at = rst.find("\ncycles=");
    return at == std::string::npos ? 0 : strtoull(rst.c_str() + at + 8, nullptr, 10);
}

struct Outcome {
    std::string rst, output, errors, csv;
};

Outcome outcomeIn(const TempDir& dir, const RunResult& run) {
    return {readFile(dir.file("notch.rst")), withoutTimingLines(run.output), run.errors,
            readFile(dir.file("output/notch.csv"))};
}

// The notch run in `dir`, stopped by SIGINT once its restart file has reached
// `cycles`; the run's own status.
RunResult runStoppedAfter(const TempDir& dir, uint64_t cycles) {
    std::filesystem::copy_file(kNotch, dir.file("notch.bmp"));
    const int pid = startQuorvantApart(kRun, dir.path);
    if (pid <= 0) return {-1, "the run did not start", ""};
    for (int i = 0; i < 60000 && cyclesIn(readFile(dir.file("notch.rst"))) < cycles; ++i) usleep(1000);
    kill(pid, SIGINT);
    return finishQuorvantApart(pid, dir.path);
}

// The notch run in `whole`, never stopped: the outcome every other run is held to.
Outcome uninterrupted(const TempDir& whole) {
    std::filesystem::copy_file(kNotch, whole.file("notch.bmp"));
    const RunResult straight = runQuorvantApart(kRun, whole.path);
    EXPECT_EQ(0, straight.status) << straight.output << straight.errors;
    return outcomeIn(whole, straight);
}

void overwrite(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(text.c_str(), f);
    fclose(f);
}

}  // namespace

// Stopped by SIGINT once its restart file has reached a given cycle, the run
// ends at the next checkpoint; its file continued goes on as the run would
// have: the final restart file, the report, the continuum line and the
// distribution are byte for byte those of the run that was not stopped. The
// file once lacked the convergence window (a restart began a new one, and so
// ended on other bits), and a restart repeated the cycle of its checkpoint.
TEST(FastRestart, ContinuesBitForBitFromEveryCheckpoint) {
    TempDir whole;
    const Outcome expected = uninterrupted(whole);
    const uint64_t last = cyclesIn(expected.rst);
    ASSERT_GT(last, 150u) << expected.rst.substr(0, 200);

    std::set<uint64_t> stops;
    for (uint64_t after : {uint64_t(5), uint64_t(50), last / 2, last - 40}) {
        SCOPED_TRACE(after);
        TempDir dir;
        const RunResult stopped = runStoppedAfter(dir, after);
        ASSERT_EQ(0, stopped.status) << stopped.output << stopped.errors;
        const uint64_t at = cyclesIn(readFile(dir.file("notch.rst")));
        if (at >= last) continue;  // the run ended by itself first: nothing to continue
        stops.insert(at);

        const RunResult continued = runQuorvantApart({"restart=notch", "fieldlines=4"}, dir.path);
        ASSERT_EQ(0, continued.status) << continued.output << continued.errors;
        const Outcome got = outcomeIn(dir, continued);
        EXPECT_EQ(expected.rst, got.rst) << "stopped at cycle " << at;
        EXPECT_EQ(expected.output, got.output) << "stopped at cycle " << at;
        EXPECT_EQ(expected.errors, got.errors) << "stopped at cycle " << at;
        EXPECT_EQ(expected.csv, got.csv) << "stopped at cycle " << at;
    }
    EXPECT_GE(stops.size(), 2u);
}

// A fast file as earlier versions wrote it, without the window and the
// counters, still reads and settles; its charge lines without since= too.
TEST(FastRestart, AFileWithoutItsWindowStillReads) {
    TempDir dir;
    ASSERT_EQ(0, runStoppedAfter(dir, 50).status);

    std::istringstream in(readFile(dir.file("notch.rst")));
    std::string old;
    for (std::string line; std::getline(in, line);) {
        for (const char* key : {" window=", " since="}) {
            const size_t at = line.find(key);
            if (at != std::string::npos) line.erase(at);
        }
        old += line + "\n";
    }
    ASSERT_EQ(std::string::npos, old.find("window="));
    overwrite(dir.file("notch.rst"), old);
    const RunResult run = runQuorvantApart({"restart=notch", "fieldlines=4"}, dir.path);
    ASSERT_EQ(0, run.status) << run.output << run.errors;
    EXPECT_NE(std::string::npos, run.output.find("             1,000 surface charges\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("                 0 png file differences\n")) << run.output;
    EXPECT_NE(std::string::npos, readFile(dir.file("notch.rst")).find(" window="));
}

namespace {

// The text without the lines that name the checkpoint period: the restart
// file's pngfilter= and the report's png filter.
std::string withoutPeriod(const std::string& text) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("pngfilter=", 0) != 0 && line.find(" png filter") == std::string::npos) kept += line + "\n";
    return kept;
}

}  // namespace

// Checkpoints further apart than the window of the test for rest leave the
// test to a schedule of its own, a window after the last one began: a run with
// a period of 4,000 ends at the cycle, with the bits, of one that checks every
// 5 cycles, long before its first checkpoint (it once ran to its second); and
// so does a file of the latter continued with the longer period, from the
// window the file holds.
TEST(FastRestart, RestIsTestedEveryWindowWhateverThePeriod) {
    TempDir whole;
    const Outcome expected = uninterrupted(whole);
    const uint64_t last = cyclesIn(expected.rst);
    ASSERT_LT(last, 1000u) << expected.rst.substr(0, 200);

    std::vector<std::string> longer = kRun;
    std::replace(longer.begin(), longer.end(), std::string("pngfilter=5"), std::string("pngfilter=4000"));
    TempDir apart;
    std::filesystem::copy_file(kNotch, apart.file("notch.bmp"));
    const RunResult run = runQuorvantApart(longer, apart.path);
    ASSERT_EQ(0, run.status) << run.output << run.errors;
    const Outcome got = outcomeIn(apart, run);
    EXPECT_NE(std::string::npos, got.rst.find("\npngfilter=4000\n"));
    EXPECT_EQ(withoutPeriod(expected.rst), withoutPeriod(got.rst));
    EXPECT_EQ(withoutPeriod(expected.output), withoutPeriod(got.output));
    EXPECT_EQ(expected.errors, got.errors);
    EXPECT_EQ(expected.csv, got.csv);

    TempDir dir;
    ASSERT_EQ(0, runStoppedAfter(dir, 150).status);
    std::string rst = readFile(dir.file("notch.rst"));
    const uint64_t at = cyclesIn(rst);
    ASSERT_LT(at, last) << "the run ended by itself first";
    const size_t period = rst.find("\npngfilter=5\n");
    ASSERT_NE(std::string::npos, period);
    rst.replace(period, 13, "\npngfilter=4000\n");
    overwrite(dir.file("notch.rst"), rst);
    const RunResult continued = runQuorvantApart({"restart=notch", "fieldlines=4"}, dir.path);
    ASSERT_EQ(0, continued.status) << continued.output << continued.errors;
    const Outcome again = outcomeIn(dir, continued);
    EXPECT_EQ(withoutPeriod(expected.rst), withoutPeriod(again.rst)) << "stopped at cycle " << at;
    EXPECT_EQ(withoutPeriod(expected.output), withoutPeriod(again.output)) << "stopped at cycle " << at;
    EXPECT_EQ(expected.errors, again.errors) << "stopped at cycle " << at;
    EXPECT_EQ(expected.csv, again.csv) << "stopped at cycle " << at;
}
