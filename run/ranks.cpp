// The ranks of an MPI job: rank 0's start-up state and checkpoint decisions
// handed to the others.
//
// Only rank 0 reads input, runs the tracer, writes files, prints and reads the
// keyboard; the others receive its state once and then run the same cycles.
// The motion phase is the same code on the same bits everywhere, so positions
// stay identical with no exchange but the forces'. The records travel as raw
// bytes: every rank runs the same binary on the same kind of machine.
#include "run/ranks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "outline/index.h"
#include "platform/mpi.h"
#include "util/fatal.h"
#include "util/files.h"

namespace {

// The first message of a job: whether rank 0's start-up succeeded.
struct StartHeader {
    int32_t started;  // 1: the state follows; 0: rank 0 failed and ends
    int32_t status;   // the exit status when it failed
};

// The base name on a rank other than 0; sim.name points here.
char sharedName[PATH_BUFFER_SIZE];

void broadcast(void* data, uint64_t bytes) {
    if (const int err = platformMpiBroadcast(data, bytes, 0)) logError("MPI_Bcast: %s", platformMpiErrorText(err));
}

void* allocateRecords(uint64_t count, uint64_t size) {
    void* block = calloc(size_t(count ? count : 1), size_t(size));
    if (!block) logError("out of memory");
    return block;
}

int indexOf(const PolygonSegment* record) { return record ? record->index : -1; }

// The end-process hook of rank 0 during its start-up.
void endStartUp(int status) {
    StartHeader header = {0, status};
    if (platformMpiBroadcast(&header, sizeof header, 0) != 0) return;  // then the whole job is ended
    platformMpiEnd();
    exit(status);
}

// Pointers between the records don't survive the trip: they travel as indexes.
void shareRecords(Simulation& sim) {
    const bool zero = isRankZero();
    const uint64_t segments = uint64_t(sim.segmentCount), charges = uint64_t(sim.chargeCount);
    if (!zero) {
        sim.segments = static_cast<PolygonSegment*>(allocateRecords(segments, sizeof(PolygonSegment)));
        sim.charges = static_cast<ConductorCharge*>(allocateRecords(charges, sizeof(ConductorCharge)));
    }
    broadcast(sim.segments, segments * sizeof(PolygonSegment));
    broadcast(sim.charges, charges * sizeof(ConductorCharge));

    // Per segment its occupant; per charge segment, vertexSegment, likelyExit, otherExit.
    auto* links = static_cast<int32_t*>(allocateRecords(segments + 4 * charges, sizeof(int32_t)));
    int32_t* occupants = links;
    int32_t* chargeLinks = links + segments;
    if (zero) {
        for (uint64_t s = 0; s < segments; ++s) {
            const ConductorCharge* occupant = sim.segments[s].occupant;
            occupants[s] = occupant ? occupant->index : -1;
        }
        for (uint64_t i = 0; i < charges; ++i) {
            const ConductorCharge& c = sim.charges[i];
            int32_t* l = chargeLinks + 4 * i;
            l[0] = indexOf(c.segment);
            l[1] = indexOf(c.vertexSegment);
            l[2] = indexOf(c.likelyExit);
            l[3] = indexOf(c.otherExit);
        }
    }
    broadcast(links, (segments + 4 * charges) * sizeof(int32_t));
    if (!zero) {
        auto segment = [&](int32_t index) { return index < 0 ? nullptr : &sim.segments[index]; };
        for (uint64_t s = 0; s < segments; ++s)
            sim.segments[s].occupant = occupants[s] < 0 ? nullptr : &sim.charges[occupants[s]];
        for (uint64_t i = 0; i < charges; ++i) {
            ConductorCharge& c = sim.charges[i];
            const int32_t* l = chargeLinks + 4 * i;
            c.segment = segment(l[0]);
            c.vertexSegment = segment(l[1]);
            c.likelyExit = segment(l[2]);
            c.otherExit = segment(l[3]);
        }
    }
    free(links);

    // A fast run's exact positions and velocities; the stiffness is the force phase's.
    if (sim.relax == RELAX_FAST) {
        if (!zero) allocateRelaxArrays(sim);
        broadcast(sim.offsets, charges * sizeof(double));
        broadcast(sim.velocities, charges * sizeof(double));
    }
    // The signs, where the run has them.
    int32_t hasSigns = zero && sim.signs ? 1 : 0;
    broadcast(&hasSigns, sizeof hasSigns);
    if (hasSigns) {
        if (!zero) allocateChargeSigns(sim);
        broadcast(sim.signs, charges * sizeof(double));
    }
}

}  // namespace

void joinRanks(int* argc, char*** argv) {
    if (const int err = platformMpiStart(argc, argv)) logError("MPI_Init_thread: %s", platformMpiErrorText(err));
}

bool isRankZero() { return platformMpiRank() == 0; }

void holdRanksForStartUp() {
    if (platformMpiRankCount() > 1 && isRankZero()) setEndProcessHook(endStartUp);
}

void shareStartState(Simulation& sim) {
    if (platformMpiRankCount() == 1) return;
    StartHeader header = {1, 0};
    if (isRankZero()) setEndProcessHook(nullptr);  // the others now wait for the state, not the header
    broadcast(&header, sizeof header);
    if (!header.started) {
        platformMpiEnd();
        exit(header.status);
    }

    // The record arrives whole; its pointers are then set to this rank's own.
    broadcast(&sim, sizeof sim);
    if (isRankZero()) copyPath(sharedName, sim.name);
    broadcast(sharedName, sizeof sharedName);
    if (!isRankZero()) {
        sim.name = sharedName;
        sim.drawing = nullptr;  // only rank 0 traces and writes the restart file
        sim.threadControl = nullptr;
        sim.outlineIndex = OutlineIndex{};
        sim.segmentSpare = sim.chargeSpare = 0;  // the arrays are made exactly this long
        sim.offsets = sim.velocities = sim.stiffness = nullptr;  // rank 0's; shareRecords makes this rank's
        sim.signs = nullptr;
    }
    shareRecords(sim);
    // Derived from the outline alone, so every rank sorts the same bands.
    if (!isRankZero())
        if (const char* message = indexOutline(sim)) logError("%s", message);
}

CheckpointResult shareCheckpointResult(Simulation& sim, CheckpointResult result) {
    if (platformMpiRankCount() == 1) return result;
    struct {
        int32_t result;
        double acceleration;
    } decision = {int32_t(result), sim.acceleration};
    broadcast(&decision, sizeof decision);
    sim.acceleration = decision.acceleration;
    return CheckpointResult(decision.result);
}

void leaveRanks() {
    if (const int err = platformMpiEnd()) logError("MPI_Finalize: %s", platformMpiErrorText(err));
}
