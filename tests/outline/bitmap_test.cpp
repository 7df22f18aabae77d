// PNG drawings: every kind of PNG traces to the same outline as its BMP twin,
// and a damaged or oversized file gets a message, never a crash.
#include "outline/bitmap.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "outline/trace.h"
#include "tests/support.h"

namespace {

using Rgb = std::array<uint8_t, 3>;
using Samples = std::array<uint16_t, 4>;

constexpr int WIDTH = 40, HEIGHT = 30;

// The drawing as an 8-bit grey level: a disc with a soft edge that runs through
// every level, a square hole in it at level 10, and a comb whose teeth sit on
// the threshold (127 conductor, 128 background), so an off-by-one shows.
int level(int c, int r) {
    if (r >= 25 && r <= 27 && c >= 2 && c < 38) return c % 2 ? 127 : 128;
    const double d = std::hypot(c + 0.5 - 20, r + 0.5 - 12) - 9;
    if (std::fabs(c - 20) <= 2 && std::fabs(r - 12) <= 2) return 10;
    return std::clamp(int(std::lround(128 + 40 * d)), 0, 255);
}

// A bit of noise for the low bytes of 16-bit samples, which a BMP can't hold.
uint16_t lowByte(int c, int r) { return uint16_t((c * 37 + r * 11) % 256); }

Rgb grey(int v) { return {uint8_t(v), uint8_t(v), uint8_t(v)}; }

// A colour per level whose channel sum crosses 382 where the level crosses 127:
// channels differ, so a weighted luminance would draw another outline.
Rgb colourOf(int v) {
    if (v == 127) return {127, 128, 127};  // 382: conductor
    if (v == 128) return {128, 127, 128};  // 383: background
    return {uint8_t(std::min(255, v + 90)), uint8_t(std::max(0, v - 90)), uint8_t(v)};
}

struct Kind {
    const char* name;
    PngImage png;
    std::function<Rgb(int, int)> twin;  // the BMP of the same drawing
};

std::vector<Kind> kinds() {
    const auto image = [](int colour, int depth, std::function<Samples(int, int)> samples) {
        return PngImage{WIDTH, HEIGHT, colour, depth, false, std::move(samples), {}, {}, {}};
    };
    std::vector<Kind> k;
    k.push_back({"grey 1-bit", image(PNG_COLOR_TYPE_GRAY, 1, [](int c, int r) {
                     return Samples{uint16_t(level(c, r) > 127)};
                 }),
                 [](int c, int r) { return grey(level(c, r) > 127 ? 255 : 0); }});
    k.push_back({"grey 2-bit", image(PNG_COLOR_TYPE_GRAY, 2, [](int c, int r) {
                     return Samples{uint16_t(level(c, r) >> 6)};
                 }),
                 [](int c, int r) { return grey(85 * (level(c, r) >> 6)); }});
    k.push_back({"grey 4-bit", image(PNG_COLOR_TYPE_GRAY, 4, [](int c, int r) {
                     return Samples{uint16_t(level(c, r) >> 4)};
                 }),
                 [](int c, int r) { return grey(17 * (level(c, r) >> 4)); }});
    k.push_back({"grey 8-bit, anti-aliased", image(PNG_COLOR_TYPE_GRAY, 8, [](int c, int r) {
                     return Samples{uint16_t(level(c, r))};
                 }),
                 [](int c, int r) { return grey(level(c, r)); }});
    k.push_back({"grey 16-bit", image(PNG_COLOR_TYPE_GRAY, 16, [](int c, int r) {
                     return Samples{uint16_t(level(c, r) << 8 | lowByte(c, r))};
                 }),
                 [](int c, int r) { return grey(level(c, r)); }});
    Kind keyed{"grey 8-bit, level 10 transparent", image(PNG_COLOR_TYPE_GRAY, 8, [](int c, int r) {
                   return Samples{uint16_t(level(c, r))};
               }),
               [](int c, int r) { return grey(level(c, r) == 10 ? 255 : level(c, r)); }};
    keyed.png.keyColour = {10};
    k.push_back(keyed);
    k.push_back({"grey and alpha 8-bit", image(PNG_COLOR_TYPE_GRAY_ALPHA, 8, [](int c, int r) {
                     return Samples{uint16_t(level(c, r)), uint16_t(120 + (c * 3 + r) % 16)};
                 }),
                 [](int c, int r) { return grey(120 + (c * 3 + r) % 16 < 128 ? 255 : level(c, r)); }});

    // Palette entry i is the colour of level i; entries 200 up are transparent.
    Kind palette{"palette 8-bit with transparent entries", image(PNG_COLOR_TYPE_PALETTE, 8, [](int c, int r) {
                     return Samples{uint16_t(level(c, r))};
                 }),
                 [](int c, int r) { return level(c, r) >= 200 ? grey(255) : colourOf(level(c, r)); }};
    for (int i = 0; i < 256; ++i) palette.png.palette.push_back(colourOf(i));
    palette.png.paletteAlpha.assign(256, 255);
    std::fill(palette.png.paletteAlpha.begin() + 200, palette.png.paletteAlpha.end(), 0);
    k.push_back(palette);
    Kind small{"palette 4-bit", image(PNG_COLOR_TYPE_PALETTE, 4, [](int c, int r) {
                   return Samples{uint16_t(level(c, r) >> 4)};
               }),
               [](int c, int r) { return colourOf(17 * (level(c, r) >> 4)); }};
    for (int i = 0; i < 16; ++i) small.png.palette.push_back(colourOf(17 * i));
    k.push_back(small);

    k.push_back({"RGB 8-bit, anti-aliased", image(PNG_COLOR_TYPE_RGB, 8, [](int c, int r) {
                     const Rgb v = colourOf(level(c, r));
                     return Samples{v[0], v[1], v[2]};
                 }),
                 [](int c, int r) { return colourOf(level(c, r)); }});
    k.push_back({"RGB 16-bit", image(PNG_COLOR_TYPE_RGB, 16, [](int c, int r) {
                     const Rgb v = colourOf(level(c, r));
                     const uint16_t low = lowByte(c, r);
                     return Samples{uint16_t(v[0] << 8 | low), uint16_t(v[1] << 8 | low), uint16_t(v[2] << 8 | low)};
                 }),
                 [](int c, int r) { return colourOf(level(c, r)); }});

    // Black ink on a transparent black background, its edge anti-aliased in
    // alpha alone: only alpha tells the two apart.
    const auto inkAlpha = [](int c, int r) { return uint16_t(255 - level(c, r)); };
    const auto inkTwin = [inkAlpha](int c, int r) { return grey(inkAlpha(c, r) < 128 ? 255 : 0); };
    k.push_back({"RGBA 8-bit, transparent background", image(PNG_COLOR_TYPE_RGB_ALPHA, 8, [=](int c, int r) {
                     return Samples{0, 0, 0, inkAlpha(c, r)};
                 }),
                 inkTwin});
    Kind interlaced{"RGBA 8-bit, interlaced", image(PNG_COLOR_TYPE_RGB_ALPHA, 8, [=](int c, int r) {
                        return Samples{0, 0, 0, inkAlpha(c, r)};
                    }),
                    inkTwin};
    interlaced.png.interlaced = true;
    k.push_back(interlaced);
    k.push_back({"RGBA 16-bit", image(PNG_COLOR_TYPE_RGB_ALPHA, 16, [=](int c, int r) {
                     const uint16_t low = lowByte(c, r);
                     return Samples{low, low, low, uint16_t(inkAlpha(c, r) << 8 | low)};
                 }),
                 inkTwin});
    return k;
}

}  // namespace

