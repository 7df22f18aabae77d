// The run's output folders.
#include "run/folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "util/fatal.h"
#include "util/files.h"

// Guards and makes the folders a run writes into. checkRunFolders probes each folder and file
// beforehand and ends the run through logError at the first obstacle. makeOutputFolders and
// makeResultFolders then do the creating, parents before children, since NAME/png can't be made
// until NAME exists. refuseWritingOverDrawing stands apart: it hands its caller a message instead
// of ending the run. The checks, the creation and the refusal each spell out the same layout
// (NAME.*, NAME/png, output/), so a change of layout has to be made in each of them.
void makeOutputFolders(const char* name) {
    char path[PATH_BUFFER_SIZE];
    makeResultFolders(name);
    makeStartFolder(name);
    formatPath(path, "%s/png", name);
    makeStartFolder(path);
}

void makeResultFolders(const char* name) {
    char path[PATH_BUFFER_SIZE];
    makeStartFolder("output");
    // output/shapes/disc.png needs output/shapes: make every parent in turn.
    formatPath(path, "output/%s", resultName(name));
    // Index 7 is the first character after "output/". For output/shapes/disc the only slash found
    // is at index 13, so output/shapes is made and disc, the file's base name, gets no folder.
    for (char* p = path + 7; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        makeStartFolder(path);
        *p = '/';
    }
}

namespace {

// Being noreturn, it lets checkFolder go on after a call as if the refused case were gone.
[[noreturn]] void refuseFolder(const char* folder, int err) {
    logError("the run can't write into the folder \"%s\": %s", folder, systemErrorText(uint32_t(err)));
}

// `folder` may take new files, or can be made where its nearest existing
// parent may.
void checkFolder(const char* folder) {
    // The climb cuts the path in place, so it works on a copy: `folder` may be a literal such as
    // ".".
    char path[PATH_BUFFER_SIZE];
    copyPath(path, folder);
    for (;;) {
        const int kind = platformPathKind(path);
        // Kind 2 is an existing folder and kind 0 a missing path. The first existing folder met on
        // the way up decides, because the missing ones below it would be made inside it.
        if (kind == 2) {
            if (const int err = platformProbeFolder(path)) refuseFolder(folder, err);
            return;
        }
        if (kind != 0) refuseFolder(folder, ENOTDIR);  // a file where a folder must go
        // Drops the last component together with a run of slashes before it: a//b becomes a, then
        // "." once no slash is left, while /a becomes "/" and not an empty path.
        char* slash = strrchr(path, '/');
        while (slash && slash > path && slash[-1] == '/') --slash;
        if (!slash) {
            copyPath(path, ".");
        } else if (slash == path) {
            copyPath(path, "/");
        } else {
            *slash = 0;
        }
    }
}

// A missing path or an ordinary file passes, since the run may create the one and replace the
// other.
void checkFile(const char* file) {
    const int kind = platformPathKind(file);
    if (kind == 2) logError("the run can't write \"%s\": %s", file, systemErrorText(EISDIR));
    if (kind == 3) logError("the run can't write \"%s\": it is not a regular file", file);
}

// The folder part of `path` ("." when it has none).
const char* folderOf(const char* path) {
    // For shapes/disc the base starts at index 7, so 7 - 1 = 6 characters, "shapes", are kept. A
    // base at index 1 means the path is /disc, where that count would give an empty string.
    const char* base = lastPathComponent(path);
    if (base == path) return ".";
    if (base == path + 1) return "/";
    return formatMessage("%.*s", int(base - path - 1), path);
}

}  // namespace

void checkRunFolders(const char* name, RunFiles files) {
    char path[PATH_BUFFER_SIZE];
    checkFolder(folderOf(name));
    formatPath(path, "output/%s", resultName(name));
    checkFolder(folderOf(path));
    if (files == RunFiles::frames) {
        formatPath(path, "%s/png", name);
        checkFolder(path);
    }
    // Only a run with frames has a restart file; the null entry is skipped by the loop below.
    const char* own[] = {"%s.svg", files == RunFiles::frames ? "%s.rst" : nullptr};
    for (const char* form : own)
        if (form) {
            formatPath(path, form, name);
            checkFile(path);
        }
    // Suffixes of the result name, each list closed by nullptr, which is what stops the loop
    // below. A new result file needs its suffix here to be checked before the work starts.
    static const char* const frames[] = {".png", ".gif", ".csv", "-density.svg", "-density.png", "-heat.png",
                                         "-field.svg", "-field.png", "-continuum.csv", nullptr};
    static const char* const solve[] = {"-continuum.csv", "-density.svg", "-density.png", nullptr};
    static const char* const capacitance[] = {"-capacitance.csv", "-continuum.csv", "-density.svg",
                                              "-density.png", nullptr};
    static const char* const media[] = {"-capacitance.csv", "-continuum.csv", "-density.svg",
                                        "-density.png", "-field.png", nullptr};
    const char* const* results = files == RunFiles::frames        ? frames
                                 : files == RunFiles::solve       ? solve
                                 : files == RunFiles::capacitance ? capacitance
                                                                  : media;
    for (const char* const* r = results; *r; ++r) {
        formatPath(path, "output/%s%s", resultName(name), *r);
        checkFile(path);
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
        // snprintf returns the full length it wanted, so a length at or above the buffer size
        // means a cut path, which must not be compared.
        const int length = snprintf(path, sizeof path, form, name);
        if (length > 0 && size_t(length) < sizeof path && platformSameFile(drawing, path))
            return overwriteRefusal(drawing, path);
    }

    char real[PATH_BUFFER_SIZE];
    if (!platformRealPath(drawing, real, sizeof real)) return nullptr;
    char* slash = strrchr(real, '/');  // the path is absolute
    if (!slash) return nullptr;
    *slash = 0;
    // A drawing in the root folder leaves an empty string once its slash is cut.
    const char* folder = real[0] ? real : "/";
    const char* file = slash + 1;

    formatPath(path, "%s/png", name);
    if (platformSameFile(folder, path)) return overwriteRefusal(drawing, formatMessage("%s/%s", path, file));

    const char* result = resultName(name);
    const char* base = lastPathComponent(result);
    const size_t baseLength = strlen(base);
    // The precision keeps the folders with their closing slash: shapes/disc gives output/shapes/,
    // and plain disc gives output/. The message below relies on that slash when it appends the
    // file name.
    formatPath(path, "output/%.*s", int(base - result), result);  // output/ and the result name's folders
    // With the base disc, disc.png and disc-heat.png match but disc2.png doesn't. The comparison
    // comes first so that file[baseLength] is read only when the name is at least that long.
    if (strncmp(file, base, baseLength) == 0 && (file[baseLength] == '.' || file[baseLength] == '-') &&
        platformSameFile(folder, path))
        return overwriteRefusal(drawing, formatMessage("%s%s", path, file));
    return nullptr;
}
