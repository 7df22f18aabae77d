// The animation's record: which cycles become frames, and how a long run is thinned.
#include "render/animation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TwoCharges {
    Simulation sim{};
    ConductorCharge charges[2]{};
    TwoCharges() {
        setSimulationDefaults(sim);
        sim.xdim = sim.ydim = 10;
        sim.charges = charges;
        sim.chargeCount = 2;
    }
};

std::vector<uint64_t> cyclesOf(const Animation& a) {
    std::vector<uint64_t> cycles;
    for (const AnimationFrame& f : a.frames) cycles.push_back(f.cycle);
    return cycles;
}

}  // namespace

// A fast run: the start, every cycle to 10, then each a tenth further on; the
// positions as they stood at each.
TEST(Animation, FastRunRecordsOnItsSchedule) {
    TwoCharges t;
    t.sim.relax = RELAX_FAST;
    t.sim.cycles = 500;  // continued from a restart file: counted from its cycle
    Animation a;
    startAnimation(a, t.sim);
    for (uint64_t c = 501; c <= 8500; ++c) {
        t.sim.cycles = c;
        t.charges[1].x = double(c);
        recordCycle(a, t.sim);
    }
    std::vector<uint64_t> expected = {500};
    for (uint64_t r = 1; r <= 8000; r = r < 10 ? r + 1 : r + r / 10) expected.push_back(500 + r);
    EXPECT_EQ(cyclesOf(a), expected);
    EXPECT_LT(expected.size(), 100u);
    for (const AnimationFrame& f : a.frames) {
        ASSERT_EQ(f.xy.size(), 4u);
        if (f.cycle > 500) {
            EXPECT_EQ(f.xy[2], double(f.cycle));
        }
    }
}

// A classic run records every checkpoint until the record is full, then keeps
// every second frame and records half as often: the frames stay evenly spaced
// from the first, and never more than the limit.
TEST(Animation, LongRunIsThinnedEvenly) {
    for (const uint64_t checkpoints : {uint64_t(150), uint64_t(199), uint64_t(200), uint64_t(1000), uint64_t(100000)}) {
        SCOPED_TRACE(checkpoints);
        TwoCharges t;
        Animation a;
        startAnimation(a, t.sim);
        for (uint64_t k = 1; k <= checkpoints; ++k) {
            t.sim.cycles = 4000 * k;
            recordCheckpoint(a, t.sim);
        }
        const std::vector<uint64_t> cycles = cyclesOf(a);
        ASSERT_LE(cycles.size(), ANIMATION_MAX_FRAMES - 1);
        EXPECT_GE(cycles.size(), (ANIMATION_MAX_FRAMES - 1) / 2);
        if (checkpoints < ANIMATION_MAX_FRAMES - 1) {
            EXPECT_EQ(cycles.size(), checkpoints + 1);
        }
        EXPECT_EQ(cycles.front(), 0u);
        const uint64_t gap = cycles[1] - cycles[0];
        for (size_t i = 1; i < cycles.size(); ++i) EXPECT_EQ(cycles[i] - cycles[i - 1], gap) << i;
        // The last frame is no further than one gap from the last checkpoint.
        EXPECT_LT(4000 * checkpoints - cycles.back(), gap);
    }
}
