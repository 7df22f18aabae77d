// How the field code shares its work out over threads without knowing whose
// threads they are: the force phase's pool when the run has one, otherwise
// threads started for the call. Every task divides its work into pieces that do
// not depend on the thread count and writes each result from one thread in one
// fixed order, so the results are the same bits however many threads run.
#pragma once

#include <atomic>
#include <cstdint>

using ThreadTask = void (*)(void* context, int thread);

struct Parallel {
    int threads = 1;  // calls task(context, t) for t = 0 .. threads - 1 together
    // Runs the task on every thread and returns when all have returned; null: on
    // the calling thread, once per thread number in turn.
    void (*runner)(void* owner, ThreadTask task, void* context) = nullptr;
    void* owner = nullptr;
};

// Starts threads - 1 threads for each call (std::thread), the caller taking part
// as thread 0: some 50 us a call, for solves that have no pool to borrow.
Parallel parallelOfOwnThreads(int threads);

void runOnThreads(const Parallel& parallel, ThreadTask task, void* context);

// Calls body(begin, end) for consecutive pieces of [0, count) of at most `piece`
// items, claimed by the threads one at a time. Which thread takes a piece varies;
// the pieces do not.
template <typename Body>
void forEachPiece(const Parallel& parallel, int64_t count, int64_t piece, Body&& body) {
    if (count <= 0) return;
    if (parallel.threads <= 1 || count <= piece) {
        for (int64_t b = 0; b < count; b += piece) body(b, b + piece < count ? b + piece : count);
        return;
    }
    struct Context {
        Body* body;
        int64_t count, piece;
        std::atomic<int64_t> next{0};
    } context{&body, count, piece};
    runOnThreads(
        parallel,
        [](void* c, int) {
            Context& s = *static_cast<Context*>(c);
            for (int64_t b; (b = s.next.fetch_add(s.piece, std::memory_order_relaxed)) < s.count;)
                (*s.body)(b, b + s.piece < s.count ? b + s.piece : s.count);
        },
        &context);
}
