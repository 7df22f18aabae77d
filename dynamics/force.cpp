// The force on one charge from all others, and the choice of force kernel.
#include "dynamics/force.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "dynamics/kernel.h"
#include "util/fatal.h"

namespace {

// Adds (p - r_j) / |p - r_j|^2 for j in [begin, end) to (sx, sy). A coinciding
// pair has no direction; it adds 0 instead of an infinite or NaN term. The
// kernels of dynamics/kernel.cpp repeat this arithmetic operation for operation.
void addRepulsion(const ConductorCharge* c, int begin, int end, double px, double py, double& sx, double& sy) {
    for (int j = begin; j < end; ++j) {
        const double dx = px - c[j].x, dy = py - c[j].y;
        const double d2 = dx * dx + dy * dy;
        // Squares that underflow to 0 also count as coinciding. With dx = 3 and dy = 4, d2 is 25
        // and w is 0.04, so the term is (0.12, 0.16).
        const double w = d2 != 0.0 ? 1.0 / d2 : 0.0;
        sx += dx * w;
        sy += dy * w;
    }
}

// The same with charge j's term weighed by its sign, for a run that has signs.
void addSignedRepulsion(const ConductorCharge* c, const double* q, int begin, int end, double px, double py, double& sx,
                        double& sy) {
    for (int j = begin; j < end; ++j) {
        const double dx = px - c[j].x, dy = py - c[j].y;
        const double d2 = dx * dx + dy * dy;
        const double w = d2 != 0.0 ? q[j] / d2 : 0.0;
        sx += dx * w;
        sy += dy * w;
    }
}

bool cpuRuns(ForceKernel kernel) {
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the constructors that would call it
    switch (kernel) {
        case ForceKernel::avx512: return __builtin_cpu_supports("avx512f");
        case ForceKernel::avx: return __builtin_cpu_supports("avx");
        // `widest` gets false here, so a caller must resolve it to a concrete kernel first.
        default: return kernel == ForceKernel::scalar;
    }
#else
    return kernel == ForceKernel::scalar;
#endif
}

ForceKernel widestKernel() {
    if (cpuRuns(ForceKernel::avx512)) return ForceKernel::avx512;
    if (cpuRuns(ForceKernel::avx)) return ForceKernel::avx;
    return ForceKernel::scalar;
}

ForceSourcesBody sourcesBody(ForceKernel kernel) {
    switch (kernel) {
#if defined(__x86_64__)
        case ForceKernel::avx512: return addForcesAvx512;
        case ForceKernel::avx: return addForcesAvx;
#endif
        default: return addForcesScalar;
    }
}

ForceKernelBody kernelBody(ForceKernel kernel) {
    switch (kernel) {
#if defined(__x86_64__)
        case ForceKernel::avx512: return findForcesAvx512;
        case ForceKernel::avx: return findForcesAvx;
#endif
        default: return findForcesScalar;
    }
}

// The body and its row count travel together: a block number times `rows` gives the block's first
// row, so a mismatched pair would skip or repeat rows.
struct PairBody {
    PairBlockBody body;
    int rows;
};

// The 4-lane pair body needs AVX2 (lane rotation across the 128-bit halves);
// a CPU with AVX alone runs the scalar one.
PairBody pairBody(ForceKernel kernel) {
#if defined(__x86_64__)
    if (kernel == ForceKernel::avx512) return {pairBlockAvx512, PAIR_ROWS_AVX512};
    if (kernel == ForceKernel::avx && __builtin_cpu_supports("avx2")) return {pairBlockAvx2, PAIR_ROWS_AVX2};
#endif
    (void)kernel;
    return {pairBlockScalar, PAIR_ROWS_SCALAR};
}

// Written only between phases; the workers read them after passing gate1.
ForceKernel activeKernel = widestKernel();
ForceKernelBody activeBody = kernelBody(activeKernel);
ForceSourcesBody activeSourcesBody = sourcesBody(activeKernel);
PairBody activePairBody = pairBody(activeKernel);
ForceSchedule activeSchedule = ForceSchedule::acrossTargets;

// Positions [begin, end) of packed in reverse from xr[0], yr[0] on, as the pair
// bodies read their columns.
void storeReversed(const PackedPositions& packed, int begin, int end, double* xr, double* yr) {
    for (int k = 0; k < end - begin; ++k) {
        xr[k] = packed.x[end - 1 - k];
        yr[k] = packed.y[end - 1 - k];
    }
}

// On a cache line of its own: entry 8k starts a line, so that runs of a split
// phase that start at such entries write no line together.
constexpr std::align_val_t LINE{64};

double* allocateZeroed(int32_t entries) {
    double* p = new (LINE, std::nothrow) double[size_t(entries)]();
    if (!p) logError("out of memory");
    return p;
}

void freeArray(double* p) { operator delete[](p, LINE); }

}  // namespace

