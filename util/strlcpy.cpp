// Bounded string copy and append.
#include "util/strlcpy.h"

#include <cstring>

size_t strlcpy(char* dst, const char* src, size_t size) {
    const size_t len = strlen(src);
    if (size != 0) {
        // With size 4, "abcdef" gives n = 3 and returns 6.
        const size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = 0;
    }
    return len;
}

size_t strlcat(char* dst, const char* src, size_t size) {
    const size_t used = strnlen(dst, size);
    // With size 0 or no terminator within size bytes, dst stays untouched and the result is still
    // >= size.
    if (used == size) return size + strlen(src);
    return used + strlcpy(dst + used, src, size - used);
}
