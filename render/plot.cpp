// Pictures of the charge distribution, drawn with cairo: the density plot (SVG
// and PNG from one drawing routine) and the heat map; and the three files
// written beside the final frame.
#include "render/plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

#include "dynamics/pool.h"
#include "field/fieldmap.h"
#include "field/parallel.h"
#include "render/png.h"
#include "render/regions.h"
#include "render/strippng.h"
#include "util/fatal.h"
#include "util/console.h"
#include "util/files.h"
#include "util/text.h"

namespace {

// ---- colours and text ----

struct Rgb {
    double r, g, b;
};

// One colour per ring, in the order of the well-known ten-colour palette of
// plotting tools: adjacent entries stay apart for most kinds of colour vision.
constexpr Rgb PALETTE[] = {
    {0.122, 0.467, 0.706}, {1.000, 0.498, 0.055}, {0.173, 0.627, 0.173}, {0.839, 0.153, 0.157},
    {0.580, 0.404, 0.741}, {0.549, 0.337, 0.294}, {0.890, 0.467, 0.761}, {0.498, 0.498, 0.498},
    {0.737, 0.741, 0.133}, {0.090, 0.745, 0.812},
};
constexpr int PALETTE_SIZE = int(sizeof PALETTE / sizeof PALETTE[0]);

Rgb ringColour(int32_t ring) { return PALETTE[ring % PALETTE_SIZE]; }

void setColour(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

constexpr Rgb BLACK = {0, 0, 0}, GREY = {0.45, 0.45, 0.45}, LIGHT = {0.88, 0.88, 0.88};
constexpr Rgb NEGATIVE_BAND = {0.98, 0.86, 0.86};
// A field-free cavity: pale, off the colour scale and unlike the metal's grey.
constexpr Rgb CAVITY = {0.93, 0.95, 0.98};

// cairo draws nothing more once it is given text that isn't UTF-8, and a run's
// name is whatever bytes the user typed: each byte that starts no valid
// sequence becomes '?'.
std::string validUtf8(const char* text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        // Continuation bytes after the lead byte, and the range of the first
        // one, which rules out overlong forms, surrogates and values past U+10FFFF.
        int extra = -1;
        unsigned char low = 0x80, high = 0xBF;
        if (*p < 0x80) {
            extra = 0;
        } else if (*p >= 0xC2 && *p <= 0xDF) {
            extra = 1;
        } else if (*p >= 0xE0 && *p <= 0xEF) {
            extra = 2;
            if (*p == 0xE0) low = 0xA0;
            if (*p == 0xED) high = 0x9F;
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            extra = 3;
            if (*p == 0xF0) low = 0x90;
            if (*p == 0xF4) high = 0x8F;
        }
        bool valid = extra >= 0;
        for (int k = 1; valid && k <= extra; ++k) {  // a NUL fails, so no read runs past it
            valid = p[k] >= (k == 1 ? low : 0x80) && p[k] <= (k == 1 ? high : 0xBF);
        }
        const int take = valid ? extra + 1 : 1;
        if (valid)
            out.append(reinterpret_cast<const char*>(p), size_t(take));
        else
            out += '?';
        p += take;
    }
    return out;
}

void setFont(cairo_t* cr, double size, bool bold = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Text placed by the fraction of its width left of x (0, 0.5, 1) and with its
// middle (digits' height) on y.
void showText(cairo_t* cr, const char* utf8, double x, double y, double alignX) {
    cairo_text_extents_t te;
    cairo_text_extents(cr, utf8, &te);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_move_to(cr, x - te.x_advance * alignX, y + (fe.ascent - fe.descent) / 2);
    cairo_show_text(cr, utf8);
}

// Shrinks the font until the text fits `width` (a long run name in a title).
void fitFont(cairo_t* cr, const char* utf8, double size, double width, bool bold) {
    setFont(cr, size, bold);
    cairo_text_extents_t te;
    cairo_text_extents(cr, utf8, &te);
    if (te.x_advance > width && te.x_advance > 0) setFont(cr, std::max(6.0, size * width / te.x_advance), bold);
}

// ---- axes ----

// A step of 1, 2 or 5 times a power of ten giving about `count` steps over span.
double niceStep(double span, int count) {
    const double raw = span / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    return (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
}

// Tick labels as %g of the multiple, so 3 x 0.002 prints "0.006".
void tickLabel(char* out, size_t size, double value) { snprintf(out, size, "%g", std::fabs(value) < 1e-300 ? 0.0 : value); }

// The surface charges' rows of ring r: [first, end).
struct RingRows {
    int32_t first, end;
};
RingRows ringRows(const Distribution& d, size_t ring) { return {d.ringFirstRow[ring], d.ringFirstRow[ring + 1]}; }

}  // namespace

// ---- the density plot ----

double negativeDensityThreshold(const Distribution& d, const std::vector<DensityCurve>& extra) {
    double largest = 0;
    for (int32_t k = 0; k < d.surfaceRows; ++k) largest = std::max(largest, std::fabs(d.rows[size_t(k)].density));
    for (const DensityCurve& c : extra)
        for (const double v : c.density)
            if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    return -NEGATIVE_DENSITY_TOLERANCE * largest;
}

PlotAxes densityPlotAxes(const Distribution& d, const std::vector<DensityCurve>& extra) {
    PlotAxes a{};
    a.left = 100;
    a.top = 80;
    a.right = DENSITY_PLOT_WIDTH - 40;
    a.bottom = DENSITY_PLOT_HEIGHT - 80;
    for (const double length : d.arcs.ringLength) a.xMax = std::max(a.xMax, length);
    double top = 0, low = 0;
    for (int32_t k = 0; k < d.surfaceRows; ++k) {
        top = std::max(top, d.rows[size_t(k)].density);
        low = std::min(low, d.rows[size_t(k)].density);  // a negative charge's density is negative
    }
    const double negative = negativeDensityThreshold(d, extra);
    for (const DensityCurve& c : extra) {
        for (const double v : c.density) {
            if (!std::isfinite(v)) continue;
            top = std::max(top, v);
            if (v < negative) low = std::min(low, v);
        }
        for (const double v : c.arc)
            if (std::isfinite(v)) a.xMax = std::max(a.xMax, v);
    }
    if (!(a.xMax > 0)) a.xMax = 1;
    // Room above the highest point for the legend, and a range ending on a tick;
    // below 0 only as far as a curve goes, on the same ticks.
    const double span = (top - low) * 1.15;
    if (span > 0) {
        const double step = niceStep(span, 6);
        a.yMax = top > 0 ? std::ceil(top * 1.15 / step) * step : step;
        a.yMin = low < 0 ? std::floor(low * 1.05 / step) * step : 0;
    } else {
        a.yMax = 1;
    }
    return a;
}

namespace {

struct PlotMap {
    PlotAxes a;
    double x(double arc) const { return a.left + arc / a.xMax * (a.right - a.left); }
    double y(double density) const { return a.bottom - (density - a.yMin) / (a.yMax - a.yMin) * (a.bottom - a.top); }
};

void drawAxes(cairo_t* cr, const PlotMap& m) {
    const PlotAxes& a = m.a;
    char label[64];
    setFont(cr, 14);
    cairo_set_line_width(cr, 1);
    const double xStep = niceStep(a.xMax, 10), yStep = niceStep(a.yMax - a.yMin, 6);
    for (int k = 0; k * xStep <= a.xMax * (1 + 1e-9); ++k) {
        const double x = std::round(m.x(k * xStep)) + 0.5;
        setColour(cr, LIGHT);
        cairo_move_to(cr, x, a.top);
        cairo_line_to(cr, x, a.bottom);
        cairo_stroke(cr);
        setColour(cr, BLACK);
        cairo_move_to(cr, x, a.bottom);
        cairo_line_to(cr, x, a.bottom + 6);
        cairo_stroke(cr);
        tickLabel(label, sizeof label, k * xStep);
        showText(cr, label, x, a.bottom + 18, 0.5);
    }
    for (int k = int(std::ceil(a.yMin / yStep - 1e-9)); k * yStep <= a.yMax * (1 + 1e-9); ++k) {
        const double y = std::round(m.y(k * yStep)) + 0.5;
        setColour(cr, LIGHT);
        cairo_move_to(cr, a.left, y);
        cairo_line_to(cr, a.right, y);
        cairo_stroke(cr);
        setColour(cr, BLACK);
        cairo_move_to(cr, a.left - 6, y);
        cairo_line_to(cr, a.left, y);
        cairo_stroke(cr);
        tickLabel(label, sizeof label, k * yStep);
        showText(cr, label, a.left - 10, y, 1.0);
    }
    if (a.yMin < 0) {  // the zero line, where a density below it can't be followed by charges
        const double y = std::round(m.y(0)) + 0.5;
        setColour(cr, BLACK);
        cairo_move_to(cr, a.left, y);
        cairo_line_to(cr, a.right, y);
        cairo_stroke(cr);
    }
    setFont(cr, 16);
    showText(cr, "arc length (px)", (a.left + a.right) / 2, a.bottom + 50, 0.5);
    cairo_save(cr);
    cairo_translate(cr, 28, (a.top + a.bottom) / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    showText(cr, "charges per px", 0, 0, 0.5);
    cairo_restore(cr);
}

struct LegendEntry {
    std::string text;
    Rgb colour;
    int style;  // 0 solid curve, 1 dashed mean, 2 thin corner mark, 3 filled band
};

void strokeStyle(cairo_t* cr, int style) {
    const double dash[] = {8, 5};
    cairo_set_dash(cr, dash, style == 1 ? 2 : 0, 0);
    cairo_set_line_width(cr, style == 2 ? 1 : style == 1 ? 1.5 : 1.8);
}

// Stretches of arc where a further curve is negative beyond the threshold, each
// from the zero crossing before it to the one after it.
std::vector<std::pair<double, double>> negativeStretches(const DensityCurve& c, double threshold) {
    std::vector<std::pair<double, double>> out;
    const size_t n = c.shadeNegative ? std::min(c.arc.size(), c.density.size()) : 0;
    for (size_t i = 0; i < n;) {
        if (!(c.density[i] < 0)) {
            ++i;
            continue;
        }
        size_t j = i;
        bool beyond = c.density[i] < threshold;
        while (j + 1 < n && c.density[j + 1] < 0) {
            ++j;
            if (c.density[j] < threshold) beyond = true;
        }
        if (beyond) {  // else a numerical zero (a cavity's outline), not a pull
            const auto crossing = [&](size_t p, size_t q) {
                const double d0 = c.density[p], d1 = c.density[q];
                return c.arc[p] + (c.arc[q] - c.arc[p]) * d0 / (d0 - d1);
            };
            out.push_back({i > 0 ? crossing(i - 1, i) : c.arc[i], j + 1 < n ? crossing(j, j + 1) : c.arc[j]});
        }
        i = j + 1;
    }
    return out;
}

int ringsWithCharges(const Distribution& d) {
    int count = 0;
    for (size_t r = 0; r + 1 < d.ringFirstRow.size(); ++r) count += ringRows(d, r).end > ringRows(d, r).first;
    return count;
}

std::vector<LegendEntry> legendEntries(const Simulation& sim, const Distribution& d, const std::vector<DensityCurve>& extra) {
    std::vector<LegendEntry> legend;
    const size_t rings = d.arcs.ringStart.size();
    const int withCharges = ringsWithCharges(d);
    for (size_t r = 0; r < rings; ++r) {
        const RingRows rows = ringRows(d, r);
        const int32_t count = rows.end - rows.first;
        if (count == 0) continue;
        const Rgb colour = ringColour(int32_t(r));
        char text[64];
        if (withCharges > 1) {
            snprintf(text, sizeof text, "outline %d", int(r));
            legend.push_back({text, colour, 0});
        } else {
            legend.push_back({"charges per px of outline", colour, 0});
        }
        snprintf(text, sizeof text, "mean %.4g", count / d.arcs.ringLength[r]);
        legend.push_back({text, colour, 1});
    }
    for (size_t k = 0; k < extra.size(); ++k)
        legend.push_back({validUtf8(extra[k].label.c_str()), PALETTE[(rings + k) % PALETTE_SIZE], 0});
    bool anyCorner = false;
    for (size_t r = 0; r < rings && !anyCorner; ++r)
        anyCorner = d.arcs.ringStart[r] >= 0 && !sharpCornerArcs(sim, d.arcs, int32_t(r)).empty();
    if (anyCorner) legend.push_back({"sharp corner (turn \u2265 30\u00b0)", GREY, 2});
    const double threshold = negativeDensityThreshold(d, extra);
    bool anyNegative = false;
    for (const DensityCurve& c : extra) anyNegative = anyNegative || !negativeStretches(c, threshold).empty();
    if (anyNegative) legend.push_back({"negative continuum density", NEGATIVE_BAND, 3});
    return legend;
}

constexpr double LEGEND_ROW = 22, LEGEND_INSET = 10;

void drawLegend(cairo_t* cr, const PlotAxes& a, const std::vector<LegendEntry>& entries) {
    const double x0 = a.legendLeft, y0 = a.legendTop;
    cairo_rectangle(cr, x0, y0, a.legendWidth, a.legendHeight);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_fill_preserve(cr);
    setColour(cr, GREY);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    setFont(cr, 14);
    for (size_t k = 0; k < entries.size(); ++k) {
        const LegendEntry& e = entries[k];
        const double y = y0 + 6 + LEGEND_ROW * (double(k) + 0.5);
        setColour(cr, e.colour, e.style == 2 ? 0.6 : 1.0);
        strokeStyle(cr, e.style);
        if (e.style == 3) {
            cairo_rectangle(cr, x0 + 10, y - 7, 30, 14);
            cairo_fill(cr);
        } else if (e.style == 2) {
            cairo_move_to(cr, x0 + 25, y - 8);
            cairo_line_to(cr, x0 + 25, y + 8);
        } else {
            cairo_move_to(cr, x0 + 10, y);
            cairo_line_to(cr, x0 + 40, y);
        }
        cairo_stroke(cr);
        strokeStyle(cr, 0);
        setColour(cr, BLACK);
        showText(cr, e.text.c_str(), x0 + 50, y, 0.0);
    }
}

// What the plot draws inside its area, as lines in data units (arc, density);
// a vertical corner mark has y0 = -inf and y1 = +inf.
struct DataLine {
    double x0, y0, x1, y1;
};

std::vector<DataLine> plottedLines(const Simulation& sim, const Distribution& d, const std::vector<DensityCurve>& extra) {
    std::vector<DataLine> out;
    const size_t rings = d.arcs.ringStart.size();
    for (size_t r = 0; r < rings; ++r) {
        if (d.arcs.ringStart[r] < 0) continue;
        for (const double arc : sharpCornerArcs(sim, d.arcs, int32_t(r))) out.push_back({arc, -HUGE_VAL, arc, HUGE_VAL});
        const RingRows rows = ringRows(d, r);
        if (rows.end == rows.first) continue;
        const double mean = (rows.end - rows.first) / d.arcs.ringLength[r];
        out.push_back({0, mean, d.arcs.ringLength[r], mean});
        for (int32_t k = rows.first; k < rows.end; ++k) {
            const DistributionRow& p = d.rows[size_t(k == rows.first ? k : k - 1)];
            const DistributionRow& q = d.rows[size_t(k)];
            out.push_back({p.arc, p.density, q.arc, q.density});
        }
    }
    for (const DensityCurve& c : extra)
        for (size_t i = 0; i < c.arc.size() && i < c.density.size(); ++i) {
            const size_t p = i > 0 ? i - 1 : 0;
            if (std::isfinite(c.arc[i]) && std::isfinite(c.density[i]) && std::isfinite(c.arc[p]) &&
                std::isfinite(c.density[p]))
                out.push_back({c.arc[p], c.density[p], c.arc[i], c.density[i]});
        }
    return out;
}

// Does the segment (x0, y0)-(x1, y1) pass through the box [left, right] x [top, bottom]?
bool crossesBox(double x0, double y0, double x1, double y1, double left, double top, double right, double bottom) {
    if (std::max(x0, x1) < left || std::min(x0, x1) > right || std::max(y0, y1) < top || std::min(y0, y1) > bottom)
        return false;
    // Clip the parameter range to each slab in turn (Liang-Barsky).
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

// The density plot's axes with a place for its legend where it covers nothing
// drawn: a corner of the plotting area, or a spot along its top or bottom edge,
// first with the ranges as they are, then with more room above the data; when
// no such place exists (sharp corners marked all along, say), beside the
// plotting area, which narrows to make room.
PlotAxes placeLegend(cairo_t* cr, const Simulation& sim, const Distribution& d, const std::vector<DensityCurve>& extra,
                     const std::vector<LegendEntry>& entries) {
    PlotAxes base = densityPlotAxes(d, extra);
    if (entries.empty()) return base;
    setFont(cr, 14);
    double width = 0;
    for (const LegendEntry& e : entries) {
        cairo_text_extents_t te;
        cairo_text_extents(cr, e.text.c_str(), &te);
        width = std::max(width, te.x_advance);
    }
    base.legendWidth = width + 60;
    base.legendHeight = LEGEND_ROW * double(entries.size()) + 12;
    const std::vector<DataLine> lines = plottedLines(sim, d, extra);
    // Dots of 2.5 px and lines of up to 2.5 px: a box clear by this much covers none.
    constexpr double CLEAR = 4;
    const auto free = [&](const PlotAxes& a, double left, double top) {
        const PlotMap m{a};
        const double right = left + a.legendWidth, bottom = top + a.legendHeight;
        for (const DataLine& l : lines) {
            const double y0 = std::isinf(l.y0) ? a.top : m.y(l.y0), y1 = std::isinf(l.y1) ? a.bottom : m.y(l.y1);
            if (crossesBox(m.x(l.x0), y0, m.x(l.x1), y1, left - CLEAR, top - CLEAR, right + CLEAR, bottom + CLEAR))
                return false;
        }
        return true;
    };
    for (const double headroom : {1.0, 1.25, 1.6, 2.0}) {
        PlotAxes a = base;
        a.yMax = a.yMin + (base.yMax - base.yMin) * headroom;
        const double leftmost = a.left + LEGEND_INSET, rightmost = a.right - a.legendWidth - LEGEND_INSET;
        const double high = a.top + LEGEND_INSET, low = a.bottom - a.legendHeight - LEGEND_INSET;
        if (rightmost < leftmost || low < high) break;
        std::vector<double> xs = {rightmost, leftmost};
        for (double x = rightmost - 40; x > leftmost; x -= 40) xs.push_back(x);
        for (const double y : {high, low})
            for (const double x : xs)
                if (free(a, x, y)) {
                    a.legendLeft = x;
                    a.legendTop = y;
                    return a;
                }
    }
    PlotAxes a = base;
    a.right = DENSITY_PLOT_WIDTH - 20 - a.legendWidth - 16;
    a.legendLeft = a.right + 16;
    a.legendTop = a.top;
    // A legend too wide to stand beside a plot worth the name goes over it, top right.
    if (a.right - a.left < 0.5 * (base.right - base.left)) {
        a = base;
        a.legendLeft = std::max(a.left, a.right - a.legendWidth - LEGEND_INSET);
        a.legendTop = a.top + LEGEND_INSET;
    }
    return a;
}

void drawDensityPlot(cairo_t* cr, const Simulation& sim, const Distribution& d,
                     const std::vector<DensityCurve>& extra, const char* givenTitle) {
    const std::vector<LegendEntry> legend = legendEntries(sim, d, extra);
    const PlotMap m{placeLegend(cr, sim, d, extra, legend)};
    const PlotAxes& a = m.a;
    const size_t rings = d.arcs.ringStart.size();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    char title[1200];
    if (givenTitle)
        snprintf(title, sizeof title, "%s", validUtf8(givenTitle).c_str());
    else
        snprintf(title, sizeof title, "%s: %s charges, %s cycles", validUtf8(sim.name ? sim.name : "").c_str(),
                 groupNumber(uint64_t(sim.chargeCount > 0 ? sim.chargeCount : 0)), groupNumber(sim.cycles));
    fitFont(cr, title, 22, DENSITY_PLOT_WIDTH - 40, true);
    setColour(cr, BLACK);
    showText(cr, title, DENSITY_PLOT_WIDTH / 2.0, 36, 0.5);
    drawAxes(cr, m);

    cairo_save(cr);
    cairo_rectangle(cr, a.left, a.top, a.right - a.left, a.bottom - a.top);
    cairo_clip(cr);
    const int withCharges = ringsWithCharges(d);
    // Where a further curve is negative, a band: no positive charge can follow it there.
    const double threshold = negativeDensityThreshold(d, extra);
    bool anyNegative = false;
    for (const DensityCurve& c : extra)
        for (const auto& [from, to] : negativeStretches(c, threshold)) {
            cairo_rectangle(cr, m.x(from), a.top, std::max(1.0, m.x(to) - m.x(from)), a.bottom - a.top);
            anyNegative = true;
        }
    if (anyNegative) {
        setColour(cr, NEGATIVE_BAND);
        cairo_fill(cr);
    }
    for (size_t r = 0; r < rings; ++r) {
        if (d.arcs.ringStart[r] < 0) continue;
        const Rgb colour = withCharges > 1 ? ringColour(int32_t(r)) : GREY;
        setColour(cr, colour, 0.6);
        strokeStyle(cr, 2);
        for (const double arc : sharpCornerArcs(sim, d.arcs, int32_t(r))) {
            const double x = std::round(m.x(arc)) + 0.5;
            cairo_move_to(cr, x, a.top);
            cairo_line_to(cr, x, a.bottom);
        }
        cairo_stroke(cr);
    }
    for (size_t r = 0; r < rings; ++r) {
        const RingRows rows = ringRows(d, r);
        const int32_t count = rows.end - rows.first;
        if (count == 0) continue;
        const Rgb colour = ringColour(int32_t(r));
        int32_t net = 0;  // the charge the ring holds: negative charges count -1
        for (int32_t k = rows.first; k < rows.end; ++k) net += d.rows[size_t(k)].sign < 0 ? -1 : 1;
        const double mean = net / d.arcs.ringLength[r];
        setColour(cr, colour);
        strokeStyle(cr, 1);
        cairo_move_to(cr, m.x(0), m.y(mean));
        cairo_line_to(cr, m.x(d.arcs.ringLength[r]), m.y(mean));
        cairo_stroke(cr);
        strokeStyle(cr, 0);
        for (int32_t k = rows.first; k < rows.end; ++k) {
            const DistributionRow& row = d.rows[size_t(k)];
            cairo_line_to(cr, m.x(row.arc), m.y(row.density));
        }
        cairo_stroke(cr);
        if (count <= 400) {  // a dot per charge while they stay apart
            for (int32_t k = rows.first; k < rows.end; ++k) {
                const DistributionRow& row = d.rows[size_t(k)];
                cairo_new_sub_path(cr);
                cairo_arc(cr, m.x(row.arc), m.y(row.density), 2.5, 0, 2 * std::numbers::pi);
            }
            cairo_fill(cr);
        }
    }
    for (size_t k = 0; k < extra.size(); ++k) {
        const DensityCurve& c = extra[k];
        setColour(cr, PALETTE[(rings + k) % PALETTE_SIZE]);
        strokeStyle(cr, 0);
        cairo_set_line_width(cr, 2.5);
        for (size_t i = 0; i < c.arc.size() && i < c.density.size(); ++i)
            if (std::isfinite(c.arc[i]) && std::isfinite(c.density[i]))
                cairo_line_to(cr, m.x(c.arc[i]), m.y(c.density[i]));
        cairo_stroke(cr);
    }
    cairo_restore(cr);

    setColour(cr, BLACK);
    strokeStyle(cr, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, a.left + 0.5, a.top + 0.5, a.right - a.left - 1, a.bottom - a.top - 1);
    cairo_stroke(cr);
    if (d.surfaceRows == 0 && extra.empty()) {
        setFont(cr, 20);
        setColour(cr, GREY);
        showText(cr, "no charges on the outline", (a.left + a.right) / 2, (a.top + a.bottom) / 2, 0.5);
    }
    if (!legend.empty()) drawLegend(cr, a, legend);
}

// ---- writing surfaces ----

// cairo names a page and an embedded image in an SVG by the surface's serial
// number, counted over every surface the process has made: which picture a
// thread drew first, and how many threads drew, would show in the file. Each
// such number becomes its rank in the file, in order of first appearance.
std::string renumberSvgIds(const std::string& svg) {
    struct Kind {
        const char* prefix;  // what precedes the number
        int name;            // 0: surface, 1: image
    };
    static constexpr Kind KINDS[] = {{"id=\"surface", 0}, {"#surface", 0}, {"id=\"image", 1}, {"#image", 1}};
    std::vector<std::string> seen[2];  // the numbers met, in order: the new number is the index + 1
    std::string out;
    out.reserve(svg.size());
    size_t at = 0;
    for (;;) {
        size_t next = std::string::npos;
        const Kind* kind = nullptr;
        for (const Kind& k : KINDS) {
            const size_t found = svg.find(k.prefix, at);
            if (found < next) {
                next = found;
                kind = &k;
            }
        }
        if (!kind) break;
        const size_t digits = next + strlen(kind->prefix);
        size_t end = digits;
        while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
        out.append(svg, at, digits - at);
        if (end > digits) {
            std::vector<std::string>& numbers = seen[kind->name];
            const std::string number = svg.substr(digits, end - digits);
            const size_t rank = size_t(std::find(numbers.begin(), numbers.end(), number) - numbers.begin());
            if (rank == numbers.size()) numbers.push_back(number);
            out += std::to_string(rank + 1);
        }
        at = end;
    }
    out.append(svg, at, std::string::npos);
    return out;
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The bytes to PATH.tmp, renamed over `path` once whole.
const char* writeWholeFile(const char* path, const void* bytes, size_t size) {
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) return formatMessage("File %s could not be opened for writing", path);
    const char* failure = nullptr;
    if (fwrite(bytes, 1, size, file) != size)
        failure = formatMessage("write %s: %s", path, systemErrorText(uint32_t(errno ? errno : EIO)));
    return commitPartFile(file, partPath, path, failure);
}

// Draws an SVG of the size with `draw` (given the surface; it returns nullptr
// or its message), gathered in memory, its ids renumbered, and written to
// PATH.tmp, renamed over `path` once whole.
template <typename Draw>
const char* writeSvgFile(const char* path, double width, double height, Draw&& draw) {
    std::string text;
    cairo_surface_t* svg = cairo_svg_surface_create_for_stream(appendToString, &text, width, height);
    cairo_svg_surface_set_document_unit(svg, CAIRO_SVG_UNIT_PX);
    const char* failure = draw(svg);
    cairo_surface_finish(svg);
    const cairo_status_t status = cairo_surface_status(svg);
    cairo_surface_destroy(svg);
    if (!failure && status != CAIRO_STATUS_SUCCESS)
        failure = formatMessage("write %s: %s", path, cairo_status_to_string(status));
    if (failure) return failure;
    const std::string renumbered = renumberSvgIds(text);
    return writeWholeFile(path, renumbered.data(), renumbered.size());
}

const char* writePngSurface(cairo_surface_t* surface, const char* path, PngCompression compression) {
    cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) return formatMessage("write %s: %s", path, cairo_status_to_string(status));
    cairo_surface_flush(surface);
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) return formatMessage("File %s could not be opened for writing", path);
    const char* failure = encodeRgbPng(file, nullptr, path, cairo_image_surface_get_data(surface),
                                       cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
                                       size_t(cairo_image_surface_get_stride(surface)), true, compression);
    return commitPartFile(file, partPath, path, failure);
}

// An image surface of the size, white, or nullptr with the message.
cairo_surface_t* makeImage(int width, int height, const char*& failure) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
    failure = formatMessage("cairo: %s", cairo_status_to_string(cairo_surface_status(surface)));
    cairo_surface_destroy(surface);
    return nullptr;
}

}  // namespace

PlotAxes densityPlotLayout(const Simulation& sim, const Distribution& distribution, const std::vector<DensityCurve>& extra) {
    // The legend's size is its text's: measured on a scratch surface, with the font the plot uses.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    const PlotAxes a = placeLegend(cr, sim, distribution, extra, legendEntries(sim, distribution, extra));
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return a;
}

namespace {

const char* writeDensitySvg(const Simulation& sim, const Distribution& distribution,
                            const std::vector<DensityCurve>& extra, const char* svgPath, const char* title) {
    return writeSvgFile(svgPath, DENSITY_PLOT_WIDTH, DENSITY_PLOT_HEIGHT, [&](cairo_surface_t* svg) -> const char* {
        cairo_t* cr = cairo_create(svg);
        drawDensityPlot(cr, sim, distribution, extra, title);
        const cairo_status_t status = cairo_status(cr);
        cairo_destroy(cr);
        return status == CAIRO_STATUS_SUCCESS ? nullptr : formatMessage("cairo: %s", cairo_status_to_string(status));
    });
}

const char* writeDensityPng(const Simulation& sim, const Distribution& distribution,
                            const std::vector<DensityCurve>& extra, const char* pngPath, const char* title) {
    const char* failure = nullptr;
    cairo_surface_t* png = makeImage(DENSITY_PLOT_WIDTH, DENSITY_PLOT_HEIGHT, failure);
    if (!png) return failure;
    cairo_t* cr = cairo_create(png);
    drawDensityPlot(cr, sim, distribution, extra, title);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    failure = status == CAIRO_STATUS_SUCCESS ? writePngSurface(png, pngPath, PLOT_PNG)
                                             : formatMessage("cairo: %s", cairo_status_to_string(status));
    cairo_surface_destroy(png);
    return failure;
}

}  // namespace

const char* writeDensityPlot(const Simulation& sim, const Distribution& distribution,
                             const std::vector<DensityCurve>& extra, const char* svgPath, const char* pngPath,
                             const char* title) {
    if (const char* failure = writeDensitySvg(sim, distribution, extra, svgPath, title)) return failure;
    return writeDensityPng(sim, distribution, extra, pngPath, title);
}

// ---- the heat map ----

void viridis(double t, double rgb[3]) {
    // Eleven evenly spaced samples of the colour map, linearly interpolated.
    static constexpr double SAMPLES[11][3] = {
        {0.267, 0.005, 0.329}, {0.283, 0.141, 0.458}, {0.254, 0.265, 0.530}, {0.207, 0.372, 0.553},
        {0.164, 0.471, 0.558}, {0.128, 0.567, 0.551}, {0.135, 0.659, 0.518}, {0.267, 0.749, 0.441},
        {0.478, 0.821, 0.318}, {0.741, 0.873, 0.150}, {0.993, 0.906, 0.144},
    };
    const double u = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * 10;
    const int k = std::min(int(u), 9);
    const double f = u - k;
    for (int c = 0; c < 3; ++c) rgb[c] = SAMPLES[k][c] + (SAMPLES[k + 1][c] - SAMPLES[k][c]) * f;
}

namespace {

constexpr double HEAT_MIN_SIDE = 800, HEAT_MAX_SIDE = 2400;  // the frame's long side, px
constexpr double HEAT_TITLE = 56, HEAT_PAD = 30, HEAT_BAR_AREA = 170;

}  // namespace

HeatMapLayout heatMapLayout(const Simulation& sim, const Distribution& d) {
    HeatMapLayout h{};
    const double longSide = std::max(std::max(sim.xdim, sim.ydim), 1);
    // At least 800 px to show the colours; a huge frame is scaled down.
    h.scale = longSide < HEAT_MIN_SIDE ? HEAT_MIN_SIDE / longSide
                                       : longSide > HEAT_MAX_SIDE ? HEAT_MAX_SIDE / longSide : 1.0;
    const double frameW = std::max(1.0, std::round(sim.xdim * h.scale));
    const double frameH = std::max(1.0, std::round(sim.ydim * h.scale));
    h.originX = HEAT_PAD;
    h.originY = HEAT_TITLE;
    h.width = int(HEAT_PAD + frameW + HEAT_BAR_AREA);
    h.height = int(std::max(HEAT_TITLE + frameH + HEAT_PAD, 400.0));
    h.low = INFINITY;
    h.high = -INFINITY;
    // By magnitude: the colours are on a logarithmic scale, and a negative
    // charge's density is negative.
    for (int32_t k = 0; k < d.surfaceRows; ++k) {
        h.low = std::min(h.low, std::fabs(d.rows[size_t(k)].density));
        h.high = std::max(h.high, std::fabs(d.rows[size_t(k)].density));
    }
    if (d.surfaceRows == 0) {
        h.low = 0;
        h.high = 1;
    } else if (!(h.high > h.low)) {  // one value: it takes the middle of the map
        h.low = h.high * 0.5;
        h.high = h.high * 1.5;
    }
    return h;
}

double heatMapPosition(const HeatMapLayout& h, double density) {
    return (std::log(density) - std::log(h.low)) / (std::log(h.high) - std::log(h.low));
}

namespace {

struct HeatMap {
    const Simulation& sim;
    const Distribution& d;
    HeatMapLayout h;
    double px(double x) const { return h.originX + x * h.scale; }
    double py(double y) const { return h.originY + y * h.scale; }
};

// The point at arc u (any real; taken modulo the ring's length) of ring r.
Vec2 pointAtArc(const HeatMap& m, size_t r, double u) {
    const std::vector<int32_t>& vertices = m.d.arcs.ringVertices[r];
    const double length = m.d.arcs.ringLength[r];
    u = std::fmod(u, length);
    if (u < 0) u += length;
    // The last vertex whose arc is at most u.
    size_t lo = 0, hi = vertices.size();
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (m.d.arcs.arc[size_t(vertices[mid])] <= u) lo = mid; else hi = mid;
    }
    const PolygonSegment& s = m.sim.segments[vertices[lo]];
    const double along = u - m.d.arcs.arc[size_t(vertices[lo])];
    return {s.x + s.dx * along, s.y + s.dy * along};
}

// Adds the part of ring r from arc `from` to arc `to` (from < to <= from +
// length) to the path, through every vertex between.
void tracePortion(cairo_t* cr, const HeatMap& m, size_t r, double from, double to) {
    const std::vector<int32_t>& vertices = m.d.arcs.ringVertices[r];
    const double length = m.d.arcs.ringLength[r];
    const Vec2 start = pointAtArc(m, r, from);
    cairo_move_to(cr, m.px(start.x), m.py(start.y));
    double shift = std::floor(from / length) * length;
    size_t k = 0;
    while (k < vertices.size() && m.d.arcs.arc[size_t(vertices[k])] + shift <= from) ++k;
    // A portion no longer than the ring passes each vertex at most once.
    for (size_t passed = 0; passed < vertices.size(); ++passed) {
        if (k == vertices.size()) {
            k = 0;
            shift += length;
        }
        const double arc = m.d.arcs.arc[size_t(vertices[k])] + shift;
        if (arc >= to) break;
        const PolygonSegment& v = m.sim.segments[vertices[k]];
        cairo_line_to(cr, m.px(v.x), m.py(v.y));
        ++k;
    }
    const Vec2 end = pointAtArc(m, r, to);
    cairo_line_to(cr, m.px(end.x), m.py(end.y));
}

void setDensityColour(cairo_t* cr, const HeatMapLayout& h, double density) {
    double rgb[3];
    viridis(heatMapPosition(h, std::fabs(density)), rgb);
    cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
}

// Tick values of the colour bar: 1, 2 and 5 times the powers of ten over a
// wide range (only the powers over a very wide one), else evenly spaced.
std::vector<double> colourBarTicks(const HeatMapLayout& h) {
    std::vector<double> ticks;
    if (h.high >= 10 * h.low) {
        const int first = int(std::floor(std::log10(h.low))), last = int(std::ceil(std::log10(h.high)));
        const bool onlyPowers = last - first > 4;
        for (int e = first; e <= last; ++e)
            for (const double m : {1.0, 2.0, 5.0}) {
                const double v = m * std::pow(10.0, e);
                if ((m == 1.0 || !onlyPowers) && v >= h.low * (1 - 1e-12) && v <= h.high * (1 + 1e-12)) ticks.push_back(v);
            }
    } else {
        const double step = niceStep(h.high - h.low, 5);
        for (double k = std::ceil(h.low / step); k * step <= h.high * (1 + 1e-12); k += 1) ticks.push_back(k * step);
    }
    return ticks;
}

// The nodes that set the colour scale, and what the flat cavities hold.
struct FieldRange {
    HeatMapLayout layout;
    std::vector<int32_t> flatCavities;  // rings of the field-free holes, drawn flat
    double cavityField = 0;              // largest |E| at a coarse node in one of them
    bool cavityMeasured = false;         // some coarse node lies in one
};

// Under the colour bar, given field-free cavities: their flat colour, and the
// largest |E| the sums gave in them.
constexpr double CAVITY_NOTE = 70;

void drawCavityNote(cairo_t* cr, double x, double top, const FieldRange& range) {
    setColour(cr, CAVITY);
    cairo_rectangle(cr, x, top, 24, 24);
    cairo_fill_preserve(cr);
    setColour(cr, GREY);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    setFont(cr, 14);
    setColour(cr, BLACK);
    showText(cr, "cavity:", x + 32, top + 5, 0.0);
    showText(cr, "no field", x + 32, top + 21, 0.0);
    if (range.cavityMeasured) {
        char text[64];
        snprintf(text, sizeof text, "|E| \u2264 %.2g", range.cavityField);
        showText(cr, text, x - 16, top + 42, 0.0);
    }
}

void drawColourBar(cairo_t* cr, const HeatMapLayout& h, bool any, const char* unit, const FieldRange* cavity = nullptr) {
    const double x = h.width - HEAT_BAR_AREA + 40, top = HEAT_TITLE + 30, width = 24;
    double bottom = std::max(top + 120, std::min(h.height - HEAT_PAD, top + 500));
    if (cavity) {
        bottom = std::max(top + 100, std::min(h.height - HEAT_PAD - CAVITY_NOTE, top + 500));
        drawCavityNote(cr, x, bottom + 20, *cavity);
    }
    setFont(cr, 14);
    setColour(cr, BLACK);
    showText(cr, unit, x + width / 2, top - 18, 0.5);
    if (!any) {
        setColour(cr, GREY);
        cairo_rectangle(cr, x + 0.5, top + 0.5, width, bottom - top);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        return;
    }
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, bottom, 0, top);
    for (int k = 0; k <= 10; ++k) {
        double rgb[3];
        viridis(k / 10.0, rgb);
        cairo_pattern_add_color_stop_rgb(gradient, k / 10.0, rgb[0], rgb[1], rgb[2]);
    }
    cairo_rectangle(cr, x, top, width, bottom - top);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    setColour(cr, BLACK);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x + 0.5, top + 0.5, width - 1, bottom - top - 1);
    cairo_stroke(cr);
    char label[64];
    for (const double v : colourBarTicks(h)) {
        const double y = std::round(bottom - heatMapPosition(h, v) * (bottom - top)) + 0.5;
        cairo_move_to(cr, x + width, y);
        cairo_line_to(cr, x + width + 6, y);
        cairo_stroke(cr);
        tickLabel(label, sizeof label, v);
        showText(cr, label, x + width + 10, y, 0.0);
    }
}

