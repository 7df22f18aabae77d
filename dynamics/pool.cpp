// The force phase: serial, or shared out to a pool of worker threads.
//
// A shared phase, driver (thread 0) and workers (1 .. threadCount - 1):
//   driver: pack positions, set the block, open gate1, claim chunks, wait for every checkpoint1,
//           close gate1, clear checkpoint1, open gate2, wait for every checkpoint2,
//           close gate2, clear checkpoint2, nextCharge = 0
//   worker: wait for gate1, claim chunks, set checkpoint1, wait for gate2,
//           set checkpoint2, back to gate1
// gate1 stays open until every worker has reported, so a worker that finishes
// early waits at gate2, which opens only after gate1 has closed: no worker can
// pass gate1 twice in one cycle. The release stores and acquire loads of the gates
// and reports order the driver's position updates before the workers' reads, and
// the workers' force writes before the driver's motion phase.
#include "dynamics/pool.h"

#include <cassert>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include "dynamics/force.h"
#include "util/console.h"
#include "util/fatal.h"

namespace {

// Packed positions of the phases that run on the driver alone without a pool.
PackedPositions serialPositions{};

int chunkSizeFor(int targetCount, int threadCount) { return targetCount / threadCount / 16 + 1; }

void cpuRelax() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Returns once `a` no longer holds `value`. A waiter spins for up to 100 us before
// it sleeps on the futex. Here a phase at n = 500 takes ~90 us on two cores and
// the motion phase between two phases ~35 us, and a phase whose workers have gone
// to sleep takes ~35 us longer (bench: Cycle, gap 200 us against 35 us). The spin
// yields the core now and then, for any thread with more to do.
void waitWhileEqual(const std::atomic<uint32_t>& a, uint32_t value) {
    if (a.load(std::memory_order_acquire) != value) return;
    const int64_t start = monotonicTicks();
    const int64_t spinTicks = ticksPerSecond() / 10000;
    do {
        for (int k = 0; k < 64; ++k) {
            cpuRelax();
            if (a.load(std::memory_order_acquire) != value) return;
        }
        std::this_thread::yield();
    } while (monotonicTicks() - start < spinTicks);
    while (a.load(std::memory_order_acquire) == value) a.wait(value, std::memory_order_acquire);
}

void openGate(std::atomic<uint32_t>& gate) {
    gate.store(1, std::memory_order_release);
    gate.notify_all();
}

void setReport(std::atomic<uint32_t>& report) {
    report.store(1, std::memory_order_release);
    report.notify_one();
}

// Claims chunks of the block until it is used up and computes each one. Each
// thread ends with exactly one claim at or past the block's end.
void claimAndCompute(ThreadControl& control) {
    Simulation& sim = *control.simulation;
    const int64_t begin = control.blockBegin, end = control.blockEnd;
    const int64_t chunk = control.chunkSize;
    for (;;) {
        const int64_t s = begin + control.nextCharge.fetch_add(chunk);
        if (s >= end) return;
        findForces(sim, control.positions, int(s), int(s + chunk < end ? s + chunk : end));
    }
}

}  // namespace

void startWorkers(Simulation& sim, int threadCount) {
    assert(threadCount >= 2 && threadCount < MAX_THREADS);
    auto* control = new (std::nothrow) ThreadControl{};
    if (!control) logError("memory allocation failed");
    control->threadCount = threadCount;
    control->chunkSize = chunkSizeFor(sim.chargeCount, threadCount);
    control->minSharedCharges = MIN_SHARED_CHARGES;
    control->simulation = &sim;
    sim.threadControl = control;
    // No affinity: the scheduler places the workers, and Linux has no processor
    // groups that would keep a thread from part of the machine.
    for (int i = 1; i < threadCount; ++i) {
        try {
            std::thread(workerThreadEntry, std::ref(*control), i).detach();
        } catch (const std::exception& e) {  // std::system_error: the library's only way to fail
            logError("std::thread: %s", e.what());
        }
    }
}

void workerThreadEntry(ThreadControl& control, int worker) {
    for (;;) {
        waitWhileEqual(control.gate1, 0);
        claimAndCompute(control);
        setReport(control.checkpoint1[worker]);
        waitWhileEqual(control.gate2, 0);
        setReport(control.checkpoint2[worker]);
    }
}

void forcePhase(Simulation& sim) { forcePhaseBlock(sim, 0, sim.chargeCount); }

void forcePhaseBlock(Simulation& sim, int begin, int end) {
    assert(0 <= begin && begin <= end && end <= sim.chargeCount);
    ThreadControl* control = sim.threadControl;
    if (!control || end - begin < control->minSharedCharges) {
        PackedPositions& packed = control ? control->positions : serialPositions;
        packPositions(sim, packed);
        findForces(sim, packed, begin, end);
        return;
    }
    ThreadControl& c = *control;
    assert(c.simulation == &sim && c.nextCharge.load() == 0);
    packPositions(sim, c.positions);
    c.blockBegin = begin;
    c.blockEnd = end;
    c.chunkSize = chunkSizeFor(end - begin, c.threadCount);

    openGate(c.gate1);
    claimAndCompute(c);
    for (int i = 1; i < c.threadCount; ++i) waitWhileEqual(c.checkpoint1[i], 0);
    c.gate1.store(0, std::memory_order_relaxed);
    for (int i = 1; i < c.threadCount; ++i) c.checkpoint1[i].store(0, std::memory_order_relaxed);

    openGate(c.gate2);  // its release also publishes the closed gate1 and cleared reports
    for (int i = 1; i < c.threadCount; ++i) waitWhileEqual(c.checkpoint2[i], 0);
    c.gate2.store(0, std::memory_order_relaxed);
    for (int i = 1; i < c.threadCount; ++i) c.checkpoint2[i].store(0, std::memory_order_relaxed);
    c.nextCharge.store(0, std::memory_order_relaxed);
}
