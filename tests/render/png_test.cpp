// Frames: line drawing, pixels of written PNG files, file names and failures.
#include "render/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "render/line.h"
#include "render/strippng.h"
#include "tests/support.h"
#include "util/files.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// ---- pictures: one character per pixel, rows joined ----

struct Legend {
    Rgb background, outline, charge, other;
};

// '.' background, '#' outline (or line), 'c' charge, 'o' another colour, '?' none of them.
std::string picture(const std::vector<uint8_t>& rgb, const Legend& legend) {
    std::string out;
    for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
        const Rgb pixel = {rgb[p], rgb[p + 1], rgb[p + 2]};
        out += pixel == legend.background ? '.'
               : pixel == legend.outline  ? '#'
               : pixel == legend.charge   ? 'c'
               : pixel == legend.other    ? 'o'
                                          : '?';
    }
    return out;
}

std::vector<uint8_t> frameFromPicture(const std::string& pic, const Legend& legend) {
    std::vector<uint8_t> rgb;
    for (char ch : pic) {
        const Rgb& c = ch == 'o' ? legend.other : ch == '#' ? legend.outline : legend.background;
        rgb.insert(rgb.end(), c.begin(), c.end());
    }
    return rgb;
}

// ---- reading a written PNG back ----

struct Decoded {
    bool ok;
    uint32_t width, height;
    bool rgb8;                        // 8-bit RGB without alpha, as stored
    std::vector<std::string> chunks;  // chunk types in file order
    std::vector<uint8_t> pixels;
};

// Fills d from the open reader; false on a libpng error. Kept apart so that
// no local changes between setjmp and longjmp.
bool decode(png_structp png, png_infop info, FILE* file, Decoded& d) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // A frame may be over a million pixels wide, past the library's default limit.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.rgb8 = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8 &&
             png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
    if (!d.rgb8) return false;
    d.pixels.resize(size_t(d.width) * d.height * 3);
    for (uint32_t r = 0; r < d.height; ++r) png_read_row(png, d.pixels.data() + size_t(r) * d.width * 3, nullptr);
    png_read_end(png, nullptr);
    return true;
}

Decoded readPng(const std::string& path) {
    Decoded d{};
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    d.ok = decode(png, info, file, d);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);

    const std::string bytes = readFile(path);
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        const uint32_t length = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        d.chunks.push_back(bytes.substr(at + 4, 4));
        at += 12 + size_t(length);
    }
    return d;
}

// A zero-filled run record with the defaults and a frame size; frees its arrays.
struct TestSim {
    Simulation sim{};
    TestSim(int width, int height) {
        setSimulationDefaults(sim);
        sim.xdim = width;
        sim.ydim = height;
    }
    ~TestSim() { freeSimulation(sim); }
    void addCharge(double x, double y) {
        ConductorCharge& c = addConductorCharge(sim);
        c.x = x;
        c.y = y;
    }
};


}  // namespace

// ---- bgLine ----