// The tracer sees the PNG as it sees the BMP of the same drawing: one SVG, byte
// for byte, and no temporary file left behind.
TEST(PngDrawing, EveryKindTracesLikeItsBmpTwin) {
    TempDir dir;
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        writeColourBmp(dir.file("twin.bmp"), WIDTH, HEIGHT, kind.twin);
        writePng(dir.file("drawing.png"), kind.png);
        const char* bmpSvg = convertBmpToSvg(dir.file("twin").c_str());
        ASSERT_NE(bmpSvg, nullptr);
        const std::string expected = readFile(bmpSvg);
        ASSERT_NE(expected.find("<path d=\"M"), std::string::npos);

        ASSERT_STREQ(findPngDrawing(dir.file("drawing.png").c_str()), dir.file("drawing.png").c_str());
        const char* pngSvg = convertPngToSvg(dir.file("drawing.png").c_str(), dir.file("drawing").c_str());
        ASSERT_NE(pngSvg, nullptr);
        EXPECT_EQ(pngSvg, dir.file("drawing.svg"));
        EXPECT_EQ(readFile(pngSvg), expected);
        EXPECT_EQ(listDir(dir.path),
                  (std::vector<std::string>{"drawing.png", "drawing.svg", "twin.bmp", "twin.svg"}));
    }
}

