// The records of a run: the Simulation context, its charges and its outline.
// Every layer may include this header.
#pragma once

#include <cstdint>

// Positions are pixels of the frame image: x to the right, y downward (rows).

// A point or a vector.
struct Vec2 {
    double x, y;
};

struct PolygonSegment;
struct ThreadControl;

struct ConductorCharge {
    int32_t index;                   // position in sim.charges (-1: a field-line probe); the force sum skips it
    double x, y;                     // position, pixels
    double fx, fy;                   // force from all other charges, 1/pixel; written only in the force phase
    PolygonSegment* segment;         // segment a surface charge lies on; keeps its last value off the surface
    PolygonSegment* vertexSegment;   // vertex record occupied; null unless atvertex
    PolygonSegment* likelyExit;      // tried first when leaving the vertex; null unless atvertex
    PolygonSegment* otherExit;       // the segment it arrived along; null unless atvertex
    int32_t atvertex;                // 1 while parked on vertexSegment
    int32_t surface;                 // 1 while on the conductor's surface
    int32_t crossingReported;        // 1 once a failed crossing search of this charge was printed
};

// One outline vertex together with the segment from it to record `next`.
struct PolygonSegment {
    int32_t index;                   // position in sim.segments
    double x, y;                     // the vertex, pixels
    double dx, dy;                   // unit direction towards the next vertex
    double length;                   // segment length, pixels, > 0
    double minX, maxX, minY, maxY;   // bounds of the two end points
    int32_t exitMinX, exitMaxX;      // record reached past minX / maxX (prev or next)
    int32_t exitMinY, exitMaxY;      // record reached past minY / maxY (prev or next)
    int32_t prev, next;              // neighbouring vertex records around the ring
    int32_t ring;                    // which closed outline (ring) holds the record, 0 for the first
    int32_t xtest;                   // 1: bounds tested on x (|dx| >= |dy|); 0: on y
    ConductorCharge* occupant;       // charge parked on this vertex, or null
    Vec2 normal;                     // (dy, -dx): points into the conductor
};

// The segment from vertex record `index` to record index + 1, as the inside test
// and the crossing searches read it.
struct BandSegment {
    double x0, y0, x1, y1;
    int32_t index;
};

// The outline's segments sorted into horizontal bands of equal height, so that
// the inside test and the crossing searches read only the segments near a point
// (built and read by outline/index.h). With no bands the searches walk every record.
struct OutlineIndex {
    int32_t bandCount;       // 0 until built
    double top, bottom;      // smallest and largest y of any segment end, pixels
    double bandsPerPixel;    // band of y: (y - top) * bandsPerPixel, truncated
    double longestSegment;   // largest |dx| + |dy| of a segment, pixels
    int32_t* bandStart;      // owned; bandCount + 1 offsets into `segments`
    BandSegment* segments;   // owned; each band's segments in ascending index
};

// In an MPI job the record travels to the other ranks as bytes, and
// run/ranks.cpp sets each of its pointers again there: a new one goes there too.
struct Simulation {
    // ---- counters and progress ----
    uint64_t cycles;                    // current cycle number; restored by a restart
    uint64_t forceCalculations;         // pair terms so far: n(n-1) per force phase
    uint64_t forceCalculationsPerSec;   // measured at checkpoints
    uint64_t segmentChargeCollisions;   // charges never block each other on segments: stays 0
    uint64_t vertexChargeCollisions;    // arrivals at a vertex held by another charge
    uint64_t vertexExitsNormal;         // slides of a parked charge along likelyExit
    uint64_t vertexExitsAlt;            // ... along otherExit
    int32_t surfaceCharges;             // charges with surface set
    int32_t vertexEnters;               // parkings on a vertex
    int32_t totalVertices;              // segmentCount - ringCount, once the outline is read
    int32_t occupiedVertices;           // recounted by the statistics report
    int32_t totalCharges;               // charges of the run
    uint32_t maxMovesPerCycle;          // most segment moves of one charge in one cycle
    uint32_t pngcount;                  // PNG files written; numbers the snapshots
    uint32_t pngfilter;                 // checkpoint period in cycles, >= 1
    int32_t pngFileDifferences;         // charges moved more than sqrt(2) px between checkpoints
    uint64_t chargeMovements;           // segment moves, +1 per motion phase
    uint64_t computeTime;               // clock ticks inside force and motion phases
    uint64_t fieldLineSegmentLimitHits; // field lines stopped by their step limit
    uint64_t crossingSearchFailures;    // interior steps out of the outline that crossed no segment
    double fastestCharge;               // largest displacement between checkpoints / pngfilter, px/cycle

    // ---- settings ----
    int32_t fieldalways;       // field lines on every frame
    int32_t fieldonly;         // end after the second cycle
    uint32_t fieldradius;      // field lines start at fieldradius * half the diagonal
    uint32_t fieldlines;       // number of field lines
    uint32_t requestedCharges; // charges placed at a bitmap start
    int32_t markmaxfield;      // ring the point of the largest surface field
    int32_t threads;           // worker count; 0 = one per processor
    int32_t periodicpngs;      // snapshot at every checkpoint
    double chargesperpixel;    // placement grid spacing is 1 / chargesperpixel
    uint8_t color1[3];         // background
    uint8_t color2[3];         // conductor outline
    uint8_t color3[3];         // charges
    uint8_t color4[3];         // field lines
    uint8_t color5[3];         // marker of the maximum field
    int32_t framescale;        // frames drawn this many times larger, 1 to MAX_FRAME_SCALE; 0 reads as 1
    int32_t labels;            // the cycle count (and the charge count on the final frame) in the frames
    int32_t animate;           // output/NAME.gif, the relaxation as an animation
    uint8_t color6[3];         // negative charges (induced charge of a fast run)

