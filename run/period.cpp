// The checkpoint period: its default and its upper limit.
#include "run/period.h"

#include <algorithm>
#include <cmath>

namespace {

// Pair terms of force between two checkpoints at most, 100 times what the
// default period (1e9 / charges^2) gives, with a cycle of a few charges
// counted as 1000: on the development machine about 30 s of work.
constexpr double MAX_CHECKPOINT_WORK = 1e11;
constexpr double MIN_CYCLE_WORK = 1000.0;

}  // namespace

uint32_t defaultPngFilter(uint32_t charges) {
    if (charges == 0) return 1;
    const double period = 1000000000.0 / (double(charges) * double(charges));
    return period < 1.0 ? 1u : uint32_t(period);
}

uint32_t maxPngFilter(uint32_t charges) {
    const double work = std::fmax(double(charges) * double(charges), MIN_CYCLE_WORK);
    const double most = std::floor(MAX_CHECKPOINT_WORK / work);
    return std::max(defaultPngFilter(charges), most > double(UINT32_MAX) ? UINT32_MAX : uint32_t(most));
}
