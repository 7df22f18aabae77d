// End to end: a PNG drawing runs exactly as the BMP of the same drawing, its
// restart file continues it, a run that would write over it is refused, and a
// damaged one ends the run with one line.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

// A disc of radius 20 in black ink on a transparent black background, its edge
// anti-aliased in alpha: 60 charges settle in a few checkpoints of 2000 cycles.
uint16_t inkAlpha(int c, int r) {
    const double d = std::hypot(c + 0.5 - 30, r + 0.5 - 30) - 20;
    return uint16_t(std::lround(std::fmin(255, std::fmax(0, 127.5 - 100 * d))));
}

void writeDiscPng(const std::string& path) {
    writePng(path, PngImage{60, 60, PNG_COLOR_TYPE_RGB_ALPHA, 8, false,
                            [](int c, int r) { return std::array<uint16_t, 4>{0, 0, 0, inkAlpha(c, r)}; }, {}, {}, {}});
}

void writeDiscTwin(const std::string& path) {
    writeColourBmp(path, 60, 60, [](int c, int r) {
        const uint8_t v = inkAlpha(c, r) < 128 ? 255 : 0;
        return std::array<uint8_t, 3>{v, v, v};
    });
}

const std::vector<std::string> RUN = {"charges=60", "pngfilter=2000", "constant=0.05", "threads=1"};

RunResult runOn(const TempDir& dir, const std::string& bmp) {
    std::vector<std::string> args = {"bmp=" + bmp};
    args.insert(args.end(), RUN.begin(), RUN.end());
    return runQuorvant(args, dir.path);
}

// The output without the lines that measure time.
std::string untimed(const std::string& output) {
    static const std::regex timed(".*(calculations/sec|processing time|total run time).*\n");
    return std::regex_replace(output, timed, "");
}

std::string afterFirstLine(const std::string& text) { return text.substr(text.find('\n')); }

// Every file the run wrote, by name, with its bytes (line 1 of the restart file,
// which names the drawing, left out).
std::vector<std::pair<std::string, std::string>> runFiles(const TempDir& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* folder : {"output", "plate/png"})
        for (const std::string& name : listDir(dir.file(folder)))
            files.emplace_back(std::string(folder) + "/" + name, readFile(dir.file(folder) + "/" + name));
    files.emplace_back("plate.svg", readFile(dir.file("plate.svg")));
    files.emplace_back("plate.rst", afterFirstLine(readFile(dir.file("plate.rst"))));
    return files;
}

}  // namespace

// Outline, frames, results, report and restart state: byte for byte the BMP's.
// The restart file names the PNG and continues the run from it.
TEST(PngRun, RunsAndRestartsExactlyAsItsBmpTwin) {
    TempDir png, bmp;
    writeDiscPng(png.file("plate.png"));
    const std::string drawing = readFile(png.file("plate.png"));
    writeDiscTwin(bmp.file("plate.bmp"));

    const RunResult fromPng = runOn(png, "plate.png");
    const RunResult fromBmp = runOn(bmp, "plate.bmp");
    ASSERT_EQ(fromPng.status, 0) << fromPng.output;
    ASSERT_EQ(fromBmp.status, 0) << fromBmp.output;
    EXPECT_EQ(untimed(fromPng.output), untimed(fromBmp.output));
    EXPECT_EQ(runFiles(png), runFiles(bmp));
    EXPECT_TRUE(readFile(png.file("plate.rst")).starts_with("bmp=plate.png\ncycles="));
    EXPECT_EQ(listDir(png.path), (std::vector<std::string>{"output", "plate", "plate.png", "plate.rst", "plate.svg"}));

    const RunResult restartPng = runQuorvant({"restart=plate"}, png.path);
    const RunResult restartBmp = runQuorvant({"restart=plate"}, bmp.path);
    ASSERT_EQ(restartPng.status, 0) << restartPng.output;
    ASSERT_EQ(restartBmp.status, 0) << restartBmp.output;
    EXPECT_EQ(untimed(restartPng.output), untimed(restartBmp.output));
    EXPECT_EQ(runFiles(png), runFiles(bmp));
    EXPECT_TRUE(readFile(png.file("plate.rst")).starts_with("bmp=plate.png\ncycles="));
    EXPECT_EQ(readFile(png.file("plate.png")), drawing);
}

// A drawing in the place of a file the run writes is refused before anything is
// written, whether the run starts from it or from a restart file.
TEST(PngRun, RefusesToWriteOverTheDrawing) {
    const struct {
        const char* drawing;
        std::vector<std::string> args;
        const char* setUp;  // a link made first: "output", "frames" or ""
        const char* message;
    } cases[] = {
        {"plate.svg", {"bmp=plate.svg"}, "", "the run would write \"plate.svg\" over its drawing \"plate.svg\"\n"},
        {"plate.rst", {"bmp=plate.rst"}, "", "the run would write \"plate.rst\" over its drawing \"plate.rst\"\n"},
        {"shapes/plate.svg", {"bmp=shapes/plate.svg", "solve"}, "",
         "the run would write \"shapes/plate.svg\" over its drawing \"shapes/plate.svg\"\n"},
        // output/ is the current folder: output/plate.png is the drawing
        {"plate.png", {"bmp=plate.png"}, "output",
         "the run would write \"output/plate.png\" over its drawing \"plate.png\"\n"},
        {"plate-density.png", {"bmp=plate-density.png", "solve"}, "output",
         "the run would write \"output/plate-density.png\" over its drawing \"plate-density.png\"\n"},
        // plate/png is the current folder: every frame lands beside the drawing
        {"0000000.png", {"bmp=0000000.png"}, "frames",
         "the run would write \"0000000/png/0000000.png\" over its drawing \"0000000.png\"\n"},
        // a restart file naming such a drawing
        {"plate.svg", {"restart=plate"}, "", "the run would write \"plate.svg\" over its drawing \"plate.svg\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        ASSERT_EQ(0, mkdir(dir.file("shapes").c_str(), 0755));
        writeDiscPng(dir.file(c.drawing));
        const std::string drawing = readFile(dir.file(c.drawing));
        const std::string name = std::string(c.drawing).substr(0, std::string(c.drawing).find('.'));
        if (std::string(c.setUp) == "output") {
            ASSERT_EQ(0, symlink(".", dir.file("output").c_str()));
        }
        if (std::string(c.setUp) == "frames") {
            ASSERT_EQ(0, mkdir(dir.file(name).c_str(), 0755));
            ASSERT_EQ(0, symlink("..", dir.file(name + "/png").c_str()));
        }
        if (c.args[0] == "restart=plate") {
            std::ofstream(dir.file("plate.rst")) << "bmp=plate.svg\ncycles=0\nxdim=60\nydim=60\nconstant=0.05\n"
                                                    "pngcount=1\npngfilter=2000\ncharges=0\n";
        }
        const std::vector<std::string> before = listDir(dir.path);
        const RunResult run = runQuorvant(c.args, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.message);
        EXPECT_EQ(listDir(dir.path), before);
        EXPECT_EQ(readFile(dir.file(c.drawing)), drawing);
    }
}

// A damaged PNG ends the run with one line that names the file.
TEST(PngRun, DamagedDrawingEndsTheRunWithOneLine) {
    TempDir dir;
    writeDiscPng(dir.file("plate.png"));
    const std::string whole = readFile(dir.file("plate.png"));
    std::ofstream(dir.file("cut.png"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    const RunResult run = runQuorvant({"bmp=cut.png"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "png file \"cut.png\": the file ends early\n");
    EXPECT_FALSE(fileExists(dir.file("cut.svg")));
}
