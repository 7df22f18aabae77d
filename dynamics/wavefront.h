// The link between row blocks of a pair-symmetric force phase on different threads.
#pragma once

#include <atomic>
#include <cstdint>

// The wavefront between row blocks of a pair-symmetric phase that run on
// different threads: block b may read a column sum only after block b - 1 has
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
};
