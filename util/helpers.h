// Text, number, path and file helpers shared by the whole program.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The value with a comma before every group of three digits ("1,234,567"). The
// result lives in a ring of four 28-byte buffers shared with elapsedTimeString.
const char* commanumber(uint64_t value);
// An interval in clock ticks as "N us" below 0.1 s, "N ms" below 100 s, else
// "N seconds", grouped with commas. The text lives in the formatMessage ring.
const char* elapsedTimeString(uint64_t ticks);
// Length of `prefix` when `text` begins with it, else 0 (also for an empty prefix).
size_t strmatch(const char* text, const char* prefix);
// First character at or after p that is not a blank, tab, line feed or carriage return.
const char* skipws(const char* p);
// The whole file followed by a NUL, from malloc (release with free), or nullptr for
// a missing, empty or unreadable file. `length`, when given, receives the size.
char* readBinaryFile(const char* path, size_t* length);
int uncFileExists(const char* path);  // 1 when the path exists (a directory counts)
int makedir(const char* path);        // 1 when the directory was created

// ---- paths ----
// The last component of a path: what follows its last '/'.
const char* lastPathComponent(const char* path);
// The first '.' of the last path component, or nullptr: the extension rules of
// the program look at the file name only, never at folder names.
const char* extensionDot(const char* path);
// The first occurrence of `ext` (".bmp", say, case-sensitive) in the last path
// component, or nullptr.
const char* findExtension(const char* path, const char* ext);

// Size of every path buffer: a path is held whole up to the system's PATH_MAX.
constexpr size_t PATH_BUFFER_SIZE = 4096;
// Formats a path into out[PATH_BUFFER_SIZE]; a path that does not fit ends the
// run with "path too long: ..." instead of being cut to another file's name.
[[gnu::format(printf, 2, 3)]] void formatPath(char* out, const char* format, ...);
// formatPath for a caller that takes the format and its arguments itself.
[[gnu::format(printf, 2, 0)]] void vformatPath(char* out, const char* format, va_list args);
// Copies a path into out[PATH_BUFFER_SIZE] the same way.
void copyPath(char* out, const char* path);

// strtoul with the 32-bit result of the original platform: a negative number
// wraps modulo 2^32, a magnitude above 2^32 - 1 gives 2^32 - 1.
uint32_t strtou32(const char* text, char** end, int base);
