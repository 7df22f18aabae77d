// Shared test fixtures: temporary folders, generated bitmaps, running the binary.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/simulation.h"

// A fresh empty folder under the system's temp folder; removed by the destructor.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Writes a 24-bit BMP, black where inside(column, row) is true (row 0 at the top).
void writeBmp(const std::string& path, int width, int height, const std::function<bool(int, int)>& inside);
// Black disc of radius r centred in a width x height white bitmap.
void writeDiscBmp(const std::string& path, int width, int height, double r);
// Writes a 24-bit BMP with the colour rgb(column, row) at every pixel.
void writeColourBmp(const std::string& path, int width, int height,
                    const std::function<std::array<uint8_t, 3>(int, int)>& rgb);

// A PNG to write: samples in the image's own bit depth, as many per pixel as the
// colour type has channels (one palette index for a palette image).
struct PngImage {
    int width, height;
    int colour;       // PNG_COLOR_TYPE_GRAY 0, RGB 2, PALETTE 3, GRAY_ALPHA 4, RGB_ALPHA 6
    int depth;        // bits per sample: 1, 2, 4, 8 or 16
    bool interlaced;  // Adam7
    std::function<std::array<uint16_t, 4>(int, int)> samples;
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image; empty for none
    std::vector<uint16_t> keyColour;    // tRNS of a grey (1 value) or RGB (3) image; empty for none
};
void writePng(const std::string& path, const PngImage& image);
// A PNG read back through cairo: its pixels 0xRRGGBB row by row; width 0 when
// it can't be read.
struct PngPixels {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    explicit PngPixels(const std::string& path);
    uint32_t at(double x, double y) const { return pixels[size_t(int(y)) * size_t(width) + size_t(int(x))]; }
};

struct RunResult {
    int status;          // exit status, or -1 when killed by a signal
    std::string output;  // stdout and stderr together
    std::string errors;  // stderr alone, from runQuorvantApart; else empty
};
// Runs the quorvant binary in `cwd` with `args`, stdin from /dev/null.
RunResult runQuorvant(const std::vector<std::string>& args, const std::string& cwd);
// A run's standard output without the lines that time it ("processing time:",
// "total run time:", the force rate), which differ from run to run.
std::string withoutTimingLines(const std::string& output);
// The same with stdout in `output` and stderr in `errors`.
RunResult runQuorvantApart(const std::vector<std::string>& args, const std::string& cwd);
// The same in two halves: start it (its process id, or -1), then wait for it
// and collect its output.
int startQuorvant(const std::vector<std::string>& args, const std::string& cwd);
RunResult finishQuorvant(int pid, const std::string& cwd);
// Runs a 60-charge disc of radius 20 (disc.bmp in dir) with a crawling step and
// stops it by SIGINT once it has written disc.rst: a classic restart file with
// most charges still inside the conductor.
RunResult runDiscEndedEarly(const std::string& dir);
// The same with stdout and stderr apart; stderr goes to cwd/.quorvant-errors as it runs.
int startQuorvantApart(const std::vector<std::string>& args, const std::string& cwd);
RunResult finishQuorvantApart(int pid, const std::string& cwd);

std::string readFile(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> listDir(const std::string& dir);

// Works in `dir` for its lifetime and comes back, so relative output paths land
// in a temp folder.
struct InDir {
    std::filesystem::path saved = std::filesystem::current_path();
    explicit InDir(const std::string& dir) { std::filesystem::current_path(dir); }
    ~InDir() { std::filesystem::current_path(saved); }
};
bool fileExists(const std::string& path);

// A closed ring from the vertices given (image coordinates), derived as the
// outline reader derives it, with the closing record appended.
void buildOutline(Simulation& sim, const std::vector<Vec2>& vertices);
// Rings one after another, each with its closing record, as the reader lays out
// the sub-paths of a drawing. Neither builds the outline's bands (indexOutline).
void buildRings(Simulation& sim, const std::vector<std::vector<Vec2>>& rings);

// Death test for the fatal path: logError prints on stdout, and a death test
// only sees stderr, so stdout is sent there first.
void sendStdoutToStderr();
#define EXPECT_FATAL(statement, regex) \
    EXPECT_EXIT({ sendStdoutToStderr(); statement; }, ::testing::ExitedWithCode(1), regex)

// fx, fy of every charge, in index order.
std::vector<double> forces(const Simulation& sim);
// Fills every force with a NaN that no kernel computes, so a force left
// unwritten cannot pass for a computed one.
void poisonForces(Simulation& sim);
// Byte-for-byte equality: tells -0.0 from 0.0 and one NaN from another.
bool sameBytes(const std::vector<double>& a, const std::vector<double>& b);
// The same for arrays with another allocator (a field grid's).
template <typename Allocator>
bool sameBytes(const std::vector<double, Allocator>& a, const std::vector<double, Allocator>& b) {
    return sameBytes(std::vector<double>(a.begin(), a.end()), std::vector<double>(b.begin(), b.end()));
}
