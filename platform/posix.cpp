// POSIX implementation of the platform services: termios console, monotonic clock,
// CPU affinity count, directories, child processes, signals and the paths an
// abnormal end removes.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <linux/futex.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

// The terminal mode saved before we switched Ctrl+C off; restored at every exit.
struct termios savedMode;
volatile sig_atomic_t savedModeValid = 0;
// A SIGINT caught while Ctrl+C is a key, or a SIGUSR1: the next key check
// reports it as code 3.
volatile sig_atomic_t interruptPending = 0;

void onInterrupt(int) { interruptPending = 1; }

// A SIGINT: a key press for the cycle loop, and a stop for every long phase.
volatile sig_atomic_t stopRequested = 0;
// Set during the cycle loop, where a SIGINT is Ctrl+C, answered at a checkpoint.
volatile sig_atomic_t stopIsKeyOnly = 0;
// A second SIGINT there, before a checkpoint has answered the first: the end
// phases are to be cut short as well.
volatile sig_atomic_t secondStop = 0;
void onStop(int) {
    if (stopIsKeyOnly && interruptPending) secondStop = 1;
    interruptPending = 1;
    if (!stopIsKeyOnly) stopRequested = 1;
}

// The child being waited for, which a fatal signal stops and reaps first.
std::atomic<pid_t> runningChild{0};

// Paths to remove at an abnormal end. A slot is claimed (state 2), written, and
// published by the store of 1, so that a handler reads whole paths only.
constexpr int TRACKED_SLOTS = 32;
struct TrackedPath {
    std::atomic<int> state;  // 0 free, 2 being filled, 1 tracked, 3 tracked and being compared
    bool folder;
    char path[PATH_MAX];
};
TrackedPath tracked[TRACKED_SLOTS];
std::atomic<int> trackedOrder{0};  // the order in which slots were taken
int trackedRank[TRACKED_SLOTS];

bool isTracked(int state) { return state == 1 || state == 3; }

// Async-signal-safe: unlink and rmdir, the newest first, so that a folder
// made before the files in it goes after them.
void removeTracked() {
    for (;;) {
        int best = -1;
        for (int i = 0; i < TRACKED_SLOTS; ++i)
            if (isTracked(tracked[i].state.load()) && (best < 0 || trackedRank[i] > trackedRank[best])) best = i;
        if (best < 0) return;
        if (tracked[best].folder)
            rmdir(tracked[best].path);
        else
            unlink(tracked[best].path);
        tracked[best].state.store(0);
    }
}

void stopChild() {
    const pid_t pid = runningChild.load();
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    runningChild.store(0);
}

// What a fatal signal writes to stderr before the process ends of it (the
// progress line's eraser while the line is shown). Two slots, so that a new
// text is written into the one a handler is not reading; `exitText` holds the
// slot to read and its length in one lock-free word, slot << 8 | length.
constexpr size_t EXIT_TEXT_SIZE = 64;
char exitTextSlots[2][EXIT_TEXT_SIZE];
std::atomic<int> exitText{0};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// SIGTERM and friends would end the process with the progress line on the
// screen and the terminal left raw: erase the one, put the other back, then die
// of the same signal, so that the parent sees what ended the process. Only
// async-signal-safe calls here: write, tcsetattr, signal, raise.
void onFatalSignal(int sig) {
    const int saved = errno;
    stopChild();
    removeTracked();
    errno = saved;
    const int text = exitText.load();
    if ((text & 0xff) != 0) platformWriteStderr(exitTextSlots[text >> 8], size_t(text & 0xff));
    if (savedModeValid) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Restarts interrupted calls: a signal must not cost a line of output.
void installHandler(int sig, void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Sends `sig` to onFatalSignal, unless the process was started with it ignored
// (nohup ignores SIGHUP): an ignored signal stays ignored.
void catchFatalSignal(int sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    installHandler(sig, onFatalSignal);
}

// Writes all of bytes to fd; returns 0 or the errno of the failed write (EIO
// when a write takes nothing). Async-signal-safe.
int writeAll(int fd, const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        p += n;
        size -= size_t(n);
    }
    return 0;
}

void restoreAtExit() { platformRestoreTerminal(); }

// SIGTERM and SIGHUP held back, for a step after which their handler must
// know a name: they come once the mask is set back to `saved`.
void holdEndingSignals(sigset_t& saved) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &saved);
}

bool waitReadable(int fd, int milliseconds) {
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, milliseconds);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & (POLLIN | POLLHUP));
    }
}

}  // namespace

// ---- console ----

