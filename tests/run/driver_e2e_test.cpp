// Whole runs of the binary: start-up order, fieldonly, output folders and names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support.h"

TEST(DriverRun, FieldOnlyMakesTwoCyclesAndTheFinalFrame) {
    TempDir dir;
    mkdir(dir.file("shapes").c_str(), 0755);
    writeDiscBmp(dir.file("shapes/disc.bmp"), 60, 60, 20);
    // The bitmap's path is relative, and every file checked below is looked for under the same
    // folder. The snapshot and result paths both come from the base name shapes/disc, the path
    // without .bmp.
    const RunResult r = runQuorvant({"bmp=shapes/disc.bmp", "charges=30", "fieldonly", "fieldlines=8"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.output;
    // Snapshot 0 after placement, then the final frame: with folders in the base
    // name, output/shapes is made at start-up so the result isn't lost at the end.
    EXPECT_TRUE(fileExists(dir.file("shapes/disc/png/0000000.png")));
    EXPECT_TRUE(fileExists(dir.file("output/shapes/disc.png")));
    EXPECT_FALSE(fileExists(dir.file("shapes/disc.rst"))) << "fieldonly has no checkpoint";
    EXPECT_EQ(r.output.find("update cycles"), std::string::npos) << "fieldonly prints no report";
    const size_t lines = r.output.find("drawing field lines...");
    const size_t processing = r.output.find("processing time: ");
    const size_t total = r.output.find("total run time:  ");
    ASSERT_NE(lines, std::string::npos) << r.output;
    EXPECT_LT(lines, processing);
    EXPECT_LT(processing, total);
    // find returns npos, the largest size_t, for a missing text. A missing total would therefore
    // pass the comparison above as later than the processing time, so it needs this check of its
    // own.
    EXPECT_NE(total, std::string::npos);
}

TEST(DriverRun, NamesReachTheFilesUnchanged) {
    TempDir dir;
    // If the base name were ever used as a printf format, its %s would be expanded and the files
    // would not turn up under these names.
    writeDiscBmp(dir.file("50%s d.bmp"), 50, 50, 18);
    const RunResult r = runQuorvant({"bmp=50%s d.bmp", "charges=10", "fieldonly", "fieldlines=4"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fileExists(dir.file("output/50%s d.png")));
    EXPECT_TRUE(fileExists(dir.file("50%s d/png/0000000.png")));
}

TEST(DriverRun, BitmapStartRefusals) {
    TempDir dir;
    writeDiscBmp(dir.file("tiny.bmp"), 20, 20, 4);
    // A name without an extension is completed first, so nothere and nothere.bmp give the same
    // message, and a restart looks for nothere.rst.
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"bmp=nothere.bmp"}, "bmp file \"nothere.bmp\" not found\n"},
        {{"bmp=nothere"}, "bmp file \"nothere.bmp\" not found\n"},
        {{"restart=nothere"}, "failed to open \"nothere.rst\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = runQuorvant(c.args, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.output);
    }
    // At the default density of one charge per pixel, 5000 charges can't fit in 20 x 20 = 400
    // pixels. The refusal must name the option that helps, on a single line.
    const RunResult r = runQuorvant({"bmp=tiny.bmp", "charges=5000"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("chargesperpixel"), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}
