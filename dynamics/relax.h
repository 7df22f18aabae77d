// The fast relaxation (relax=fast): charges start on the outline, distributed as
// a coarse continuum, and move along it only, by FIRE on the tangential force
// divided by each charge's local stiffness.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "field/parallel.h"
#include "model/simulation.h"

// ---- the constants of the method ----

// A step may cover at most this fraction of the gap to the neighbour ahead, so
// two neighbours closing in on each other still leave 1 - 2 * 0.4 of their gap:
// the order along every ring never changes and no two charges meet.
constexpr double RELAX_GAP_FRACTION = 0.4;
// Two neighbours of opposite sign on one ring attract, and a pair of them, once
// close, only closes in further: nothing in the gap rule stops them meeting in
// the limit, as a pair at the zero of the continuum's density did at 5,000
// charges on a T beside an L. They keep at least this fraction of the ring's
// mean spacing (its length over its charges) between them, and a charge that
// its force presses against that least gap is held there, as one pressed into
// a corner. Relaxed, such pairs lie several mean spacings apart (5 to 11 on the
// T at 500 and 2,000 charges), so the least gap holds only a pair that falls in.
constexpr double RELAX_OPPOSITE_GAP = 0.5;
// FIRE (Bitzek et al. 2006). Time is measured so that a step of dt = 1 from rest
// moves a charge by its force over its stiffness, the Newton step of a lone
// charge in its neighbours' field.
constexpr double FIRE_TIMESTEP_START = 0.1;
constexpr double FIRE_TIMESTEP_MAX = 1.0;
constexpr double FIRE_TIMESTEP_MIN = 1e-3;
constexpr double FIRE_TIMESTEP_GROWTH = 1.1;
constexpr double FIRE_TIMESTEP_CUT = 0.5;
constexpr double FIRE_MIXING_START = 0.1;
constexpr double FIRE_MIXING_DECAY = 0.99;
constexpr uint32_t FIRE_CALM_BEFORE_GROWTH = 5;
// Boundary elements of the starting distribution, px: coarse is enough to put
// each charge near its place, and it keeps the solve to milliseconds.
constexpr double RELAX_START_ELEMENT_LENGTH = 8.0;
// A charge whose force over stiffness (its Newton step towards rest) is below
// this is taken as at rest, and a step shorter than this is not taken, px: both
// would only churn the last bits of settled positions, each churn costing a force
// phase. A settled run then keeps its positions exactly and computes no forces.
constexpr double RELAX_SMALLEST_STEP = 1e-10;
// A fast run has converged when no charge moved further than this along the
// outline over a window of at least RELAX_SETTLED_CYCLES cycles, px, and no
// charge's tangential force over its stiffness (its Newton step towards rest)
// is more than RELAX_SETTLED_DRIVE of the mean of |force| over stiffness. The
// window spans as many checkpoints as it takes, whatever pngfilter says: from
// some 15,000 charges on the default period is 1-4 cycles, over which FIRE's
// first steps move no charge 0.001 px although the start is far from rest.
constexpr double RELAX_SETTLED_DISPLACEMENT = 1e-3;
constexpr uint64_t RELAX_SETTLED_CYCLES = 100;
constexpr double RELAX_SETTLED_DRIVE = 1e-6;

// What the motion needs beyond the records: where every vertex lies along its
// ring, and each charge's neighbours, which never change during a run. Derived
// from the outline and the charges' order alone, so every rank of a job builds
// the same.
struct OutlineOrder {
    std::vector<double> vertexArc;   // per outline record: px from its ring's vertex 0 walking `next`
    std::vector<double> ringLength;  // per ring, px
    std::vector<int32_t> ringVertices;  // per ring
    std::vector<int32_t> ringOf;     // per charge: its ring
    std::vector<int32_t> ahead;      // per charge: the next charge walking `next` round its ring (itself when alone)
    std::vector<int32_t> behind;     // per charge: the one before
    std::vector<double> drive;       // per charge: tangential force over stiffness this cycle, px; scratch
    // Per charge: the step towards rest that the continuum's response to the
    // tangential forces gives (relaxResponseStep), px, of the last force phase
    // computed; empty where the phase gives none (below RELAX_FAST_SUM_CHARGES,
    // or with signs).
    std::vector<double> response;
    std::vector<double> oppositeGap;  // per ring: least gap between neighbours of opposite sign, px; 0 without signs
    std::vector<double> lastX, lastY;  // positions of the last force phase computed
    bool forcesKnown = false;        // the charges' forces and stiffness are those of lastX, lastY
};