void findForceOnConductorCharge(const Simulation& sim, ConductorCharge& charge) {
    const int i = charge.index;
    double sx = 0.0, sy = 0.0;
    if (sim.signs) {
        // A probe is a unit positive charge: the force on it is the field.
        addSignedRepulsion(sim.charges, sim.signs, 0, i > 0 ? i : 0, charge.x, charge.y, sx, sy);
        addSignedRepulsion(sim.charges, sim.signs, i + 1 > 0 ? i + 1 : 0, sim.chargeCount, charge.x, charge.y, sx, sy);
        const double own = i >= 0 ? sim.signs[i] : 1.0;
        charge.fx = own * sx;
        charge.fy = own * sy;
        return;
    }
    addRepulsion(sim.charges, 0, i > 0 ? i : 0, charge.x, charge.y, sx, sy);
    addRepulsion(sim.charges, i + 1 > 0 ? i + 1 : 0, sim.chargeCount, charge.x, charge.y, sx, sy);
    charge.fx = sx;
    charge.fy = sy;
}

bool setForceKernel(ForceKernel kernel) {
    if (kernel == ForceKernel::widest) kernel = widestKernel();
    if (!cpuRuns(kernel)) return false;
    activeKernel = kernel;
    activeBody = kernelBody(kernel);
    activeSourcesBody = sourcesBody(kernel);
    activePairBody = pairBody(kernel);
    return true;
}

void setForceSchedule(ForceSchedule schedule) { activeSchedule = schedule; }

ForceSchedule activeForceSchedule() { return activeSchedule; }

const char* forceScheduleName(ForceSchedule schedule) {
    switch (schedule) {
        case ForceSchedule::acrossTargets: return "targets";
        case ForceSchedule::pairSymmetric: return "pairs";
        case ForceSchedule::split: return "split";
    }
    return "?";
}

ForceKernel activeForceKernel() { return activeKernel; }

const char* forceKernelName(ForceKernel kernel) {
    switch (kernel) {
        case ForceKernel::widest: return "widest";
        case ForceKernel::scalar: return "scalar";
        case ForceKernel::avx: return "avx";
        case ForceKernel::avx512: return "avx512";
    }
    return "?";
}