// The frame's size in picture pixels.
struct FrameBox {
    double width, height;
};

// The title over a picture of the frame, and the frame's border, drawn with the
// frame as the clip: the caller draws inside it and restores.
FrameBox beginFramePicture(cairo_t* cr, const Simulation& sim, const HeatMapLayout& h, const char* title) {
    fitFont(cr, title, 20, h.width - 2 * HEAT_PAD, true);
    setColour(cr, BLACK);
    showText(cr, title, h.width / 2.0, HEAT_TITLE / 2, 0.5);
    const FrameBox box = {std::max(1.0, std::round(sim.xdim * h.scale)), std::max(1.0, std::round(sim.ydim * h.scale))};
    cairo_save(cr);
    cairo_rectangle(cr, h.originX, h.originY, box.width, box.height);
    cairo_clip_preserve(cr);
    setColour(cr, LIGHT);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    return box;
}

void drawHeatMap(cairo_t* cr, const HeatMap& m) {
    const Simulation& sim = m.sim;
    const Distribution& d = m.d;
    const HeatMapLayout& h = m.h;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    char title[1200];
    snprintf(title, sizeof title, "%s: charge density along the outline", validUtf8(sim.name ? sim.name : "").c_str());
    const FrameBox box = beginFramePicture(cr, sim, h, title);
    const double frameW = box.width, frameH = box.height;

    // The conductor: the area inside an odd number of rings. Each ring is a
    // sub-path of its own: a ring that went on from where the previous one
    // closed would join the two with an edge, and the fill would show it as a
    // sliver of background.
    const size_t rings = d.arcs.ringStart.size();
    for (size_t r = 0; r < rings; ++r) {
        cairo_new_sub_path(cr);
        for (const int32_t v : d.arcs.ringVertices[r]) cairo_line_to(cr, m.px(sim.segments[v].x), m.py(sim.segments[v].y));
        cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
    cairo_fill(cr);

    cairo_set_line_width(cr, std::max(3.0, 0.0075 * std::max(frameW, frameH)));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (size_t r = 0; r < rings; ++r) {
        if (d.arcs.ringStart[r] < 0) continue;
        const RingRows rows = ringRows(d, r);
        const int32_t n = rows.end - rows.first;
        const double length = d.arcs.ringLength[r];
        if (n <= 1) {  // one colour all round, or the bare outline
            for (const int32_t v : d.arcs.ringVertices[r])
                cairo_line_to(cr, m.px(sim.segments[v].x), m.py(sim.segments[v].y));
            cairo_close_path(cr);
            if (n == 1)
                setDensityColour(cr, h, d.rows[size_t(rows.first)].density);
            else
                setColour(cr, GREY);
            cairo_stroke(cr);
            continue;
        }
        // Charge k colours the outline nearer to it than to its neighbours:
        // from the midpoint of the gap before it to that of the gap after it.
        for (int32_t k = 0; k < n; ++k) {
            const DistributionRow& row = d.rows[size_t(rows.first + k)];
            const double before = k > 0 ? d.rows[size_t(rows.first + k - 1)].arc : d.rows[size_t(rows.end - 1)].arc - length;
            const double after = k + 1 < n ? d.rows[size_t(rows.first + k + 1)].arc : d.rows[size_t(rows.first)].arc + length;
            const double from = (before + row.arc) / 2, to = (row.arc + after) / 2;
            if (!(to > from)) continue;  // shares its arc with a neighbour, which colours it
            tracePortion(cr, m, r, from, to);
            setDensityColour(cr, h, row.density);
            cairo_stroke(cr);
        }
    }

    // Charges still inside, as the frame shows them.
    setColour(cr, {0.2, 0.2, 0.2});
    for (size_t k = size_t(d.surfaceRows); k < d.rows.size(); ++k) {
        const ConductorCharge& c = sim.charges[d.rows[k].charge];
        cairo_new_sub_path(cr);
        cairo_arc(cr, m.px(c.x), m.py(c.y), 2.5, 0, 2 * std::numbers::pi);
    }
    cairo_fill(cr);
    cairo_restore(cr);

    // With charges of both signs the colours give the magnitude.
    drawColourBar(cr, h, d.surfaceRows > 0, sim.signs ? "|charges| per px, either sign" : "charges per px");
    if (d.surfaceRows == 0) {
        setFont(cr, 16);
        setColour(cr, GREY);
        showText(cr, "no charges on the outline", h.originX + frameW / 2, h.originY + frameH + HEAT_PAD / 2, 0.5);
    }
}

}  // namespace

