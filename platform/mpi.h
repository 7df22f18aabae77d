// Message passing between the ranks of a job started by an MPI launcher (mpirun).
// Without a launcher, or in a build without MPI, the process is rank 0 of 1 and
// nothing here talks to anyone. Only the thread that joined calls these.
// Calls that can fail return 0 or an MPI error code (text: platformMpiErrorText).
#pragma once

#include <cstdint>

// Joins the job when a launcher started the process; a plain start stays alone
// (joining alone would cost a launcher daemon and most of a second).
int platformMpiStart(int* argc, char*** argv);
bool platformMpiJoined();               // joined and not yet left
int platformMpiRank();                  // this process: 0 .. platformMpiRankCount() - 1
int platformMpiRankCount();             // 1 without a launcher
// Every rank gets root's `bytes` bytes at `data` (any size; sent in parts).
int platformMpiBroadcast(void* data, uint64_t bytes, int root);
// In place: rank r holds counts[r] doubles at data + offsets[r]; afterwards
// every rank holds every part. The bits travel unchanged.
int platformMpiAllGather(double* data, const int* counts, const int* offsets);
// Leaves the job; every rank calls it, after its last exchange.
int platformMpiEnd();
// Ends every rank of the job with `status`, wherever the others are waiting.
[[noreturn]] void platformMpiAbort(int status);
const char* platformMpiErrorText(int code);  // the library's text for an error code
