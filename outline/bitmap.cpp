// PNG drawings: the conductor bitmap decoded from a PNG file's bytes.
#include "outline/bitmap.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "outline/svg.h"
#include "util/fatal.h"

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The tracer's own threshold (potrace -k 0.5) on a BMP: a pixel is black when
// (R + G + B) / 3 <= 0.5 * 255, i.e. R + G + B <= 382 in whole numbers. A grey
// sample counts for all three channels.
constexpr unsigned MAX_BLACK_SUM = 382;
// Alpha below half (0..127 of 255) is a transparent pixel: background, white.
constexpr unsigned MIN_OPAQUE_ALPHA = 128;

// The bytes being decoded and the message of the first failure.
struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t at;  // next byte handed to libpng
    char message[200];
};

void readBytes(png_structp png, png_bytep out, size_t count) {
    PngSource& s = *static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > s.size - s.at) png_error(png, "the file ends early");
    memcpy(out, s.data + s.at, count);
    s.at += count;
}

// libpng's default handlers print on stderr; the caller prints one line instead.
[[noreturn]] void keepError(png_structp png, png_const_charp text) {
    PngSource& s = *static_cast<PngSource*>(png_get_error_ptr(png));
    snprintf(s.message, sizeof s.message, "%s", text);
    png_longjmp(png, 1);
}

void dropWarning(png_structp, png_const_charp) {}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The image size from IHDR, which must follow the signature, checked against
// the outline reader's limits before libpng allocates anything for it. A file
// too short to hold IHDR is left to libpng to name.
const char* checkSize(const uint8_t* data, size_t size) {
    if (size < 24 || memcmp(data + 12, "IHDR", 4) != 0) return nullptr;
    const uint32_t width = bigEndian32(data + 16), height = bigEndian32(data + 20);
    if (width == 0 || height == 0) return formatMessage("the image is %u x %u pixels, it has none", width, height);
    if (width > uint32_t(MAX_IMAGE_SIDE) || height > uint32_t(MAX_IMAGE_SIDE))
        return formatMessage("the image is %u x %u pixels, over the limit of %d pixels a side", width, height,
                             MAX_IMAGE_SIDE);
    if (uint64_t(width) * height > uint64_t(MAX_IMAGE_PIXELS))
        return formatMessage("the image is %u x %u pixels, over the limit of %d in all", width, height,
                             MAX_IMAGE_PIXELS);
    return nullptr;
}

// The two halves of the decoding run under setjmp, which libpng's errors jump
// back to: nothing in these frames, or in the callbacks, has a destructor.

// Reads up to the image data and asks for 8-bit samples: palettes, grey below
// 8 bits and a transparent colour expanded, 16-bit samples cut to their high
// byte (as a BMP of the drawing would hold them). No gamma is applied, since
// the BMP twin's raw samples are what the threshold sees.
bool readHeader(png_structp png, png_infop info, uint32_t& width, uint32_t& height, int& interlace,
                size_t& rowBytes, int& channels) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);  // a damaged chunk is a damaged file
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread (its CRC
    // still checked), so a chunk claiming a gigabyte allocates nothing.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_read_info(png, info);
    int depth, colour;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    png_set_expand(png);
    png_set_strip_16(png);
    png_read_update_info(png, info);
    rowBytes = png_get_rowbytes(png, info);
    channels = png_get_channels(png, info);
    return true;
}

// Reads every row into the bitmap. Without libpng's interlace handling an
// Adam7 image comes pass by pass, each row holding that pass's pixels only,
// and libpng skips a pass without pixels; so only one row is ever held.
bool readRows(png_structp png, uint32_t width, uint32_t height, int interlace, int channels, uint8_t* row,
              uint8_t* bits, uint32_t* colours) {
    if (setjmp(png_jmpbuf(png))) return false;
    const size_t stride = (size_t(width) + 7) / 8;
    const bool adam7 = interlace == PNG_INTERLACE_ADAM7;
    for (int pass = 0; pass < (adam7 ? 7 : 1); ++pass) {
        const uint32_t columns = adam7 ? PNG_PASS_COLS(width, pass) : width;
        const uint32_t rows = adam7 ? PNG_PASS_ROWS(height, pass) : height;
        if (columns == 0 || rows == 0) continue;
        for (uint32_t r = 0; r < rows; ++r) {
            png_read_row(png, row, nullptr);
            const uint32_t y = adam7 ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
            uint8_t* out = bits + size_t(y) * stride;
            for (uint32_t c = 0; c < columns; ++c) {
                const uint8_t* p = row + size_t(c) * size_t(channels);
                // channels: 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
                const unsigned sum = channels < 3 ? 3u * p[0] : unsigned(p[0]) + p[1] + p[2];
                const bool opaque = channels % 2 == 1 || p[channels - 1] >= MIN_OPAQUE_ALPHA;
                const uint32_t x = adam7 ? PNG_COL_FROM_PASS_COL(c, pass) : c;
                if (opaque && sum <= MAX_BLACK_SUM) out[x / 8] |= uint8_t(0x80u >> (x % 8));
                if (colours) {
                    const uint32_t rgb = channels < 3 ? 0x010101u * p[0] : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    colours[size_t(y) * width + x] = opaque ? rgb : TRANSPARENT_PIXEL;
                }
            }
        }
    }
    png_read_end(png, nullptr);  // the chunks after the image, up to IEND, with their CRCs
    return true;
}

}  // namespace

bool hasPngSignature(const uint8_t* bytes, size_t size) {
    return size >= sizeof PNG_SIGNATURE && memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

const char* readPngBitmap(const uint8_t* data, size_t size, ConductorBitmap& out) {
    return readPngImage(data, size, out, nullptr);
}

const char* readPngImage(const uint8_t* data, size_t size, ConductorBitmap& out, std::vector<uint32_t>* colours) {
    out = ConductorBitmap{};
    if (colours) colours->clear();
    if (!hasPngSignature(data, size)) return "not a PNG file";
    if (const char* message = checkSize(data, size)) return message;

    PngSource source{data, size, 0, ""};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, keepError, dropWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "out of memory";
    }
    png_set_read_fn(png, &source, readBytes);

    uint32_t width = 0, height = 0;
    int interlace = 0, channels = 0;
    size_t rowBytes = 0;
    bool ok = readHeader(png, info, width, height, interlace, rowBytes, channels);
    if (ok) {
        std::vector<uint8_t> row(rowBytes);
        out.width = int32_t(width);
        out.height = int32_t(height);
        out.bits.assign((size_t(width) + 7) / 8 * height, 0);
        if (colours) colours->assign(size_t(width) * height, 0);
        ok = readRows(png, width, height, interlace, channels, row.data(), out.bits.data(),
                      colours ? colours->data() : nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) return nullptr;
    out = ConductorBitmap{};
    if (colours) colours->clear();
    return formatMessage("%s", source.message);
}

std::vector<uint8_t> pbmFileOf(const ConductorBitmap& bitmap) {
    char header[40];
    const int length = snprintf(header, sizeof header, "P4\n%d %d\n", bitmap.width, bitmap.height);
    std::vector<uint8_t> file(header, header + length);
    file.insert(file.end(), bitmap.bits.begin(), bitmap.bits.end());
    return file;
}