void packPositions(const Simulation& sim, PackedPositions& packed) {
    const int n = sim.chargeCount;
    bool noted = packed.notedAll && packed.count == n;
    packed.notedAll = false;
    if (n + PAIR_PAD > packed.capacity) {
        noted = false;
        const int capacity = (n + 7) / 8 * 8 + PAIR_PAD;
        freePackedPositions(packed);
        packed.x = allocateZeroed(capacity);
        packed.y = allocateZeroed(capacity);
        packed.xNext = allocateZeroed(capacity);
        packed.yNext = allocateZeroed(capacity);
        packed.fx = allocateZeroed(capacity);
        packed.fy = allocateZeroed(capacity);
        packed.capacity = capacity;
    }
    std::swap(packed.x, packed.xNext);
    std::swap(packed.y, packed.yNext);
    // Bits, not values: -0 and +0 differ, and a NaN equals nothing. Where the
    // threads noted every charge, the comparison would read records that
    // stay in other cores' caches.
    if (!noted) {
        for (int j = 0; j < n; ++j) {
            if (std::bit_cast<uint64_t>(packed.x[j]) != std::bit_cast<uint64_t>(sim.charges[j].x))
                packed.x[j] = sim.charges[j].x;
            if (std::bit_cast<uint64_t>(packed.y[j]) != std::bit_cast<uint64_t>(sim.charges[j].y))
                packed.y[j] = sim.charges[j].y;
        }
    }
    // The pad beyond n may hold older positions; lanes reading it are never stored.
    packed.count = n;
}

void notePositions(const Simulation& sim, PackedPositions& packed, int begin, int end) {
    assert(0 <= begin && begin <= end && end <= packed.count);
    for (int j = begin; j < end; ++j) {
        packed.xNext[j] = sim.charges[j].x;
        packed.yNext[j] = sim.charges[j].y;
    }
}

ForceSink recordSink(Simulation& sim) {
    // The stride counts doubles, not bytes, so the record must be a whole number of them: 72 bytes
    // give a stride of 9.
    static_assert(sizeof(ConductorCharge) % sizeof(double) == 0);
    if (!sim.charges) return {nullptr, nullptr, 0};
    return {&sim.charges[0].fx, &sim.charges[0].fy, ptrdiff_t(sizeof(ConductorCharge) / sizeof(double))};
}

ForceSink denseSink(PackedPositions& packed) { return {packed.fx, packed.fy, 1}; }

void findForces(ForceSink out, const PackedPositions& packed, int begin, int end) {
    assert(0 <= begin && begin <= end && end <= packed.count);
    // The range limits only the targets; the full count goes along because each target sums over
    // every packed charge.
    activeBody(out, packed.x, packed.y, packed.count, begin, end);
}

void addForcesFromSources(ForceSink out, const PackedPositions& packed, int sourceBegin, int sourceEnd, int begin,
                          int end, bool fromZero) {
    assert(0 <= begin && begin <= end && end <= packed.count && 0 <= sourceBegin && sourceBegin <= sourceEnd &&
           sourceEnd <= packed.count && (sourceEnd <= begin || end <= sourceBegin));
    activeSourcesBody(out, packed.x, packed.y, sourceBegin, sourceEnd, begin, end, fromZero);
}

void copyDenseForces(Simulation& sim, const PackedPositions& packed, int begin, int end) {
    assert(packed.count == sim.chargeCount && 0 <= begin && begin <= end && end <= packed.count);
    for (int i = begin; i < end; ++i) {
        sim.charges[i].fx = packed.fx[i];
        sim.charges[i].fy = packed.fy[i];
    }
}

void preparePairs(PackedPositions& packed) {
    const int n = packed.count;
    if (!packed.xrStore) {
        const int32_t entries = packed.capacity + 2 * PAIR_PAD;
        packed.xrStore = allocateZeroed(entries);
        packed.yrStore = allocateZeroed(entries);
        packed.sx = allocateZeroed(entries);
        packed.sy = allocateZeroed(entries);
    }
    storeReversed(packed, 0, n, packed.xrStore + PAIR_PAD, packed.yrStore + PAIR_PAD);
    memset(packed.sx, 0, sizeof(double) * size_t(n + PAIR_PAD));
    memset(packed.sy, 0, sizeof(double) * size_t(n + PAIR_PAD));
}

int pairBlockRows() { return activePairBody.rows; }

// Rounds up so that a partial last block counts: at 24 rows a block, 50 charges give 73 / 24 = 3
// blocks, the last with 2 rows. No charges give 0.
int pairBlockCount(int count) { return (count + activePairBody.rows - 1) / activePairBody.rows; }