const char* writeHeatMap(const Simulation& sim, const Distribution& distribution, const char* path) {
    const HeatMap m{sim, distribution, heatMapLayout(sim, distribution)};
    const char* failure = nullptr;
    cairo_surface_t* surface = makeImage(m.h.width, m.h.height, failure);
    if (!surface) return failure;
    cairo_t* cr = cairo_create(surface);
    drawHeatMap(cr, m);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    failure = status == CAIRO_STATUS_SUCCESS ? writePngSurface(surface, path, PLOT_PNG)
                                             : formatMessage("cairo: %s", cairo_status_to_string(status));
    cairo_surface_destroy(surface);
    return failure;
}

// ---- the field picture ----

double fieldPictureSpacing(const Simulation& sim) {
    return std::max(std::max(sim.xdim, sim.ydim), 1) / double(FIELD_PICTURE_NODES);
}

namespace {


FieldRange measureFieldRange(const Simulation& sim, const Distribution& distribution, const FieldGrid& grid,
                             const PlaneRegions& regions) {
    FieldRange out;
    HeatMapLayout& h = out.layout;
    h = heatMapLayout(sim, distribution);
    for (size_t r = 0; r < regions.fieldFree.size(); ++r)
        if (regions.fieldFree[r]) out.flatCavities.push_back(int32_t(r));
    // The colour bar spans the field around the conductors: the coarse nodes in
    // no metal and in no field-free cavity, whose near-zero field would take the
    // bottom of a logarithmic scale down by decades and leave the plane one
    // colour. It leaves out the extremes too, the nodes nearest a charge and the
    // farthest corners, so that the plane between them gets the colours.
    constexpr int32_t K = FIELD_CELL_NODES;
    const int32_t columns = (grid.columns - 1) / K + 1, rows = (grid.rows - 1) / K + 1;
    const std::vector<int32_t> ring = innermostRings(sim, regions.conductors, K * grid.spacing, columns, rows);
    std::vector<double> field, all;
    for (int32_t J = 0; J < rows; ++J)
        for (int32_t I = 0; I < columns; ++I) {
            const double f = grid.field[size_t(J * K) * size_t(grid.columns) + size_t(I * K)];
            if (!(f > 0 && std::isfinite(f))) continue;
            all.push_back(f);
            const int32_t r = ring[size_t(J) * size_t(columns) + size_t(I)];
            if (r >= 0 && regions.fieldFree[size_t(r)]) {
                out.cavityField = std::max(out.cavityField, f);
                out.cavityMeasured = true;
                continue;
            }
            if (r < 0 || regions.conductors.ringDepth[size_t(r)] % 2 == 1) field.push_back(f);
        }
    // A conductor that fills the frame leaves no node outside: then every node counts.
    if (field.empty()) field.swap(all);
    std::sort(field.begin(), field.end());
    if (field.empty()) {
        h.low = h.high = 0;
        return out;
    }
    const size_t last = field.size() - 1;
    h.low = field[size_t(double(last) * 0.005)];
    h.high = field[size_t(double(last) * 0.995)];
    if (!(h.high > h.low)) {
        h.low = h.high * 0.5;
        h.high = h.high * 1.5;
    }
    return out;
}

}  // namespace

