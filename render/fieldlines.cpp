// Field lines traced from far outside onto the conductor, and the surface extremes.
#include "render/fieldlines.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dynamics/force.h"
#include "dynamics/pool.h"
#include "field/fieldmap.h"
#include "field/pointtree.h"
#include "outline/index.h"
#include "render/frame.h"
#include "render/line.h"
#include "util/console.h"
#include "util/fatal.h"
#include "util/progress.h"

namespace {

constexpr double FULL_TURN = 6.283185307179586;
constexpr double RADIUS_FACTOR = 0.5;       // of the frame diagonal, times fieldradius
constexpr double MIN_STEP = 0.01;           // pixels
constexpr double LOOK_AHEAD = 5.0;          // pixels
constexpr double END_OFFSET = 0.1;          // pixels outside the outline
constexpr uint32_t MAX_LINE_STEPS = 100000;
constexpr double MARKER_RADIUS = 12.0;      // pixels
constexpr double MARKER_ANGLE_STEP = 1.0 / 12.0;
constexpr int MARKER_POINTS = 76;
constexpr int LINE_BATCH = 256;             // lines traced between two take-ups in order
constexpr double PATH_SPACING = 0.25;       // pixels (|dx| + |dy|) between the points kept of a path

// A fast run's lines (traceFastFieldLine).
constexpr double FAST_NEAR_STEP = 1.0;        // pixels: the longest step within the charges' bounding box
constexpr double FAST_FAR_STEP_FRACTION = 0.05;  // of the distance to that box: the longest step beyond it
// From this many charges on, a fast run's lines take the field from a tree of
// the charges (field/pointtree) instead of every charge: with theta 0.4 and 16
// terms its field is within 4e-7 of sum_j 1 / |p - r_j| and its potential
// within 2e-8 of the charge count.
constexpr int32_t FAST_TREE_CHARGES = 2048;
constexpr double FAST_TREE_THETA = 0.4;
constexpr int FAST_TREE_ORDER = 16;

struct Extreme {
    double value;
    Vec2 at;
};

// How a line ended.
enum class LineEndKind {
    outline,    // the look-ahead met the outline: the end point lies just outside it
    stepLimit,  // MAX_LINE_STEPS steps drawn: the end point is the last step's
    noStep,     // no step could be taken: the line ends where the line before it ended
};

struct LineEnd {
    double potential;  // work against the field along the line: sum of f * s
    double field;      // |F| at the last probe
    Vec2 at;           // the end point; unset for noStep
    uint32_t steps;    // steps drawn
    LineEndKind kind;
};

// Adds p to a line's path unless it lies within PATH_SPACING of the last point
// kept: a line of 100,000 steps needs no more points than its length in pixels.
void keepPathPoint(std::vector<Vec2>& path, Vec2 p) {
    if (path.empty() || std::fabs(p.x - path.back().x) + std::fabs(p.y - path.back().y) >= PATH_SPACING)
        path.push_back(p);
}

// One field line of a classic pass on its way: where it is and what it has
// done so far.
struct LineWalk {
    int line;                 // within the batch
    Vec2 p;                   // the point whose force is asked next
    double s, potential;
    uint32_t steps;
    std::vector<Vec2>* path;  // or null
};

// Marks the step a-b (outline pixels) in the frame's mask: at framescale K the
// frame's pixels are K times the outline's and the line K pixels thick (x * 1
// is x exactly).
void markStep(const Simulation& sim, uint64_t* mask, Vec2 a, Vec2 b) {
    const int scale = frameScale(sim);
    const double k = scale;
    markLine(mask, sim.xdim * scale, sim.ydim * scale, a.x * k, a.y * k, b.x * k, b.y * k, scale);
}

// Whether the line from p to `ahead` crosses the outline; then x, where it
// crosses the first segment in outline order (not the nearest, on whichever
// ring it lies), and the line's end, END_OFFSET inside it.
bool crossesOutline(const Simulation& sim, Vec2 p, Vec2 ahead, Vec2& x, Vec2& end) {
    const int32_t j = findCrossedSegment(sim, p, ahead, x);
    if (j < 0) return false;
    end = {x.x - END_OFFSET * sim.segments[j].normal.x, x.y - END_OFFSET * sim.segments[j].normal.y};
    return true;
}

// Takes one step of a field line from the force (fx, fy) at its point, against
// the force, marking the pixels it draws in mask and, given a path, keeping
// there the point it steps to; returns true when the line has ended, with
// `end` set. It reads the charges and the outline only, so lines may be
// traced on several threads.
//
// The step length s follows 1/|F| down to MIN_STEP and never grows again, so
// steps shorten as the line nears the charges, where |F| is largest; the
// outline is looked for LOOK_AHEAD pixels ahead before every step. The
// potential is the work against the field, the sum of |F| * s.
bool stepFieldLine(const Simulation& sim, uint64_t* mask, LineWalk& w, double fx, double fy, LineEnd& end) {
    const Vec2 p = w.p;
    const double f = std::hypot(fx, fy), q = 1.0 / f;
    if (q < MIN_STEP)
        w.s = w.s < MIN_STEP ? w.s : MIN_STEP;
    else
        w.s = w.s < q ? w.s : q;  // a NaN q makes s NaN
    const double s = w.s;
    // Where the force vanishes (no charges, or a point of balance) q is
    // infinite and the step has no direction.
    if (s == 0.0 || std::isnan(s) || !std::isfinite(q)) {
        end = {w.potential, 0.0, {0, 0}, w.steps, LineEndKind::noStep};
        return true;
    }
    w.potential += f * s;
    const Vec2 next = {p.x - (fx * q) * s, p.y - (fy * q) * s};
    const Vec2 ahead = {p.x - (fx * LOOK_AHEAD) * q, p.y - (fy * LOOK_AHEAD) * q};
    Vec2 x, at;
    if (crossesOutline(sim, p, ahead, x, at)) {
        markStep(sim, mask, p, at);
        if (w.path) w.path->push_back(at);
        end = {w.potential, f, at, w.steps, LineEndKind::outline};
        return true;
    }
    markStep(sim, mask, p, next);
    if (w.path) keepPathPoint(*w.path, next);
    if (++w.steps == MAX_LINE_STEPS) {
        end = {w.potential, f, next, w.steps, LineEndKind::stepLimit};
        return true;
    }
    // One line may take 100,000 steps over every charge: look for a SIGINT now and then.
    if ((w.steps & 1023) == 0 && stopRequested()) {
        end = {w.potential, f, next, w.steps, LineEndKind::stepLimit};
        return true;
    }
    w.p = next;
    return false;
}

// Classic lines a thread walks side by side: the force at all their points
// comes from one call of the force kernel across targets, which sums each
// target's terms in the order, and with the operations, of the scalar sum over
// the charges (findForceOnConductorCharge), so every line takes the steps it
// would alone.
constexpr int LINE_LANES = 16;

// The potential and field of a fast run's charges at any point: every charge
// below FAST_TREE_CHARGES, a tree from there on.
struct ProbeField {
    std::vector<double> x, y;
    const double* q = nullptr;  // the charges' signs, or null: all positive
    const PointTree* tree = nullptr;
    double x0, y0, x1, y1;  // the charges' bounding box

