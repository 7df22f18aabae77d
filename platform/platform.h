// Operating-system services: console, clock, processors, files and child processes.
// The only module that touches POSIX. Nothing here prints or exits; calls that can
// fail return 0 or an errno value and the caller names the operation in its message.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- console ----
bool platformStdinIsTerminal();
bool platformStdoutIsTerminal();
// True when stdin and stdout are terminals and the terminal reports its cursor at
// the top-left cell. Asks with ESC[6n and gives up after a short timeout.
bool platformCursorAtHome();
// From now on Ctrl+C arrives as key code 3 (terminal input) or as a pending key
// (SIGINT when stdin is no terminal). The terminal mode is restored at exit.
void platformCtrlCAsKey();
// From now on SIGUSR1 asks for the same end as Ctrl+C: it reads as a pending key
// code 3, like a SIGINT without a terminal. An MPI launcher forwards it to every
// rank, where SIGINT would end the job at once.
void platformStopSignalAsKey();
// Whether a key press (or a caught SIGINT) is waiting; never blocks.
bool platformKeyPending();
// Takes one key press without echo, waiting for one if none is pending. A caught
// SIGINT reads as 3. Returns -1 when there is no keyboard to wait for.
int platformReadKey();
// Puts the terminal back as it was before platformCtrlCAsKey; safe to call twice.
void platformRestoreTerminal();
bool platformStderrIsTerminal();
// Columns of the terminal on stderr, or 0 when it does not say.
int platformStderrColumns();
// True when stdout and stderr are the same terminal, so text written to one
// shares the cursor with the other.
bool platformStdoutSharesStderrTerminal();
// Writes all `size` bytes to stderr at once, unbuffered; failures are ignored.
// Safe inside a signal handler.
void platformWriteStderr(const char* bytes, size_t size);
// The bytes (at most 63; size 0: none) that SIGTERM and SIGHUP, once
// platformEraseOnTermination has run, write to stderr before the process ends
// of them. Safe to change at any time, a signal handler may be running.
void platformSetExitText(const char* bytes, size_t size);
// From now on SIGTERM and SIGHUP, unless the process was started with them
// ignored, write the exit text, put the terminal back as platformCtrlCAsKey
// found it, and end the process with the status those signals give.
void platformEraseOnTermination();

// ---- clock ----
int64_t platformClockTicks();          // CLOCK_MONOTONIC in nanoseconds
int64_t platformClockFrequency();      // ticks per second: 1e9

// ---- sleeping threads ----
// Sleeps while the 32-bit word at `word` (a std::atomic<uint32_t>) holds
// `value`; returns at once when it does not. May also return early (a signal, a
// spurious wake-up): callers look again.
void platformSleepWhileEqual(const void* word, uint32_t value);
// Wakes one or all of the threads sleeping on `word`.
void platformWake(const void* word, bool all);

// ---- processors ----
// Number of CPUs this process may run on; returns 0 or an errno value.
int platformProcessorCount(uint32_t& count);
// Bytes of memory this process may use: the machine's physical memory, or less
// where an address-space limit (RLIMIT_AS) says so; 0 when neither is known.
uint64_t platformMemoryBytes();

// ---- files ----
bool platformPathExists(const char* path);   // access(path, F_OK); directories count
// True for a regular file, with its size in bytes.
bool platformRegularFileSize(const char* path, uint64_t& size);
bool platformIsExecutable(const char* path); // a regular file we may execute
int platformMakeDirectory(const char* path); // 0, or errno (EEXIST included)
// True when both paths exist and name the same file or folder (links followed).
bool platformSameFile(const char* a, const char* b);
// The path with every link, "." and ".." resolved, into `out` (size bytes); false
// when it does not exist or does not fit.
bool platformRealPath(const char* path, char* out, unsigned size);
// Creates a new file from `pathTemplate`, whose last six characters are "XXXXXX"
// and are replaced to make a name no file has yet, and writes `bytes` into it.
// Returns 0, or the errno of the failure, with any part file removed again.
int platformWriteNewFile(char* pathTemplate, const void* bytes, size_t size);
int platformLastError();                     // errno of the calling thread
const char* platformErrorText(int code);     // strerror text, or nullptr

// ---- child processes ----
// Looks for `program` as ./program, then along PATH. Writes the path found into
// `out` (size bytes) and returns true, or returns false.
bool platformFindProgram(const char* program, char* out, unsigned size);
// Starts `path` with argv (argv[0] first, nullptr last), no shell, and waits.
// Returns 0 when it ran; `status` is its exit status, or -1 when it was killed.
// Otherwise returns the errno of the failed spawn or wait.
int platformRunProgram(const char* path, char* const argv[], int& status);
