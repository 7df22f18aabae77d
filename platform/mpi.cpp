// MPI implementation of the rank services (Open MPI), or a one-rank stub when the
// build has no MPI.
#include "platform/mpi.h"

#include <cstdlib>
#include <initializer_list>

#if QUORVANT_MPI
#include <mpi.h>

namespace {

bool joined = false;
int rank = 0, rankCount = 1;
char errorText[MPI_MAX_ERROR_STRING];

// Open MPI's launcher sets OMPI_COMM_WORLD_SIZE; PMIx and PMI based launchers
// (srun, MPICH's hydra) set the others.
bool startedByLauncher() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"})
        if (getenv(name)) return true;
    return false;
}

}  // namespace

int platformMpiStart(int* argc, char*** argv) {
    if (joined || !startedByLauncher()) return 0;
    // Only the thread that joined calls MPI: the force workers never do.
    int provided = 0;
    int err = MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    if (err != MPI_SUCCESS) return err;
    joined = true;
    // Failures come back as codes, so that the caller names the operation and
    // ends every rank, instead of the library's default abort.
    if ((err = MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN)) != MPI_SUCCESS) return err;
    if ((err = MPI_Comm_rank(MPI_COMM_WORLD, &rank)) != MPI_SUCCESS) return err;
    return MPI_Comm_size(MPI_COMM_WORLD, &rankCount);
}

bool platformMpiJoined() { return joined; }
int platformMpiRank() { return rank; }
int platformMpiRankCount() { return rankCount; }

int platformMpiBroadcast(void* data, uint64_t bytes, int root) {
    if (!joined) return 0;
    // A count is an int: larger blocks go in parts of 1 GiB.
    constexpr uint64_t PART = uint64_t(1) << 30;
    auto* p = static_cast<char*>(data);
    do {
        const int n = int(bytes < PART ? bytes : PART);
        if (const int err = MPI_Bcast(p, n, MPI_BYTE, root, MPI_COMM_WORLD); err != MPI_SUCCESS) return err;
        p += n;
        bytes -= uint64_t(n);
    } while (bytes != 0);
    return 0;
}

int platformMpiAllGather(double* data, const int* counts, const int* offsets) {
    if (!joined) return 0;
    return MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, data, counts, offsets, MPI_DOUBLE, MPI_COMM_WORLD);
}

int platformMpiEnd() {
    if (!joined) return 0;
    joined = false;
    return MPI_Finalize();
}

void platformMpiAbort(int status) {
    // Alone in a job nobody waits: leaving properly spares the launcher's alarm.
    if (joined && rankCount == 1) platformMpiEnd();
    if (joined) MPI_Abort(MPI_COMM_WORLD, status);
    exit(status);
}

const char* platformMpiErrorText(int code) {
    int length = 0;
    if (MPI_Error_string(code, errorText, &length) != MPI_SUCCESS) return "unknown MPI error";
    return errorText;
}

#else  // one rank, nobody to talk to

int platformMpiStart(int*, char***) { return 0; }
bool platformMpiJoined() { return false; }
int platformMpiRank() { return 0; }
int platformMpiRankCount() { return 1; }
int platformMpiBroadcast(void*, uint64_t, int) { return 0; }
int platformMpiAllGather(double*, const int*, const int*) { return 0; }
int platformMpiEnd() { return 0; }
void platformMpiAbort(int status) { exit(status); }
const char* platformMpiErrorText(int) { return "no MPI in this build"; }

#endif
