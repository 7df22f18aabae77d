// Capacitance runs with dielectrics: lines with closed forms (a layered coax, a
// filled enclosure, a microstrip against Hammerstad-Jensen, the zero-thickness
// stripline, a wire over a ground), a coupled pair, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using std::numbers::pi;
using Rgb = std::array<uint8_t, 3>;

constexpr double EPS0 = 8.8541878128e-12, ETA0 = 376.730313668;
constexpr Rgb WHITE{255, 255, 255}, BLACK{0, 0, 0}, LAYER{255, 255, 128}, FR4{223, 247, 136};

struct Line {
    double c, c0, eeff, z0, l, v;  // pF/m, pF/m, -, ohm, nH/m, -
};

Line readLine(const std::string& output) {
    Line l{};
    const size_t at = output.find("between conductors 0 and 1: C = ", output.find("between conductors 0 and 1: C = ") + 1);
    EXPECT_NE(std::string::npos, at) << output;
    if (at == std::string::npos) return l;
    EXPECT_EQ(6, sscanf(output.c_str() + at,
                        "between conductors 0 and 1: C = %lf pF/m, C0 = %lf pF/m, eeff = %lf, Z0 = %lf ohm, L = %lf "
                        "nH/m, v/c = %lf",
                        &l.c, &l.c0, &l.eeff, &l.z0, &l.l, &l.v));
    return l;
}

bool inDisc(int c, int r, double cx, double cy, double radius) {
    return std::hypot(c + 0.5 - cx, r + 0.5 - cy) <= radius;
}

// Wire a, `layer` of er to `outer`, vacuum to the shield's inside b, shield to 1.1
// b; `extra`, one more argument.
RunResult layeredCoax(TempDir& dir, double a, double layer, double b, const std::string& er,
                      const std::string& extra = "capacitance") {
    const int size = int(2.3 * b);
    const double m = size / 2.0;
    writeColourBmp(dir.file("coax.bmp"), size, size, [&](int c, int r) {
        if (inDisc(c, r, m, m, a) || (!inDisc(c, r, m, m, b) && inDisc(c, r, m, m, 1.1 * b))) return BLACK;
        return inDisc(c, r, m, m, layer) ? LAYER : WHITE;
    });
    return runQuorvantApart({"bmp=coax.bmp", "capacitance", "dielectric=ffff80:" + er, extra}, dir.path);
}

// The microstrip of Hammerstad and Jensen, with their correction for thickness.
struct Microstrip {
    double z0, eeff;
};
Microstrip hammerstadJensen(double u, double t, double er) {
    auto f = [](double x) { return 6 + (2 * pi - 6) * std::exp(-std::pow(30.666 / x, 0.7528)); };
    auto z01 = [&](double x) { return ETA0 / (2 * pi) * std::log(f(x) / x + std::sqrt(1 + 4 / (x * x))); };
    auto ee = [](double x, double e) {
        const double a = 1 + std::log((std::pow(x, 4) + std::pow(x / 52, 2)) / (std::pow(x, 4) + 0.432)) / 49 +
                         std::log(1 + std::pow(x / 18.1, 3)) / 18.7;
        const double b = 0.564 * std::pow((e - 0.9) / (e + 3), 0.053);
        return (e + 1) / 2 + (e - 1) / 2 * std::pow(1 + 10 / x, -a * b);
    };
    const double coth = 1 / std::tanh(std::sqrt(6.517 * u));
    const double du1 = t / pi * std::log(1 + 4 * std::exp(1.0) / (t * coth * coth));
    const double dur = 0.5 * (1 + 1 / std::cosh(std::sqrt(er - 1))) * du1;
    const double u1 = u + du1, ur = u + dur;
    return {z01(ur) / std::sqrt(ee(ur, er)), ee(ur, er) * std::pow(z01(u1) / z01(ur), 2)};
}

// Strips (first column, width) 2 px thick on FR4 40 px thick over a ground 20 px
// thick, all 2000 px wide, 60 px of vacuum above; the strips red and blue.
void writeMicrostrip(const std::string& path, std::initializer_list<std::array<int, 2>> strips) {
    writeColourBmp(path, 2000, 122, [&](int c, int r) {
        if (r >= 102) return BLACK;
        if (r >= 62) return FR4;
        if (r >= 60)
            for (const auto& s : strips)
                if (c >= s[0] && c < s[0] + s[1]) return Rgb{200, 0, 0};
        return WHITE;
    });
}

}  // namespace