HeatMapLayout fieldPictureLayout(const Simulation& sim, const Distribution& distribution, const FieldGrid& grid) {
    return measureFieldRange(sim, distribution, grid, findPlaneRegions(sim)).layout;
}

namespace {

struct FieldPicture {
    const Simulation& sim;
    const Distribution& d;
    const FieldGrid& g;
    const FieldLinePaths& lines;
    FieldRange range;
    HeatMapLayout h;
    std::vector<std::vector<std::vector<Vec2>>> contours;  // per level
    double px(double x) const { return h.originX + x * h.scale; }
    double py(double y) const { return h.originY + y * h.scale; }
};

constexpr Rgb EQUIPOTENTIAL = {1, 1, 1}, FIELD_LINE = {1.0, 0.45, 0.10}, CONDUCTOR = {0.86, 0.86, 0.86};

// The grid's field strength as colours, one pixel per node, rows shared out
// over the threads; or nullptr with the message.
cairo_surface_t* fieldColours(const FieldPicture& m, const Parallel& parallel, const char*& failure) {
    cairo_surface_t* image = makeImage(m.g.columns, m.g.rows, failure);
    if (!image) return nullptr;
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // heatMapPosition with its two fixed logarithms taken once: the same bits.
    const double logLow = std::log(m.h.low), logSpan = std::log(m.h.high) - std::log(m.h.low);
    forEachPiece(parallel, m.g.rows, 16, [&](int64_t first, int64_t end) {
        for (int64_t j = first; j < end; ++j) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(j) * size_t(stride));
            for (int32_t i = 0; i < m.g.columns; ++i) {
                double rgb[3];
                // A node without field (log 0 = -inf) takes the bottom colour, as does NaN.
                viridis((std::log(m.g.field[size_t(j) * size_t(m.g.columns) + size_t(i)]) - logLow) / logSpan, rgb);
                uint32_t pixel = 0;
                for (const double c : rgb) {
                    // std::lround for c * 255 in [0, 255]: the integer part, and one more from a half up.
                    const double x = c * 255;
                    const uint32_t whole = uint32_t(x);
                    pixel = pixel << 8 | (whole + (x - double(whole) >= 0.5 ? 1u : 0u));
                }
                row[i] = pixel;
            }
        }
    });
    cairo_surface_mark_dirty(image);
    return image;
}

