// What the force kernels share with the phase that runs them: where the forces
// go, how far the packed arrays reach, and the link between row blocks of a
// pair-symmetric phase on different threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Entries past the charge count that the packed arrays keep readable: a pair
// block of vectors loads whole vectors of rows, and of columns up to a block's
// row count past either end.
constexpr int PAIR_PAD = 32;

// Where a kernel puts forces: charge i's at fx[i * stride], fy[i * stride]. Either
// the charge records themselves (recordSink) or the dense arrays of a
// PackedPositions (denseSink).
struct ForceSink {
    double* fx;
    double* fy;
    ptrdiff_t stride;  // doubles from one charge's force to the next
};

// The wavefront between groups of row blocks of a pair-symmetric phase that run
// on different threads: group b may read a column sum only after group b - 1 has
// stored it. The values count columns (charge indexes) up to the charge count;
// a null link skips the wait or the report.
struct RowBlockLink {
    const std::atomic<int32_t>* before;  // every column below this is final for block b - 1
    std::atomic<int32_t>* own;           // the same for block b, raised as it goes
    // While block b - 1 keeps this block waiting past `patience` spins (its thread
    // was descheduled, say), idle(idleContext) is called: it does one piece of
    // work that depends on no block and returns true, or returns false when
    // there is none left. Null: the waiter only waits.
    bool (*idle)(void* idleContext);
    void* idleContext;
    int32_t patience;
    int32_t chunk;  // columns between two reports to block b + 1; 0: the kernel's default
};