bool platformStdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool platformStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool platformCursorAtHome() {
    if (!platformStdinIsTerminal() || !platformStdoutIsTerminal()) return false;
    struct termios old;
    if (tcgetattr(STDIN_FILENO, &old) != 0) return false;
    struct termios raw = old;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;

    // Cursor position report: the terminal answers ESC [ row ; col R.
    bool home = false;
    if (write(STDOUT_FILENO, "\x1b[6n", 4) == 4) {
        char reply[32];
        unsigned used = 0;
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (used < sizeof reply - 1) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= 150 || !waitReadable(STDIN_FILENO, int(150 - spent))) break;
            const ssize_t got = read(STDIN_FILENO, reply + used, 1);
            if (got <= 0) break;
            if (reply[used++] == 'R') break;
        }
        reply[used] = 0;
        unsigned row = 0, col = 0;
        const char* esc = strstr(reply, "\x1b[");
        if (esc && sscanf(esc + 2, "%u;%uR", &row, &col) == 2) home = row == 1 && col == 1;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return home;
}

void platformCtrlCAsKey() {
    static bool done = false;
    if (done) return;
    done = true;

    installHandler(SIGINT, onStop);

    if (!platformStdinIsTerminal()) return;
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
    savedMode = mode;
    savedModeValid = 1;
    atexit(restoreAtExit);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV}) catchFatalSignal(sig);

    // ISIG off: Ctrl+C reaches us as byte 3. ICANON and ECHO off: keys arrive at
    // once and unseen, as a key press should.
    mode.c_lflag &= ~(ISIG | ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

void platformStopSignalAsKey() { installHandler(SIGUSR1, onInterrupt); }

void platformRestoreTerminal() {
    if (savedModeValid) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
        savedModeValid = 0;
    }
}

bool platformStderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int platformStderrColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool platformStdoutSharesStderrTerminal() {
    struct stat out, err;
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev &&
           platformStderrIsTerminal();
}

void platformWriteStderr(const char* bytes, size_t size) {
    const int saved = errno;  // a signal handler writes here too
    (void)writeAll(STDERR_FILENO, bytes, size);
    errno = saved;
}

void platformSetExitText(const char* bytes, size_t size) {
    if (size >= EXIT_TEXT_SIZE) size = 0;  // never a cut escape sequence
    const int slot = 1 - (exitText.load() >> 8);
    if (size > 0) memcpy(exitTextSlots[slot], bytes, size);
    exitText.store(slot << 8 | int(size));
}

void platformEraseOnTermination() {
    static bool done = false;
    if (done) return;
    done = true;
    catchFatalSignal(SIGTERM);
    catchFatalSignal(SIGHUP);
}

bool platformKeyPending() {
    if (interruptPending) return true;
    if (!platformStdinIsTerminal()) return false;
    return waitReadable(STDIN_FILENO, 0);
}

int platformReadKey() {
    if (interruptPending) {
        interruptPending = 0;
        return 3;
    }
    if (!platformStdinIsTerminal()) return -1;

    // Outside the cycle loop the terminal may still be line-buffered and echoing:
    // take the one key raw, as a key press, and put the mode back.
    struct termios old, raw;
    const bool switched = !savedModeValid && tcgetattr(STDIN_FILENO, &old) == 0;
    if (switched) {
        raw = old;
        // ISIG off too: Ctrl+C is the key that ends the wait, not a SIGINT
        // (whose handler restarts the read).
        raw.c_lflag &= ~(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // A SIGTERM while we wait puts this mode back too.
        savedMode = old;
        savedModeValid = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c = 0;
    int result = -1;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 1) {
            result = c;
            break;
        }
        if (got < 0 && errno == EINTR) {
            if (interruptPending) {
                interruptPending = 0;
                result = 3;
                break;
            }
            continue;
        }
        break;
    }
    if (switched) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        savedModeValid = 0;
    }
    return result;
}

// ---- clock ----

int64_t platformClockTicks() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t platformClockFrequency() { return 1000000000; }

// ---- processors ----

// A private futex: the threads that sleep and wake on the word are this
// process's. FUTEX_WAIT compares the word with `value` in the kernel, so a
// store and wake that come between the caller's last look and the sleep are
// not lost.
void platformSleepWhileEqual(const void* word, uint32_t value) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void platformWake(const void* word, bool all) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr, nullptr, 0);
}

uint64_t platformMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    uint64_t bytes = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (bytes == 0 || uint64_t(limit.rlim_cur) < bytes))
        bytes = uint64_t(limit.rlim_cur);
    return bytes;
}

