// The run's output folders.
#include "run/folders.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "util/fatal.h"
#include "util/files.h"

void makeOutputFolders(const char* name) {
    char path[PATH_BUFFER_SIZE];
    makeResultFolders(name);
    makeDirectory(name);
    formatPath(path, "%s/png", name);
    makeDirectory(path);
}

void makeResultFolders(const char* name) {
    char path[PATH_BUFFER_SIZE];
    makeDirectory("output");
    // output/shapes/disc.png needs output/shapes: make every parent in turn.
    formatPath(path, "output/%s", name);
    for (char* p = path + 7; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        makeDirectory(path);
        *p = '/';
    }
}

namespace {

const char* overwriteRefusal(const char* drawing, const char* path) {
    return formatMessage("the run would write \"%s\" over its drawing \"%s\"", path, drawing);
}

}  // namespace

// The files beside the drawing are compared by identity; the frames and the
// results, whose names vary, by the folder the drawing really lies in.
const char* refuseWritingOverDrawing(const char* drawing, const char* name) {
    char path[PATH_BUFFER_SIZE];
    for (const char* form : {"%s.svg", "%s.rst", "%s.rst.tmp", "%s.tmp"}) {
        const int length = snprintf(path, sizeof path, form, name);
        if (length > 0 && size_t(length) < sizeof path && platformSameFile(drawing, path))
            return overwriteRefusal(drawing, path);
    }

    char real[PATH_BUFFER_SIZE];
    if (!platformRealPath(drawing, real, sizeof real)) return nullptr;
    char* slash = strrchr(real, '/');  // the path is absolute
    if (!slash) return nullptr;
    *slash = 0;
    const char* folder = real[0] ? real : "/";
    const char* file = slash + 1;

    formatPath(path, "%s/png", name);
    if (platformSameFile(folder, path)) return overwriteRefusal(drawing, formatMessage("%s/%s", path, file));

    const char* base = lastPathComponent(name);
    const size_t baseLength = strlen(base);
    formatPath(path, "output/%.*s", int(base - name), name);  // output/ and NAME's folders
    if (strncmp(file, base, baseLength) == 0 && (file[baseLength] == '.' || file[baseLength] == '-') &&
        platformSameFile(folder, path))
        return overwriteRefusal(drawing, formatMessage("%s%s", path, file));
    return nullptr;
}
