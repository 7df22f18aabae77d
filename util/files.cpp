// Files and paths: whole-file reads, folders, the path buffer and extension rules.
#include "util/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "util/fatal.h"
#include "util/strlcpy.h"

char* readBinaryFile(const char* path, size_t* length) {
    uint64_t fileSize = 0;
    if (!platformRegularFileSize(path, fileSize) || fileSize == 0 || fileSize > SIZE_MAX - 3) return nullptr;
    const size_t size = size_t(fileSize);
    char* buffer = static_cast<char*>(malloc(size + 3));
    if (!buffer) return nullptr;
    buffer[size] = 0;
    FILE* f = fopen(path, "rb");
    if (!f) {
        free(buffer);
        return nullptr;
    }
    const size_t got = fread(buffer, 1, size, f);
    fclose(f);
    if (got < size) {
        free(buffer);
        return nullptr;
    }
    if (length) *length = got;
    return buffer;
}

bool pathExists(const char* path) { return platformPathExists(path); }

bool makeDirectory(const char* path) { return platformMakeDirectory(path) == 0; }

const char* lastPathComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char* extensionDot(const char* path) { return strchr(lastPathComponent(path), '.'); }

const char* findExtension(const char* path, const char* ext) {
    return strstr(lastPathComponent(path), ext);
}

void vformatPath(char* out, const char* format, va_list args) {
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
