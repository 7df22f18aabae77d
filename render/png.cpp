// Frames of outline, charges and field lines, written as 8-bit RGB PNG files.
#include "render/png.h"

#include <libdeflate.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <bit>
#include <memory>

#include "render/fieldlines.h"
#include "util/fatal.h"
#include "util/console.h"
#include "util/files.h"

namespace {

// ---- PNG encoding ----

// libpng reports an error by calling this and expects it never to return: the
// message goes to the caller of encodeRgbPng through the error pointer, and the
// longjmp lands in encodeRgbPng's recovery point.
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

// Appends what libpng writes to a byte vector.
void writeToMemory(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// Kept apart from encodeRgbPng so that no local changes between its setjmp and
// a longjmp (-Wclobbered). cairo's pixels are taken as they are, libpng dropping
// the unused byte and swapping the order.
void writeRows(png_structp png, png_infop info, const uint8_t* pixels, int width, int height, size_t stride,
               bool xrgb) {
    // libpng refuses a frame over a million pixels wide or high unless told
    // otherwise, a guard for readers of untrusted files; a PNG may be up to
    // 2^31 - 1 pixels each way, as large as any bitmap the outline comes from.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (xrgb) {
        // 0x00RRGGBB: B, G, R, 0 in memory on a little-endian machine, 0, R, G, B on a big-endian one.
        if constexpr (std::endian::native == std::endian::little) {
            png_set_bgr(png);
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        } else {
            png_set_filler(png, 0, PNG_FILLER_BEFORE);
        }
    }
    for (int r = 0; r < height; ++r) png_write_row(png, pixels + size_t(r) * stride);
    png_write_end(png, nullptr);
}

// ---- result pictures: libdeflate ----

// The result pictures' PNGs come out of libdeflate in one piece: the rows
// filtered into one buffer, compressed in one call and written as one IDAT,
// the same pixels in fewer bytes and less time than through libpng and zlib
// (the disc's field picture 8.4 ms against 13 ms, bench/RESULTS.md).

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Appends a chunk: its length, type, data and the CRC of type and data.
void putChunk(std::vector<uint8_t>& out, const char type[5], const uint8_t* data, size_t length) {
    putBigEndian(out, uint32_t(length));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    putBigEndian(out, uint32_t(libdeflate_crc32(0, out.data() + typeAt, length + 4)));
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The whole PNG file into `out`, or the message of the failure.
const char* deflateRgbPng(std::vector<uint8_t>& out, const uint8_t* pixels, int width, int height, size_t stride,
                          bool xrgb, PngCompression compression) {
    if (width <= 0 || height <= 0) return "Image width or height is zero in IHDR";
    const size_t row = 1 + 3 * size_t(width);
    if (size_t(height) > (SIZE_MAX / 2) / row) return "Image too large to encode";
    std::vector<uint8_t> raw;
    try {
        raw.resize(row * size_t(height));
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    const bool up = compression.filters == PNG_FILTER_UP;
    for (int r = 0; r < height; ++r)
        filterPngRow(raw.data() + size_t(r) * row, pixels + size_t(r) * stride,
                     r > 0 ? pixels + size_t(r - 1) * stride : nullptr, width, xrgb, up);
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(compression.level));
    if (!compressor) return "out of memory";
    std::vector<uint8_t> packed;
    try {
        packed.resize(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    const size_t packedSize = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), packed.data(), packed.size());
    if (packedSize == 0) return "compression failed";
    putRgbPng(out, width, height, packed.data(), packedSize);
    return nullptr;
}

}  // namespace

void filterPngRow(uint8_t* out, const uint8_t* row, const uint8_t* above, int width, bool xrgb, bool up) {
    *out++ = up ? 2 : 0;
    if (!up) above = nullptr;
    if (xrgb) {
        // Only the low byte of each difference is kept, so cairo's unused top
        // byte never reaches the others.
        for (size_t x = 0; x < size_t(width); ++x) {
            uint32_t p, q = 0;
            std::memcpy(&p, row + 4 * x, 4);
            if (above) std::memcpy(&q, above + 4 * x, 4);
            out[3 * x] = uint8_t((p >> 16) - (q >> 16));
            out[3 * x + 1] = uint8_t((p >> 8) - (q >> 8));
            out[3 * x + 2] = uint8_t(p - q);
        }
    } else if (above) {
        for (size_t k = 0; k < 3 * size_t(width); ++k) out[k] = uint8_t(row[k] - above[k]);
    } else {
        std::memcpy(out, row, 3 * size_t(width));
    }
}

void putRgbPng(std::vector<uint8_t>& out, int width, int height, const uint8_t* stream, size_t length) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), signature, signature + 8);
    std::vector<uint8_t> header;
    putBigEndian(header, uint32_t(width));
    putBigEndian(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, adaptive filtering, no interlace
    putChunk(out, "IHDR", header.data(), header.size());
    // A chunk holds at most 2^31 - 1 bytes; the stream goes on in the next.
    constexpr size_t MOST = 0x7fffffff;
    for (size_t at = 0; at < length; at += MOST) putChunk(out, "IDAT", stream + at, std::min(MOST, length - at));
    putChunk(out, "IEND", nullptr, 0);
}

