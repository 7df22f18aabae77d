// End to end: the animation (animate), larger frames (framescale) and labelled
// frames (labels), read back with giflib and libpng.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Picture&) const = default;
};

Picture readPngPicture(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return Picture{};
    p.width = int(image.width);
    p.height = int(image.height);
    return p;
}

// Every frame of a GIF as it shows, each drawn over the ones before it (no
// frame asks to be disposed of), with its delay and transparent index.
struct Gif {
    bool ok = false;
    int width = 0, height = 0;
    bool loops = false;  // the NETSCAPE2.0 block
    std::vector<Picture> frames;
    std::vector<int> delays;
    std::vector<int> disposals;
};

Gif readGif(const std::string& path) {
    Gif g;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return g;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return g;
    }
    g.ok = true;
    g.width = gif->SWidth;
    g.height = gif->SHeight;
    Picture canvas{g.width, g.height, std::vector<uint8_t>(size_t(g.width) * size_t(g.height) * 3, 0)};
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        for (int e = 0; e < im.ExtensionBlockCount; ++e)
            if (im.ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE && im.ExtensionBlocks[e].ByteCount == 11 &&
                memcmp(im.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0)
                g.loops = true;
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc& d = im.ImageDesc;
        for (int r = 0; r < d.Height; ++r)
            for (int c = 0; c < d.Width; ++c) {
                const int index = im.RasterBits[size_t(r) * size_t(d.Width) + size_t(c)];
                if (index == gcb.TransparentColor) continue;
                uint8_t* p = &canvas.rgb[(size_t(r + d.Top) * size_t(g.width) + size_t(c + d.Left)) * 3];
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
            }
        g.frames.push_back(canvas);
        g.delays.push_back(gcb.DelayTime);
        g.disposals.push_back(gcb.DisposalMode);
    }
    DGifCloseFile(gif, &error);
    return g;
}

// The disc of the PNG runs: 60 charges settle in a few checkpoints of 2000 cycles.
const std::vector<std::string> RUN = {"bmp=disc", "charges=60", "pngfilter=2000", "constant=0.05", "fieldlines=24"};

RunResult runDisc(const TempDir& dir, std::vector<std::string> extra) {
    if (!fileExists(dir.file("disc.bmp"))) writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
    std::vector<std::string> args = RUN;
    args.insert(args.end(), extra.begin(), extra.end());
    return runQuorvant(args, dir.path);
}

std::vector<std::string> snapshots(const TempDir& dir) {
    std::vector<std::string> files;
    for (const std::string& name : listDir(dir.file("disc/png"))) files.push_back(readFile(dir.file("disc/png/" + name)));
    return files;
}

// Counts of outline, charge and field-line pixels in each block of `block`
// pixels square: a picture seen from far off.
std::vector<double> coarse(const Picture& p, int block, const std::vector<std::array<uint8_t, 3>>& colours) {
    const int bw = p.width / block, bh = p.height / block;
    std::vector<double> cells(size_t(bw) * size_t(bh) * colours.size(), 0.0);
    for (int r = 0; r < bh * block; ++r)
        for (int c = 0; c < bw * block; ++c) {
            const uint8_t* px = &p.rgb[(size_t(r) * size_t(p.width) + size_t(c)) * 3];
            for (size_t k = 0; k < colours.size(); ++k)
                if (memcmp(px, colours[k].data(), 3) == 0)
                    cells[(size_t(r / block) * size_t(bw) + size_t(c / block)) * colours.size() + k] +=
                        1.0 / (block * block);
        }
    return cells;
}

}  // namespace