// A copy of the colours, for the SVG: a surface of its own, so that the SVG and
// the PNG may be drawn at once, each from its own source, with nothing of cairo
// shared between the two.
cairo_surface_t* copyColours(cairo_surface_t* colours, const char*& failure) {
    const int width = cairo_image_surface_get_width(colours), height = cairo_image_surface_get_height(colours);
    cairo_surface_t* copy = makeImage(width, height, failure);
    if (!copy) return nullptr;
    cairo_surface_flush(copy);
    memcpy(cairo_image_surface_get_data(copy), cairo_image_surface_get_data(colours),
           size_t(cairo_image_surface_get_stride(copy)) * size_t(height));
    cairo_surface_mark_dirty(copy);
    return copy;
}

// The SVG embeds the colours as a PNG: encoded here, once, at the field
// picture's compression, and handed to cairo as they are, so that it does not
// encode them again at its own. Returns nullptr or the message.
const char* attachPng(cairo_surface_t* colours) {
    cairo_surface_flush(colours);
    auto* encoded = new std::vector<uint8_t>;
    const char* failure = encodeRgbPng(nullptr, encoded, "the field's colours", cairo_image_surface_get_data(colours),
                                       cairo_image_surface_get_width(colours), cairo_image_surface_get_height(colours),
                                       size_t(cairo_image_surface_get_stride(colours)), true, FIELD_PNG);
    if (failure) {
        delete encoded;
        return failure;
    }
    cairo_surface_set_mime_data(colours, CAIRO_MIME_TYPE_PNG, encoded->data(), encoded->size(),
                                [](void* bytes) { delete static_cast<std::vector<uint8_t>*>(bytes); }, encoded);
    return nullptr;
}