void platformKeepFreedMemory(bool neverTrim) {
#if defined(__GLIBC__)
    // 32 MiB is the largest threshold glibc takes (it refuses more, and then
    // keeps adapting its own); trimming waits for 256 MiB free at the top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, neverTrim ? INT_MAX : 256 << 20);
#else
    (void)neverTrim;
#endif
}

int platformProcessorCount(uint32_t& count) {
    count = 0;
    // The set must be large enough for the kernel's mask; grow until it is.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return ENOMEM;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            count = uint32_t(CPU_COUNT_S(size, set));
            CPU_FREE(set);
            return 0;
        }
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL) return err;
    }
    return EINVAL;
}

// ---- files ----

bool platformPathExists(const char* path) { return access(path, F_OK) == 0; }

bool platformRegularFileSize(const char* path, uint64_t& size) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    size = uint64_t(st.st_size);
    return true;
}

bool platformIsExecutable(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int platformMakeDirectory(const char* path) { return mkdir(path, 0777) == 0 ? 0 : errno; }

bool platformSameFile(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool platformRealPath(const char* path, char* out, unsigned size) {
    char* resolved = realpath(path, nullptr);
    if (!resolved) return false;
    const bool fits = strlen(resolved) < size;
    if (fits) strcpy(out, resolved);
    free(resolved);
    return fits;
}

// mkstemp opens with O_EXCL: whatever already has a name is never written over.
// SIGTERM and SIGHUP wait while the file is made and tracked, so that their
// handler always knows its name.
int platformWriteNewFile(char* pathTemplate, const void* bytes, size_t size) {
    sigset_t saved;
    holdEndingSignals(saved);
    const int fd = mkstemp(pathTemplate);
    const int openError = errno;
    if (fd >= 0) platformTrackPath(pathTemplate, false);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (fd < 0) return openError;
    int err = writeAll(fd, bytes, size);
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        unlink(pathTemplate);
        platformUntrackPathNamed(pathTemplate);
    }
    return err;
}

int platformMakeTrackedDirectory(const char* path, int& slot) {
    sigset_t saved;
    holdEndingSignals(saved);
    const int err = mkdir(path, 0777) == 0 ? 0 : errno;
    slot = err == 0 ? platformTrackPath(path, true) : -1;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return err;
}

int platformLastError() { return errno; }

const char* platformErrorText(int code) {
    // strerror_r (GNU form) gives "Unknown error N" for codes without a text.
    static thread_local char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (!text || strncmp(text, "Unknown error", 13) == 0) return nullptr;
    return text;
}

// ---- child processes ----

bool platformFindProgram(const char* program, char* out, unsigned size) {
    if (snprintf(out, size, "./%s", program) < int(size) && platformIsExecutable(out)) return true;
    const char* path = getenv("PATH");
    if (!path) return false;
    for (const char* p = path;;) {
        const char* end = strchr(p, ':');
        const size_t len = end ? size_t(end - p) : strlen(p);
        // An empty PATH element means the current directory, tried above already.
        if (len > 0) {
            const int n = snprintf(out, size, "%.*s/%s", int(len), p, program);
            if (n > 0 && unsigned(n) < size && platformIsExecutable(out)) return true;
        }
        if (!end) break;
        p = end + 1;
    }
    return false;
}

namespace {

// Reads what the child wrote into result.errorText, keeping the first bytes;
// false at the pipe's end.
bool takeChildText(int fd, ProgramResult& result, size_t& kept) {
    char chunk[512];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    const size_t room = sizeof result.errorText - 1 - kept;
    const size_t take = size_t(got) < room ? size_t(got) : room;
    memcpy(result.errorText + kept, chunk, take);
    kept += take;
    result.errorText[kept] = 0;
    return true;
}

}  // namespace

// fork rather than posix_spawn: the limit has to be set in the child, between
// the two. Between fork and exec the child calls only async-signal-safe
// functions. A second pipe, closed by a successful exec, carries exec's errno.
int platformRunProgram(const char* path, char* const argv[], uint64_t addressSpaceLimit, ProgramResult& result) {
    result.status = -1;
    result.stopped = false;
    result.errorText[0] = 0;
    int text[2], failure[2];
    if (pipe2(text, O_CLOEXEC) != 0) return errno;
    if (pipe2(failure, O_CLOEXEC) != 0) {
        const int err = errno;
        close(text[0]);
        close(text[1]);
        return err;
    }
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = addressSpaceLimit ? rlim_t(addressSpaceLimit) : RLIM_INFINITY;
    // Held across the fork: the child must never run this process's handlers
    // (which remove its files), only the program's own defaults.
    sigset_t held, saved;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, &saved);
    const pid_t pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        struct rlimit current;
        if (addressSpaceLimit && getrlimit(RLIMIT_AS, &current) == 0 &&
            (current.rlim_max == RLIM_INFINITY || current.rlim_max > limit.rlim_max))
            setrlimit(RLIMIT_AS, &limit);
        dup2(text[1], STDERR_FILENO);
        execv(path, argv);
        const int err = errno;
        (void)!write(failure[1], &err, sizeof err);
        _exit(127);
    }
    const int forkError = pid < 0 ? errno : 0;
    if (pid > 0) runningChild.store(pid);  // before a held SIGTERM comes in
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close(text[1]);
    close(failure[1]);
    if (pid < 0) {
        close(text[0]);
        close(failure[0]);
        return forkError;
    }
    int execError = 0;
    while (read(failure[0], &execError, sizeof execError) < 0 && errno == EINTR) {
    }
    close(failure[0]);

    size_t kept = 0;
    bool open = true;
    int raw = 0;
    int64_t killedAt = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            const int err = errno;
            runningChild.store(0);
            close(text[0]);
            return err;
        }
        if (stopRequested && !result.stopped) {
            result.stopped = true;
            kill(pid, SIGTERM);
            killedAt = platformClockTicks();
        } else if (killedAt != 0 && platformClockTicks() - killedAt > 1000000000) {
            kill(pid, SIGKILL);
            killedAt = 0;
        }
        // The pipe wakes us when the child writes or ends; 20 ms otherwise. Once
        // it has closed the child is as good as gone: a 20 ms nap then cost every
        // trace 20 ms, so the wait for its exit goes by the millisecond.
        if (open) {
            struct pollfd p = {text[0], POLLIN, 0};
            if (poll(&p, 1, 20) > 0) open = takeChildText(text[0], result, kept);
        } else {
            const timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    while (open) open = takeChildText(text[0], result, kept);
    close(text[0]);
    runningChild.store(0);
    if (execError != 0) return execError;
    if (stopRequested) result.stopped = true;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return 0;
}