    // ---- outline, charges, workers ----
    // Both arrays grow only before the cycle loop starts, so records may point
    // into them for the rest of the run.
    // The rings lie one after another, each followed by its closing record, which
    // repeats the ring's first vertex and carries the ring's number.
    PolygonSegment* segments;      // owned
    int32_t segmentCount;          // records in use, the closing records included
    int32_t ringCount;             // closed outlines (rings) in the array
    OutlineIndex outlineIndex;     // the segments by band; built once the outline is read
    int32_t segmentSpare;          // allocated, not yet used
    ConductorCharge* charges;      // owned
    int32_t chargeCount;           // records in use
    int32_t chargeSpare;           // allocated, not yet used
    ThreadControl* threadControl;  // worker pool; null when forces are computed serially

    // ---- image, motion, naming ----
    int32_t xdim, ydim;     // frame size in pixels
    double constant;        // motion constant, px^2: a step is constant * acceleration * force
    double acceleration;    // 0 in the first cycle, then 1, adapted within (1, 4]
    const char* name;       // base name of the run (not owned)
    const char* drawing;    // the PNG file traced, or null when the bitmap is NAME.bmp (not owned)

    // ---- the fast relaxation (relax=fast); the classic dynamics leave these alone ----
    // A fast run keeps every charge on the outline: the charge's segment and its
    // offset along it are the exact position, x and y follow from them.
    int32_t relax;          // RELAX_CLASSIC or RELAX_FAST
    double* offsets;        // per charge: px from its segment's start vertex, in [0, length); owned
    double* velocities;     // per charge: px per unit time along its ring, + towards `next`; owned
    double* stiffness;      // per charge: sum of 1/r^2 over the other charges, 1/px^2; force phase; owned
    double fireTimestep;    // FIRE time step, unit time
    double fireMixing;      // FIRE's alpha: how far velocities turn towards the force
    uint32_t fireCalmSteps; // steps since the power F.v last turned negative
    // Continued from a fast run's own restart file: the state is that after the
    // checkpoint that wrote it, so the next cycle is an ordinary one, and the
    // convergence window goes on from where it began (the file's window=).
    int32_t fastResumed;       // 1 when so
    uint64_t fastWindowStart;  // the cycle at which the convergence window began
    // Per charge its sign, +1 or -1: a fast run gives a conductor that holds fewer
    // charges than the positive part of its continuum density charges of both
    // signs, as the field of the others induces them. Null while every charge is
    // positive (every classic run): the sums then run as they always have. Owned.
    double* signs;
};

// The largest framescale=: a 300 x 300 drawing gives 2400 x 2400 frames.
constexpr int32_t MAX_FRAME_SCALE = 8;

constexpr int32_t RELAX_CLASSIC = 0;
constexpr int32_t RELAX_FAST = 1;

// Is record i a vertex, the start of an outline segment running to record i + 1?
// Not when it is a ring's closing record: the record after that one starts the
// next ring, or the array ends.
inline bool isVertexRecord(const Simulation& sim, int32_t i) {
    return i + 1 < sim.segmentCount && sim.segments[i].ring == sim.segments[i + 1].ring;
}

// The range of `constant`, px^2, that the command line and a restart file
// accept. A step is constant * acceleration (at most 4) * force: from far below
// the default 0.005 (a step of 1e-4 px under a force of 1e5, a dense crowd of
// charges in a small drawing) to far above it (a few charges in a drawing of
// ten thousand pixels feel forces of 1e-4).
constexpr double MIN_CONSTANT = 1e-9;
constexpr double MAX_CONSTANT = 1e3;

// Writes the defaults into a zero-filled record.
void setSimulationDefaults(Simulation& sim);
// Appends a zero-filled charge with its index set; grows the array by 1000
// records at a time, ending the run with "out of memory" when it can't.
ConductorCharge& addConductorCharge(Simulation& sim);
// Appends a zero-filled outline record with its index set; grows the array by
// SEGMENT_GROWTH records at a time. Returns nullptr when memory runs out, so the
// outline reader can report it as its own failure.
PolygonSegment* addPolygonSegment(Simulation& sim);
constexpr int32_t SEGMENT_GROWTH = 1000;
// Allocates the fast relaxation's per-charge arrays for sim.chargeCount charges,
// zero-filled ("out of memory" ends the run). Once the charges are all added.
void allocateRelaxArrays(Simulation& sim);
// The sign of charge i: +1 unless the run has signs.
inline double chargeSign(const Simulation& sim, int32_t i) { return sim.signs ? sim.signs[i] : 1.0; }
// Allocates sim.signs for sim.chargeCount charges, every one +1 ("out of memory"
// ends the run). Once the charges are all added.
void allocateChargeSigns(Simulation& sim);
// Frees the two arrays (and the fast relaxation's) at the end of a run.
void freeSimulation(Simulation& sim);