// The GIF holds the first frame, a frame at every checkpoint that went on and
// the final frame: with periodicpngs and labels, exactly the snapshots and the
// final frame as shown, at 10 frames a second and a 3 s pause on the last. Its
// bytes, and the frames', do not depend on the thread count.
TEST(AnimateRun, GifShowsTheSnapshotsAndTheFinalFrame) {
    TempDir one, three;
    const RunResult run = runDisc(one, {"animate", "labels", "periodicpngs", "framescale=2", "threads=1"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> names = listDir(one.file("disc/png"));
    ASSERT_GE(names.size(), 3u) << "a few checkpoints";
    const std::string line = "animation: " + std::to_string(names.size()) +
                             " frames in output/disc.gif, 10 frames a second, the last one 3 s\n";
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;

    const Gif gif = readGif(one.file("output/disc.gif"));
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, 120);
    EXPECT_EQ(gif.height, 120);
    EXPECT_TRUE(gif.loops);
    // The last snapshot is the converged checkpoint, which the final frame shows.
    ASSERT_EQ(gif.frames.size(), names.size());
    std::vector<int> delays(names.size(), 10);
    delays.back() = 300;
    EXPECT_EQ(gif.delays, delays);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Picture snapshot = readPngPicture(one.file("disc/png/" + names[i]));
        ASSERT_EQ(snapshot.width, 120);
        EXPECT_TRUE(gif.frames[i] == snapshot);
    }
    EXPECT_TRUE(gif.frames.back() == readPngPicture(one.file("output/disc.png")));

    const RunResult again = runDisc(three, {"animate", "labels", "periodicpngs", "framescale=2", "threads=3"});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(readFile(one.file("output/disc.gif")) == readFile(three.file("output/disc.gif")));
    EXPECT_TRUE(readFile(one.file("output/disc.png")) == readFile(three.file("output/disc.png")));
    EXPECT_TRUE(snapshots(one) == snapshots(three));
}

// A fast run records on its schedule of cycles, not at its checkpoints.
TEST(AnimateRun, FastRunShowsItsEarlyCycles) {
    TempDir dir;
    const RunResult run = runDisc(dir, {"relax=fast", "animate", "threads=2"});
    ASSERT_EQ(run.status, 0) << run.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.output, m, std::regex("animation: (\\d+) frames in output/disc.gif"))) << run.output;
    const Gif gif = readGif(dir.file("output/disc.gif"));
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(std::to_string(gif.frames.size()), m[1].str());
    // Cycles 0 to 10 alone take 11 frames, and the final frame follows.
    EXPECT_GT(gif.frames.size(), 12u);
    EXPECT_EQ(gif.delays.back(), 300);
    EXPECT_TRUE(gif.frames.back() != gif.frames.front());
}

// framescale=1 and animate leave every frame, the restart file and the report
// of the bundled notch as they were; periodicpngs snapshots stay byte for byte
// with animate.
TEST(AnimateRun, OptionsLeaveTheFramesAsTheyWere) {
    const std::string examples = QUORVANT_SOURCE_DIR "/examples/", golden = QUORVANT_SOURCE_DIR "/tests/run/golden/";
    TempDir dir;
    std::ofstream(dir.file("notch.bmp"), std::ios::binary) << readFile(examples + "notch.bmp");
    const RunResult run = runQuorvantApart({"bmp=notch", "charges=60", "pngfilter=2000", "constant=0.05", "threads=1",
                                            "fieldlines=24", "framescale=1", "animate"},
                                           dir.path);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    std::string report;
    std::istringstream in(run.output);
    for (std::string l; std::getline(in, l);)
        if (l.find(" time") == std::string::npos && l.find("calculations/sec") == std::string::npos &&
            !l.starts_with("animation: "))
            report += l + "\n";
    EXPECT_EQ(readFile(golden + "notch.txt"), report);
    EXPECT_EQ(readFile(golden + "notch.rst"), readFile(dir.file("notch.rst")));
    EXPECT_TRUE(readFile(golden + "notch.png") == readFile(dir.file("output/notch.png")));
    EXPECT_TRUE(fileExists(dir.file("output/notch.gif")));

    TempDir plain, animated;
    ASSERT_EQ(runDisc(plain, {"periodicpngs"}).status, 0);
    const RunResult withGif = runDisc(animated, {"periodicpngs", "animate", "framescale=1"});
    ASSERT_EQ(withGif.status, 0) << withGif.output;
    EXPECT_EQ(listDir(plain.file("disc/png")), listDir(animated.file("disc/png")));
    EXPECT_TRUE(snapshots(plain) == snapshots(animated));
    EXPECT_TRUE(readFile(plain.file("output/disc.png")) == readFile(animated.file("output/disc.png")));
    EXPECT_EQ(listDir(animated.file("output")).size(), listDir(plain.file("output")).size() + 1);
}