// A point of a line closer than this to the last one drawn is left out (the
// last point of all is kept): at the nodes' spacing a contour has several points
// per picture pixel, which would only swell the SVG and slow every stroke. A
// chord of 3 px strays from a circle of radius r by 3^2 / 8r px, 0.11 px for
// r = 10, less than the antialiasing's own blur.
constexpr double POLYLINE_STEP = 3.0;  // picture pixels

// Field lines start far outside the frame. A piece with both ends beyond the
// same side of the frame is left out, so that the SVG holds the visible part only.
void drawPolyline(cairo_t* cr, const FieldPicture& m, const std::vector<Vec2>& points) {
    const double left = m.px(0), top = m.py(0), right = m.px(m.sim.xdim), bottom = m.py(m.sim.ydim);
    double lastX = 0, lastY = 0;
    bool open = false;  // is the last point the current point of a piece?
    for (size_t k = 0; k < points.size(); ++k) {
        const double x = m.px(points[k].x), y = m.py(points[k].y);
        if (k > 0 && k + 1 < points.size() && std::hypot(x - lastX, y - lastY) < POLYLINE_STEP) continue;
        const bool hidden = (x < left && lastX < left) || (x > right && lastX > right) || (y < top && lastY < top) ||
                            (y > bottom && lastY > bottom);
        if (k > 0 && !hidden) {
            if (!open) cairo_move_to(cr, lastX, lastY);
            cairo_line_to(cr, x, y);
        }
        open = k > 0 && !hidden;
        lastX = x;
        lastY = y;
    }
}

