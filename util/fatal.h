// The one fatal error path, the message ring and system error texts.
#pragma once

#include <cstdint>

// Set once at start-up: the process owns a fresh terminal, so every way in which
// it ends by itself waits for a key first. Never set with redirected output.
extern int cursorWasHomed;

// Prints the formatted line (cut to 999 characters) on stdout, waits for a key
// when cursorWasHomed, and exits with status 1. Outside text is always an
// argument: logError("%s", message), never logError(message).
[[noreturn]] [[gnu::format(printf, 1, 2)]] void logError(const char* format, ...);

// Formats into the next of four 1000-byte buffers (cut to 999 characters); a
// result stays valid until the fourth following call.
[[gnu::format(printf, 1, 2)]] const char* formatMessage(const char* format, ...);

// The strerror text of an errno value (0: the calling thread's errno), or
// "error %08X" when the system has none. Never fails.
const char* systemErrorText(uint32_t code);
