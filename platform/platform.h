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
// Freed blocks of up to 32 MiB (the most glibc takes) stay with the allocator
// for the next request instead of going back to the system, which hands each
// one out again page by page: a fast run's pictures allocate and free some tens
// of megabytes of surfaces and grids, and their page faults took a tenth of its
// CPU time. With `neverTrim` the heap's top is never handed back either, for
// work that frees and takes back the same large blocks many times over (page
// faults on fresh pages, taken on several threads at once, cost more than the
// work on them).
void platformKeepFreedMemory(bool neverTrim = false);

// ---- files ----
bool platformPathExists(const char* path);   // access(path, F_OK); directories count
// True for a regular file, with its size in bytes.
bool platformRegularFileSize(const char* path, uint64_t& size);
bool platformIsExecutable(const char* path); // a regular file we may execute
int platformMakeDirectory(const char* path); // 0, or errno (EEXIST included)
// platformMakeDirectory, the folder made tracked (platformTrackPath) at once
// in `slot` (-1 when not made or not tracked).
int platformMakeTrackedDirectory(const char* path, int& slot);
// True when both paths exist and name the same file or folder (links followed).
bool platformSameFile(const char* a, const char* b);
// The path with every link, "." and ".." resolved, into `out` (size bytes); false
// when it does not exist or does not fit.
bool platformRealPath(const char* path, char* out, unsigned size);
// Creates a new file from `pathTemplate`, whose last six characters are "XXXXXX"
// and are replaced to make a name no file has yet, and writes `bytes` into it.
// Returns 0, or the errno of the failure, with any part file removed again.
// The file is tracked (platformTrackPath) from its creation on.
int platformWriteNewFile(char* pathTemplate, const void* bytes, size_t size);
int platformLastError();                     // errno of the calling thread
const char* platformErrorText(int code);     // strerror text, or nullptr

// ---- child processes ----
// Looks for `program` as ./program, then along PATH. Writes the path found into
// `out` (size bytes) and returns true, or returns false.
bool platformFindProgram(const char* program, char* out, unsigned size);
// What a child process did: its exit status (-1 when a signal ended it), whether
// a stop (platformStopRequested) ended it, and the start of what it wrote on
// stderr (NUL-terminated; the rest is dropped).
struct ProgramResult {
    int status;
    bool stopped;
    char errorText[1024];
};
// Starts `path` with argv (argv[0] first, nullptr last), no shell, with its
// address space limited to `addressSpaceLimit` bytes (RLIMIT_AS, set in the
// child before exec; 0: no limit) and its stderr taken into result.errorText,
// and waits. A stop (SIGINT) while it runs sends it SIGTERM (SIGKILL a second
// later) and waits for it; so does SIGTERM to this process. Returns 0 when it
// ran, or the errno of the failed start or wait.
int platformRunProgram(const char* path, char* const argv[], uint64_t addressSpaceLimit, ProgramResult& result);

// ---- stops and clean ends ----
// Called first thing: SIGINT from now on sets the stop flag (and, as before,
// reads as a pending key code 3 at the next key check); SIGTERM and SIGHUP
// (unless started ignored) remove the tracked paths, stop and wait for a
// running child, write the exit text, put the terminal back and end the
// process of the same signal.
void platformCatchStops();
// Whether a SIGINT came since the start (see platformStopAsKeyOnly). Cheap:
// long loops poll it.
bool platformStopRequested();
// While `only`, a SIGINT is only the pending key (the cycle loop's Ctrl+C);
// turning it on clears the stop flag, the key staying pending. Turned off, the
// stop flag is set when a SIGINT key is still pending or a second SIGINT came
// before a checkpoint answered the first, else cleared: one answered at a
// checkpoint has had its answer.
void platformStopAsKeyOnly(bool only);
// Paths that an abnormal end (a fatal signal, platformRemoveTrackedPaths)
// removes: a part file being written, or a file or folder a run made before
// its first cycle. Returns the slot, or -1 when all are taken (the path then
// is simply not removed). A folder is removed only when empty.
int platformTrackPath(const char* path, bool folder);
void platformUntrackPath(int slot);
void platformUntrackPathNamed(const char* path);  // the slot that holds `path`, if any
// Removes every tracked path, the latest first, and forgets them.
void platformRemoveTrackedPaths();
// 0 when `folder` is a folder this process may create files in (found by
// creating and removing a file there), else the errno: ENOENT, ENOTDIR,
// EACCES, EROFS, ...
int platformProbeFolder(const char* folder);
// What `path` is: 0 nothing, 1 a regular file, 2 a folder, 3 anything else
// (links followed).
int platformPathKind(const char* path);
