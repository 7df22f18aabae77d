// Bounded string copy and append: never write past `size` bytes, always terminate.
#pragma once

#include <cstddef>

// Copies at most size - 1 characters; returns strlen(src). A result >= size means cut.
size_t strlcpy(char* dst, const char* src, size_t size);
// Appends so the whole stays within size - 1 characters; returns the length it
// tried to create. A result >= size means cut.
size_t strlcat(char* dst, const char* src, size_t size);