// ---- set-up ----

// Puts sim's charges on the outline for a fast start: each conductor keeps as
// many as it holds now (the classic placement's count), placed on its outer ring
// at the quantiles of a coarse continuum solution; holes get none. A conductor
// holding fewer than the negative charge the continuum induces on it (one or
// more, rounded) gets that many negative charges and as many more positive ones,
// over all its rings, at the quantiles of the density of each sign, and the run
// gets sim.signs; without such a conductor sim.signs is null. Replaces the
// charges, allocates the relaxation arrays and sets the FIRE state to its start.
// Returns nullptr or why it can't (the continuum solve's refusal).
[[nodiscard]] const char* placeChargesOnOutline(Simulation& sim);
// Moves every charge that is not on the surface to the nearest point of its
// conductor's outline (of any ring when it lies in none), sets every charge's
// offset from its position, and makes every charge a surface charge: a classic
// state continued with relax=fast. Allocates the arrays when they are missing.
void takeChargesToOutline(Simulation& sim);
// Sorts the charges of every ring along it and fills `order`.
void buildOutlineOrder(const Simulation& sim, OutlineOrder& order);
// The position of a charge at `offset` px along segment `segment`, as the motion sets it.
Vec2 outlinePoint(const PolygonSegment& segment, double offset);
// px from charge i's ring's vertex 0 to the charge, walking `next`.
double outlineArc(const Simulation& sim, const OutlineOrder& order, int32_t i);
// Sets the record fields a surface charge has in the classic rules (segment,
// vertex occupancy and exits) from its segment and offset.
void settleChargeRecord(Simulation& sim, ConductorCharge& charge, int32_t segment, double offset);

// ---- the cycle ----

// From this many charges on, a force phase takes fast sums instead of every
// pair: the force from the fast multipole sums (field/fastsum) with tolerance
// RELAX_SUM_TOLERANCE, so that |F - exact| <= 1e-8 * sum over j != i of
// 1 / |r_i - r_j| (some 4e-8 of |F| on a disc), and the stiffness from a tree
// of the charges (field/pointtree) opened at RELAX_STIFFNESS_THETA to degree
// RELAX_STIFFNESS_DEGREE, within 1e-3 of the exact sum (seen: 3e-4 at 100,000
// charges on a circle). At 10,000 charges on 2 CPUs the fast sums take 6.0 ms
// a phase and every pair 6.7 ms; from there every pair costs n^2 (165 ms at
// 50,000 against 34 ms), the fast sums some n (84 ms at 100,000;
// bench/relax_perftest).
constexpr int32_t RELAX_FAST_SUM_CHARGES = 10000;
// Below this many charges a fast run's force phase runs on the driver's thread
// alone: its motion, on the driver, then finds every force in its own cache.
// At 500 charges on two vCPUs (AMD EPYC, Zen 5) 300 cycles took 12.0 ms on
// one thread against 9.8 ms shared on one pair of vCPUs and 15.3 ms on most
// others; whole runs of the bundled disc 2-3% less wall, on every pair tried.
// From 800 charges sharing pays on most pairs.
constexpr int32_t RELAX_MIN_SHARED_CHARGES = 600;
constexpr double RELAX_SUM_TOLERANCE = 1e-8;
constexpr double RELAX_STIFFNESS_THETA = 0.3;
constexpr int RELAX_STIFFNESS_DEGREE = 2;
constexpr double RELAX_STIFFNESS_ERROR = 1e-3;  // the stated relative error of the fast stiffness
// For benchmarks that time both paths at one count: later phases take the fast
// sums from `charges` on (RELAX_FAST_SUM_CHARGES until set). Not during a phase.
void setRelaxFastSumCharges(int32_t charges);

