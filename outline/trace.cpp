// Runs the external tracer (potrace) on the conductor bitmap.
#include "outline/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "util/fatal.h"
#include "util/files.h"

namespace {

// The SVG file name handed back to the caller; valid until the next call.
char newfilename[PATH_BUFFER_SIZE];

// The tracer's output name: the image name with its ".bmp" (lower case, first one
// in the file name) replaced by ".svg" and whatever followed it dropped, or with
// ".svg" appended when the file name holds no ".bmp" ("PLATE.BMP" -> "PLATE.BMP.svg").
void deriveSvgName(const char* image) {
    copyPath(newfilename, image);
    if (const char* bmp = findExtension(newfilename, ".bmp")) {
        strcpy(newfilename + (bmp - newfilename), ".svg");  // ".svg" is as long as ".bmp"
    } else {
        formatPath(newfilename, "%s.svg", image);
    }
}

}  // namespace

// The tracer's result is judged by its exit status and by the file it leaves:
// the derived SVG is removed first, so a file from an earlier run can't pass for
// this one's.
const char* convertBmpToSvg(const char* name) {
    char image[PATH_BUFFER_SIZE];
    if (extensionDot(name))
        copyPath(image, name);
    else
        formatPath(image, "%s.bmp", name);
    if (!pathExists(image)) logError("bmp file \"%s\" not found", image);

    char tracer[PATH_BUFFER_SIZE];
    if (!platformFindProgram("potrace", tracer, sizeof tracer))
        logError("helper app \"potrace\" missing from current directory and PATH");

    deriveSvgName(image);
    if (remove(newfilename) != 0) {
        const int err = errno;
        if (err != ENOENT) logError("remove %s: %s", newfilename, systemErrorText(uint32_t(err)));
    }

    // "--" ends potrace's options, so an image named "-x.bmp" is read as a file.
    // -n and -a 0 keep every vertex a corner: straight lines only, the one path
    // form the outline reader takes.
    const char* const argv[] = {tracer, "-o", newfilename, "--svg", "-n",  "--flat", "--unit",
                                "1",    "-a", "0",         "--",    image, nullptr};
    int status;
    const int err = platformRunProgram(tracer, const_cast<char* const*>(argv), status);
    if (err != 0) logError("posix_spawn %s: %s", tracer, systemErrorText(uint32_t(err)));
    if (status != 0) {
        remove(newfilename);  // potrace opens its output before it reads the image
        return nullptr;
    }
    return pathExists(newfilename) ? newfilename : nullptr;
}
