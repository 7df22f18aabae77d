// The one fatal error path, the message ring and system error texts.
#include "util/fatal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mpi.h"
#include "platform/platform.h"
#include "util/progress.h"

int cursorWasHomed = 0;

namespace {
void (*endProcessHook)(int status) = nullptr;
}  // namespace

void logError(const char* format, ...) {
    char line[1000];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    clearProgress();
    // Only rank 0 prints in a job, so a line from another rank says whose it is.
    if (platformMpiRank() != 0)
        printf("rank %d: %s\n", platformMpiRank(), line);
    else
        printf("%s\n", line);
    if (cursorWasHomed) {
        fflush(stdout);
        fprintf(stderr, "\n (press a key to exit)");
        fflush(stderr);
        platformReadKey();
    }
    endProcess(1);
}

void endInterrupted(const char* line) {
    clearProgress();
    fprintf(stderr, "%s\n", line);
    endProcess(0);
}

void endProcess(int status) {
    platformRemoveTrackedPaths();
    // The job's end may come as a kill: nothing printed may stay in a buffer.
    fflush(stdout);
    fflush(stderr);
    if (void (*hook)(int) = endProcessHook) {
        endProcessHook = nullptr;  // a failure inside the hook ends the plain way
        hook(status);
    }
    platformMpiAbort(status);
}

void setEndProcessHook(void (*hook)(int status)) { endProcessHook = hook; }

const char* formatMessage(const char* format, ...) {
    // Threads that format at once (pictures drawn side by side) each take a slot of their own.
    static char buffer[4][1000];
    static std::atomic<unsigned> cycle{0};
    char* out = buffer[cycle.fetch_add(1, std::memory_order_relaxed) & 3];
    va_list args;
    va_start(args, format);
    vsnprintf(out, sizeof buffer[0], format, args);
    va_end(args);
    return out;
}

const char* systemErrorText(uint32_t code) {
    if (code == 0) code = uint32_t(platformLastError());
    const char* text = platformErrorText(int(code));
    if (!text) return formatMessage("error %08X", code);
    // Copy into the ring so the caller may hold it like any other message, with
    // trailing line ends removed.
    char* out = const_cast<char*>(formatMessage("%s", text));
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = 0;
    return out;
}
