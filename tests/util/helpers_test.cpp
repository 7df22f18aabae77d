// Text, number and file helpers.
#include "util/helpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util/strlcpy.h"
#include "util/utility.h"

// Checks that commanumber puts a comma before each group of three digits up to the largest 64-bit
// value, and that its texts live in four reused buffers, so a fifth call overwrites the first
// text.
TEST(Commanumber, GroupsDigitsByThree) {
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_STREQ(commanumber(c.value), c.text) << c.value;
}

TEST(Commanumber, RingOfFourBuffers) {
    const char* first = commanumber(1);
    commanumber(2);
    commanumber(3);
    commanumber(4);
    const char* fifth = commanumber(5);
    EXPECT_EQ(first, fifth);
    EXPECT_STREQ(first, "5");
}
