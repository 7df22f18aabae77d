// The progress line: one line on stderr, rewritten in place while a run works,
// shown only when stderr is a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// What the line shows during the cycle loop, as plain numbers.
struct RunProgress {
    uint64_t computeTicks;  // force and motion time so far: the run's processing time
    uint64_t cycles;        // the cycle counter
    int surfaceCharges;     // charges on the outline
    int totalCharges;
    int moved;              // charges that moved more than sqrt(2) px at the last checkpoint; -1 before the first
    double acceleration;
    uint64_t forceRate;     // force calculations per second; 0 while unknown
};

// Decides once whether the line is shown: only when stderr is a terminal, so a
// log, a pipe or a file gets no byte of it. Until then every call below is a no-op.
void startProgress();
// Whether the line is on and due again at `now` (monotonicTicks): a quarter of a
// second after the last draw, or a 25th of a second at a checkpoint.
bool progressDue(int64_t now, bool atCheckpoint);
void showRunProgress(const RunProgress& progress, int64_t now);
// "field lines done/total"; the first one always, later ones four times a second.
void showFieldLineProgress(uint64_t done, uint64_t total);
// Stdout has left `column` characters on the terminal's current line (0 once it
// ends the line). When stdout is that terminal, the line is drawn after them, so
// clearing it leaves stdout's text standing.
void progressStdoutColumn(int column);
// Erases the line if it is shown. Everything that prints on stdout or stderr
// calls this first, so no half a progress line is left among the output.
void clearProgress();

// ---- the text ----
// The cycle loop's line for `progress` into out (NUL-terminated, cut to size).
void formatRunProgress(char* out, size_t size, const RunProgress& progress);
// The bytes that draw `text` from `column` on a terminal `width` columns wide
// (0: unknown, taken as 80), cut so that it never reaches the last column: a
// carriage return, the move to the column, the text, erase to the end of the
// line. With text "" they erase the line from `column`. Returns the length, 0 when
// there is no room for even one character of a non-empty text.
size_t composeProgressLine(char* out, size_t size, const char* text, int column, int width);
