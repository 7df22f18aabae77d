// End to end: a classic run that ends with its charges piled up says so once on
// standard error, with the figures and the relax=fast hint; standard output
// stays as it was, and runs that did not pile up say nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

const std::string kSaid = "the classic dynamics ended with charges piled up: ";
const std::string kHint = "; relax=fast spreads them along the outline\n";

// A needle 130 px long and 4 px thick: a large step makes the classic charges
// crowd at its ends.
void writeNeedle(const TempDir& dir) {
    writeBmp(dir.file("needle.bmp"), 150, 24, [](int c, int r) { return c >= 10 && c < 140 && r >= 10 && r < 14; });
}

// The number after `key` in `text`, or -1.
double figureAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : strtod(text.c_str() + at + key.size(), nullptr);
}

}  // namespace

TEST(PiledUpRun, AClassicRunThatPilesUpSaysSoOnce) {
    const struct {
        const char* name;
        bool needle;
        std::vector<std::string> args;
        bool close, far;  // which figures the line gives; neither: no line
    } cases[] = {
        // Ends with two charges 0.0004 px apart and 23% from the continuum.
        {"needle, piled up", true, {"bmp=needle.bmp", "charges=80", "constant=0.7"}, true, true},
        // Two charges 0.0001 px apart; the deviation is over too few charges to count.
        {"needle, two charges close", true, {"bmp=needle.bmp", "charges=60", "constant=2"}, true, false},
        // No two charges so close, but far from the continuum over 63 charges.
        {"needle, far from the continuum", true, {"bmp=needle.bmp", "charges=80", "constant=0.5"}, false, true},
        // The same drawing relaxed fast.
        {"needle, fast", true, {"bmp=needle.bmp", "charges=80", "relax=fast"}, false, false},
        // A settled classic disc: 5% over 51 charges is their small number.
        {"disc", false, {"bmp=disc.bmp", "charges=60", "constant=0.05"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.needle)
            writeNeedle(dir);
        else
            writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
        std::vector<std::string> args = c.args;
        args.push_back("pngfilter=2000");
        args.push_back("fieldlines=4");
        args.push_back("threads=1");
        const RunResult run = runQuorvantApart(args, dir.path);
        ASSERT_EQ(0, run.status) << run.output << run.errors;
        EXPECT_NE(std::string::npos, run.output.find(" update cycles\n")) << run.output;  // it converged
        EXPECT_EQ(std::string::npos, run.output.find("piled")) << run.output;
        const size_t at = run.errors.find(kSaid);
        if (!c.close && !c.far) {
            EXPECT_EQ(std::string::npos, at) << run.errors;
            continue;
        }
        ASSERT_NE(std::string::npos, at) << run.errors;
        EXPECT_EQ(std::string::npos, run.errors.find(kSaid, at + 1)) << run.errors;
        const std::string line = run.errors.substr(at, run.errors.find('\n', at) + 1 - at);
        EXPECT_EQ(kHint, line.substr(line.size() - kHint.size())) << line;
        // After the continuum line, whose deviation it repeats.
        EXPECT_LT(run.errors.find("continuum: the relaxed density deviates by "), at);
        const double apart = figureAfter(line, "two charges ");
        const double deviation = figureAfter(line, "a density ");
        if (c.close) {
            EXPECT_NE(std::string::npos, line.find(" px apart (less than 0.001 px)")) << line;
            EXPECT_GE(apart, 0);
            EXPECT_LT(apart, 1e-3) << line;
        } else {
            EXPECT_EQ(-1, apart) << line;
        }
        if (c.far) {
            EXPECT_NE(std::string::npos, line.find("% from the continuum (more than 10%)")) << line;
            EXPECT_GT(deviation, 10) << line;
            EXPECT_EQ(deviation, figureAfter(run.errors, "continuum: the relaxed density deviates by ")) << run.errors;
        } else {
            EXPECT_EQ(-1, deviation) << line;
        }
    }
}
