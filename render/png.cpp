// Frames of outline, charges and field lines, written as 8-bit RGB PNG files.
#include "render/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/fieldlines.h"
#include "render/line.h"
#include "util/fatal.h"
#include "util/files.h"

namespace {

// ---- PNG encoding ----

// libpng reports an error by calling this and expects it never to return: the
// message goes to the caller of encodePng through the error pointer, and the
// longjmp lands in encodePng's recovery point.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    *static_cast<const char**>(png_get_error_ptr(png)) = formatMessage("%s", message);
    png_longjmp(png, 1);
}

// png_init_io would report a failed write only as "Write Error"; this one says
// why (a full disk: "No space left on device").
void writeToFile(png_structp png, png_bytep data, size_t length) {
    if (fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length)
        png_error(png, strerror(errno));
}

// Kept apart from encodePng so that no local changes between its setjmp and a
// longjmp (-Wclobbered).
void writeRows(png_structp png, png_infop info, const uint8_t* frame, int width, int height) {
    // libpng refuses a frame over a million pixels wide or high unless told
    // otherwise, a guard for readers of untrusted files; a PNG may be up to
    // 2^31 - 1 pixels each way, as large as any bitmap the outline comes from.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = size_t(width) * 3;
    for (int r = 0; r < height; ++r) png_write_row(png, frame + size_t(r) * rowBytes);
    png_write_end(png, nullptr);
}

// Writes frame (width x height RGB) to the open file as a PNG with no chunks
// besides the image. Returns nullptr, or the message for the failure; the file
// then holds an unusable fragment. `path` names the file in the message.
const char* encodePng(FILE* file, const char* path, const uint8_t* frame, int width, int height) {
    const char* failure = nullptr;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, nullptr);
    if (!png) return "png_create_write_struct failed";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "png_create_info_struct failed";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return formatMessage("write %s: %s", path, failure);
    }
    png_set_write_fn(png, file, writeToFile, nullptr);
    writeRows(png, info, frame, width, height);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}

// ---- drawing ----

void paint(uint8_t* frame, int width, int column, int row, const uint8_t colour[3]) {
    memcpy(frame + (size_t(row) * size_t(width) + size_t(column)) * 3, colour, 3);
}

// The outline, then the charges on top of it. A segment is drawn only from a
// vertex inside the frame; it may leave the frame, and bgLine clips it.
void drawOutlineAndCharges(const Simulation& sim, uint8_t* frame, const uint8_t background[3],
                           const uint8_t outline[3], const uint8_t charge[3], const uint8_t negative[3]) {
    const PolygonSegment* s = sim.segments;
    for (int i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;  // a ring's closing record
        if (s[i].x >= 0 && s[i].x < sim.xdim && s[i].y >= 0 && s[i].y < sim.ydim)
            bgLine(frame, sim.xdim, sim.ydim, s[i].x, s[i].y, s[i + 1].x, s[i + 1].y, outline, background);
    }
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        if (c.x >= 0 && c.x < sim.xdim && c.y >= 0 && c.y < sim.ydim)
            paint(frame, sim.xdim, int(c.x), int(c.y), chargeSign(sim, i) < 0 ? negative : charge);
    }
}

}  // namespace

// ---- frames and files ----

namespace {
void writeFrame(Simulation& sim, int fieldLines, FieldLinePaths* paths, const char* path);
}  // namespace

void writePngFile(Simulation& sim, int final, FieldLinePaths* paths) {
    char path[PATH_BUFFER_SIZE];
    int fieldLines = 1;
    if (final) {
        formatPath(path, "output/%s.png", sim.name);
    } else {
        formatPath(path, "%s/png/%07u.png", sim.name, sim.pngcount);
        fieldLines = sim.fieldalways;
    }
    writeFrame(sim, fieldLines, paths, path);
    ++sim.pngcount;
}

// The frame goes to PATH.tmp (see openPartFile), which replaces PATH only once
// it is complete and closed: a failure (a full disk, say) never leaves a
// truncated frame under the real name, and an earlier frame of that name
// survives it.
void write_png_file(Simulation& sim, int fieldLines, const char* format, ...) {
    char path[PATH_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vformatPath(path, format, args);
    va_end(args);
    writeFrame(sim, fieldLines, nullptr, path);
}

namespace {

void writeFrame(Simulation& sim, int fieldLines, FieldLinePaths* paths, const char* path) {
    uint8_t colours[6][3];
    memcpy(colours[0], sim.color1, 3);
    memcpy(colours[1], sim.color2, 3);
    memcpy(colours[2], sim.color3, 3);
    memcpy(colours[3], sim.color4, 3);
    memcpy(colours[4], sim.color5, 3);
    memcpy(colours[5], sim.color6, 3);

    char partPath[PATH_BUFFER_SIZE];
    const size_t pixels = size_t(sim.xdim > 0 ? sim.xdim : 0) * size_t(sim.ydim > 0 ? sim.ydim : 0);
    // An empty frame still gets a buffer, so that libpng, not malloc, names the fault.
    auto* frame = static_cast<uint8_t*>(malloc(pixels ? pixels * 3 : 1));
    if (!frame) logError("out of memory");
    for (size_t p = 0; p < pixels; ++p) memcpy(frame + p * 3, colours[0], 3);

    // Opened before drawing: a missing folder is reported before a long
    // field-line pass, not after it.
    FILE* file = openPartFile(path, partPath);
    if (!file) logError("File %s could not be opened for writing", path);

    drawOutlineAndCharges(sim, frame, colours[0], colours[1], colours[2], colours[5]);
    if (fieldLines) drawFieldLines(sim, frame, colours[0], colours[3], colours[4], paths);

    const char* failure = encodePng(file, path, frame, sim.xdim, sim.ydim);
    free(frame);
    failure = commitPartFile(file, partPath, path, failure);
    if (failure) logError("%s", failure);
}

}  // namespace