// Inner radius a = 40, er = 2 to 1.5 a, vacuum to 2 a: 2 pi eps0 / (ln(1.5) / 2 +
// ln(2 / 1.5)) = 113.44 pF/m within 0.3% (it comes within 0.09%); the vacuum
// matrix of the same run is 2 pi eps0 / ln 2. L, v/c and Z0 follow from C and C0.
TEST(DielectricRun, LayeredCoaxMatchesItsClosedForm) {
    TempDir dir;
    const RunResult r = layeredCoax(dir, 40, 60, 80, "2");
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    EXPECT_EQ("", r.errors);
    const Line l = readLine(r.output);
    const double exact = 2 * pi * EPS0 / (std::log(1.5) / 2 + std::log(2 / 1.5)) * 1e12;
    EXPECT_NEAR(113.44, exact, 0.005);
    EXPECT_NEAR(exact, l.c, 0.003 * exact);
    const double vacuum = 2 * pi * EPS0 / std::log(2.0) * 1e12;
    EXPECT_NEAR(vacuum, l.c0, 0.003 * vacuum);
    EXPECT_NEAR(l.c / l.c0, l.eeff, 1e-5 * l.eeff);
    EXPECT_NEAR(1 / std::sqrt(l.eeff), l.v, 1e-5);
    EXPECT_NEAR(1e12 / (299792458.0 * std::sqrt(l.c * l.c0)), l.z0, 1e-4 * l.z0);
    EXPECT_NEAR(1e21 / (299792458.0 * 299792458.0 * l.c0), l.l, 1e-4 * l.l);
    EXPECT_NE(std::string::npos, r.output.find("Maxwell capacitance matrix per unit length with the dielectrics, pF/m"));
    // The CSV holds both matrices, and the traced conductors are in NAME.svg.
    const std::string csv = readFile(dir.file("output/coax-capacitance.csv"));
    EXPECT_EQ(0u, csv.find("conductor,0,1,matrix\n0,"));
    EXPECT_NE(std::string::npos, csv.find(",C\n1,"));
    EXPECT_NE(std::string::npos, csv.find(",C0\n1,"));
    EXPECT_NE(std::string::npos, readFile(dir.file("coax.svg")).find("<path d=\"M"));
}

// Every pixel between wire and shield one dielectric: C = er C0 and Z0 =
// Z0(vacuum) / sqrt(er) within 0.01%, for two permittivities.
TEST(DielectricRun, FilledEnclosureScalesByItsPermittivity) {
    for (const double er : {2.0, 9.8}) {
        TempDir dir;
        char text[16];
        snprintf(text, sizeof text, "%g", er);
        const RunResult r = layeredCoax(dir, 30, 70, 69, text);
        ASSERT_EQ(0, r.status) << r.output << r.errors;
        const Line l = readLine(r.output);
        EXPECT_NEAR(er, l.eeff, 1e-4 * er);
        EXPECT_NEAR(er * l.c0, l.c, 1e-4 * l.c);
        EXPECT_NEAR(1e12 / (299792458.0 * l.c0) / std::sqrt(er), l.z0, 1e-4 * l.z0);
    }
}

