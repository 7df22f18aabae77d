// Runs the external tracer (potrace) on the conductor bitmap.
#include "outline/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outline/bitmap.h"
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

// The PNG drawing found by findPngDrawing.
char drawingPath[PATH_BUFFER_SIZE];

// The tracer's path, or the end of the run.
void findTracer(char* tracer, unsigned size) {
    if (!platformFindProgram("potrace", tracer, size))
        logError("helper app \"potrace\" missing from current directory and PATH");
}

// Removes newfilename first, so a file from an earlier run can't pass for this one's.
void removeStaleSvg() {
    if (remove(newfilename) != 0) {
        const int err = errno;
        if (err != ENOENT) logError("remove %s: %s", newfilename, systemErrorText(uint32_t(err)));
    }
}

// Runs the tracer on `image` into newfilename; returns 0 or the errno of the failed spawn.
int runTracer(const char* tracer, const char* image, int& status) {
    // "--" ends potrace's options, so an image named "-x.bmp" is read as a file.
    // -n and -a 0 keep every vertex a corner: straight lines only, the one path
    // form the outline reader takes.
    const char* const argv[] = {tracer, "-o", newfilename, "--svg", "-n",  "--flat", "--unit",
                                "1",    "-a", "0",         "--",    image, nullptr};
    return platformRunProgram(tracer, const_cast<char* const*>(argv), status);
}

// The SVG file name, or nullptr when the tracer failed or left none.
const char* tracedSvg(int status) {
    if (status != 0) {
        remove(newfilename);  // potrace opens its output before it reads the image
        return nullptr;
    }
    return pathExists(newfilename) ? newfilename : nullptr;
}

bool isPngFile(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t head[8];
    const size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    return hasPngSignature(head, got);
}

}  // namespace

// The tracer's result is judged by its exit status and by the file it leaves.
const char* convertBmpToSvg(const char* name) {
    char image[PATH_BUFFER_SIZE];
    if (extensionDot(name))
        copyPath(image, name);
    else
        formatPath(image, "%s.bmp", name);
    if (!pathExists(image)) logError("bmp file \"%s\" not found", image);

    char tracer[PATH_BUFFER_SIZE];
    findTracer(tracer, sizeof tracer);
    deriveSvgName(image);
    removeStaleSvg();
    int status;
    const int err = runTracer(tracer, image, status);
    if (err != 0) logError("posix_spawn %s: %s", tracer, systemErrorText(uint32_t(err)));
    return tracedSvg(status);
}

// A name too long for ".bmp" names no PNG here; convertBmpToSvg then refuses it.
const char* findPngDrawing(const char* name) {
    const int length = extensionDot(name) ? snprintf(drawingPath, sizeof drawingPath, "%s", name)
                                          : snprintf(drawingPath, sizeof drawingPath, "%s.bmp", name);
    if (length < 0 || size_t(length) >= sizeof drawingPath) return nullptr;
    return isPngFile(drawingPath) ? drawingPath : nullptr;
}

// The tracer reads the binary PBM as it reads a 1-bit BMP, so the outline is the
// one the BMP of the same drawing gives. The temporary file gets a name no file
// has yet: it can never stand in for the drawing or anything else.
const char* convertPngToSvg(const char* image, const char* name) {
    size_t size = 0;
    char* bytes = readBinaryFile(image, &size);
    if (!bytes) logError("png file \"%s\" can't be read", image);
    ConductorBitmap bitmap;
    const char* message = readPngBitmap(reinterpret_cast<const uint8_t*>(bytes), size, bitmap);
    free(bytes);
    if (message) logError("png file \"%s\": %s", image, message);

    char tracer[PATH_BUFFER_SIZE];
    findTracer(tracer, sizeof tracer);
    formatPath(newfilename, "%s.svg", name);
    removeStaleSvg();

    char bitmapFile[PATH_BUFFER_SIZE];
    formatPath(bitmapFile, "%s.pbm-XXXXXX", name);
    const std::vector<uint8_t> pbm = pbmFileOf(bitmap);
    if (const int err = platformWriteNewFile(bitmapFile, pbm.data(), pbm.size()))
        logError("write %s: %s", bitmapFile, systemErrorText(uint32_t(err)));
    int status;
    const int err = runTracer(tracer, bitmapFile, status);
    remove(bitmapFile);
    if (err != 0) logError("posix_spawn %s: %s", tracer, systemErrorText(uint32_t(err)));
    return tracedSvg(status);
}
