#include "render/strippng.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "render/png.h"


StripPng::StripPng(const uint8_t* pixels, int width, int height, size_t stride, int level)
    : pixels_(pixels), width_(width), height_(height), stride_(stride), level_(level),
      parts_(size_t(std::max(1, (height + STRIP_ROWS - 1) / STRIP_ROWS))) {}

const char* StripPng::encode(int k) {
    Part& part = parts_[size_t(k)];
    const int r0 = k * STRIP_ROWS, r1 = std::min(height_, r0 + STRIP_ROWS);
    const size_t rowBytes = 1 + 3 * size_t(width_);
    z_stream z{};
    // A quarter of the default hash table: as small and a fifth faster on plots.
    if (deflateInit2(&z, level_, Z_DEFLATED, -15, 4, Z_DEFAULT_STRATEGY) != Z_OK) return "deflateInit2 failed";
    part.rawBytes = rowBytes * size_t(std::max(0, r1 - r0));
    const size_t bound = deflateBound(&z, uLong(part.rawBytes)) + 16;
    std::unique_ptr<Bytef[]> out(new Bytef[bound]);  // only the few kB written get touched
    z.next_out = out.get();
    z.avail_out = uInt(bound);

    // A few rows at a time, filtered while deflate still has them in cache:
    // 0x00RRGGBB to R, G, B, each byte less the one above it (filter 2, "up";
    // above the first row, zeros).
    constexpr int CHUNK_ROWS = 8;
    std::vector<uint8_t> chunk(rowBytes * CHUNK_ROWS);
    uLong adler = 1;
    bool whole = true;
    for (int c0 = r0; c0 < r1 && whole; c0 += CHUNK_ROWS) {
        const int c1 = std::min(r1, c0 + CHUNK_ROWS);
        for (int r = c0; r < c1; ++r)
            filterPngRow(chunk.data() + size_t(r - c0) * rowBytes, pixels_ + size_t(r) * stride_,
                         r > 0 ? pixels_ + size_t(r - 1) * stride_ : nullptr, width_, true, true);
        const uInt length = uInt(size_t(c1 - c0) * rowBytes);
        adler = adler32(adler, chunk.data(), length);
        z.next_in = chunk.data();
        z.avail_in = length;
        // Every strip but the last ends on a byte boundary without the final bit.
        const bool last = c1 == r1;
        const int flush = !last ? Z_NO_FLUSH : k + 1 < strips() ? Z_SYNC_FLUSH : Z_FINISH;
        const int status = deflate(&z, flush);
        whole = z.avail_in == 0 && (flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK);
    }
    if (r1 <= r0) whole = deflate(&z, k + 1 < strips() ? Z_SYNC_FLUSH : Z_FINISH) != Z_STREAM_ERROR;
    part.adler = uint32_t(adler);
    part.deflated.assign(reinterpret_cast<const char*>(out.get()), bound - z.avail_out);
    deflateEnd(&z);
    return whole ? nullptr : "deflate failed";
}

std::vector<uint8_t> StripPng::file() const {
    // The zlib stream: its header (deflate, a 32 kB window; the level it names
    // is only a hint), the strips, and the Adler-32 of all the filtered rows.
    std::vector<uint8_t> stream{0x78, 0x01};
    uLong adler = 1;
    for (const Part& part : parts_) {
        stream.insert(stream.end(), part.deflated.begin(), part.deflated.end());
        adler = adler32_combine(adler, part.adler, z_off_t(part.rawBytes));
    }
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(adler >> shift));
    std::vector<uint8_t> out;
    putRgbPng(out, width_, height_, stream.data(), stream.size());
    return out;
}
