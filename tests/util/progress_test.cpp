// The progress line's text and the bytes that draw it on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "util/console.h"
#include "util/progress.h"

namespace {

std::string compose(const char* text, int column, int width) {
    char bytes[512];
    const size_t n = composeProgressLine(bytes, sizeof bytes, text, column, width);
    return std::string(bytes, n);
}

std::string format(const RunProgress& p) {
    char text[256];
    formatRunProgress(text, sizeof text, p);
    return text;
}

}  // namespace

TEST(ProgressLine, DrawnFromItsColumnAndCutBeforeTheLastColumn) {
    const std::string long100(100, 'x');
    const struct {
        const char* text;
        int column, width;
        std::string bytes;
    } cases[] = {
        {"cycle 12", 0, 80, "\rcycle 12\x1b[K"},
        {"abcdefghij", 0, 6, "\rabcde\x1b[K"},                           // never into the last column
        {long100.c_str(), 0, 0, "\r" + std::string(79, 'x') + "\x1b[K"},  // width unknown: 80
        {"field lines 3/9", 23, 30, "\r\x1b[23Cfield \x1b[K"},            // after stdout's text
        {"abc", 29, 30, ""},                                             // no room at all: nothing
        {"", 23, 30, "\r\x1b[23C\x1b[K"},                                 // erase from the column
        {"", 0, 30, "\r\x1b[K"},                                          // no ESC[0C: that moves one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        EXPECT_EQ(compose(c.text, c.column, c.width), c.bytes);
    }
}

TEST(ProgressLine, RunFigures) {
    const uint64_t second = uint64_t(ticksPerSecond());
    const struct {
        RunProgress progress;
        const char* text;
    } cases[] = {
        {{271 * second + second / 2, 123456, 1980, 2000, 17, 3.214, 2610000000u},
         "4:31  cycle 123,456  surface 1,980/2,000  moved 17  accel 3.21  2.61G forces/s"},
        // before the first checkpoint: no moved count, no rate yet
        {{0, 0, 0, 500, -1, 0.0, 0}, "0:00  cycle 0  surface 0/500  moved -  accel 0.00  - forces/s"},
        {{3723 * second, 4000000000u, 10000, 10000, 0, 4.0, 352050000u},
         "1:02:03  cycle 4,000,000,000  surface 10,000/10,000  moved 0  accel 4.00  352.05M forces/s"},
        {{59 * second, 7, 1, 2, 1234, 1.0, 999}, "0:59  cycle 7  surface 1/2  moved 1,234  accel 1.00  999 forces/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        EXPECT_EQ(format(c.progress), c.text);
    }
}