void drawFieldPicture(cairo_t* cr, const FieldPicture& m, cairo_surface_t* colours) {
    const Simulation& sim = m.sim;
    const HeatMapLayout& h = m.h;
    const bool any = h.high > h.low;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    char title[1400];
    if (m.g.levels.size() > 1)
        snprintf(title, sizeof title, "%s: %s charges, %s cycles; |E| and equipotentials every %.3g",
                 validUtf8(sim.name ? sim.name : "").c_str(), groupNumber(uint64_t(sim.chargeCount > 0 ? sim.chargeCount : 0)),
                 groupNumber(sim.cycles), m.g.levels[1] - m.g.levels[0]);
    else
        snprintf(title, sizeof title, "%s: %s charges, %s cycles; |E|", validUtf8(sim.name ? sim.name : "").c_str(),
                 groupNumber(uint64_t(sim.chargeCount > 0 ? sim.chargeCount : 0)), groupNumber(sim.cycles));
    const FrameBox box = beginFramePicture(cr, sim, h, title);
    const double frameW = box.width, frameH = box.height;

    if (any) {
        // Pixel (i, j) of the colours is node (i, j): its centre goes to the node.
        cairo_save(cr);
        cairo_translate(cr, h.originX, h.originY);
        cairo_scale(cr, m.g.spacing * h.scale, m.g.spacing * h.scale);
        cairo_translate(cr, -0.5, -0.5);
        cairo_set_source_surface(cr, colours, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // Field-free cavities, flat: their hole's ring, under the conductor drawn
    // below, which covers any uncharged metal inside.
    for (const int32_t r : m.range.flatCavities) {
        const std::vector<int32_t>& vertices = m.d.arcs.ringVertices[size_t(r)];
        if (vertices.empty()) continue;
        cairo_new_sub_path(cr);
        for (const int32_t v : vertices) cairo_line_to(cr, m.px(sim.segments[v].x), m.py(sim.segments[v].y));
        cairo_close_path(cr);
    }
    setColour(cr, CAVITY);
    cairo_fill(cr);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    setColour(cr, EQUIPOTENTIAL, 0.9);
    cairo_set_line_width(cr, 1.3);
    for (const auto& level : m.contours)
        for (const std::vector<Vec2>& line : level) drawPolyline(cr, m, line);
    cairo_stroke(cr);
    setColour(cr, FIELD_LINE, 0.9);
    cairo_set_line_width(cr, 1.0);
    for (const std::vector<Vec2>& line : m.lines) drawPolyline(cr, m, line);
    cairo_stroke(cr);

    // The conductor: every ring its own closed sub-path of one even-odd fill, so
    // holes stay open and no line joins one ring to the next.
    const size_t rings = m.d.arcs.ringStart.size();
    for (size_t r = 0; r < rings; ++r) {
        const std::vector<int32_t>& vertices = m.d.arcs.ringVertices[r];
        if (vertices.empty()) continue;
        cairo_new_sub_path(cr);
        for (const int32_t v : vertices) cairo_line_to(cr, m.px(sim.segments[v].x), m.py(sim.segments[v].y));
        cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    setColour(cr, CONDUCTOR);
    cairo_fill_preserve(cr);
    setColour(cr, {0.25, 0.25, 0.25});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);

    setColour(cr, BLACK);
    const double dot = std::clamp(0.6 * h.scale, 1.2, 2.5);
    for (int32_t k = 0; k < sim.chargeCount; ++k) {
        if (chargeSign(sim, k) < 0) continue;
        cairo_new_sub_path(cr);
        cairo_arc(cr, m.px(sim.charges[k].x), m.py(sim.charges[k].y), dot, 0, 2 * std::numbers::pi);
    }
    cairo_fill(cr);
    if (sim.signs) {  // negative charges in the frame's colour for them
        cairo_set_source_rgb(cr, sim.color6[0] / 255.0, sim.color6[1] / 255.0, sim.color6[2] / 255.0);
        for (int32_t k = 0; k < sim.chargeCount; ++k) {
            if (!(sim.signs[k] < 0)) continue;
            cairo_new_sub_path(cr);
            cairo_arc(cr, m.px(sim.charges[k].x), m.py(sim.charges[k].y), dot, 0, 2 * std::numbers::pi);
        }
        cairo_fill(cr);
    }
    cairo_restore(cr);

    drawColourBar(cr, h, any, "|E| (1/px)", m.range.flatCavities.empty() ? nullptr : &m.range);
    if (!any) {
        setFont(cr, 16);
        setColour(cr, GREY);
        showText(cr, "no field: no charges", h.originX + frameW / 2, h.originY + frameH + HEAT_PAD / 2, 0.5);
    }
}

// Draws the picture onto `target` and checks cairo's status.
const char* drawFieldPictureOn(cairo_surface_t* target, const FieldPicture& m, cairo_surface_t* colours) {
    cairo_t* cr = cairo_create(target);
    drawFieldPicture(cr, m, colours);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    return status == CAIRO_STATUS_SUCCESS ? nullptr : formatMessage("cairo: %s", cairo_status_to_string(status));
}

}  // namespace

namespace {

// The field picture's data, sampled, ranged and contoured once for both files.
struct PreparedFieldPicture {
    FieldGrid grid;
    FieldPicture m;
    cairo_surface_t* colours = nullptr;     // for the PNG
    cairo_surface_t* svgColours = nullptr;  // for the SVG, which alone touches it
    const char* failure = nullptr;
    PreparedFieldPicture(Simulation& sim, const Distribution& distribution, const FieldLinePaths& lines)
        : grid(sampleField(sim, fieldPictureSpacing(sim), poolParallel(sim))),
          m{sim, distribution, grid, lines, measureFieldRange(sim, distribution, grid, findPlaneRegions(sim)), {}, {}} {
        if (stopRequested()) return;  // the sums are unfinished: no field picture, no failure
        m.h = m.range.layout;
        m.contours = traceContours(grid, grid.levels, poolParallel(sim));
        colours = fieldColours(m, poolParallel(sim), failure);
        if (colours) svgColours = copyColours(colours, failure);
        if (!svgColours && colours) {
            cairo_surface_destroy(colours);
            colours = nullptr;
        }
    }
    ~PreparedFieldPicture() {
        if (colours) cairo_surface_destroy(colours);
        if (svgColours) cairo_surface_destroy(svgColours);
    }
    PreparedFieldPicture(const PreparedFieldPicture&) = delete;
    PreparedFieldPicture& operator=(const PreparedFieldPicture&) = delete;
};

const char* writeFieldSvg(const PreparedFieldPicture& p, const char* svgPath) {
    if (const char* failure = attachPng(p.svgColours)) return failure;
    return writeSvgFile(svgPath, p.m.h.width, p.m.h.height,
                        [&](cairo_surface_t* svg) { return drawFieldPictureOn(svg, p.m, p.svgColours); });
}

const char* writeFieldPng(const PreparedFieldPicture& p, const char* pngPath) {
    const char* failure = nullptr;
    cairo_surface_t* png = makeImage(p.m.h.width, p.m.h.height, failure);
    if (!png) return failure;
    failure = drawFieldPictureOn(png, p.m, p.colours);
    if (!failure) failure = writePngSurface(png, pngPath, FIELD_PNG);
    cairo_surface_destroy(png);
    return failure;
}

}  // namespace

const char* writeFieldPicture(Simulation& sim, const Distribution& distribution, const FieldLinePaths& lines,
                              const char* svgPath, const char* pngPath) {
    const PreparedFieldPicture p(sim, distribution, lines);
    if (!p.colours) return p.failure;  // nullptr after a SIGINT during the sums: the driver ends the run
    if (const char* failure = writeFieldSvg(p, svgPath)) return failure;
    return writeFieldPng(p, pngPath);
}

// ---- the files beside the final frame ----

// Read only by LeakSanitizer: fontconfig, which cairo's text goes through,
// keeps its configuration and font patterns until the process ends.
// The list of suppressions used stays unprinted: it would follow the one
// error line of a run that ends on an error.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

// Pictures drawn side by side on the pool's threads: each job draws one file
// from start to end on one thread, and the threads claim the jobs in a fixed
// order, the longest first. A job's bytes depend only on its inputs, not on
// the thread that draws it or on how many draw, and a failure is reported as
// the first in the list's own order, as files written one after another would.
struct PictureJobs {
    std::vector<std::function<const char*()>> jobs;  // in the order failures are reported
    std::vector<size_t> claimOrder;
    std::vector<std::string> failures;
    std::atomic<size_t> next{0};
};

// The first surface to set text in a font decides how that font's glyphs are
// hinted on every surface after it (a vector surface asks for none), so the
// pictures' text would depend on which picture a thread happened to take up
// first. Set once here on an SVG surface, as the density plot's SVG, always
// the first picture with text when they were drawn one after another, did.
void settleFontsNow() {
    cairo_surface_t* scratch = cairo_svg_surface_create_for_stream(
        [](void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }, nullptr, 64, 64);
    cairo_t* cr = cairo_create(scratch);
    for (const bool bold : {false, true}) {
        setFont(cr, 14, bold);
        cairo_text_extents_t te;
        cairo_text_extents(cr, "0", &te);
    }
    cairo_destroy(cr);
    cairo_surface_finish(scratch);
    cairo_surface_destroy(scratch);
}

// Whichever thread comes first sets them; the others wait for it to finish.
std::once_flag fontsSettled;

void settleFonts() { std::call_once(fontsSettled, settleFontsNow); }

void runPictureJobs(Simulation& sim, PictureJobs& p) {
    p.failures.assign(p.jobs.size(), {});
    runOnEveryThread(
        sim,
        [](void* context, int) {
            PictureJobs& p = *static_cast<PictureJobs*>(context);
            for (size_t k; (k = p.next.fetch_add(1, std::memory_order_relaxed)) < p.claimOrder.size();) {
                const size_t job = p.claimOrder[k];
                if (const char* failure = p.jobs[job]()) p.failures[job] = failure;
            }
        },
        &p);
}

}  // namespace

