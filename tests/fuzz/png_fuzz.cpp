// Fuzz target: the PNG drawing reader on any bytes, then the PBM file it hands
// the tracer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "outline/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ConductorBitmap bitmap;
    if (readPngBitmap(data, size, bitmap) == nullptr) {
        // A decoded image fills its rows exactly: a bit set beyond the width
        // would draw conductor the drawing does not have.
        const size_t stride = (size_t(bitmap.width) + 7) / 8;
        if (bitmap.bits.size() != stride * size_t(bitmap.height)) abort();
        const unsigned spare = unsigned(stride * 8 - size_t(bitmap.width));
        for (size_t row = 0; spare && row < size_t(bitmap.height); ++row)
            if (bitmap.bits[row * stride + stride - 1] & ((1u << spare) - 1)) abort();
        const std::vector<uint8_t> pbm = pbmFileOf(bitmap);
        if (pbm.size() < bitmap.bits.size()) abort();
    }
    return 0;
}
