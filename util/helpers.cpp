// Text, number, path and file helpers shared by the whole program.
#include "util/helpers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/platform.h"
#include "util/strlcpy.h"
#include "util/utility.h"

namespace {

// The largest value has 20 digits and 6 commas, which with the terminator makes 27 of the 28
// bytes. The ring lets four results be used in one expression; the fifth overwrites the first.
char outbuf[4][28];
int cycle = 0;

// Groups the decimal digits of value with commas into the next ring buffer.
const char* groupDigits(uint64_t value) {
    // Digits come out lowest first, so the text is built backwards from the end of the buffer, and
    // the returned pointer usually lies inside it rather than at its start.
    char* out = outbuf[cycle];
    cycle = (cycle + 1) & 3;
    char* p = out + 27;
    *p = 0;
    int digits = 0;
    // The body runs once even for 0, which gives "0".
    do {
        // The comma is written only when another digit follows: 1234 stores 4, 3, 2, then the
        // comma, then 1, and 999 gets none.
        if (digits > 0 && digits % 3 == 0) *--p = ',';
        *--p = char('0' + value % 10);
        value /= 10;
        ++digits;
    } while (value != 0);
    return p;
}

}  // namespace

const char* commanumber(uint64_t value) { return groupDigits(value); }

// The unit is chosen from whole microseconds, cut and not rounded. The grouped number takes one
// slot of the ring above, but formatMessage copies it, so later commanumber calls cannot change
// the result.
const char* elapsedTimeString(uint64_t ticks) {
    const uint64_t frequency = uint64_t(queryPerformanceFrequency());
    // 128-bit products: a nanosecond clock overflows ticks * 1e6 in 64 bits
    // after five hours, and runs last longer than that.
    const unsigned __int128 wide = ticks;
    const uint64_t us = uint64_t(wide * 1000000u / frequency);
    if (us <= 99999) return formatMessage("%s us", groupDigits(us));
    if (us <= 99999999) return formatMessage("%s ms", groupDigits(uint64_t(wide * 1000u / frequency)));
    return formatMessage("%s seconds", groupDigits(ticks / frequency));
}

size_t strmatch(const char* text, const char* prefix) {
    const size_t n = strlen(prefix);
    // Returning 0 for an empty prefix keeps 0 meaning "no match". strncmp stops at the end of a
    // shorter text, so text may be shorter than prefix.
    return n != 0 && strncmp(text, prefix, n) == 0 ? n : 0;
}

const char* skipws(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

char* readBinaryFile(const char* path, size_t* length) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    const size_t size = size_t(st.st_size);
    char* buffer = static_cast<char*>(malloc(size + 3));
    if (!buffer) return nullptr;
    // Only the first of the three spare bytes is set; the other two stay uninitialised.
    buffer[size] = 0;
    FILE* f = fopen(path, "rb");
    if (!f) {
        free(buffer);
        return nullptr;
    }
    const size_t got = fread(buffer, 1, size, f);
    fclose(f);
    // A short read gives nullptr, and length is left as the caller had it.
    if (got < size) {
        free(buffer);
        return nullptr;
    }
    if (length) *length = got;
    return buffer;
}

int uncFileExists(const char* path) { return platformPathExists(path) ? 1 : 0; }

int makedir(const char* path) { return platformMakeDirectory(path) == 0 ? 1 : 0; }

const char* lastPathComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char* extensionDot(const char* path) { return strchr(lastPathComponent(path), '.'); }

const char* findExtension(const char* path, const char* ext) {
    return strstr(lastPathComponent(path), ext);
}

void vformatPath(char* out, const char* format, va_list args) {
    // A return value of 4096 or more means the text was cut; logError then prints the part that
    // fitted and does not return.
    const int n = vsnprintf(out, PATH_BUFFER_SIZE, format, args);
    if (n < 0 || size_t(n) >= PATH_BUFFER_SIZE) logError("path too long: %s", out);
}

void formatPath(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vformatPath(out, format, args);
    va_end(args);
}

void copyPath(char* out, const char* path) {
    if (strlcpy(out, path, PATH_BUFFER_SIZE) >= PATH_BUFFER_SIZE) logError("path too long: %s", out);
}

uint32_t strtou32(const char* text, char** end, int base) {
    // Skips the same blanks as strtoull, only to find the sign; strtoull still gets the original
    // text, so end counts from there.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    const unsigned long long raw = strtoull(text, end, base);
    if (errno == ERANGE) return UINT32_MAX;
    // strtoull returns "-5" as 2^64 - 5; negating that gives back the magnitude 5 for the 32-bit
    // limit check.
    const unsigned long long magnitude = negative ? 0ull - raw : raw;
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    // Negated again in 32 bits, 5 becomes 4294967291.
    return negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
}
