// Files and paths: whole-file reads, folders, the path buffer and extension rules.
#include "util/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "util/fatal.h"
#include "util/strlcpy.h"

// Reads whole files, shapes path names, and writes results so that an unfinished one never stands
// under its final name. Output goes to a ".tmp" neighbour that is renamed once complete. Part
// files and things made before the first cycle are tracked in the platform layer, which endProcess
// has remove whatever is still tracked.
char* readBinaryFile(const char* path, size_t* length) {
    uint64_t fileSize = 0;
    // An empty file counts as a failure, and the upper bound keeps size + 3 from wrapping round.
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
    // A short read is a failure, so a returned buffer holds the full size with a zero behind it;
    // the caller frees it.
    if (got < size) {
        free(buffer);
        return nullptr;
    }
    if (length) *length = got;
    return buffer;
}

bool pathExists(const char* path) { return platformPathExists(path); }

bool makeDirectory(const char* path) { return platformMakeDirectory(path) == 0; }

namespace {
int startSlots[64];
int startSlotCount = 0;


void keepSlotUntilStart(int slot) {
    if (slot >= 0 && startSlotCount < int(sizeof startSlots / sizeof startSlots[0])) startSlots[startSlotCount++] = slot;
}

}  // namespace

void removeUnlessKept(const char* path, bool folder) { keepSlotUntilStart(platformTrackPath(path, folder)); }

// Once untracked, these paths outlive endProcess. Resetting the count makes a second call do
// nothing.
void keepStartFiles() {
    for (int i = 0; i < startSlotCount; ++i) platformUntrackPath(startSlots[i]);
    startSlotCount = 0;
}

void trackPartFile(const char* path) { platformTrackPath(path, false); }

void untrackPartFile(const char* path) { platformUntrackPathNamed(path); }

bool makeStartFolder(const char* path) {
    int slot;
    if (platformMakeTrackedDirectory(path, slot) != 0) return false;
    keepSlotUntilStart(slot);
    return true;
}

const char* lastPathComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Reduces an absolute name, or one with ".." as a whole component, to its last part: "a/../b/out"
// gives "out", while "a..b/out" stays as it is.
const char* resultName(const char* name) {
    if (name[0] == '/') return lastPathComponent(name);
    for (const char* p = name; (p = strstr(p, "..")) != nullptr; p += 2) {
        const bool starts = p == name || p[-1] == '/';
        const bool ends = p[2] == '/' || p[2] == 0;
        if (starts && ends) return lastPathComponent(name);
    }
    return name;
}

// The first dot counts, so "run.v2.bmp" gives ".v2.bmp"; dots in folder names are ignored, and a
// name without one gives nullptr.
const char* extensionDot(const char* path) { return strchr(lastPathComponent(path), '.'); }

const char* findExtension(const char* path, const char* ext) {
    return strstr(lastPathComponent(path), ext);
}

void vformatPath(char* out, const char* format, va_list args) {
    // vsnprintf returns the length the whole text needs, so a result of the buffer size or more
    // means it was cut. logError doesn't return, so callers never go on with a cut path.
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

namespace {

// Tracked before it is created: a signal during the open finds its name
// already (to remove a name that does not exist yet does no harm).
FILE* openTracked(const char* partPath) {
    const int slot = platformTrackPath(partPath, false);
    FILE* file = fopen(partPath, "wb");
    if (!file) {
        // openPartFile decides by errno whether to try a shorter name, so untracking must not
        // change it.
        const int err = errno;
        platformUntrackPath(slot);
        errno = err;
    }
    return file;
}

}  // namespace

// A base name of the longest length the file system allows still gets its
// files: the ".tmp" takes the place of the extension when it has to.
FILE* openPartFile(const char* path, char* partPath) {
    const size_t length = strlen(path);
    if (length + 4 < PATH_BUFFER_SIZE) {
        memcpy(partPath, path, length);
        memcpy(partPath + length, ".tmp", 5);
        FILE* file = openTracked(partPath);
        if (file || errno != ENAMETOOLONG) return file;
    }
    // The shorter name overwrites the last four characters, "out/name.bmp" becoming
    // "out/name.tmp"; a name of four or fewer would have nothing left of its own.
    if (strlen(lastPathComponent(path)) <= 4) return nullptr;
    memcpy(partPath, path, length - 4);
    memcpy(partPath + length - 4, ".tmp", 5);
    return openTracked(partPath);
}

const char* commitPartFile(FILE* file, const char* partPath, const char* path, const char* failure) {
    // A full disk may show only when the stdio buffer goes out.
    if (!failure && fflush(file) != 0) failure = formatMessage("write %s: %s", path, strerror(errno));
    // fclose stands first in the condition so the file is closed even after a failure, while the
    // earliest failure keeps its message.
    if (fclose(file) != 0 && !failure) failure = formatMessage("write %s: %s", path, strerror(errno));
    if (!failure && rename(partPath, path) != 0) failure = formatMessage("rename %s: %s", path, strerror(errno));
    if (failure) remove(partPath);
    // Untracked last, so a process ending before this point still removes the part file.
    platformUntrackPathNamed(partPath);
    return failure;
}
