// The split of the targets over the ranks of an MPI job.
#include "dynamics/exchange.h"

#include <gtest/gtest.h>

#include <cstdint>

// The blocks follow each other in rank order, cover every charge once and differ
// in size by at most one, also where n * rankCount overflows 32 bits.
TEST(RankBlocks, CoverEveryChargeOnceInRankOrder) {
    const struct {
        int charges, ranks;
    } cases[] = {{0, 3}, {1, 3}, {2, 3}, {40, 3}, {1001, 4}, {5, 64}, {INT32_MAX, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.charges << " charges, " << c.ranks << " ranks");
        int next = 0, smallest = INT32_MAX, largest = 0;
        for (int r = 0; r < c.ranks; ++r) {
            const RankBlock b = blockOfRank(c.charges, r, c.ranks);
            ASSERT_EQ(next, b.begin) << "rank " << r;
            ASSERT_LE(b.begin, b.end) << "rank " << r;
            smallest = std::min(smallest, b.end - b.begin);
            largest = std::max(largest, b.end - b.begin);
            next = b.end;
        }
        EXPECT_EQ(c.charges, next);
        EXPECT_LE(largest - smallest, 1);
    }
    const RankBlock middle = blockOfRank(40, 1, 3);
    EXPECT_EQ(13, middle.begin);
    EXPECT_EQ(26, middle.end);
}