TEST(BgLine, Cases) {
    // A 6 x 4 frame in unusual colours, so that a zero byte proves nothing.
    const Legend legend = {{10, 20, 30}, {200, 100, 50}, {}, {1, 2, 3}};
    struct Case {
        const char* what;
        double x0, y0, x1, y1;
        const char* before;  // 6 x 4 pixels
        const char* after;
    };
    const Case cases[] = {
        {"whole steps, both ends painted", 0, 1, 5, 1,
         "......"
         "......"
         "......"
         "......",
         "......"
         "######"
         "......"
         "......"},
        {"n = 2.7: three points, the end pixel missed", 0.5, 0.5, 3.2, 0.5,
         "......"
         "......"
         "......"
         "......",
         "###..."
         "......"
         "......"
         "......"},
        {"shallow slope: one pixel per column", 0, 0, 4, 2,
         "......"
         "......"
         "......"
         "......",
         "##...."
         "..##.."
         "....#."
         "......"},
        {"steep and backwards: one pixel per row", 1.5, 3, 0, 0,
         "......"
         "......"
         "......"
         "......",
         "#....."
         "#....."
         ".#...."
         ".#...."},
        {"y = -0.5 truncates into row 0; x = -1 is off the frame", -2, -0.5, 2.5, -0.5,
         "......"
         "......"
         "......"
         "......",
         "###..."
         "......"
         "......"
         "......"},
        {"only background is painted", 0, 2, 5, 2,
         "......"
         "......"
         "..o.#."
         "......",
         "......"
         "......"
         "##o###"
         "......"},
        {"clipped at both sides", -3, 3, 8, 3,
         "......"
         "......"
         "......"
         "......",
         "......"
         "......"
         "......"
         "######"},
        {"coinciding ends: the start pixel only", 2.7, 1.2, 2.7, 1.2,
         "......"
         "......"
         "......"
         "......",
         "......"
         "..#..."
         "......"
         "......"},
        {"a running sum: ten steps of 0.1 stay below row 1", -5, 0, 5, 1,
         "......"
         "......"
         "......"
         "......",
         "######"
         "......"
         "......"
         "......"},
        {"from ten million pixels out into the frame", -9999999.5, 2.5, 3.5, 2.5,
         "......"
         "......"
         "......"
         "......",
         "......"
         "......"
         "####.."
         "......"},
        {"wholly outside", -5, -5, -2, 9,
         "......"
         "......"
         "......"
         "......",
         "......"
         "......"
         "......"
         "......"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> frame = frameFromPicture(c.before, legend);
        bgLine(frame.data(), 6, 4, c.x0, c.y0, c.x1, c.y1, legend.outline.data(), legend.background.data());
        EXPECT_EQ(c.after, picture(frame, legend));
    }
}

namespace {

// The walk without any shortcut: every point of the running sum, up to `limit`
// points.
void walkEveryPoint(std::vector<uint8_t>& frame, int width, int height, double x0, double y0, double x1, double y1,
                    double limit = 1e300) {
    const double dx = x1 - x0, dy = y1 - y0, n = std::fmax(std::fabs(dx), std::fabs(dy));
    const double sx = n > 0 ? dx / n : 0.0, sy = n > 0 ? dy / n : 0.0;
    double x = x0, y = y0;
    for (double k = 0; k <= n && k < limit; k += 1, x += sx, y += sy) {
        if (!(x > -1 && x < width && y > -1 && y < height)) continue;
        uint8_t* p = &frame[(size_t(int(y)) * size_t(width) + size_t(int(x))) * 3];
        if (p[0] == 0) p[0] = 1;
    }
}

std::vector<uint8_t> drawn(int width, int height, double x0, double y0, double x1, double y1) {
    std::vector<uint8_t> frame(size_t(width) * size_t(height) * 3, 0);
    const uint8_t line[3] = {1, 0, 0}, background[3] = {0, 0, 0};
    bgLine(frame.data(), width, height, x0, y0, x1, y1, line, background);
    return frame;
}

std::vector<uint8_t> walked(int width, int height, double x0, double y0, double x1, double y1,
                            double limit = 1e300) {
    std::vector<uint8_t> frame(size_t(width) * size_t(height) * 3, 0);
    walkEveryPoint(frame, width, height, x0, y0, x1, y1, limit);
    return frame;
}

}  // namespace

// Skipping the off-frame stretches must land on the very points the running
// sum visits. Lines that enter, leave, graze or miss a small frame, from up to
// some ten thousand pixels away, with ends on coarse binary fractions so
// that the sums round on ties.
TEST(BgLine, SkippingPaintsWhatTheWalkPaints) {
    std::mt19937_64 random(16);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    auto coordinate = [&](int kind, double size) {
        switch (kind) {
            case 0: return uniform(-3, size + 3);                                        // near the frame
            case 1: return uniform(-3e4, 3e4);                                           // far away
            case 2: return std::ldexp(std::round(uniform(-3e4, 3e4) * 1024), -10);       // on a 1/1024 grid
            case 3: return std::round(uniform(-1, size)) + uniform(-1e-11, 1e-11);       // on a pixel border
            default: return (random() & 1 ? -1 : 1) * std::ldexp(1.0, int(random() % 15)) + uniform(-1, 1);
        }
    };
    for (int i = 0; i < 3000; ++i) {
        const int width = 1 + int(random() % 9), height = 1 + int(random() % 9);
        const double x0 = coordinate(int(random() % 5), width), y0 = coordinate(int(random() % 5), height);
        double x1 = coordinate(int(random() % 5), width), y1 = coordinate(int(random() % 5), height);
        // Along a pixel border, where the drift of the sum decides the column (row).
        if (random() % 4 == 0) x1 = x0 + uniform(-1e-11, 1e-11);
        if (random() % 4 == 0) y1 = y0 + uniform(-1e-11, 1e-11);
        SCOPED_TRACE(testing::Message() << std::hexfloat << x0 << "," << y0 << " -> " << x1 << "," << y1 << " in "
                                        << width << "x" << height);
        ASSERT_EQ(walked(width, height, x0, y0, x1, y1), drawn(width, height, x0, y0, x1, y1));
    }
}

// x starts 1,750,001 units of 2^-51 below 3 and steps 1.5 units a step: every
// sum is a tie, rounded to even, so the walk gains 1 unit in its first step and
// 2 in every later one, and reaches column 3 by the frame, where the exact line
// (and a clipped one) is still in column 2.
TEST(BgLine, SkippingFollowsTiesToEven) {
    const double u = 0x1p-51, x0 = 3 - 1750001 * u, x1 = x0 + 1500003 * u;
    const std::vector<uint8_t> want = walked(6, 4, x0, -999999.5, x1, 2.5);
    EXPECT_EQ(want, drawn(6, 4, x0, -999999.5, x1, 2.5));
    EXPECT_EQ(1, want[(2 * 6 + 3) * 3]);
    EXPECT_EQ(0, want[(2 * 6 + 2) * 3]);
}

// Ends far beyond the frame, out to where a step of one pixel no longer moves
// the sum: the in-frame part is drawn as the first points of the walk draw it,
// and the call returns at once.
TEST(BgLine, FarEndsEndAtOnce) {
    const struct {
        double x0, y0, x1, y1;
    } cases[] = {
        {0.5, 1.5, 1e15, 1.7}, {0.5, 1.5, -1e30, 3e29}, {2.5, 0.5, 1e308, -1e308},
        {1e15, 1.7, 0.5, 1.5},  // inward: 1e15 steps before the frame, all but a few skipped
        {3.5, 2e30, 3.5, 1.5},  // 2e30 - 1 == 2e30: the sum never moves, the frame is never reached
        {0, 0, 1e300, 1},       // more than 2^53 points
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        std::vector<uint8_t> want = walked(6, 4, c.x0, c.y0, c.x1, c.y1, 100);
        if (c.x0 == 1e15) {  // x = 1e15 - k exactly, down to 1 (n = 1e15 - 0.5); y stays in row 1
            want.assign(6 * 4 * 3, 0);
            for (int column = 1; column < 6; ++column) want[(6 + column) * 3] = 1;
        }
        EXPECT_EQ(want, drawn(6, 4, c.x0, c.y0, c.x1, c.y1));
    }
}

// ---- frames ----

// libpng's default limit of a million pixels does not apply to a frame.
TEST(PngFrame, WiderThanAMillionPixels) {
    TempDir dir;
    TestSim t(1000001, 2);
    t.addCharge(1000000.5, 1.5);
    write_png_file(t.sim, 0, "%s/wide.png", dir.path.c_str());
    const Decoded png = readPng(dir.file("wide.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(1000001u, png.width);
    EXPECT_EQ(2u, png.height);
    std::vector<uint8_t> expected(png.pixels.size(), 0);
    expected[expected.size() - 3] = 255;  // the charge, in the last pixel
    EXPECT_TRUE(expected == png.pixels);
}

TEST(PngFrame, PixelsOfOutlineAndCharges) {
    // The square's ring covers columns 2..9 and rows 2..7.
    const std::vector<Vec2> square = {{2, 2}, {2, 7}, {9, 7}, {9, 2}};
    // Inside; on the outline (charges lie on top); at (3.99, 0); and three not
    // drawn: a negative x, x = xdim, y = ydim.
    const std::vector<Vec2> charges = {{5.5, 4.5}, {9.0, 3.3}, {3.99, 0}, {-0.5, 1}, {12, 1}, {4, 10}};
    const char* squarePicture =
        "...c........"
        "............"
        "..########.."
        "..#......c.."
        "..#..c...#.."
        "..#......#.."
        "..#......#.."
        "..########.."
        "............"
        "............";
    struct Case {
        const char* what;
        std::vector<Vec2> outline;
        std::vector<Vec2> charges;
        Rgb color1, color2, color3;
        const char* expected;  // 12 x 10
    };
    const Case cases[] = {
        {"default colours", square, charges, {0, 0, 0}, {0, 127, 0}, {255, 0, 0}, squarePicture},
        {"colour options", square, charges, {255, 255, 255}, {0, 0, 255}, {10, 20, 30}, squarePicture},
        {"outline in the background colour is invisible", square, charges, {9, 9, 9}, {9, 9, 9}, {1, 1, 1},
         "...c........"
         "............"
         "............"
         ".........c.."
         ".....c......"
         "............"
         "............"
         "............"
         "............"
         "............"},
        // (12, 3) lies on the right edge: the segment into it is drawn up to the
        // edge, the one from it (back to (2, 2)) not at all.
        {"no segment from a vertex off the frame", {{2, 2}, {2, 8}, {12, 3}}, {}, {0, 0, 0}, {0, 127, 0},
         {255, 0, 0},
         "............"
         "............"
         "..#........."
         "..#........#"
         "..#......##."
         "..#....##..."
         "..#..##....."
         "..###......."
         "..#........."
         "............"},
        {"no outline, no charges: still a whole frame", {}, {}, {0, 0, 0}, {0, 127, 0}, {255, 0, 0},
         "............"
         "............"
         "............"
         "............"
         "............"
         "............"
         "............"
         "............"
         "............"
         "............"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSim t(12, 10);
        if (!c.outline.empty()) buildOutline(t.sim, c.outline);
        for (const Vec2& p : c.charges) t.addCharge(p.x, p.y);
        memcpy(t.sim.color1, c.color1.data(), 3);
        memcpy(t.sim.color2, c.color2.data(), 3);
        memcpy(t.sim.color3, c.color3.data(), 3);

        write_png_file(t.sim, 0, "%s/frame.png", dir.path.c_str());

        const Decoded png = readPng(dir.file("frame.png"));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(12u, png.width);
        EXPECT_EQ(10u, png.height);
        EXPECT_TRUE(png.rgb8);
        EXPECT_EQ((std::vector<std::string>{"IHDR", "IDAT", "IEND"}), png.chunks);
        EXPECT_EQ(c.expected, picture(png.pixels, {c.color1, c.color2, c.color3, {}}));
        EXPECT_EQ(std::vector<std::string>{"frame.png"}, listDir(dir.path));
    }
}

// Every ring is drawn, a hole's too, and nothing joins one ring's closing
// record to the next ring: a line from (2, 2) to (4, 4) would paint (3, 3).
TEST(PngFrame, EveryRingAndNoLineBetweenThem) {
    TempDir dir;
    TestSim t(12, 10);
    buildRings(t.sim, {{{2, 2}, {2, 7}, {9, 7}, {9, 2}}, {{4, 4}, {7, 4}, {7, 5}, {4, 5}}});
    write_png_file(t.sim, 0, "%s/frame.png", dir.path.c_str());
    const Decoded png = readPng(dir.file("frame.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(
        "............"
        "............"
        "..########.."
        "..#......#.."
        "..#.####.#.."
        "..#.####.#.."
        "..#......#.."
        "..########.."
        "............"
        "............",
        picture(png.pixels, {{0, 0, 0}, {0, 127, 0}, {255, 0, 0}, {}}));
}

// ---- file names ----

// Snapshots are numbered by pngcount (restored by a restart, hence 41 here),
// take field lines only with fieldalways, and keep a '%' of the name as it is;
// the final frame goes to output/ and always has field lines.
TEST(PngPath, SnapshotsAndFinalFrame) {
    TempDir dir;
    InDir in(dir.path);
    std::filesystem::create_directories("disc%d/png");
    std::filesystem::create_directories("output");
    TestSim t(40, 40);
    buildOutline(t.sim, {{10, 10}, {10, 30}, {30, 30}, {30, 10}});
    for (const Vec2& p : std::vector<Vec2>{{11, 11}, {29, 11}, {29, 29}, {11, 29}}) t.addCharge(p.x, p.y);
    t.sim.fieldlines = 4;
    t.sim.name = "disc%d";
    t.sim.pngcount = 41;

    struct Step {
        int final, fieldalways;
        const char* file;
        bool fieldLines;
    };
    const Step steps[] = {
        {0, 0, "disc%d/png/0000041.png", false},
        {0, 1, "disc%d/png/0000042.png", true},
        {1, 0, "output/disc%d.png", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.file);
        t.sim.fieldalways = s.fieldalways;
        testing::internal::CaptureStdout();
        writePngFile(t.sim, s.final);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(readPng(s.file).ok);
        EXPECT_EQ(s.fieldLines, out.find("drawing field lines...") != std::string::npos) << out;
    }
    EXPECT_EQ(44u, t.sim.pngcount);
    EXPECT_EQ((std::vector<std::string>{"0000041.png", "0000042.png"}), listDir("disc%d/png"));
    EXPECT_EQ(std::vector<std::string>{"disc%d.png"}, listDir("output"));
}

// Paths are held whole: past 99 characters, and up to a file name of 255
// characters, the longest the file system takes, although "NAME.png.tmp" is
// then too long for it.
TEST(PngPath, LongNamesAreKeptWhole) {
    const std::string folders = "frames/" + std::string(150, 'n'), longest = std::string(251, 'n');
    const struct {
        std::string name;
        int final;
        std::string folder, file;
    } cases[] = {
        {folders, 0, folders + "/png", "0000000.png"},
        {longest, 1, "output", longest + ".png"},
        {longest, 0, longest + "/png", "0000000.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + "/" + c.file);
        TempDir dir;
        InDir in(dir.path);
        std::filesystem::create_directories(c.folder);
        TestSim t(4, 4);
        t.sim.name = c.name.c_str();
        writePngFile(t.sim, c.final);
        EXPECT_TRUE(readPng(c.folder + "/" + c.file).ok);
        EXPECT_EQ(std::vector<std::string>{c.file}, listDir(c.folder));
    }
}

// ---- failures: one line on stdout, exit status 1, nothing left behind ----

// Expects `body` to end the process with status 1 and exactly one line,
// matching `line`, on stdout (sent to stderr, where death tests look).
void expectOneLineExit(const std::function<void()>& body, const std::string& line) {
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            body();
        },
        testing::ExitedWithCode(1), testing::MatchesRegex(line + "\n"));
}

TEST(PngPathDeathTest, TooLongIsRefusedNotCut) {
    TempDir dir;
    const std::string longName = dir.path + "/" + std::string(PATH_BUFFER_SIZE, 'n');
    TestSim t(4, 4);
    t.sim.name = longName.c_str();
    const char* tooLong = "path too long: [^\n]*";
    expectOneLineExit([&] { writePngFile(t.sim, 0); }, tooLong);
    expectOneLineExit([&] { writePngFile(t.sim, 1); }, tooLong);
    expectOneLineExit([&] { write_png_file(t.sim, 0, "%s", longName.c_str()); }, tooLong);
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST(PngFileDeathTest, FailureEndsTheRunAndLeavesNoFile) {
    // Writing past RLIMIT_FSIZE fails with EFBIG, as a full disk fails with
    // ENOSPC. The limit also holds for the file in which the death test collects
    // our one line, so it leaves room for that.
    const auto limitFileSize = [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    struct Case {
        const char* what;
        int size;           // frame width and height
        int noise;          // charges scattered over the frame
        bool targetIsDir;   // output path taken by a folder
        std::string file;   // relative to the temp folder
        const char* message;
        bool limitSize;
    };
    const Case cases[] = {
        {"missing folder", 8, 0, false, "missing/x.png", "File [^\n]*/missing/x.png could not be opened for writing",
         false},
        // 30 kB of noise: libpng's 8 kB data chunks bypass the stdio buffer, so a
        // write fails inside libpng.
        {"full disk while libpng writes", 400, 40000, false, "x.png", "write [^\n]*/x.png: File too large", true},
        // 2 kB: all of it waits in the 4 kB stdio buffer until the file is closed.
        {"full disk when closing", 100, 40000, false, "x.png", "write [^\n]*/x.png: File too large", true},
        {"full disk, a file name of 255 characters", 400, 40000, false, std::string(251, 'x') + ".png",
         "write [^\n]*/xxxx[^\n]*x.png: File too large", true},
        {"target is a folder", 8, 0, true, "x.png", "rename [^\n]*/x.png: Is a directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.targetIsDir) std::filesystem::create_directory(dir.file("x.png"));
        TestSim t(c.size, c.size);
        uint32_t seed = 12345;
        for (int i = 0; i < c.noise; ++i) {
            seed = seed * 1664525u + 1013904223u;
            t.addCharge(double(seed % 400), double((seed >> 16) % 400));
        }
        const std::string path = dir.file(c.file);
        expectOneLineExit(
            [&] {
                if (c.limitSize) limitFileSize();
                write_png_file(t.sim, 0, "%s", path.c_str());
            },
            c.message);
        EXPECT_EQ(c.targetIsDir ? std::vector<std::string>{"x.png"} : std::vector<std::string>{},
                  listDir(dir.path));
    }
}

// Strips deflated in any order make the same file, and libpng reads back the
// picture drawn, whatever is in cairo's unused fourth byte; a short last strip
// and a picture of one row included.
TEST(StripPng, AnyOrderGivesOneFileThatReadsBack) {
    TempDir dir;
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{37, 300}, Case{1200, 128}, Case{5, 1}}) {
        std::mt19937 random(unsigned(c.width * 1000 + c.height));
        const size_t stride = 4 * size_t(c.width) + 12;
        std::vector<uint8_t> pixels(stride * size_t(c.height));
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x) {
                // Runs of white with coloured specks, as a plot has.
                const uint32_t word = (random() % 5 == 0 ? random() & 0xffffff : 0xffffff) | (random() & 0xff) << 24;
                std::memcpy(&pixels[size_t(r) * stride + 4 * size_t(x)], &word, 4);
            }
        std::vector<uint8_t> files[2];
        for (int order = 0; order < 2; ++order) {
            StripPng png(pixels.data(), c.width, c.height, stride, StripPng::PLOT_LEVEL);
            for (int k = 0; k < png.strips(); ++k) ASSERT_EQ(nullptr, png.encode(order == 0 ? k : png.strips() - 1 - k));
            files[order] = png.file();
        }
        EXPECT_EQ(files[0], files[1]);
        const std::string path = dir.file("strips.png");
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        fwrite(files[0].data(), 1, files[0].size(), out);
        fclose(out);
        const Decoded d = readPng(path);
        ASSERT_TRUE(d.ok) << c.width << " x " << c.height;
        EXPECT_EQ((std::vector<std::string>{"IHDR", "IDAT", "IEND"}), d.chunks);
        bool same = d.width == uint32_t(c.width) && d.height == uint32_t(c.height);
        for (int r = 0; same && r < c.height; ++r)
            for (int x = 0; x < c.width; ++x) {
                uint32_t word;
                std::memcpy(&word, &pixels[size_t(r) * stride + 4 * size_t(x)], 4);
                const uint8_t* rgb = &d.pixels[(size_t(r) * size_t(c.width) + size_t(x)) * 3];
                same = same && rgb[0] == uint8_t(word >> 16) && rgb[1] == uint8_t(word >> 8) && rgb[2] == uint8_t(word);
            }
        EXPECT_TRUE(same) << c.width << " x " << c.height;
    }
}

namespace {

// The RGB pixels of a PNG in memory, as libpng reads them back.
std::vector<uint8_t> decodeRgb(const std::vector<uint8_t>& file, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    return rgb;
}

}  // namespace

// A result picture's PNG (libdeflate, one IDAT) reads back through libpng with
// its pixels, from cairo's 32-bit words or from RGB bytes, with either row
// filter; a sawtooth of odd width makes each filter matter, and the "up"
// filter's first row has no row above. A write that fails names its cause.
TEST(ResultPng, ReadsBackWithItsPixels) {
    const int width = 37, height = 23;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    std::vector<uint32_t> words(size_t(width) * height);
    for (int r = 0; r < height; ++r)
        for (int i = 0; i < width; ++i) {
            const size_t k = size_t(r) * width + size_t(i);
            const uint8_t red = uint8_t(7 * i + 3 * r), green = uint8_t(250 - 11 * r), blue = uint8_t((i * r) % 256);
            rgb[3 * k] = red, rgb[3 * k + 1] = green, rgb[3 * k + 2] = blue;
            words[k] = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
        }
    for (const PngCompression compression : {FIELD_PNG, PLOT_PNG})
        for (const bool xrgb : {true, false}) {
            SCOPED_TRACE(testing::Message() << "filters " << compression.filters << (xrgb ? " xrgb" : " rgb"));
            std::vector<uint8_t> file;
            const uint8_t* pixels = xrgb ? reinterpret_cast<const uint8_t*>(words.data()) : rgb.data();
            const size_t stride = xrgb ? 4 * size_t(width) : 3 * size_t(width);
            ASSERT_EQ(nullptr, encodeRgbPng(nullptr, &file, "memory", pixels, width, height, stride, xrgb, compression));
            int w = 0, h = 0;
            EXPECT_EQ(rgb, decodeRgb(file, w, h));
            EXPECT_EQ(width, w);
            EXPECT_EQ(height, h);
        }
    FILE* full = fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    setvbuf(full, nullptr, _IONBF, 0);
    const char* failure = encodeRgbPng(full, nullptr, "out.png", rgb.data(), width, height, 3 * size_t(width), false, PLOT_PNG);
    fclose(full);
    ASSERT_NE(nullptr, failure);
    EXPECT_STREQ("write out.png: No space left on device", failure);
}
