// End to end: the report's force rate counts the force phases a run computed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

const std::string kExamples = QUORVANT_SOURCE_DIR "/examples/";

// The figure of the report's "force calculations/sec" line, or -1 without one.
double forceRate(const std::string& output) {
    const size_t at = output.find(" force calculations/sec\n");
    if (at == std::string::npos) return -1;
    std::string figure = output.substr(output.rfind('\n', at) + 1, at - output.rfind('\n', at) - 1);
    std::erase(figure, ',');
    return strtod(figure.c_str(), nullptr);
}

}  // namespace

// A settled fast run skips its force phases, and its rate once came out as 0
// whenever the last stretch between checkpoints skipped them all; it is the rate
// of the phases computed. So is that of a restart of a settled file, which
// computes one phase and then none, and that of a classic run, which computes
// every cycle.
TEST(ForceRate, CountsThePhasesComputed) {
    const struct {
        const char* drawing;
        std::vector<std::string> args;
    } cases[] = {
        // Each settles within its first period and computes nothing over the second.
        {"disc", {"relax=fast", "charges=200", "pngfilter=1000"}},
        {"annulus", {"relax=fast", "charges=200", "pngfilter=1000"}},
        {"notch", {"relax=fast", "charges=200", "pngfilter=1000"}},
        {"disc", {"charges=60", "constant=0.05", "pngfilter=2000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.drawing) + " " + c.args.front());
        TempDir dir;
        std::filesystem::copy_file(kExamples + c.drawing + ".bmp", dir.file(std::string(c.drawing) + ".bmp"));
        std::vector<std::string> args = {"bmp=" + std::string(c.drawing) + ".bmp", "fieldlines=4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runQuorvantApart(args, dir.path);
        ASSERT_EQ(0, run.status) << run.output << run.errors;
        EXPECT_GT(forceRate(run.output), 0) << run.output;
        if (c.args.front() != "relax=fast") continue;
        const RunResult again = runQuorvantApart({"restart=" + std::string(c.drawing), "fieldlines=4"}, dir.path);
        ASSERT_EQ(0, again.status) << again.output << again.errors;
        EXPECT_NE(std::string::npos, again.output.find("                 0 png file differences\n")) << again.output;
        EXPECT_GT(forceRate(again.output), 0) << again.output;
    }
}
