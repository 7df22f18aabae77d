// Motion phase against force phase on a drawing of a few thousand vertices.
//
// A plate with a grid of round holes, traced by potrace, holds 2000 charges that
// relax from their placement. Every cycle times the force phase (one thread, and
// the pool of two) and the motion phase with the outline's bands; every
// SAMPLE-th cycle also runs the same motion phase on a copy of the state with
// every segment walked, times it, and checks that both end in the same bytes.
//
// usage: motion_perftest [cycles [constant]]     (run in any folder; it works in /tmp)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "dynamics/motion.h"
#include "dynamics/pool.h"
#include "outline/svg.h"
#include "outline/trace.h"
#include "run/placement.h"
#include "util/console.h"

namespace {

constexpr int CHARGES = 2000;
constexpr int SAMPLE = 10;

// 1200 x 900 white bitmap: a black plate with 12 x 9 round holes of radius 28.
void writePlate(const char* path) {
    const int width = 1200, height = 900, rowBytes = (width * 3 + 3) & ~3;
    std::vector<unsigned char> file(54 + size_t(rowBytes) * height, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = (unsigned char)(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    file[26] = 1;
    file[28] = 24;
    for (int row = 0; row < height; ++row) {
        unsigned char* line = &file[54 + size_t(height - 1 - row) * rowBytes];
        for (int col = 0; col < width; ++col) {
            bool metal = col >= 20 && col < width - 20 && row >= 20 && row < height - 20;
            const double cx = 100 + 90 * ((col - 55) / 90), cy = 90 + 90 * ((row - 45) / 90);
            const double dx = col + 0.5 - cx, dy = row + 0.5 - cy;
            if (cx >= 100 && cx <= 1090 && cy >= 90 && cy <= 810 && dx * dx + dy * dy <= 28 * 28) metal = false;
            const unsigned char v = metal ? 0 : 255;
            line[col * 3] = line[col * 3 + 1] = line[col * 3 + 2] = v;
        }
    }
    FILE* f = fopen(path, "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}


struct Saved {
    std::vector<ConductorCharge> charges;
    std::vector<ConductorCharge*> occupants;
};

Saved save(const Simulation& sim) {
    Saved s{std::vector<ConductorCharge>(sim.charges, sim.charges + sim.chargeCount), {}};
    for (int i = 0; i < sim.segmentCount; ++i) s.occupants.push_back(sim.segments[i].occupant);
    return s;
}

void restore(Simulation& sim, const Saved& s) {
    memcpy(static_cast<void*>(sim.charges), s.charges.data(), s.charges.size() * sizeof(ConductorCharge));
    for (int i = 0; i < sim.segmentCount; ++i) sim.segments[i].occupant = s.occupants[i];
}

double millis(int64_t ticks) { return 1e3 * double(ticks) / double(ticksPerSecond()); }

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? atoi(argv[1]) : 600;
    const double constant = argc > 2 ? atof(argv[2]) : 0.05;
    char folder[] = "/tmp/quorvant-motion-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return 1;
    writePlate("plate.bmp");

    static Simulation sim{};
    setSimulationDefaults(sim);
    sim.name = "plate";
    const char* svg = convertBmpToSvg("plate.bmp");
    if (!svg) return 1;
    if (const char* message = makeSvgConductor(sim, svg)) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    sim.requestedCharges = CHARGES;
    sim.constant = constant;
    placeInitialCharges(sim, 145, 135);  // in the metal between four holes
    startWorkers(sim, 2);
    ThreadControl* const pool = sim.threadControl;
    OutlineIndex bands = sim.outlineIndex;
    const OutlineIndex walk{};
    printf("%d vertices in %d rings, %d bands holding %d segment entries; %d charges, constant %g\n",
           sim.segmentCount - sim.ringCount, sim.ringCount, bands.bandCount, bands.bandStart[bands.bandCount],
           sim.chargeCount, constant);
    printf("%9s %9s %10s %10s %10s %10s\n", "cycle", "surface", "force/1", "force/2", "motion", "walk");

    double force1 = 0, force2 = 0, motion = 0, walked = 0;
    int timed = 0, sampled = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        sim.threadControl = nullptr;
        int64_t t = monotonicTicks();
        forcePhase(sim);
        force1 += millis(monotonicTicks() - t);
        sim.threadControl = pool;
        t = monotonicTicks();
        forcePhase(sim);
        force2 += millis(monotonicTicks() - t);

        Saved walkResult;
        if (cycle % SAMPLE == 0) {
            const Saved before = save(sim);
            sim.outlineIndex = walk;
            t = monotonicTicks();
            moveCharges(sim);
            walked += millis(monotonicTicks() - t);
            sim.outlineIndex = bands;
            walkResult = save(sim);
            restore(sim, before);
            ++sampled;
        }
        t = monotonicTicks();
        moveCharges(sim);
        motion += millis(monotonicTicks() - t);
        ++timed;
        if (cycle % SAMPLE == 0) {
            const Saved banded = save(sim);
            if (memcmp(banded.charges.data(), walkResult.charges.data(), sim.chargeCount * sizeof(ConductorCharge)) !=
                    0 ||
                banded.occupants != walkResult.occupants) {
                printf("cycle %d: the banded motion phase differs from the full walk\n", cycle);
                return 1;
            }
        }
        sim.acceleration = 1;
        if (cycle % (cycles / 6 > 0 ? cycles / 6 : 1) == 0) {
            printf("%9d %9d %8.3fms %8.3fms %8.3fms %8.3fms\n", cycle, sim.surfaceCharges, force1 / timed,
                   force2 / timed, motion / timed, sampled ? walked / sampled : 0.0);
            force1 = force2 = motion = walked = 0;
            timed = sampled = 0;
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
