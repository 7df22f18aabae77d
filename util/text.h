// Text and number helpers: digit grouping, prefix matching, 32-bit parsing.
#pragma once

#include <cstddef>
#include <cstdint>

// The value with a comma before every group of three digits ("1,234,567"). The
// result lives in a ring of four 28-byte buffers of its own, one ring per thread.
const char* groupNumber(uint64_t value);
// Length of `prefix` when `text` begins with it, else 0 (also for an empty prefix).
size_t strmatch(const char* text, const char* prefix);
// First character at or after p that is not a blank, tab, line feed or carriage return.
const char* skipws(const char* p);
// strtoul narrowed to 32 bits the way the option values have always been read:
// a negative number wraps modulo 2^32, a magnitude above 2^32 - 1 gives 2^32 - 1.
uint32_t strtou32(const char* text, char** end, int base);