void settleFontsAhead() {
    static bool started = false;
    if (started) return;
    started = true;
    // Detached: a run that ends on an error before its pictures does not wait
    // for fontconfig.
    try {
        std::thread(settleFonts).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the first picture settles them.
    }
}

const char* writeDensityPlotAlongside(Simulation& sim, const Distribution& distribution,
                                      const std::vector<DensityCurve>& extra, const char* svgPath,
                                      const char* pngPath, const char* title,
                                      const std::function<const char*()>& alongside) {
    // The PNG is drawn, then its strips are deflated on whichever threads are
    // free (the SVG and the other file take less), then it is written. A strip
    // claimed before the drawing is done, or the writing before the last strip,
    // waits for it; what it waits for was claimed before it, so all end.
    cairo_surface_t* png = nullptr;
    std::unique_ptr<StripPng> encoder;
    std::atomic<int> drawn{0}, encoded{0};  // drawn: 1 drawn, 2 failed
    const int strips = (DENSITY_PLOT_HEIGHT + StripPng::STRIP_ROWS - 1) / StripPng::STRIP_ROWS;
    PictureJobs p;
    p.jobs = {
        alongside ? alongside : [] { return static_cast<const char*>(nullptr); },
        [&] { return writeDensitySvg(sim, distribution, extra, svgPath, title); },
        [&]() -> const char* {
            const char* message = nullptr;
            png = makeImage(DENSITY_PLOT_WIDTH, DENSITY_PLOT_HEIGHT, message);
            if (png) {
                cairo_t* cr = cairo_create(png);
                drawDensityPlot(cr, sim, distribution, extra, title);
                const cairo_status_t status = cairo_status(cr);
                cairo_destroy(cr);
                cairo_surface_flush(png);
                if (status != CAIRO_STATUS_SUCCESS) message = formatMessage("cairo: %s", cairo_status_to_string(status));
                else encoder = std::make_unique<StripPng>(cairo_image_surface_get_data(png), DENSITY_PLOT_WIDTH,
                                                          DENSITY_PLOT_HEIGHT, size_t(cairo_image_surface_get_stride(png)),
                                                          StripPng::PLOT_LEVEL);
            }
            drawn.store(message ? 2 : 1);
            drawn.notify_all();
            return message;
        },
    };
    for (int k = 0; k < strips; ++k)
        p.jobs.push_back([&, k]() -> const char* {
            drawn.wait(0);
            const char* message = drawn.load() == 1 ? encoder->encode(k) : nullptr;
            if (message) message = formatMessage("write %s: %s", pngPath, message);
            encoded.fetch_add(1);
            encoded.notify_all();
            return message;
        });
    p.jobs.push_back([&]() -> const char* {
        for (int done; (done = encoded.load()) < strips;) encoded.wait(done);
        if (drawn.load() != 1) return nullptr;  // the drawing's failure is reported
        const std::vector<uint8_t> file = encoder->file();
        return writeWholeFile(pngPath, file.data(), file.size());
    });
    p.claimOrder = {2, 1, 0};
    for (int k = 0; k <= strips; ++k) p.claimOrder.push_back(size_t(3 + k));
    settleFonts();
    runPictureJobs(sim, p);
    if (png) cairo_surface_destroy(png);
    for (const std::string& message : p.failures)
        if (!message.empty()) return formatMessage("%s", message.c_str());
    return nullptr;
}

void writeDistributionFiles(Simulation& sim, const std::vector<DensityCurve>& extra, const FieldLinePaths& lines,
                            const std::function<void()>& prepare) {
    char csv[PATH_BUFFER_SIZE], svg[PATH_BUFFER_SIZE], png[PATH_BUFFER_SIZE], heat[PATH_BUFFER_SIZE];
    char fieldSvg[PATH_BUFFER_SIZE], fieldPng[PATH_BUFFER_SIZE];
    formatPath(csv, "output/%s.csv", resultName(sim.name));
    formatPath(svg, "output/%s-density.svg", resultName(sim.name));
    formatPath(png, "output/%s-density.png", resultName(sim.name));
    formatPath(heat, "output/%s-heat.png", resultName(sim.name));
    formatPath(fieldSvg, "output/%s-field.svg", resultName(sim.name));
    formatPath(fieldPng, "output/%s-field.png", resultName(sim.name));
    const Distribution distribution = measureDistribution(sim);
    // The fonts are set up (fontconfig read, some 3 ms) on a thread of their
    // own meanwhile: the preparation's sums are shared out in pieces, so the
    // pool's threads take up what that thread leaves them.
    settleFontsAhead();
    // The field's sums, contours and colours on every thread first; then the
    // files. After a SIGINT the files not yet begun are left out.
    const PreparedFieldPicture field(sim, distribution, lines);
    settleFonts();
    PictureJobs p;
    const auto unlessStopped = [](auto&& write) -> const char* { return stopRequested() ? nullptr : write(); };
    // The density plot's curves: ready at once, or once `prepare` has run as
    // the first job claimed; a thread that claims a density file before then
    // waits for them.
    std::atomic<bool> curvesReady{!prepare};
    const auto withCurves = [&](auto&& write) -> const char* {
        curvesReady.wait(false, std::memory_order_acquire);
        return unlessStopped(write);
    };
    p.jobs = {
        [&] { return writeDistributionCsv(sim, distribution, csv); },
        [&] { return withCurves([&] { return writeDensitySvg(sim, distribution, extra, svg, nullptr); }); },
        [&] { return withCurves([&] { return writeDensityPng(sim, distribution, extra, png, nullptr); }); },
        [&] { return unlessStopped([&] { return writeHeatMap(sim, distribution, heat); }); },
        [&] { return field.colours ? unlessStopped([&] { return writeFieldSvg(field, fieldSvg); }) : field.failure; },
        [&] { return field.colours ? unlessStopped([&] { return writeFieldPng(field, fieldPng); }) : field.failure; },
        [&]() -> const char* {
            if (prepare) prepare();
            curvesReady.store(true, std::memory_order_release);
            curvesReady.notify_all();
            return nullptr;
        },
    };
    // Longest first; with `prepare` first of all, and the density plot's PNG
    // where on two threads its curves are ready by the time a thread takes it.
    p.claimOrder = prepare ? std::vector<size_t>{6, 5, 4, 2, 3, 1, 0} : std::vector<size_t>{5, 4, 2, 1, 3, 0, 6};
    runPictureJobs(sim, p);
    for (const std::string& failure : p.failures)
        if (!failure.empty()) logError("%s", failure.c_str());
}
