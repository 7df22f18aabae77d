// End to end: a fast run gives a neutral conductor beside a charged one the
// charge of both signs its neighbour induces, and every file says so.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

// The T beside the L of scripts/make_induced.py: the L covers the centre, so the
// placement gives it every charge.
bool lShape(int c, int r) {
    return (120 <= c && c < 160 && 20 <= r && r < 180) || (120 <= c && c < 215 && 145 <= r && r < 180);
}
bool tShape(int c, int r) {
    return (230 <= c && c < 295 && 20 <= r && r < 55) || (248 <= c && c < 278 && 55 <= r && r < 180);
}
// Pixels at least 3 px inside each.
bool deepInL(int c, int r) { return 123 <= c && c < 157 && 23 <= r && r < 177; }
bool deepInT(int c, int r) {
    return (233 <= c && c < 292 && 23 <= r && r < 52) || (251 <= c && c < 275 && 52 <= r && r < 177);
}

struct Charge {
    double x, y, sign;
};

std::vector<Charge> chargesOf(const std::string& csv, std::string& header) {
    std::istringstream in(csv);
    std::getline(in, header);
    std::vector<Charge> out;
    for (std::string line; std::getline(in, line);) {
        int index, surface, ring, sign;
        double x, y, arc, density;
        const int read =
            sscanf(line.c_str(), "%d,%lf,%lf,%d,%d,%lf,%lf,%d", &index, &x, &y, &surface, &ring, &arc, &density, &sign);
        if (read == 8) out.push_back({x, y, double(sign)});
    }
    return out;
}

double potentialAt(const std::vector<Charge>& charges, double x, double y) {
    double v = 0;
    for (const Charge& q : charges) v -= q.sign * std::log(std::hypot(x - q.x, y - q.y));
    return v;
}

// Pixels of the colour (r, g, b) in an RGB PNG, and their mean column.
int pixelsOf(const std::string& path, int r, int g, int b, double& meanColumn) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return -1;
    int count = 0;
    double sum = 0;
    for (size_t p = 0; p + 2 < pixels.size(); p += 3)
        if (pixels[p] == r && pixels[p + 1] == g && pixels[p + 2] == b) {
            ++count;
            sum += double((p / 3) % image.width);
        }
    meanColumn = count ? sum / count : 0;
    return count;
}

}  // namespace

TEST(InducedRun, TheTBesideTheLHoldsBothSignsAndIsAnEquipotential) {
    TempDir dir;
    writeBmp(dir.file("tl.bmp"), 300, 200, [](int c, int r) { return lShape(c, r) || tShape(c, r); });
    const RunResult run =
        runQuorvantApart({"bmp=tl.bmp", "relax=fast", "fieldlines=8", "color6=1,2,3"}, dir.path);
    ASSERT_EQ(0, run.status) << run.output << run.errors;
    const size_t at = run.errors.find("deviates by ");
    ASSERT_NE(std::string::npos, at) << run.errors;
    EXPECT_LT(strtod(run.errors.c_str() + at + 12, nullptr), 2.0) << run.errors;

    std::string header;
    const std::vector<Charge> charges = chargesOf(readFile(dir.file("output/tl.csv")), header);
    EXPECT_EQ("charge,x,y,surface,outline,arc,density,sign", header);
    int lCharges = 0, tPositive = 0, tNegative = 0;
    double tPositiveX = 0, tNegativeX = 0;
    for (const Charge& q : charges) {
        if (q.x < 220) {
            EXPECT_EQ(1, q.sign);
            ++lCharges;
        } else {
            (q.sign > 0 ? tPositive : tNegative) += 1;
            (q.sign > 0 ? tPositiveX : tNegativeX) += q.x;
        }
    }
    EXPECT_EQ(500, lCharges);
    EXPECT_GT(tNegative, 20);
    EXPECT_EQ(tPositive, tNegative);
    EXPECT_LT(tNegativeX / tNegative + 15, tPositiveX / tPositive);  // the negative side faces the L
    EXPECT_NE(std::string::npos, run.output.find(" total charges\n"));

    // Inside the T the potential of the charges varies by a small part of the
    // step from it to the L: no equipotential runs through it. Without its
    // charges it varied by some 70% of that step.
    double tLow = INFINITY, tHigh = -INFINITY, lSum = 0, tSum = 0;
    int lNodes = 0, tNodes = 0;
    for (int r = 0; r < 200; r += 4)
        for (int c = 0; c < 300; c += 4) {
            if (!deepInL(c, r) && !deepInT(c, r)) continue;
            const double v = potentialAt(charges, c + 0.5, r + 0.5);
            if (deepInL(c, r)) {
                lSum += v;
                ++lNodes;
            } else {
                tLow = std::fmin(tLow, v);
                tHigh = std::fmax(tHigh, v);
                tSum += v;
                ++tNodes;
            }
        }
    const double step = lSum / lNodes - tSum / tNodes;
    EXPECT_GT(step, 0);
    EXPECT_LT(tHigh - tLow, 0.02 * step) << tLow << " " << tHigh;

    // The frame draws the negative charges in color6, on the T's side facing the L.
    double column = 0;
    EXPECT_GT(pixelsOf(dir.file("output/tl.png"), 1, 2, 3, column), 20);
    EXPECT_GT(column, 225);
    EXPECT_LT(column, 262);

    // The same bits on other thread counts.
    for (const char* threads : {"threads=1", "threads=3"}) {
        SCOPED_TRACE(threads);
        TempDir other;
        writeBmp(other.file("tl.bmp"), 300, 200, [](int c, int r) { return lShape(c, r) || tShape(c, r); });
        ASSERT_EQ(0, runQuorvantApart({"bmp=tl.bmp", "relax=fast", "fieldlines=8", "color6=1,2,3", threads},
                                      other.path).status);
        EXPECT_EQ(readFile(dir.file("tl.rst")), readFile(other.file("tl.rst")));
        EXPECT_EQ(readFile(dir.file("output/tl.csv")), readFile(other.file("output/tl.csv")));
    }

    // The file keeps the signs; the classic dynamics can't go on from it.
    const std::string rst = readFile(dir.file("tl.rst"));
    EXPECT_NE(std::string::npos, rst.find(" sign=-1\n"));
    const RunResult classic = runQuorvantApart({"restart=tl.rst", "relax=classic"}, dir.path);
    EXPECT_EQ(1, classic.status);
    EXPECT_NE(std::string::npos,
              classic.output.find("restart file \"tl.rst\" holds charges of both signs: it goes on with relax=fast only"))
        << classic.output << classic.errors;
    // A fast run goes on from it with every charge's sign.
    const RunResult again = runQuorvantApart({"restart=tl.rst", "fieldlines=8"}, dir.path);
    ASSERT_EQ(0, again.status) << again.output << again.errors;
    std::string againHeader;
    const std::vector<Charge> after = chargesOf(readFile(dir.file("output/tl.csv")), againHeader);
    int negativeAfter = 0;
    for (const Charge& q : after) negativeAfter += q.sign < 0;
    EXPECT_EQ(tNegative, negativeAfter);
    EXPECT_EQ(charges.size(), after.size());
}
