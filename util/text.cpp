// Text and number helpers: digit grouping, prefix matching, 32-bit parsing.
#include "util/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* groupNumber(uint64_t value) {
    // Per thread: pictures drawn side by side put numbers in their titles.
    static thread_local char outbuf[4][28];
    static thread_local int cycle = 0;
    char* out = outbuf[cycle];
    cycle = (cycle + 1) & 3;
    // Filled backwards from the last byte: the largest 64-bit value needs 20 digits, 6 commas and
    // the NUL, 27 of the 28 bytes.
    char* p = out + 27;
    *p = 0;
    int digits = 0;
    do {
        // Tested before a further digit is written, so 123 gets no leading comma.
        if (digits > 0 && digits % 3 == 0) *--p = ',';
        *--p = char('0' + value % 10);
        value /= 10;
        ++digits;
    } while (value != 0);
    return p;
}

size_t strmatch(const char* text, const char* prefix) {
    const size_t n = strlen(prefix);
    return n != 0 && strncmp(text, prefix, n) == 0 ? n : 0;
}

const char* skipws(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

uint32_t strtou32(const char* text, char** end, int base) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    // strtoull sets errno on overflow but never clears it; a stale ERANGE would look like one.
    errno = 0;
    const unsigned long long raw = strtoull(text, end, base);
    if (errno == ERANGE) return UINT32_MAX;
    // strtoull has already negated a number with a minus sign, so negating again recovers its
    // magnitude: "-1" gives raw 2^64 - 1, magnitude 1, result 4294967295.
    const unsigned long long magnitude = negative ? 0ull - raw : raw;
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    return negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
}