// Forces and stiffness of every charge: F(i) = sum over j != i of (r_i - r_j) / r^2
// and D(i) = sum of 1 / r^2, in ascending j with 1 / r^2 taken once per term, a
// coinciding pair adding nothing. The same bits on any thread count and width.
// From RELAX_FAST_SUM_CHARGES charges on, both come from the fast sums instead,
// within their stated errors and still the same bits on any thread count and
// width; every rank of a job computes them whole. Returns false, computing nothing, when no position changed since the last
// phase of this order's run.
bool relaxForcePhase(Simulation& sim, OutlineOrder& order);
// Widest vector width the relaxation's force kernel uses; tests compare widths.
enum class RelaxKernel { widest, scalar };
void setRelaxKernel(RelaxKernel kernel);
// The fast sums' forces and stiffness of n charges at (x[i], y[i]), weighted
// by weight[j] (null: all 1; the stiffness takes |weight[j]|), for any n.
void relaxFastSums(const double* x, const double* y, const double* weight, int n, double* fx, double* fy, double* d,
                   const Parallel& parallel);
// From RELAX_FAST_SUM_CHARGES charges on, in a run without signs, the motion
// does not follow FIRE but the continuum's response to the tangential forces:
// charge density sigma (1 / spacing) moved by u along the outline changes by
// -d(sigma u)/ds, and the tangential force it feels by d/ds S d/ds (sigma u),
// S the logarithmic potential over the outline. Since S d/ds S d/ds = -pi^2 on
// a smooth curve, the u that cancels the tangential force t is, to that order,
// S[t] / (pi^2 sigma): one more sum of the fast multipole sums already built,
// with weights t / sigma. On a ring of uniform charges its product with the
// exact response lies between some 0.6 (the shortest waves) and 1 (the longest),
// where each charge's own Newton step t / D covers only 1 / n of the longest
// waves' way: so the cycles no longer grow with n as FIRE's do. Each cycle takes
// RELAX_RESPONSE_FRACTION of it.
constexpr double RELAX_RESPONSE_FRACTION = 0.5;
// The response's sum needs far less than the force's tolerance: its expansions
// stop after this many terms (some 0.6^11 of each far pair's charge).
constexpr int RELAX_RESPONSE_ORDER = 10;
// Charges held on vertices stop the continuum's flow: within this many spacings
// of a vertex a charge's step blends linearly into the whole Newton step of its
// chain, the tridiagonal part of the Hessian along its stretch (the stiffness,
// and each pair of neighbours' own second derivative) solved exactly: unlike
// t / D it moves a pair squeezed across a vertex together, whose common motion
// the pair's own 1 / r^2 does not resist. On the 20,000-charge disc 1 lets the
// steps run away there, 2 and 3 settle in 200 cycles, 5 in 300.
constexpr double RELAX_RESPONSE_VERTEX_SPACINGS = 3;
// Spacings beyond this many times the ring's mean blend the step into the
// chain's too, fully at twice that: between two charged discs that face each
// other the density all but vanishes, and the response, which scales with the
// spacing, sent the few charges there to and fro for ever.
constexpr double RELAX_RESPONSE_SPARSE = 2;
// The response step of every charge into order.response, from the forces and
// stiffness of the last phase, the order's rings, and `sums` built over the
// charges' positions as sources and targets. Same bits on any thread count.
class FastSum;
void relaxResponseStep(const Simulation& sim, OutlineOrder& order, const FastSum& sums, const Parallel& parallel);
// The same, keeping the fast multipole sums built for the force in `keep`
// (when not null) for further sums over the same points.
void relaxFastSums(const double* x, const double* y, const double* weight, int n, double* fx, double* fy, double* d,
                   const Parallel& parallel, std::unique_ptr<FastSum>* keep);
// One FIRE step: every charge moves along its ring by its velocity, within the
// gap and corner rules, in index order.
void moveChargesAlongOutline(Simulation& sim, OutlineOrder& order);
