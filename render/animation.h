// The relaxation as an animated GIF (animate): the charges recorded as the run
// goes, drawn and encoded once it ends, with the final frame's field lines last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/simulation.h"
#include "render/frame.h"

// The GIF's frames at most, the final one included; a run that records more
// keeps every second one and records half as often from then on.
constexpr size_t ANIMATION_MAX_FRAMES = 200;
// Delays in hundredths of a second: 10 frames a second, and a pause of 3 s on
// the final frame before the animation starts again.
constexpr int ANIMATION_FRAME_DELAY = 10;
constexpr int ANIMATION_END_PAUSE = 300;
// The recorded positions take at most this many bytes: a run of very many
// charges records fewer frames.
constexpr uint64_t ANIMATION_MEMORY = uint64_t(256) << 20;
// A fast run's schedule: every cycle up to this many after the start, then
// each a tenth further on than the one before.
constexpr uint64_t ANIMATION_EVERY_CYCLE = 10;
// A GIF's side is a 16-bit number.
constexpr int64_t GIF_MAX_SIDE = 65535;

struct AnimationFrame {
    uint64_t cycle;          // sim.cycles when recorded
    std::vector<double> xy;  // x, y per charge
};

struct Animation {
    bool fast;           // a fast run: recorded on a schedule of cycles, else at checkpoints
    uint64_t startCycle; // sim.cycles at the start
    uint64_t step;       // checkpoints (classic) or points of the schedule (fast) so far
    uint64_t stride;     // a frame is kept at every stride-th step
    uint64_t nextCycle;  // fast: cycles after startCycle of the next point of the schedule
    size_t limit;        // frames recorded at most
    std::vector<AnimationFrame> frames;
};

// Records the charges as they stand as the first frame. A frame too large for
// a GIF ends the run here, before its cycles (logError).
void startAnimation(Animation& animation, const Simulation& sim);
// A classic run, after every checkpoint that goes on.
void recordCheckpoint(Animation& animation, const Simulation& sim);
// A fast run, after every cycle.
void recordCycle(Animation& animation, const Simulation& sim);
// Draws every recorded frame (outline, charges, "cycle N"), adds `last`, and
// writes them to PATH.tmp, renamed over `path` once complete. Each frame after
// the first holds only the rectangle that changed, with the unchanged pixels in
// it transparent; the animation loops. Returns the number of frames written; a
// file that can't be written ends the run (logError).
size_t writeAnimation(const Simulation& sim, const Animation& animation, const FrameImage& last, const char* path);