// w / h = 2, h = 40 px, t = 2 px, er = 4.4, ground and substrate 50 h wide:
// eeff and Z0 within 0.5% of Hammerstad-Jensen with the thickness correction
// (they come within 0.1%).
TEST(DielectricRun, MicrostripMatchesHammerstadJensen) {
    TempDir dir;
    writeMicrostrip(dir.file("ms.bmp"), {{960, 80}});
    const RunResult r = runQuorvantApart({"bmp=ms.bmp", "capacitance", "dielectric=dff788:4.4"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    const Microstrip hj = hammerstadJensen(2, 0.05, 4.4);
    const Line l = readLine(r.output);
    EXPECT_NEAR(hj.eeff, l.eeff, 0.005 * hj.eeff);
    EXPECT_NEAR(hj.z0, l.z0, 0.005 * hj.z0);
    EXPECT_NE(std::string::npos, r.output.find("\nground: conductor 1\n")) << r.output;  // the ground plate
}

// Two such strips 40 px apart: the even mode sees more of the substrate's edge
// field than the odd one, Zeven > Zodd and eeff even > eeff odd, the same with
// the strips drawn mirrored.
TEST(DielectricRun, CoupledMicrostripsEvenAndOdd) {
    double modes[2][4];
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        if (k == 0) writeMicrostrip(dir.file("pair.bmp"), {{900, 80}, {1020, 80}});
        else writeMicrostrip(dir.file("pair.bmp"), {{1020, 80}, {900, 80}});
        const RunResult r = runQuorvantApart({"bmp=pair.bmp", "capacitance", "dielectric=dff788:4.4"}, dir.path);
        ASSERT_EQ(0, r.status) << r.output << r.errors;
        const size_t at = r.output.find("over ground 2: Zeven = ");
        ASSERT_NE(std::string::npos, at) << r.output;
        double zd, zc;
        ASSERT_EQ(6, sscanf(r.output.c_str() + at,
                            "over ground 2: Zeven = %lf, Zodd = %lf, Zdiff = %lf, Zcomm = %lf, eeff even = %lf, eeff "
                            "odd = %lf",
                            &modes[k][0], &modes[k][1], &zd, &zc, &modes[k][2], &modes[k][3]));
        EXPECT_GT(modes[k][0], modes[k][1]);
        EXPECT_GT(modes[k][2], modes[k][3]);
    }
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(modes[0][q], modes[1][q], 1e-6 * modes[0][q]);
}

// A centred strip 145 px wide between plates 101 px apart, all filled with er =
// 2: as the strip thins from 5 to 1 px, Z0 rises toward the zero-thickness form
// eta0 / (4 sqrt(er)) K(k) / K(k'), k = sech(pi w / 2 b): Z0 + a t + b t ln t
// (the edge capacitance of a thick strip grows as t ln t) through the three
// meets t = 0 within 0.3% of it (it comes within 0.03%).
TEST(DielectricRun, StriplineApproachesTheZeroThicknessLimit) {
    const double w = 145, b = 101, er = 2;
    const double k = 1 / std::cosh(pi * w / (2 * b)), kp = std::sqrt(1 - k * k);
    const double limit = ETA0 / (4 * std::sqrt(er)) * std::comp_ellint_1(k) / std::comp_ellint_1(kp);
    double z[3];
    const int thickness[3] = {1, 3, 5};
    for (int n = 0; n < 3; ++n) {
        TempDir dir;
        const int t = thickness[n], y0 = 9 + (101 - t) / 2;
        writeColourBmp(dir.file("sl.bmp"), 769, 119, [&](int c, int r) {
            if (r < 9 || r >= 110 || c < 9 || c >= 760) return BLACK;
            if (r >= y0 && r < y0 + t && c >= 312 && c < 457) return BLACK;
            return LAYER;
        });
        const RunResult r = runQuorvantApart({"bmp=sl.bmp", "capacitance", "dielectric=ffff80:2"}, dir.path);
        ASSERT_EQ(0, r.status) << r.output << r.errors;
        z[n] = readLine(r.output).z0;
    }
    EXPECT_LT(z[2], z[1]);
    EXPECT_LT(z[1], z[0]);
    EXPECT_LT(z[0], limit);
    // z[n] = z0 + alpha t + beta t ln t at t = 1, 3, 5.
    const double l3 = 3 * std::log(3.0), l5 = 5 * std::log(5.0);
    const double d3 = z[1] - z[0], d5 = z[2] - z[0];  // 2 alpha + l3 beta, 4 alpha + l5 beta
    const double beta = (d5 - 2 * d3) / (l5 - 2 * l3), alpha = (d3 - l3 * beta) / 2;
    EXPECT_NEAR(limit, z[0] - alpha, 0.003 * limit);
}

// A wire of radius 20 with its centre 60 px above a ground 2000 px wide, traced
// from the pixels (a declared colour the drawing lacks): 2 pi eps0 / arccosh(h/a)
// within 0.5%.
TEST(DielectricRun, WireOverGround) {
    TempDir dir;
    writeColourBmp(dir.file("wire.bmp"), 2000, 120, [&](int c, int r) {
        if (r >= 100) return BLACK;
        return inDisc(c, r, 1000, 40, 20) ? BLACK : WHITE;
    });
    const RunResult r = runQuorvantApart({"bmp=wire.bmp", "capacitance", "dielectric=ffff80:2"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    const double exact = 2 * pi * EPS0 / std::acosh(60.0 / 20) * 1e12;
    EXPECT_NEAR(exact, readLine(r.output).c, 0.005 * exact);
}

// Refusals, each in one line with status 1 and nothing written: blended edge
// pixels (named with their colour, count and a position), a malformed or
// repeated declaration, and dielectric= with a relaxation. Without
// dielectric= a coloured drawing warns once and runs as before.
TEST(DielectricRun, RefusalsAndTheWarning) {
    TempDir dir;
    writeColourBmp(dir.file("aa.bmp"), 120, 120, [&](int c, int r) {
        if (inDisc(c, r, 60, 60, 15) || !inDisc(c, r, 60, 60, 50)) return BLACK;
        if (inDisc(c, r, 60, 60, 30)) return LAYER;
        return inDisc(c, r, 60, 60, 31) ? Rgb{255, 255, 200} : WHITE;  // a blended ring at the layer's edge
    });
    RunResult r = runQuorvant({"bmp=aa.bmp", "capacitance", "dielectric=ffff80:3"}, dir.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.output.find("dielectric=: ")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(" pixels of colour ffffc8 (one at x ")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("anti-aliased edges are the usual cause")) << r.output;
    EXPECT_EQ(1, std::count(r.output.begin(), r.output.end(), '\n'));
    EXPECT_EQ((std::vector<std::string>{"aa.bmp"}), listDir(dir.path));

    const struct {
        std::vector<std::string> args;
        std::string line;
    } refusals[] = {
        {{"bmp=aa.bmp", "capacitance", "dielectric=ffff8:3"},
         "dielectric=ffff8:3: expected RRGGBB:ER, a hex colour and a relative permittivity of 1 or more\n"},
        {{"bmp=aa.bmp", "capacitance", "dielectric=ffff80:0.5"},
         "dielectric=ffff80:0.5: expected RRGGBB:ER, a hex colour and a relative permittivity of 1 or more\n"},
        {{"bmp=aa.bmp", "capacitance", "dielectric=ffff80:2", "dielectric=FFFF80:3"},
         "dielectric=FFFF80:3: colour ffff80 is declared twice\n"},
        {{"bmp=aa.bmp", "dielectric=ffff80:2"},
         "dielectric= serves capacitance and solve only: a relaxation moves its point charges in vacuum\n"},
        {{"bmp=aa.bmp", "relax=fast", "dielectric=ffff80:2"},
         "dielectric= serves capacitance and solve only: a relaxation moves its point charges in vacuum\n"},
    };
    for (const auto& c : refusals) {
        r = runQuorvant(c.args, dir.path);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.line, r.output);
    }
    EXPECT_EQ((std::vector<std::string>{"aa.bmp"}), listDir(dir.path));

    r = runQuorvantApart({"bmp=aa.bmp", "capacitance"}, dir.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.errors.find("warning: ")) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find("without dielectric= they count as vacuum")) << r.errors;
    EXPECT_EQ(1, std::count(r.errors.begin(), r.errors.end(), '\n'));
}

// solve among dielectrics: a disc in a concentric shell of er = 4 keeps the
// uniform free density of a lone disc (the shell's bound charge is uniform
// too), Q / (2 pi a), the continuum CSV holds the charges placed, and the line
// counts the elements solved.
TEST(DielectricRun, SolveDiscInAShell) {
    TempDir dir;
    writeColourBmp(dir.file("disc.bmp"), 120, 120, [&](int c, int r) {
        if (inDisc(c, r, 60, 60, 30)) return BLACK;
        return inDisc(c, r, 60, 60, 50) ? LAYER : WHITE;
    });
    const RunResult r = runQuorvantApart({"bmp=disc.bmp", "solve", "charges=1000", "dielectric=ffff80:4"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    EXPECT_NE(std::string::npos, r.output.find("\nconductor 0: 1000 charges\n")) << r.output;
    // The elements solved for, the interfaces' among them (a count of 0 once).
    const size_t from = r.output.find("continuum: "), to = r.output.find(" elements", from);
    ASSERT_NE(std::string::npos, to) << r.output;
    std::string count = r.output.substr(from + 11, to - from - 11);
    count.erase(std::remove(count.begin(), count.end(), ','), count.end());
    EXPECT_GT(std::stoi(count), 100) << r.output;
    std::istringstream csv(readFile(dir.file("output/disc-continuum.csv")));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ("outline,arc,density", line);
    std::vector<double> densities;
    while (std::getline(csv, line)) {
        int ring;
        double arc, density;
        ASSERT_EQ(3, sscanf(line.c_str(), "%d,%lf,%lf", &ring, &arc, &density)) << line;
        densities.push_back(density);
    }
    ASSERT_GT(densities.size(), 100u);
    std::sort(densities.begin(), densities.end());
    // The median: the traced polygon's vertices leave their neighbours' elements
    // a few per cent off.
    const double uniform = 1000 / (2 * pi * std::sqrt(2828 / pi));  // the disc's 2828 pixels
    EXPECT_NEAR(uniform, densities[densities.size() / 2], 0.03 * uniform);
}

// A PNG of a layered coax, RGB or with a palette, gives the same matrices as its
// BMP twin.
TEST(DielectricRun, PngAndBmpAlike) {
    auto colour = [](int c, int r) {
        if (inDisc(c, r, 50, 50, 20) || !inDisc(c, r, 50, 50, 40)) return BLACK;
        return inDisc(c, r, 50, 50, 30) ? LAYER : WHITE;
    };
    std::string csv[3];
    for (int k = 0; k < 3; ++k) {
        TempDir dir;
        std::string name = k == 0 ? "line.bmp" : "line.png";
        if (k == 0) {
            writeColourBmp(dir.file(name), 100, 100, colour);
        } else {
            PngImage png{100, 100, k == 1 ? 2 : 3, 8, false, {}, {}, {}, {}};
            png.palette = {BLACK, WHITE, LAYER};
            png.samples = [&](int c, int r) -> std::array<uint16_t, 4> {
                const Rgb v = colour(c, r);
                if (k == 2) return {uint16_t(v == BLACK ? 0 : v == WHITE ? 1 : 2), 0, 0, 0};
                return {v[0], v[1], v[2], 0};
            };
            writePng(dir.file(name), png);
        }
        const RunResult r = runQuorvantApart({"bmp=" + name, "capacitance", "dielectric=ffff80:3"}, dir.path);
        ASSERT_EQ(0, r.status) << r.output << r.errors;
        csv[k] = readFile(dir.file("output/line-capacitance.csv"));
    }
    EXPECT_EQ(csv[0], csv[1]);
    EXPECT_EQ(csv[0], csv[2]);
}

// The same files on any thread count: the matrices, the free charge and the
// field picture of a layered coax on 1 and 3 threads.
TEST(DielectricRun, SameFilesOnAnyThreadCount) {
    std::string files[2];
    const int threads[2] = {1, 3};
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        const RunResult r = layeredCoax(dir, 20, 30, 40, "3.5", "threads=" + std::to_string(threads[k]));
        ASSERT_EQ(0, r.status) << r.output << r.errors;
        files[k] = readFile(dir.file("output/coax-capacitance.csv")) + readFile(dir.file("output/coax-continuum.csv")) +
                   readFile(dir.file("output/coax-field.png"));
    }
    EXPECT_EQ(files[0], files[1]);
}

// Unequal strips (80 and 40 px) over the substrate: two mode lines, each eeff
// between 1 and er, one mode in phase and one against.
TEST(DielectricRun, UnequalPairGetsTwoModes) {
    TempDir dir;
    writeMicrostrip(dir.file("pair.bmp"), {{900, 80}, {1020, 40}});
    const RunResult r = runQuorvantApart({"bmp=pair.bmp", "capacitance", "dielectric=dff788:4.4"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    double ratio[2];
    for (int k = 0; k < 2; ++k) {
        const std::string head = "between conductors 0 and 1 over ground 2, not symmetric, mode " + std::to_string(k + 1) + ": ";
        const size_t at = r.output.find(head);
        ASSERT_NE(std::string::npos, at) << r.output;
        double eeff, z0, z1;
        ASSERT_EQ(4, sscanf(r.output.c_str() + at + head.size(), "eeff = %lf, V1/V0 = %lf, Z0 = %lf ohm, Z1 = %lf ohm",
                            &eeff, &ratio[k], &z0, &z1))
            << r.output;
        EXPECT_GT(eeff, 1);
        EXPECT_LT(eeff, 4.4);
    }
    EXPECT_LT(ratio[0] * ratio[1], 0);
}