void findPairBlocks(ForceSink out, PackedPositions& packed, int block, int blocks, RowBlockLink link) {
    // A non-null sx shows only that preparePairs has allocated the arrays; it must still run
    // before each phase to refill them.
    assert(packed.sx && 0 <= block && block < pairBlockCount(packed.count) && 1 <= blocks &&
           blocks <= PAIR_GROUP_MAX);
    const PairData data = {packed.x, packed.y, packed.xrStore + PAIR_PAD, packed.yrStore + PAIR_PAD, packed.sx,
                           packed.sy, packed.count};
    // Block numbers become row numbers through the active body's row count, so the kernel must not
    // change between counting the blocks and running them.
    activePairBody.body(out, data, block * activePairBody.rows, blocks, link);
}

void reserveRunScratch(RunScratch& scratch, int length) {
    if (length <= scratch.capacity) return;
    freeArray(scratch.xrStore);
    freeArray(scratch.yrStore);
    freeArray(scratch.sx);
    freeArray(scratch.sy);
    const int capacity = (length + 7) / 8 * 8;
    scratch.xrStore = allocateZeroed(capacity + 2 * PAIR_PAD);
    scratch.yrStore = allocateZeroed(capacity + 2 * PAIR_PAD);
    scratch.sx = allocateZeroed(capacity + PAIR_PAD);
    scratch.sy = allocateZeroed(capacity + PAIR_PAD);
    scratch.capacity = capacity;
}

void freeRunScratch(RunScratch& scratch) {
    freeArray(scratch.xrStore);
    freeArray(scratch.yrStore);
    freeArray(scratch.sx);
    freeArray(scratch.sy);
    scratch = RunScratch{};
}

// The run as a phase of its own: its positions from begin on, reversed in the
// scratch, the scratch's column sums starting with the terms from the charges
// before the run (into `out` first, whose entries the run's own sums replace).
void findRunForces(ForceSink out, const PackedPositions& packed, int begin, int end, RunScratch& scratch,
                   std::atomic<int32_t>* final) {
    assert(0 <= begin && begin <= end && end <= packed.count && end - begin <= scratch.capacity);
    const int n = packed.count, m = end - begin;
    double* xr = scratch.xrStore + PAIR_PAD;
    double* yr = scratch.yrStore + PAIR_PAD;
    storeReversed(packed, begin, end, xr, yr);
    if (begin > 0) {
        addForcesFromSources(out, packed, 0, begin, begin, end, true);
        for (int k = 0; k < m; ++k) {
            scratch.sx[k] = out.fx[(begin + k) * out.stride];
            scratch.sy[k] = out.fy[(begin + k) * out.stride];
        }
    } else {
        memset(scratch.sx, 0, sizeof(double) * size_t(m));
        memset(scratch.sy, 0, sizeof(double) * size_t(m));
    }
    const PairData data = {packed.x + begin, packed.y + begin, xr, yr, scratch.sx, scratch.sy, m};
    const ForceSink rows = {out.fx + begin * out.stride, out.fy + begin * out.stride, out.stride};
    for (int i0 = 0; i0 < m; i0 += activePairBody.rows) {
        activePairBody.body(rows, data, i0, 1, {});
        if (final && end == n) final->store(begin + std::min(i0 + activePairBody.rows, m), std::memory_order_release);
    }
    if (end < n) addForcesFromSources(out, packed, end, n, begin, end, false);
    if (final) final->store(end, std::memory_order_release);
}

void freePackedPositions(PackedPositions& packed) {
    freeArray(packed.x);
    freeArray(packed.y);
    freeArray(packed.xNext);
    freeArray(packed.yNext);
    freeArray(packed.fx);
    freeArray(packed.fy);
    freeArray(packed.xrStore);
    freeArray(packed.yrStore);
    freeArray(packed.sx);
    freeArray(packed.sy);
    packed = PackedPositions{};
}