const PngCompression FRAME_PNG = {-1, 0};
const PngCompression FIELD_PNG = {1, PNG_FILTER_NONE};
const PngCompression PLOT_PNG = {2, PNG_FILTER_UP};

const char* encodeRgbPng(FILE* file, std::vector<uint8_t>* memory, const char* path, const uint8_t* pixels,
                         int width, int height, size_t stride, bool xrgb, PngCompression compression) {
    if (compression.level >= 0) {
        std::vector<uint8_t> encoded;
        std::vector<uint8_t>& out = file ? encoded : *memory;
        if (const char* failure = deflateRgbPng(out, pixels, width, height, stride, xrgb, compression))
            return formatMessage("write %s: %s", path, failure);
        if (file && fwrite(encoded.data(), 1, encoded.size(), file) != encoded.size())
            return formatMessage("write %s: %s", path, strerror(errno));
        return nullptr;
    }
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
    if (file)
        png_set_write_fn(png, file, writeToFile, nullptr);
    else
        png_set_write_fn(png, memory, writeToMemory, flushNothing);
    writeRows(png, info, pixels, width, height, stride, xrgb);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}

// ---- frames and files ----

namespace {
void writeFrame(Simulation& sim, int fieldLines, FieldLinePaths* paths, const char* path, bool final,
                FrameImage* keep);
}  // namespace

void writePngFile(Simulation& sim, int final, FieldLinePaths* paths, FrameImage* keep) {
    char path[PATH_BUFFER_SIZE];
    int fieldLines = 1;
    if (final) {
        formatPath(path, "output/%s.png", resultName(sim.name));
    } else {
        formatPath(path, "%s/png/%07u.png", sim.name, sim.pngcount);
        fieldLines = sim.fieldalways;
    }
    writeFrame(sim, fieldLines, paths, path, final != 0, keep);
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
    writeFrame(sim, fieldLines, nullptr, path, false, nullptr);
}

namespace {

void writeFrame(Simulation& sim, int fieldLines, FieldLinePaths* paths, const char* path, bool final,
                FrameImage* keep) {
    char partPath[PATH_BUFFER_SIZE];
    // An empty frame still goes to libpng, which names the fault.
    FrameImage image;
    startFrame(sim, image);

    // Opened before drawing: a missing folder is reported before a long
    // field-line pass, not after it.
    FILE* file = openPartFile(path, partPath);
    if (!file) logError("File %s could not be opened for writing", path);

    drawOutlineAndCharges(sim, image);
    if (fieldLines) drawFieldLines(sim, image.rgb.data(), sim.color1, sim.color4, sim.color5, paths);
    if (fieldLines && stopRequested()) {  // a SIGINT cut the field lines short: no frame
        commitPartFile(file, partPath, path, "interrupted");
        return;
    }
    // The final frame names its charges too.
    const int64_t charges = final ? int64_t(sim.chargeCount) : -1;
    if (sim.labels) labelFrame(sim, image, sim.cycles, charges);
    if (keep) {
        *keep = image;
        if (!sim.labels) labelFrame(sim, *keep, sim.cycles, charges);
    }

    const char* failure = encodeRgbPng(file, nullptr, path, image.rgb.data(), image.width, image.height,
                                       size_t(image.width) * 3, false, FRAME_PNG);
    failure = commitPartFile(file, partPath, path, failure);
    if (failure) logError("%s", failure);
}

}  // namespace