    void at(Vec2 p, double& phi, double& fx, double& fy) const {
        if (tree) {
            tree->fieldAt(p, phi, fx, fy);
            return;
        }
        fieldOfCharges(x.data(), y.data(), q, int(x.size()), p, fx, fy);
        phi = 0;
        for (size_t j = 0; j < x.size(); ++j) {
            const double dx = p.x - x[j], dy = p.y - y[j];
            const double r2 = dx * dx + dy * dy;
            if (!(r2 > 0)) continue;
            phi -= q ? q[j] * (0.5 * std::log(r2)) : 0.5 * std::log(r2);
        }
    }
    // The field alone, for the steps between a line's ends, whose potential
    // nothing reads: without a logarithm per charge, which cost more than the
    // divisions, and eight charges at a time.
    void fieldOnlyAt(Vec2 p, double& fx, double& fy) const {
        if (tree) {
            double phi;
            tree->fieldAt(p, phi, fx, fy);
            return;
        }
        fieldOfCharges(x.data(), y.data(), q, int(x.size()), p, fx, fy);
    }
    // px from p to the bounding box, 0 inside it.
    double distanceToBox(Vec2 p) const {
        const double dx = std::fmax(std::fmax(x0 - p.x, p.x - x1), 0.0);
        const double dy = std::fmax(std::fmax(y0 - p.y, p.y - y1), 0.0);
        return std::hypot(dx, dy);
    }
};

// A fast run's line: as a classic one (stepFieldLine), but every step is bounded in pixels,
// whatever the charge count makes of 1/|F|: at most FAST_NEAR_STEP within the
// charges' bounding box and FAST_FAR_STEP_FRACTION of the distance to it
// beyond, where lines are all but straight, so a line takes some hundreds of
// steps and reaches the outline at any charge count. The look-ahead covers
// the step. The potential and field are taken from the charges LOOK_AHEAD px
// before the crossing, back along the line, where a classic line's last probe
// and its sum of |F| s end: the potential is the work against the field from
// the start, without a step error.
LineEnd traceFastFieldLine(const Simulation& sim, const ProbeField& field, uint64_t* mask, Vec2 start,
                           std::vector<Vec2>* path) {
    Vec2 p = start;
    double phi0, fx, fy;
    field.at(p, phi0, fx, fy);
    for (uint32_t steps = 0;;) {
        if (steps > 0) field.fieldOnlyAt(p, fx, fy);
        const double f = std::hypot(fx, fy), q = 1.0 / f;
        if (!std::isfinite(q) || !(f > 0)) return {0.0, 0.0, {0, 0}, steps, LineEndKind::noStep};
        const double s = std::fmax(FAST_NEAR_STEP, FAST_FAR_STEP_FRACTION * field.distanceToBox(p));
        const Vec2 next = {p.x - (fx * q) * s, p.y - (fy * q) * s};
        const double look = std::fmax(LOOK_AHEAD, s);
        const Vec2 ahead = {p.x - (fx * q) * look, p.y - (fy * q) * look};
        Vec2 x, end;
        if (crossesOutline(sim, p, ahead, x, end)) {
            markStep(sim, mask, p, end);
            if (path) path->push_back(end);
            // The values LOOK_AHEAD px before the crossing, back along the
            // line: where a classic line's last probe lies, whatever the step.
            const Vec2 probe = {x.x + (fx * q) * LOOK_AHEAD, x.y + (fy * q) * LOOK_AHEAD};
            double there;
            field.at(probe, there, fx, fy);
            return {there - phi0, std::hypot(fx, fy), end, steps, LineEndKind::outline};
        }
        markStep(sim, mask, p, next);
        if (path) keepPathPoint(*path, next);
        if (++steps == MAX_LINE_STEPS) {
            double here;
            field.at(next, here, fx, fy);
            return {here - phi0, std::hypot(fx, fy), next, steps, LineEndKind::stepLimit};
        }
        p = next;
    }
}

// Lines of one batch, shared out to the threads one line per claim.
struct LineBatch {
    const ProbeField* fast;         // a fast run's field, else null
    const Simulation* sim;
    uint64_t* mask;
    Vec2 starts[LINE_BATCH];
    LineEnd ends[LINE_BATCH];
    FieldLinePaths* paths;          // null, or every line's path, indexed from the pass's first line
    int count;
    std::atomic<int> nextLine;      // first line not yet claimed
    std::atomic<int> linesTraced;   // lines of the batch finished
    uint64_t firstLine, lineCount;  // the batch's first line and all lines of the pass, for the progress line
};

// The driver's thread (thread 0) keeps the progress line, which is not for
// other threads to touch, up to date before each line it takes.
void traceClassicLines(LineBatch& batch, int thread) {
    const Simulation& sim = *batch.sim;
    const int n = sim.chargeCount > 0 ? sim.chargeCount : 0;
    // The charges, then one slot per lane for its line's point: the kernel
    // reads up to 8 entries past the last target.
    std::vector<double> x(size_t(n) + LINE_LANES + 8, 0.0), y(x.size(), 0.0), fx(x.size()), fy(x.size());
    for (int j = 0; j < n; ++j) {
        x[size_t(j)] = sim.charges[j].x;
        y[size_t(j)] = sim.charges[j].y;
    }
    PackedPositions packed{};
    packed.x = x.data();
    packed.y = y.data();
    packed.count = n + LINE_LANES;
    const ForceSink sink = {fx.data(), fy.data(), 1};
    LineWalk lanes[LINE_LANES];
    int active = 0;
    bool claiming = true;
    for (;;) {
        while (claiming && active < LINE_LANES) {
            const int k = batch.nextLine.fetch_add(1, std::memory_order_relaxed);
            if (k >= batch.count || stopRequested()) {  // after a SIGINT the frame is left unwritten
                claiming = false;
                break;
            }
            if (thread == 0)
                showFieldLineProgress(batch.firstLine + uint64_t(batch.linesTraced.load(std::memory_order_relaxed)),
                                      batch.lineCount);
            std::vector<Vec2>* path = nullptr;
            if (batch.paths) {
                path = &(*batch.paths)[size_t(batch.firstLine) + size_t(k)];
                path->push_back(batch.starts[k]);
            }
            lanes[active++] = {k, batch.starts[k], DBL_MAX, 0.0, 0, path};
        }
        if (active == 0) return;
        for (int l = 0; l < active; ++l) {
            x[size_t(n + l)] = lanes[l].p.x;
            y[size_t(n + l)] = lanes[l].p.y;
        }
        addForcesFromSources(sink, packed, 0, n, n, n + active, true);
        // Every lane steps from its own force; an ended line's lane goes to the lines after it.
        int kept = 0;
        for (int l = 0; l < active; ++l) {
            LineEnd end;
            if (stepFieldLine(sim, batch.mask, lanes[l], fx[size_t(n + l)], fy[size_t(n + l)], end)) {
                batch.ends[lanes[l].line] = end;
                batch.linesTraced.fetch_add(1, std::memory_order_relaxed);
            } else {
                lanes[kept++] = lanes[l];
            }
        }
        active = kept;
    }
}

void traceBatch(void* context, int thread) {
    LineBatch& batch = *static_cast<LineBatch*>(context);
    if (!batch.fast) {
        traceClassicLines(batch, thread);
        return;
    }
    for (int k; (k = batch.nextLine.fetch_add(1, std::memory_order_relaxed)) < batch.count;) {
        if (stopRequested()) break;  // the frame is then left unwritten
        if (thread == 0)
            showFieldLineProgress(batch.firstLine + uint64_t(batch.linesTraced.load(std::memory_order_relaxed)),
                                  batch.lineCount);
        std::vector<Vec2>* path = nullptr;
        if (batch.paths) {
            path = &(*batch.paths)[size_t(batch.firstLine) + size_t(k)];
            path->push_back(batch.starts[k]);
        }
        batch.ends[k] = traceFastFieldLine(*batch.sim, *batch.fast, batch.mask, batch.starts[k], path);
        batch.linesTraced.fetch_add(1, std::memory_order_relaxed);
    }
}

// Paints every marked pixel that still shows the background in colour.
void paintMarked(uint8_t* frame, const uint64_t* mask, size_t words, const uint8_t background[3],
                 const uint8_t colour[3]) {
    for (size_t w = 0; w < words; ++w) {
        for (uint64_t bits = mask[w]; bits; bits &= bits - 1) {
            uint8_t* pixel = frame + (w * 64 + size_t(__builtin_ctzll(bits))) * 3;
            if (memcmp(pixel, background, 3) == 0) memcpy(pixel, colour, 3);
        }
    }
}

// Rings (mx, my) in colour, over the background only. At framescale K the ring
// is K times wider and each of its points a K x K square, as the K = 1 ring
// drawn larger.
void drawMarker(const Simulation& sim, uint8_t* frame, Vec2 m, const uint8_t background[3],
                const uint8_t colour[3]) {
    const int scale = frameScale(sim);
    const double k = scale;
    const int width = sim.xdim * scale, height = sim.ydim * scale;
    auto paint = [&](int64_t column, int64_t row) {
        if (column < 0 || column >= width || row < 0 || row >= height) return;
        uint8_t* pixel = frame + (size_t(row) * size_t(width) + size_t(column)) * 3;
        if (memcmp(pixel, background, 3) == 0) memcpy(pixel, colour, 3);
    };
    double a = 0.0;
    for (int n = 0; n < MARKER_POINTS; ++n, a += MARKER_ANGLE_STEP) {
        const double x = m.x * k + (MARKER_RADIUS * k) * std::cos(a);
        const double y = m.y * k + (MARKER_RADIUS * k) * std::sin(a);
        // trunc toward zero: a point in (-1, 0) still lands in column or row 0
        if (scale == 1) {
            if (x > -1.0 && x < width && y > -1.0 && y < height) paint(int(x), int(y));
            continue;
        }
        const int64_t before = (scale - 1) / 2;
        if (!(std::fabs(x) < 1e15 && std::fabs(y) < 1e15)) continue;
        const int64_t c = int64_t(std::floor(x)) - before, r = int64_t(std::floor(y)) - before;
        for (int64_t dr = 0; dr < scale; ++dr)
            for (int64_t dc = 0; dc < scale; ++dc) paint(c + dc, r + dr);
    }
}

// How many lines the running angle sum gives: one more than asked when rounding
// keeps it just below a full turn, and one for an infinite step.
uint64_t fieldLineCount(double angleStep) {
    uint64_t n = 0;
    double theta = 0.0;
    do {
        ++n;
        theta += angleStep;
    } while (theta < FULL_TURN);
    return n;
}

}  // namespace

