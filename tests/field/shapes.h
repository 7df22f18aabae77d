// Outlines for the field tests: rings of vertices in the reader's order, the
// conductor on the side of each segment's normal (a hole runs the other way).
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "model/simulation.h"

using Ring = std::vector<Vec2>;

inline Ring rectangle(double x0, double y0, double x1, double y1) { return {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}; }
inline Ring hole(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
// x = cx + a cos t, y = cy + b sin t at n equal steps of t; reversed for a hole.
inline Ring ellipse(Vec2 centre, double a, double b, int n, bool reversed = false) {
    Ring r;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * std::numbers::pi * (reversed ? n - k : k) / n;
        r.push_back({centre.x + a * std::cos(t), centre.y + b * std::sin(t)});
    }
    return r;
}
inline Ring circle(Vec2 centre, double r, int n, bool reversed = false) { return ellipse(centre, r, r, n, reversed); }
