// The progress line on stderr: when it is drawn, how it is cut and cleared.
#include "util/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "util/text.h"

namespace {

constexpr int FALLBACK_COLUMNS = 80;
constexpr int64_t INTERVALS_PER_SECOND = 4;        // between checkpoints
constexpr int64_t CHECKPOINT_DRAWS_PER_SECOND = 25;  // pngfilter=1 makes every cycle a checkpoint

struct ProgressState {
    bool enabled;       // stderr is a terminal
    bool sharesStdout;  // ... and stdout is the same terminal
    bool shown;         // a line is on the screen now
    int stdoutColumn;   // where stdout left the cursor, when it shares the terminal
    int shownColumn;    // the column the shown line starts at
    int64_t lastDraw;   // monotonicTicks of the last draw
};
ProgressState state;

void draw(const char* text, int64_t now) {
    // One blank column after stdout's text keeps the two apart.
    const int column = state.sharesStdout && state.stdoutColumn > 0 ? state.stdoutColumn + 1 : 0;
    char bytes[512];
    const size_t n = composeProgressLine(bytes, sizeof bytes, text, column, platformStderrColumns());
    state.lastDraw = now;
    if (n == 0) {  // a terminal too narrow even for a start of the line
        clearProgress();
        return;
    }
    // Stdout's own text must reach the terminal before the line is drawn beside it.
    if (state.sharesStdout) fflush(stdout);
    // What a SIGTERM or SIGHUP writes on its way out: set before the line is
    // drawn, so that no moment leaves a line without its eraser.
    char eraser[32];
    platformSetExitText(eraser, composeProgressLine(eraser, sizeof eraser, "", column, 0));
    platformWriteStderr(bytes, n);
    state.shown = true;
    state.shownColumn = column;
}

// Processing time as m:ss, or h:mm:ss from an hour on.
void formatClock(char* out, size_t size, uint64_t ticks) {
    const uint64_t seconds = ticks / uint64_t(platformClockFrequency());
    const uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        snprintf(out, size, "%llu:%02llu:%02llu", (unsigned long long)h, (unsigned long long)m, (unsigned long long)s);
    else
        snprintf(out, size, "%llu:%02llu", (unsigned long long)m, (unsigned long long)s);
}

void formatRate(char* out, size_t size, uint64_t rate) {
    const double r = double(rate);
    if (rate == 0)
        snprintf(out, size, "-");
    else if (r >= 1e9)
        snprintf(out, size, "%.2fG", r / 1e9);
    else if (r >= 1e6)
        snprintf(out, size, "%.2fM", r / 1e6);
    else if (r >= 1e3)
        snprintf(out, size, "%.2fk", r / 1e3);
    else
        snprintf(out, size, "%llu", (unsigned long long)rate);
}

}  // namespace

void startProgress() {
    state = ProgressState{};
    state.enabled = platformStderrIsTerminal();
    if (!state.enabled) return;
    state.sharesStdout = platformStdoutSharesStderrTerminal();
    // Exits that print nothing (none today) must not leave the line behind either.
    static bool registered = false;
    if (!registered) atexit(clearProgress);
    registered = true;
    // Nor may the signals that end a run from outside.
    platformEraseOnTermination();
}

bool progressDue(int64_t now, bool atCheckpoint) {
    if (!state.enabled) return false;
    const int64_t perSecond = atCheckpoint ? CHECKPOINT_DRAWS_PER_SECOND : INTERVALS_PER_SECOND;
    const int64_t interval = platformClockFrequency() / perSecond;
    return now - state.lastDraw >= interval;
}

void showRunProgress(const RunProgress& progress, int64_t now) {
    if (!state.enabled) return;
    char text[256];
    formatRunProgress(text, sizeof text, progress);
    draw(text, now);
}

void showFieldLineProgress(uint64_t done, uint64_t total) {
    if (!state.enabled) return;
    const int64_t now = platformClockTicks();
    if (done != 0 && !progressDue(now, false)) return;
    char text[64];
    snprintf(text, sizeof text, "field lines %llu/%llu", (unsigned long long)done, (unsigned long long)total);
    draw(text, now);
}

void progressStdoutColumn(int column) { state.stdoutColumn = column; }

void clearProgress() {
    if (!state.shown) return;
    state.shown = false;
    char bytes[32];
    const size_t n = composeProgressLine(bytes, sizeof bytes, "", state.shownColumn, platformStderrColumns());
    platformWriteStderr(bytes, n);
    platformSetExitText(nullptr, 0);
}

void formatRunProgress(char* out, size_t size, const RunProgress& p) {
    char clock[32], rate[32], moved[32];
    formatClock(clock, sizeof clock, p.computeTicks);
    formatRate(rate, sizeof rate, p.forceRate);
    if (p.moved < 0)
        snprintf(moved, sizeof moved, "-");
    else
        snprintf(moved, sizeof moved, "%s", groupNumber(uint64_t(p.moved)));
    // Three groupNumber results at once: its ring holds four.
    snprintf(out, size, "%s  cycle %s  surface %s/%s  moved %s  accel %.2f  %s forces/s", clock,
             groupNumber(p.cycles), groupNumber(uint64_t(p.surfaceCharges)), groupNumber(uint64_t(p.totalCharges)),
             moved, p.acceleration, rate);
}

size_t composeProgressLine(char* out, size_t size, const char* text, int column, int width) {
    if (width <= 0) width = FALLBACK_COLUMNS;
    // Never into the last column: a terminal that wraps there would move the
    // cursor to the next line, and the carriage return could no longer reach it.
    const int room = width - 1 - column;
    const size_t length = strlen(text);
    if (length > 0 && room <= 0) return 0;
    const size_t fit = room > 0 ? size_t(room) : 0;
    const int shown = int(length < fit ? length : fit);
    // ESC [ 0 C would still move one column: no move at all for column 0.
    const int n = column > 0 ? snprintf(out, size, "\r\x1b[%dC%.*s\x1b[K", column, shown, text)
                             : snprintf(out, size, "\r%.*s\x1b[K", shown, text);
    return n < 0 || size_t(n) >= size ? 0 : size_t(n);
}