// ---- stops and clean ends ----

void platformCatchStops() {
    static bool done = false;
    if (done) return;
    done = true;
    installHandler(SIGINT, onStop);
    catchFatalSignal(SIGTERM);
    catchFatalSignal(SIGHUP);
}

bool platformStopRequested() { return stopRequested != 0; }

void platformStopAsKeyOnly(bool only) {
    if (only) {
        // A SIGINT since the start's last look is answered at the first
        // checkpoint, as the pending key it also is.
        stopIsKeyOnly = 1;
        stopRequested = 0;
        secondStop = 0;
        return;
    }
    // A SIGINT that no checkpoint answered (the end of a fieldonly run, the
    // cycle that converged), or a second one, is a stop for what follows.
    stopIsKeyOnly = 0;
    stopRequested = interruptPending || secondStop;
    interruptPending = 0;
    secondStop = 0;
}

int platformTrackPath(const char* path, bool folder) {
    if (strlen(path) >= PATH_MAX) return -1;
    for (int i = 0; i < TRACKED_SLOTS; ++i) {
        // Result pictures open their files on several threads at once: a slot
        // is claimed (0 to 2) before it is filled, and a handler reads only
        // the filled ones (1).
        int free = 0;
        if (!tracked[i].state.compare_exchange_strong(free, 2)) continue;
        tracked[i].folder = folder;
        strcpy(tracked[i].path, path);
        trackedRank[i] = trackedOrder.fetch_add(1);
        tracked[i].state.store(1);
        return i;
    }
    return -1;
}

void platformUntrackPath(int slot) {
    if (slot >= 0 && slot < TRACKED_SLOTS) tracked[slot].state.store(0);
}

void platformUntrackPathNamed(const char* path) {
    for (int i = 0; i < TRACKED_SLOTS; ++i) {
        // Held (1 to 3) while its path is compared, so that another thread can't
        // free and refill it meanwhile; a handler still takes it as tracked.
        int held = 1;
        if (!tracked[i].state.compare_exchange_strong(held, 3)) continue;
        if (strcmp(tracked[i].path, path) == 0) {
            tracked[i].state.store(0);
            return;
        }
        tracked[i].state.store(1);
    }
}

void platformRemoveTrackedPaths() {
    stopChild();
    removeTracked();
}

int platformProbeFolder(const char* folder) {
    struct stat st;
    if (stat(folder, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    char probe[PATH_MAX];
    if (snprintf(probe, sizeof probe, "%s/.quorvant-probe-XXXXXX", folder) >= int(sizeof probe)) return ENAMETOOLONG;
    const int fd = mkstemp(probe);
    if (fd < 0) return errno;
    close(fd);
    unlink(probe);
    return 0;
}

int platformPathKind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : 3;
}