// A PNG is known by its signature: under a BMP's name it is still a PNG, and a
// BMP under a PNG's name is not one.
TEST(PngDrawing, KnownBySignatureNotByName) {
    TempDir dir;
    const PngImage png{4, 3, PNG_COLOR_TYPE_GRAY, 8, false, [](int, int) { return Samples{0}; }, {}, {}, {}};
    writePng(dir.file("plate.bmp"), png);
    writePng(dir.file("disc.old.png"), png);
    writeBmp(dir.file("square.png"), 4, 3, [](int, int) { return true; });
    EXPECT_STREQ(findPngDrawing(dir.file("plate").c_str()), dir.file("plate.bmp").c_str());
    EXPECT_STREQ(findPngDrawing(dir.file("plate.bmp").c_str()), dir.file("plate.bmp").c_str());
    EXPECT_STREQ(findPngDrawing(dir.file("disc.old.png").c_str()), dir.file("disc.old.png").c_str());
    EXPECT_EQ(findPngDrawing(dir.file("square.png").c_str()), nullptr);
    EXPECT_EQ(findPngDrawing(dir.file("missing.png").c_str()), nullptr);
    EXPECT_EQ(findPngDrawing(dir.path.c_str()), nullptr);  // a folder
}

namespace {

// A valid 3 x 2 grey PNG's bytes, and offsets into them.
std::string smallPng(const TempDir& dir, uint32_t width = 3, uint32_t height = 2) {
    writePng(dir.file("small.png"), PngImage{int(width), int(height), PNG_COLOR_TYPE_GRAY, 8, false,
                                             [](int c, int) { return Samples{uint16_t(c * 100)}; }, {}, {}, {}});
    return readFile(dir.file("small.png"));
}

const char* decode(const std::string& bytes, ConductorBitmap& out) {
    return readPngBitmap(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

void put32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(v >> (24 - 8 * i));
}

}  // namespace

// Pixels land in the PBM's bit order: the leftmost in the high bit, rows padded.
TEST(PngDrawing, DecodesIntoThePbmBitOrder) {
    TempDir dir;
    writePng(dir.file("p.png"), PngImage{10, 2, PNG_COLOR_TYPE_GRAY, 1, false,
                                         [](int c, int r) { return Samples{uint16_t(c != r && c != 9)}; }, {}, {}, {}});
    ConductorBitmap bitmap;
    ASSERT_EQ(decode(readFile(dir.file("p.png")), bitmap), nullptr);
    EXPECT_EQ(bitmap.width, 10);
    EXPECT_EQ(bitmap.height, 2);
    EXPECT_EQ(bitmap.bits, (std::vector<uint8_t>{0x80, 0x40, 0x40, 0x40}));
    const std::vector<uint8_t> pbm = pbmFileOf(bitmap);
    EXPECT_EQ(std::string(pbm.begin(), pbm.end()), std::string("P4\n10 2\n\x80\x40\x40\x40", 12));
}

// Every damaged or oversized file gets a message of its own.
TEST(PngDrawing, BadFilesGetAMessage) {
    TempDir dir;
    const std::string good = smallPng(dir);
    const size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::string badCrc = good;
    const size_t idatLength = size_t(uint8_t(good[idat - 1])) | size_t(uint8_t(good[idat - 2])) << 8;
    badCrc[idat + 4 + idatLength] ^= 1;  // the data is intact, its CRC is not
    std::string badTextCrc = good;
    {
        // An ancillary chunk with a wrong CRC is damage too, not something to skip.
        const std::string text = std::string("\0\0\0\x04tEXtab\0c\0\0\0\0", 16);
        badTextCrc.insert(size_t(idat - 4), text);
    }
    std::string zeroWidth = good;
    put32(zeroWidth, 16, 0);
    std::string wide = good;
    put32(wide, 16, 32769);
    std::string large = good;
    put32(large, 16, 32768);
    put32(large, 20, 8193);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "not a PNG file"},
        {"signature only", good.substr(0, 8), "the file ends early"},
        {"cut in the header", good.substr(0, 20), "the file ends early"},
        {"cut in the image data", good.substr(0, idat + 8), "the file ends early"},
        {"cut before IEND", good.substr(0, good.size() - 12), "the file ends early"},
        {"wrong IDAT CRC", badCrc, "IDAT: CRC error"},
        {"wrong tEXt CRC", badTextCrc, "tEXt: CRC error"},
        {"zero width", zeroWidth, "the image is 0 x 2 pixels, it has none"},
        {"too wide", wide, "the image is 32769 x 2 pixels, over the limit of 32768 pixels a side"},
        {"too many pixels", large, "the image is 32768 x 8193 pixels, over the limit of 268435456 in all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConductorBitmap bitmap{1, 1, {1}};
        const char* message = decode(c.bytes, bitmap);
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, c.message);
        EXPECT_TRUE(bitmap.bits.empty());
    }
    ConductorBitmap bitmap;
    EXPECT_EQ(decode(good, bitmap), nullptr);
}
