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

// The PNG drawing found by findPngDrawing, or the drawing of drawingFileOf.
char drawingPath[PATH_BUFFER_SIZE];

// The tracer's address space: 768 MiB holds potrace's paths for outlines of
// some ten million pixel edges, ample for every drawing whose outline the
// reader takes (at most a million vertices), and stops it early on random
// noise, which would take it several GiB before the outline is refused. With
// quorvant's own memory beside it, a trace stays below 1 GiB.
constexpr uint64_t TRACER_MEMORY_LIMIT = uint64_t(768) << 20;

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

// Runs the tracer on `image` into newfilename; returns 0 or the errno of the
// failed start. The SVG being written goes should the run end meanwhile, and
// a stop ends the run here, once the tracer has ended.
int runTracer(const char* tracer, const char* image, const char* drawing, int& status) {
    // "--" ends potrace's options, so an image named "-x.bmp" is read as a file.
    // -n and -a 0 keep every vertex a corner: straight lines only, the one path
    // form the outline reader takes.
    const char* const argv[] = {tracer, "-o", newfilename, "--svg", "-n",  "--flat", "--unit",
                                "1",    "-a", "0",         "--",    image, nullptr};
    removeUnlessKept(newfilename, false);
    ProgramResult result;
    const int err = platformRunProgram(tracer, const_cast<char* const*>(argv), TRACER_MEMORY_LIMIT, result);
    status = result.status;
    if (err != 0) return err;
    if (result.stopped) endInterrupted("interrupted: the run ends before its first cycle");
    const char* noMemory = platformErrorText(ENOMEM);
    if (status != 0 && noMemory && strstr(result.errorText, noMemory)) {
        remove(newfilename);
        logError("the drawing \"%s\" needs more than the tracer's memory limit of %u MiB: too many separate "
                 "shapes or too long an outline to trace",
                 drawing, unsigned(TRACER_MEMORY_LIMIT >> 20));
    }
    // What the tracer says otherwise is its own, as it would have been on a
    // terminal of its own.
    if (result.errorText[0]) platformWriteStderr(result.errorText, strlen(result.errorText));
    return 0;
}

// The SVG file name, or nullptr when the tracer failed or left none.
const char* tracedSvg(int status) {
    if (status != 0) {
        remove(newfilename);  // potrace opens its output before it reads the image
        return nullptr;
    }
    return pathExists(newfilename) ? newfilename : nullptr;
}

bool hasDarkPixel(const ConductorBitmap& bitmap) {
    for (uint8_t byte : bitmap.bits)
        if (byte) return true;  // the padding bits of a row are clear
    return false;
}

bool isPngFile(const char* path) { return drawingKindOf(path) == DrawingKind::png; }

uint32_t littleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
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
    const int err = runTracer(tracer, image, image, status);
    if (err != 0) logError("posix_spawn %s: %s", tracer, systemErrorText(uint32_t(err)));
    return tracedSvg(status);
}

DrawingKind drawingKindOf(const char* path) {
    if (platformPathKind(path) != 1) return platformPathExists(path) ? DrawingKind::other : DrawingKind::missing;
    FILE* f = fopen(path, "rb");
    if (!f) return DrawingKind::unreadable;
    uint8_t head[26];
    const size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    if (hasPngSignature(head, got)) return DrawingKind::png;
    // A BMP: "BM", then after the 14-byte file header one of the info headers
    // that the formats in use have (OS/2 1.x, 2.x and Windows 3 to 5).
    if (got == sizeof head && head[0] == 'B' && head[1] == 'M') {
        const uint32_t info = littleEndian32(head + 14);
        for (uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (info == size) return DrawingKind::bmp;
    }
    return DrawingKind::other;
}

const char* drawingFileOf(const char* name) {
    if (extensionDot(name))
        copyPath(drawingPath, name);
    else
        formatPath(drawingPath, "%s.bmp", name);
    return drawingPath;
}

void checkDrawing(const char* file) {
    switch (drawingKindOf(file)) {
    case DrawingKind::missing:
        logError("bmp file \"%s\" not found", file);
    case DrawingKind::unreadable:
        logError("bmp file \"%s\" can't be read: %s", file, systemErrorText(0));
    case DrawingKind::other:
        logError("bmp file \"%s\": not a PNG or BMP drawing", file);
    case DrawingKind::png:
    case DrawingKind::bmp:
        return;
    }
}

const char* traceDrawing(const char* file, const char* svgName) {
    checkDrawing(file);
    if (drawingKindOf(file) == DrawingKind::png) return convertPngToSvg(file, nullptr, svgName);
    char tracer[PATH_BUFFER_SIZE];
    findTracer(tracer, sizeof tracer);
    copyPath(newfilename, svgName);
    removeStaleSvg();
    int status;
    const int err = runTracer(tracer, file, file, status);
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
const char* convertPngToSvg(const char* image, const char* name, const char* svgName) {
    size_t size = 0;
    char* bytes = readBinaryFile(image, &size);
    if (!bytes) logError("png file \"%s\" can't be read", image);
    ConductorBitmap bitmap;
    const char* message = readPngBitmap(reinterpret_cast<const uint8_t*>(bytes), size, bitmap);
    free(bytes);
    if (message) logError("png file \"%s\": %s", image, message);
    if (!hasDarkPixel(bitmap)) logError("no conductor: the drawing \"%s\" has no pixel dark enough", image);

    char tracer[PATH_BUFFER_SIZE];
    findTracer(tracer, sizeof tracer);
    if (svgName)
        copyPath(newfilename, svgName);
    else
        formatPath(newfilename, "%s.svg", name);
    removeStaleSvg();

    // Beside the SVG: NAME.pbm-XXXXXX.
    char bitmapFile[PATH_BUFFER_SIZE];
    formatPath(bitmapFile, "%.*s.pbm-XXXXXX", int(strlen(newfilename) - 4), newfilename);
    std::vector<uint8_t> pbm = pbmFileOf(bitmap);
    std::vector<uint8_t>().swap(bitmap.bits);  // the tracer needs the memory more
    if (const int err = platformWriteNewFile(bitmapFile, pbm.data(), pbm.size()))
        logError("write %s: %s", bitmapFile, systemErrorText(uint32_t(err)));
    std::vector<uint8_t>().swap(pbm);
    int status;
    const int err = runTracer(tracer, bitmapFile, image, status);
    remove(bitmapFile);
    untrackPartFile(bitmapFile);
    if (err != 0) logError("posix_spawn %s: %s", tracer, systemErrorText(uint32_t(err)));
    return tracedSvg(status);
}
