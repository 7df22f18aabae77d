// End to end: a run killed with SIGKILL at any moment leaves only complete files.
#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace {

// The whole image decodes: no truncated or half-written file.
bool completePng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// Every file ending in .png under `dir`, checked; how many there were.
int checkPngs(const std::string& dir) {
    int count = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.path().extension() != ".png") continue;
        ++count;
        EXPECT_TRUE(completePng(e.path().string())) << e.path();
    }
    return count;
}

}  // namespace

// A small disc with a checkpoint every 30 cycles and a snapshot at each, killed
// at random moments over the span of a whole run. Whatever is there afterwards
// is whole: every PNG decodes, and the restart file continues the run.
// Temporary files left by a kill (planted ones too) never trip the next run.
TEST(KillRun, SigkillAtAnyMomentLeavesWholeFiles) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 40, 40, 14);
    const std::vector<std::string> args = {"bmp=disc.bmp", "charges=20", "pngfilter=30", "constant=0.05",
                                           "periodicpngs", "threads=1",  "fieldlines=8"};
    const auto start = std::chrono::steady_clock::now();
    const RunResult whole = runQuorvant(args, dir.path);
    ASSERT_EQ(0, whole.status) << whole.output;
    const auto span = std::chrono::steady_clock::now() - start;
    EXPECT_GT(checkPngs(dir.path), 10);

    // What a kill in the middle of a write leaves behind.
    writeBmp(dir.file("disc.rst.tmp"), 3, 3, [](int, int) { return true; });
    writeBmp(dir.file("disc/png/0000005.png.tmp"), 3, 3, [](int, int) { return true; });
    writeBmp(dir.file("output/disc.png.tmp"), 3, 3, [](int, int) { return true; });

    std::mt19937 random(16);
    int killed = 0;
    for (int trial = 0; trial < 12; ++trial) {
        const double moment = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        SCOPED_TRACE(testing::Message() << "killed at " << moment << " of a run");
        const int pid = startQuorvant(args, dir.path);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(span * moment));
        kill(pid, SIGKILL);
        killed += finishQuorvant(pid, dir.path).status == -1;
        checkPngs(dir.path);

        if (!fileExists(dir.file("disc.rst"))) continue;  // killed before the first checkpoint of all
        // Two cycles from the file and the final frame: it is taken whole.
        const RunResult next = runQuorvant({"restart=disc.rst", "threads=1", "fieldonly", "fieldlines=8"}, dir.path);
        ASSERT_EQ(0, next.status) << next.output;
        EXPECT_NE(std::string::npos, next.output.find("total run time")) << next.output;
        checkPngs(dir.path);
    }
    EXPECT_GT(killed, 0) << "every run ended before its kill";
}
