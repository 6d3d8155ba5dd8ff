// The ring of index unit numbers: 1..0xFFFFF, wrapping, first > last after a wrap.
#include <gtest/gtest.h>

#include <kestrova/unit_ring.h>

using namespace kestrova;

namespace {

constexpr uint32_t M = kIndexUnitMax;

TEST(UnitRing, NextAndPrevious) {
    struct Case {
        uint32_t n, next, prev;
    } cases[] = {{1, 2, M}, {7, 8, 6}, {M - 1, M, M - 2}, {M, 1, M - 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(UnitNext(c.n), c.next) << c.n;
        EXPECT_EQ(UnitPrev(c.n), c.prev) << c.n;
        EXPECT_EQ(UnitPrev(UnitNext(c.n)), c.n) << c.n;
    }
}

TEST(UnitRing, InRangeAndCount) {
    struct Case {
        uint32_t n, first, last;
        bool in;
        uint32_t count;
        int64_t distance;
    } cases[] = {
        {5, 1, 9, true, 9, 4},                // plain
        {1, 1, 9, true, 9, 0},                // ends included
        {9, 1, 9, true, 9, 8},
        {10, 1, 9, false, 9, -1},
        {7, 7, 7, true, 1, 0},                // one unit
        {M, M - 2, 3, true, 6, 2},            // wrapped: first > last
        {2, M - 2, 3, true, 6, 4},
        {4, M - 2, 3, false, 6, -1},
        {M - 3, M - 2, 3, false, 6, -1},
        {0, 1, 9, false, 9, -1},              // no unit numbers
        {5, 0, 9, false, 0, -1},
        {5, 1, M + 1, false, 0, -1},
        {1, 1, M, true, M, 0},                // the whole ring
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " in " << c.first << ".." << c.last);
        EXPECT_EQ(UnitInRange(c.n, c.first, c.last), c.in);
        EXPECT_EQ(UnitCount(c.first, c.last), c.count);
        EXPECT_EQ(UnitDistance(c.first, c.last, c.n), c.distance);
        if (c.in) {
            EXPECT_EQ(UnitAdvance(c.first, static_cast<uint32_t>(c.distance)), c.n);
        }
    }
}

TEST(UnitRing, AdvanceWrapsAndWalksEveryUnitOnce) {
    EXPECT_EQ(UnitAdvance(M, 1), 1u);
    EXPECT_EQ(UnitAdvance(M - 1, 3), 2u);
    EXPECT_EQ(UnitAdvance(5, M), 5u);  // a full lap
    // A walk of count steps from first ends on last.
    const uint32_t first = M - 4, last = 6;
    uint32_t n = first;
    for (uint32_t i = 1; i < UnitCount(first, last); ++i) n = UnitNext(n);
    EXPECT_EQ(n, last);
}

}  // namespace
