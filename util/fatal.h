// The one fatal error path, the message ring and system error texts.
#pragma once

#include <cstdint>

// Set once at start-up: the process owns a fresh terminal, so every way in which
// it ends by itself waits for a key first. Never set with redirected output.
extern int cursorWasHomed;

// Prints the formatted line (cut to 999 characters) on stdout, waits for a key
// when cursorWasHomed, and ends with status 1 (endProcess). Outside text is
// always an argument: logError("%s", message), never logError(message). In an
// MPI job, a rank other than 0 starts its line with "rank N: ".
[[noreturn]] [[gnu::format(printf, 1, 2)]] void logError(const char* format, ...);

// Ends the process with `status` anywhere but at the end of a run (an error, the
// usage text), removing the part files and what the run made before its first
// cycle and has not kept (keepStartFiles). Alone it exits; in an MPI job it
// ends every rank, wherever they wait, unless a hook has a gentler way.
[[noreturn]] void endProcess(int status);
// The end of a run stopped by SIGINT before it finished: `line` on stderr,
// the part files and the files and folders made before the first cycle
// removed, status 0 (the status Ctrl+C always ends a run with).
[[noreturn]] void endInterrupted(const char* line);
// A hook that endProcess calls first; it ends the process itself or returns.
// nullptr removes it. Rank 0 sets one while the other ranks wait for its start-up.
void setEndProcessHook(void (*hook)(int status));

// Formats into the next of four 1000-byte buffers (cut to 999 characters); a
// result stays valid until the fourth following call (on any thread).
[[gnu::format(printf, 1, 2)]] const char* formatMessage(const char* format, ...);

// The strerror text of an errno value (0: the calling thread's errno), or
// "error %08X" when the system has none. Never fails.
const char* systemErrorText(uint32_t code);