// Lines are traced in batches on every thread of the pool and taken up in line
// order: the messages, the counter and the extremes come out as a single thread
// gives them. The frame too: every line paints the one colour over background
// pixels only, so the pixels painted are those that any line visits and that
// showed the background before the pass, in whatever order the lines are drawn.
void drawFieldLines(Simulation& sim, uint8_t* frame, const uint8_t color1[3], const uint8_t color4[3],
                    const uint8_t color5[3], FieldLinePaths* paths) {
    static const char announce[] = "drawing field lines...";
    clearProgress();
    printf("%s", announce);
    fflush(stdout);
    progressStdoutColumn(int(sizeof announce - 1));
    const double cx = double(sim.xdim / 2), cy = double(sim.ydim / 2);
    const double radius = sim.fieldradius * RADIUS_FACTOR * std::hypot(double(sim.xdim), double(sim.ydim));
    // fieldlines = 0 makes the step infinite: one line at angle 0. The running
    // sum of 100 steps of 2pi/100 stays just below 2pi, so 100 gives 101 lines,
    // the last one where the first began.
    const double angleStep = FULL_TURN / double(sim.fieldlines);

    const size_t scale = size_t(frameScale(sim));
    const size_t words = (size_t(sim.xdim) * scale * size_t(sim.ydim) * scale + 63) / 64;
    uint64_t* mask = new (std::nothrow) uint64_t[words]();
    auto* batch = new (std::nothrow) LineBatch{};
    if (!mask || !batch) logError("out of memory");
    batch->sim = &sim;
    batch->mask = mask;
    ProbeField fast;
    std::unique_ptr<PointTree> tree;
    if (sim.relax == RELAX_FAST) {
        fast.x0 = fast.y0 = HUGE_VAL;
        fast.x1 = fast.y1 = -HUGE_VAL;
        for (int32_t j = 0; j < sim.chargeCount; ++j) {
            const double x = sim.charges[j].x, y = sim.charges[j].y;
            fast.x.push_back(x);
            fast.y.push_back(y);
            fast.x0 = std::fmin(fast.x0, x), fast.x1 = std::fmax(fast.x1, x);
            fast.y0 = std::fmin(fast.y0, y), fast.y1 = std::fmax(fast.y1, y);
        }
        fast.q = sim.signs;
        if (sim.chargeCount >= FAST_TREE_CHARGES) {
            PointTreeOptions options;
            options.theta = FAST_TREE_THETA;
            options.fieldOrder = FAST_TREE_ORDER;
            try {
                tree = std::make_unique<PointTree>(fast.x.data(), fast.y.data(), sim.signs, sim.chargeCount, options);
            } catch (const std::bad_alloc&) {
                logError("out of memory");
            }
            fast.tree = tree.get();
        }
        batch->fast = &fast;
    }
    batch->lineCount = fieldLineCount(angleStep);
    batch->paths = paths;
    if (paths) paths->assign(size_t(batch->lineCount), {});

    Extreme maxPotential{0.0, {0, 0}}, minPotential{DBL_MAX, {0, 0}};
    Extreme maxField{0.0, {0, 0}}, minField{DBL_MAX, {0, 0}};
    Vec2 lastEnd = {0, 0};
    uint64_t stopped = 0;
    double theta = 0.0;
    bool more = true;
    while (more) {
        batch->count = 0;
        do {
            batch->starts[batch->count++] = {cx + std::cos(theta) * radius, cy + std::sin(theta) * radius};
            theta += angleStep;
            more = theta < FULL_TURN;
        } while (more && batch->count < LINE_BATCH);
        batch->nextLine.store(0, std::memory_order_relaxed);
        batch->linesTraced.store(0, std::memory_order_relaxed);
        runOnEveryThread(sim, traceBatch, batch);
        batch->firstLine += uint64_t(batch->count);
        if (stopRequested()) {  // the frame is left unwritten: nothing of this pass counts
            delete[] mask;
            delete batch;
            clearProgress();
            return;
        }

        for (int k = 0; k < batch->count; ++k) {
            LineEnd& e = batch->ends[k];
            if (e.kind == LineEndKind::noStep) {
                clearProgress();
                printf("drawFieldLine seg %03u: seglen=0\n", e.steps);
                progressStdoutColumn(0);
                e.at = lastEnd;
            }
            if (e.kind == LineEndKind::stepLimit) ++sim.fieldLineSegmentLimitHits, ++stopped;
            lastEnd = e.at;
            // Strict comparisons: on a tie the earlier line keeps its place.
            if (e.potential > maxPotential.value) maxPotential = {e.potential, e.at};
            if (e.potential < minPotential.value) minPotential = {e.potential, e.at};
            if (e.field > maxField.value) maxField = {e.field, e.at};
            if (e.field < minField.value) minField = {e.field, e.at};
        }
    }
    paintMarked(frame, mask, words, color1, color4);
    const uint64_t lineCount = batch->lineCount;
    delete[] mask;
    delete batch;

    clearProgress();
    printf("\n");
    progressStdoutColumn(0);
    printf("max surface potential: %.5g at (%.f,%.f)\n", maxPotential.value, maxPotential.at.x, maxPotential.at.y);
    printf("min surface potential: %.5g at (%.f,%.f)\n", minPotential.value, minPotential.at.x, minPotential.at.y);
    printf("max surface field: %.5g at (%.f,%.f)\n", maxField.value, maxField.at.x, maxField.at.y);
    printf("min surface field: %.5g at (%.f,%.f)\n", minField.value, minField.at.x, minField.at.y);
    printf("potential/field: %g\n", minPotential.value / maxField.value);
    if (stopped > 0) {
        fflush(stdout);
        fprintf(stderr,
                "%llu of %llu field lines stopped at the %u-step limit short of the conductor: the surface "
                "extremes above include where they stopped\n",
                (unsigned long long)stopped, (unsigned long long)lineCount, MAX_LINE_STEPS);
    }

    if (sim.markmaxfield) drawMarker(sim, frame, maxField.at, color1, color5);
}
