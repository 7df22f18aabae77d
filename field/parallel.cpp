#include "field/parallel.h"

#include <system_error>
#include <thread>
#include <vector>

namespace {

void runOnOwnThreads(void* owner, ThreadTask task, void* context) {
    const int threads = int(reinterpret_cast<intptr_t>(owner));
    std::vector<std::thread> started;
    started.reserve(size_t(threads));
    try {
        for (int t = 1; t < threads; ++t) started.emplace_back(task, context, t);
    } catch (const std::system_error&) {
        // The threads that did start still finish their share: the task claims
        // its pieces, so fewer threads only take longer.
    }
    task(context, 0);
    for (std::thread& t : started) t.join();
}

}  // namespace

Parallel parallelOfOwnThreads(int threads) {
    Parallel p;
    p.threads = threads < 1 ? 1 : threads;
    if (p.threads > 1) {
        p.runner = runOnOwnThreads;
        p.owner = reinterpret_cast<void*>(intptr_t(p.threads));
    }
    return p;
}

void runOnThreads(const Parallel& parallel, ThreadTask task, void* context) {
    if (parallel.runner) {
        parallel.runner(parallel.owner, task, context);
        return;
    }
    for (int t = 0; t < parallel.threads; ++t) task(context, t);
}