// framescale=3: the first and the final frame three times as wide and high,
// and seen from far off (blocks of 6 px against 18 px) the same picture: the
// outline, the charges, the field lines and the marker cover as much of every
// block. In a classic run and a fast one, whose field lines take their own
// steps (they once drew the unscaled lines into the corner of the scaled frame).
TEST(AnimateRun, ScaledFramesShowTheSamePictureLarger) {
    for (const char* relax : {"relax=classic", "relax=fast"}) {
        SCOPED_TRACE(relax);
        TempDir small, large;
        const RunResult plain = runDisc(small, {"markmaxfield", relax});
        ASSERT_EQ(plain.status, 0) << plain.output;
        const RunResult run = runDisc(large, {"markmaxfield", "framescale=3", relax});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(withoutTimingLines(run.output), withoutTimingLines(plain.output));
        const std::vector<std::array<uint8_t, 3>> colours = {{0, 127, 0}, {255, 0, 0}, {70, 70, 70}, {0, 200, 200}};
        for (const char* file : {"disc/png/0000000.png", "output/disc.png"}) {
            SCOPED_TRACE(file);
            const Picture a = readPngPicture(small.file(file)), b = readPngPicture(large.file(file));
            ASSERT_EQ(a.width, 60);
            ASSERT_EQ(b.width, 180);
            ASSERT_EQ(b.height, 180);
            const std::vector<double> ca = coarse(a, 6, colours), cb = coarse(b, 18, colours);
            ASSERT_EQ(ca.size(), cb.size());
            double worst = 0, inked = 0;
            for (size_t i = 0; i < ca.size(); ++i) {
                worst = std::max(worst, std::fabs(ca[i] - cb[i]));
                inked += ca[i];
            }
            EXPECT_GT(inked, 1.0);
            EXPECT_LT(worst, 0.2) << "coverage of a 6 px block differs by " << worst;
            // Each colour covers as much of the whole frame: lines as thick, charges as large.
            for (size_t k = 0; k < colours.size(); ++k) {
                double sa = 0, sb = 0;
                for (size_t i = k; i < ca.size(); i += colours.size()) sa += ca[i], sb += cb[i];
                if (sa > 0) {
                    EXPECT_NEAR(sb / sa, 1.0, 0.25) << "colour " << k;
                } else {
                    EXPECT_EQ(sb, 0.0) << "colour " << k;
                }
            }
        }
    }
}

// A GIF that can't take its place ends the run with one line before its first
// cycle, and leaves nothing behind.
TEST(AnimateRun, GifThatCannotBeWrittenEndsTheRun) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("output").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.file("output/disc.gif").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.file("output/disc.gif/x").c_str(), 0755));
    const RunResult run = runDisc(dir, {"fieldonly", "animate"});
    EXPECT_EQ(run.status, 1);
    // Found with the other files the run will write, before the first cycle.
    EXPECT_EQ(run.output, "the run can't write \"output/disc.gif\": Is a directory\n");
    EXPECT_FALSE(fileExists(dir.file("output/disc.gif.tmp")));
    EXPECT_FALSE(fileExists(dir.file("output/disc.png")));
}

// labels writes white text into the top left corner only: one line on the
// first frame, two (the cycle and the charges) on the final one.
TEST(AnimateRun, LabelsGoIntoTheTopLeftCorner) {
    TempDir scaled, labelled;
    ASSERT_EQ(runDisc(scaled, {"fieldonly", "framescale=2"}).status, 0);
    ASSERT_EQ(runDisc(labelled, {"fieldonly", "labels", "framescale=2"}).status, 0);
    const struct {
        const char* file;
        int lines;
    } frames[] = {{"disc/png/0000000.png", 1}, {"output/disc.png", 2}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.file);
        const Picture a = readPngPicture(scaled.file(f.file)), b = readPngPicture(labelled.file(f.file));
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.rgb.size(), b.rgb.size());
        int lowest = -1, white = 0;
        for (int r = 0; r < a.height; ++r)
            for (int c = 0; c < a.width; ++c) {
                const size_t at = (size_t(r) * size_t(a.width) + size_t(c)) * 3;
                if (memcmp(&a.rgb[at], &b.rgb[at], 3) != 0) lowest = r;
                if (b.rgb[at] == 255 && b.rgb[at + 1] == 255 && b.rgb[at + 2] == 255) ++white;
            }
        EXPECT_GT(white, 20);
        // 3 px margin and 12 px a line, times the scale of 2
        EXPECT_GT(lowest, (3 + 12 * (f.lines - 1)) * 2);
        EXPECT_LT(lowest, (6 + 12 * f.lines) * 2);
    }
}
