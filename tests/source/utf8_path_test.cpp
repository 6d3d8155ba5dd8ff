/*
 * Checks that Utf8PathToWide and dunmoro::Utf8ToUtf16 turn the same UTF-8 bytes into the same
 * UTF-16 text, one parameterised case per byte pattern. The malformed cases expect each bad
 * sequence, whether overlong, surrogate, past U+10FFFF, cut short or a stray byte, to become a
 * single U+FFFD.
 */
#include <gtest/gtest.h>

#include <memory>

#include "source/utf8_path.h"

namespace {

// One row: the test name suffix, the UTF-8 input and the UTF-16 both converters must give.
struct Case {
    const char* name;
    const char* utf8;
    std::u16string wide;
};

class Utf8PathTest : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8PathTest, Converts) {
    const Case& c = GetParam();
    // The returned array is held in a unique_ptr<char16_t[]>, so it is released with delete[] at
    // the end of each case.
    std::unique_ptr<char16_t[]> out(Utf8PathToWide(c.utf8));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out.get()), c.wide);
    EXPECT_EQ(dunmoro::Utf8ToUtf16(c.utf8), c.wide);
}

// The lambda names each test after Case::name, so every name must be unique and usable as a test
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8PathTest,
    ::testing::Values(Case{"Empty", "", u""}, Case{"Ascii", "/home/u/DVR/a.dvr", u"/home/u/DVR/a.dvr"},
                      Case{"TwoBytes", "\xC3\xBC", u"\u00FC"}, Case{"ThreeBytes", "\xE6\x97\xA5", u"\u65E5"},
                      Case{"FourBytes", "\xF0\x9F\x9A\x97", u"\U0001F697"},
                      Case{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
                      Case{"TruncatedAtEnd", "a\xE6\x97", u"a\uFFFD"},
                      Case{"Interrupted", "\xE6" "a", u"\uFFFDa"},
                      Case{"Overlong", "\xC0\xAF", u"\uFFFD"},
                      Case{"Surrogate", "\xED\xA0\x80", u"\uFFFD"},
                      Case{"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD"},
                      Case{"BadLead", "\xFF", u"\uFFFD"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Utf8Path, NullGivesNull) { EXPECT_EQ(Utf8PathToWide(nullptr), nullptr); }

}  // namespace
