/*
 * Checks the mu-law decoder in four ways: fixed byte-to-sample pairs, sign symmetry and strict
 * ordering over the 128 low bytes, agreement of the built lookup table with UlawToLinear for all
 * 256 bytes, and DecodeUlaw writing and counting samples only for a positive length.
 */
#include <gtest/gtest.h>

#include <memory>

#include "codec/ulaw.h"

namespace {

struct Known {
    uint8_t byte;
    int16_t value;
};

TEST(Ulaw, KnownValues) {
    const Known cases[] = {
        {0x00, -8031}, {0x80, 8031}, {0x7F, 0},     {0xFF, 0},    {0x7E, -2},   {0xFE, 2},
        {0x0F, -4191}, {0x8F, 4191}, {0x70, -30},   {0xF0, 30},   {0x10, -3999}, {0x90, 3999},
    };
    for (const Known& k : cases) EXPECT_EQ(UlawToLinear(k.byte), k.value) << std::hex << int(k.byte);
}

TEST(Ulaw, SymmetricAndMonotonic) {
    for (int b = 0; b < 128; ++b) {
        // Each low byte decodes to the negation of its twin with 0x80 set and to at most zero, and
        // values climb as the byte climbs, e.g. 0x7E gives -2 and 0x7F gives 0.
        EXPECT_EQ(UlawToLinear(static_cast<uint8_t>(b)), -UlawToLinear(static_cast<uint8_t>(b | 0x80))) << b;
        EXPECT_LE(UlawToLinear(static_cast<uint8_t>(b)), 0);
        if (b > 0) {
            EXPECT_GT(UlawToLinear(static_cast<uint8_t>(b)), UlawToLinear(static_cast<uint8_t>(b - 1)));
        }
    }
}

TEST(Ulaw, TableMatchesFunctionAndDecodes) {
    // FreeUlawTable as the deleter frees the table even when an ASSERT below returns early.
    std::unique_ptr<int16_t, void (*)(int16_t*)> table(BuildUlawTable(), FreeUlawTable);
    ASSERT_NE(table, nullptr);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(table.get()[b], UlawToLinear(static_cast<uint8_t>(b)));

    const uint8_t in[] = {0x00, 0x80, 0xFF, 0x70};
    int16_t out[4] = {};
    // 99 is a sentinel: DecodeUlaw must overwrite it with the four samples it decoded.
    uint32_t count = 99;
    EXPECT_EQ(DecodeUlaw(table.get(), out, &count, in, 4), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(out[0], -8031);
    EXPECT_EQ(out[1], 8031);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], -30);
}

TEST(Ulaw, EmptyOrNegativeLengthWritesNothing) {
    std::unique_ptr<int16_t, void (*)(int16_t*)> table(BuildUlawTable(), FreeUlawTable);
    const uint8_t in[] = {0x00};
    for (int32_t length : {0, -5}) {
        int16_t out[2] = {123, 123};
        uint32_t count = 99;
        EXPECT_EQ(DecodeUlaw(table.get(), out, &count, in, length), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(out[0], 123);
    }
}

}  // namespace
