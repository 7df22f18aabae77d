// A result picture's PNG encoded in strips of rows that threads deflate at
// once: each strip's rows filtered and deflated on their own and ended by a
// flush to a byte boundary, so that joined they make one zlib stream. The bytes
// depend on the pixels and the compression alone, never on which thread took
// which strip or on how many there were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class StripPng {
  public:
    // Rows of this many pixels make a strip (the last one may be shorter).
    static constexpr int STRIP_ROWS = 128;
    // zlib's level for the density plot: its fastest, measured (a plot's libdeflate
    // level in PLOT_PNG means another thing).
    static constexpr int PLOT_LEVEL = 1;

    // cairo's RGB24 pixels (0x00RRGGBB words), row r at pixels + r * stride,
    // written as 8-bit RGB with the "up" filter at zlib `level`. Holds the
    // pointer: the pixels must stay until every strip is encoded.
    StripPng(const uint8_t* pixels, int width, int height, size_t stride, int level);
    int strips() const { return int(parts_.size()); }
    // Filters and deflates strip k (0 .. strips() - 1); strips may be encoded
    // at once on different threads. nullptr, or what zlib said.
    const char* encode(int k);
    // The whole file, once every strip is encoded: signature, IHDR, IDAT, IEND.
    std::vector<uint8_t> file() const;

  private:
    struct Part {
        std::string deflated;
        uint32_t adler = 1;
        size_t rawBytes = 0;
    };
    const uint8_t* pixels_;
    int width_, height_;
    size_t stride_;
    int level_;
    std::vector<Part> parts_;
};
