// The map bridge's logic without a browser: string literals for page
// scripts, the script text, page URLs, the "app:" address helpers, the seek
// to a quick-index unit and the map window's frame hit test.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <map>

#include "main_map.h"
#include "map_dlg.h"
#include "web_bridge.h"

using namespace kestrova;

namespace {

// ---- JSON string literals ------------------------------------------------------------------

struct LiteralCase {
    // The name only labels a failing case in the test output.
    const wchar_t* name;
    std::wstring text;
    std::string literal;
};

TEST(JsonStringLiteral, EscapesEverythingThatCouldSteerAScript) {
    const LiteralCase cases[] = {
        {L"empty", L"", "\"\""},
        {L"plain", L"CAR-42 ab", "\"CAR-42 ab\""},
        {L"double quote", L"a\"b", "\"a\\\"b\""},
        {L"single quote", L"a'b", "\"a\\u0027b\""},
        {L"backslash", L"a\\b", "\"a\\\\b\""},
        {L"quote breakout", L"\");alert(1);//", "\"\\\");alert(1);//\""},
        {L"end of script block", L"</script><script>x()</script>",
         "\"\\u003c/script\\u003e\\u003cscript\\u003ex()\\u003c/script\\u003e\""},
        {L"ampersand", L"a&b", "\"a\\u0026b\""},
        {L"short escapes", L"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {L"other controls", std::wstring(L"\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {L"nul inside", std::wstring(L"a\0b", 3), "\"a\\u0000b\""},
        {L"latin", L"\u00e9t\u00e9", "\"\\u00e9t\\u00e9\""},
        {L"line separators", L"\u2028\u2029", "\"\\u2028\\u2029\""},
        {L"cjk", L"\u4eac", "\"\\u4eac\""},
        {L"beyond the BMP", L"\U0001F600", "\"\\ud83d\\ude00\""},
        {L"lone surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), "\"\\ufffd\""},
        {L"beyond unicode", std::wstring(1, static_cast<wchar_t>(0x110000)), "\"\\ufffd\""},
        {L"negative wchar", std::wstring(1, static_cast<wchar_t>(-1)), "\"\\ufffd\""},
    };
    // A failing case prints its name after the mismatch.
    for (const LiteralCase& c : cases) EXPECT_EQ(JsonStringLiteral(c.text), c.literal) << c.name;
}

// Feeds in every code unit below 0x300, which covers all controls, ASCII and Latin letters. The
// whole literal must then consist of printable ASCII with no < and no apostrophe.
TEST(JsonStringLiteral, OutputIsPlainPrintableAscii) {
    std::wstring all;
    for (wchar_t c = 0; c < 0x300; ++c) all += c;
    // The highest code point must also come out as printable ASCII, through its surrogate pair.
    all += L"\U0010FFFF";
    const std::string lit = JsonStringLiteral(all);
    for (const char c : lit) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 && u < 0x7F) << int(u);
        EXPECT_NE(c, '<');
        EXPECT_NE(c, '\'');
    }
}

// ---- the script text ------------------------------------------------------------------------

TEST(BuildScriptCall, GuardsTheFunctionAndPassesStringLiterals) {
    // The call is wrapped in a function that returns false when the name is not a page function,
    // and true after calling it. Each argument is passed as a JSON string literal.
    EXPECT_EQ(BuildScriptCall("DrawHisPath_N", {L"22.552057", L"114.094650", L"end"}),
              "(function(){if(typeof DrawHisPath_N!=='function')return false;"
              "DrawHisPath_N(\"22.552057\",\"114.094650\",\"end\");return true;})()");
    EXPECT_EQ(BuildScriptCall("ClearAll_N", {}),
              "(function(){if(typeof ClearAll_N!=='function')return false;ClearAll_N();return true;})()");
}

TEST(BuildScriptCall, RefusesNamesThatAreNoIdentifiers) {
    // Names that are empty, start with a digit, or contain spaces, dots, brackets, semicolons,
    // quotes, hyphens or non-ASCII bytes all produce an empty script.
    const char* bad[] = {"", "1abc", "a b", "a.b", "a(1)", "a;b", "x\"", "\xc3\xa9", "a-b"};
    for (const char* n : bad) EXPECT_EQ(BuildScriptCall(n, {L"x"}), "") << n;
    // A name of 129 characters is refused, while a short one made of $, _, letters and digits is
    // accepted.
    EXPECT_EQ(BuildScriptCall(std::string(129, 'a'), {}), "");
    EXPECT_NE(BuildScriptCall("$_a9", {}), "");
}

// ---- page URLs and addresses ---------------------------------------------------------------

TEST(FileUrlFromPath, EncodesEverythingButUnreservedAndSlashes) {
    EXPECT_EQ(FileUrlFromPath("/opt/k/utilities/dep/gis.html"), "file:///opt/k/utilities/dep/gis.html");
    // The space, #, ?, % and & are each percent-encoded, so none of them can start a fragment,
    // query or escape.
    EXPECT_EQ(FileUrlFromPath("/a b/#x?%y&z"), "file:///a%20b/%23x%3F%25y%26z");
    // Non-ASCII text is encoded byte by byte from UTF-8 with uppercase hex, while ~ _ - . pass
    // through unchanged.
    EXPECT_EQ(FileUrlFromPath("/caf\xc3\xa9/~_-."), "file:///caf%C3%A9/~_-.");
}

// The whole prefix must be present, including its closing &, and the match is case-sensitive and
// anchored at the first character.
TEST(UrlHasPrefix, IsExactAndCaseSensitive) {
    EXPECT_TRUE(UrlHasPrefix(L"app:search&12", kAppSearch));
    EXPECT_TRUE(UrlHasPrefix(L"app:search&", kAppSearch));
    EXPECT_FALSE(UrlHasPrefix(L"app:search", kAppSearch));
    EXPECT_FALSE(UrlHasPrefix(L"APP:SEARCH&12", kAppSearch));
    // The all-lowercase form does not match this prefix.
    EXPECT_FALSE(UrlHasPrefix(L"app:getfocus&", kAppGetFocus));
    EXPECT_FALSE(UrlHasPrefix(L" app:nomal&", kAppNomal));
}

// Only the scheme is checked, without regard to case, and it must start at the first character.
TEST(IsAppAddress, SchemeAppInAnyCase) {
    for (const wchar_t* url : {L"app:", L"app:search&12", L"APP:SEARCH&12", L"App:GetFocus&", L"aPp:x"})
        EXPECT_TRUE(IsAppAddress(url)) << std::string(url, url + wcslen(url));
    // The final entry begins with a non-ASCII letter that looks like an "a" and must be rejected.
    // Conversion to std::string for the message only narrows each character.
    for (const wchar_t* url : {L"", L"app", L"ap:x", L"apps:x", L" app:x", L"file:///app:x", L"about:blank",
                               L"аpp:x"})
        EXPECT_FALSE(IsAppAddress(url)) << std::string(url, url + wcslen(url));
}

// Type 0 and any type not listed give gis.html, while type 1 gives yandex.html.
TEST(MapPages, FilesByTypeAndFolder) {
    EXPECT_STREQ(MapPageFile(0), "gis.html");
    EXPECT_STREQ(MapPageFile(1), "yandex.html");
    EXPECT_STREQ(MapPageFile(7), "gis.html");
    // A folder set for testing is used in place of the real one, and setting an empty string
    // switches back to the real folder.
    SetMapPageFolderForTesting("/x/dep");
    EXPECT_EQ(MapPagePath("gis.html"), L"/x/dep/gis.html");
    SetMapPageFolderForTesting("");
    const std::string real = MapPageFolder();
    ASSERT_FALSE(real.empty());
    // The last 14 characters must be "/utilities/dep".
    EXPECT_EQ(real.substr(real.size() - 14), "/utilities/dep");
}

// ---- numbers in addresses and messages ----------------------------------------------------

TEST(ParseDecimal64, ReadsLikeTheCLibrary) {
    // As with strtoll, leading blanks and a sign are accepted and reading stops at the first
    // non-digit. No digits gives 0, and overflow saturates at INT64_MAX or INT64_MIN.
    const std::map<std::wstring, int64_t> cases = {
        {L"12", 12},
        {L"  \t42xyz", 42},
        {L"+7", 7},
        {L"-1", -1},
        {L"abc", 0},
        {L"", 0},
        {L"-", 0},
        {L"0", 0},
        {L"4294967296", 4294967296LL},
        {L"9223372036854775807", INT64_MAX},
        {L"9223372036854775808", INT64_MAX},
        {L"99999999999999999999999", INT64_MAX},
        {L"-9223372036854775808", INT64_MIN},
        {L"-99999999999999999999999", INT64_MIN},
        {L"1 2", 1},
    };
    // The key is narrowed character by character only to label a failure.
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseDecimal64(text), value) << std::string(text.begin(), text.end());
}

// ---- the seek a page asks for ----------------------------------------------------------------

// Indexes of a test: quick unit n names time unit n + shift (or a fixed one),
// time unit u lies at offset u * 0x1000 + 0x100000000.
struct FakeIndexes {
    // Each switch makes one reader callback report failure; the default bounds are quick 10..20
    // and time 1..200.
    bool quickOk = true, timeOk = true, quickUnitOk = true, timeUnitOk = true;
    uint32_t quickFirst = 10, quickLast = 20, timeFirst = 1, timeLast = 200;
    // A negative value means each quick unit n names time unit n + shift; any other value is named
    // by every quick unit.
    int64_t fixedTimeUnit = -1;
    uint32_t shift = 100;
    // Records every time unit the code under test actually reads.
    std::vector<uint32_t> timeUnitsAsked;

    // The callbacks capture this, so the FakeIndexes must outlive the reader. Every reader
    // returned shares the same fields and the same timeUnitsAsked.
    MapIndexReader Reader() {
        MapIndexReader r;
        r.quickHeader = [this](void* out) {
            if (!quickOk) return false;
            std::memset(out, 0, 128);
            std::memcpy(static_cast<char*>(out) + 4, &quickFirst, 4);
            std::memcpy(static_cast<char*>(out) + 8, &quickLast, 4);
            return true;
        };
        // The header is filled even when timeOk is false, so only the return value can report the
        // failure.
        r.timeHeader = [this](idxHd* h) {
            *h = idxHd{kIndexMagic, timeFirst, timeLast, 0};
            return timeOk;
        };
        // The time unit is written to the first 4 bytes of a zeroed 128-byte buffer, as the fake
        // library does.
        r.quickUnit = [this](uint32_t n, void* out) {
            const uint32_t t = fixedTimeUnit >= 0 ? static_cast<uint32_t>(fixedTimeUnit) : n + shift;
            std::memset(out, 0, 128);
            std::memcpy(out, &t, 4);
            return quickUnitOk;
        };
        r.timeUnit = [this](uint32_t u, idxData* d) {
            timeUnitsAsked.push_back(u);
            *d = idxData{0, 0, 0x100000000ull + uint64_t{u} * 0x1000};
            return timeUnitOk;
        };
        return r;
    }
};

// Quick unit 12 names time unit 12 + 100 = 112, which lies at 0x100000000 + 112 * 0x1000 =
// 0x100070000.
TEST(QuickUnitSeekOffset, FollowsQuickUnitToItsTimeUnit) {
    FakeIndexes f;
    uint64_t off = 0;
    ASSERT_TRUE(QuickUnitSeekOffset(f.Reader(), 12, &off));
    EXPECT_EQ(off, 0x100000000ull + 112 * 0x1000);
    // Exactly one time unit is read for the seek.
    EXPECT_EQ(f.timeUnitsAsked, std::vector<uint32_t>{112});
    // Both ends of the quick index are included.
    EXPECT_TRUE(QuickUnitSeekOffset(f.Reader(), 10, &off));
    EXPECT_TRUE(QuickUnitSeekOffset(f.Reader(), 20, &off));
}

TEST(QuickUnitSeekOffset, StopsSilentlyAtTheFirstFailure) {
    struct Case {
        const char* name;
        void (*setup)(FakeIndexes&);
        uint32_t n;
    };
    // Each case must fail with the output untouched. In "outside the time index", a shift of 0
    // makes unit 12 name time unit 12, which lies past timeLast 11.
    const Case cases[] = {
        {"below the quick index", [](FakeIndexes&) {}, 9},
        {"above the quick index", [](FakeIndexes&) {}, 21},
        {"unit 0 (no number in the address)", [](FakeIndexes&) {}, 0},
        {"all bits set (a negative number)", [](FakeIndexes&) {}, 0xFFFFFFFFu},
        {"no quick index (a file)", [](FakeIndexes& f) { f.quickOk = false; }, 12},
        {"no time index", [](FakeIndexes& f) { f.timeOk = false; }, 12},
        {"outside the time index", [](FakeIndexes& f) { f.timeLast = 11; f.shift = 0; }, 12},
        {"quick unit unreadable", [](FakeIndexes& f) { f.quickUnitOk = false; }, 12},
        {"time unit unreadable", [](FakeIndexes& f) { f.timeUnitOk = false; }, 12},
        {"quick unit names no time unit", [](FakeIndexes& f) { f.fixedTimeUnit = 0x7FFFFFFF; }, 12},
        // Unit 0 is where an index keeps its header, whatever the header says.
        {"unit 0 in indexes said to start there", [](FakeIndexes& f) { f.quickFirst = 0; f.timeFirst = 0; }, 0},
        {"quick unit names time unit 0", [](FakeIndexes& f) { f.timeFirst = 0; f.fixedTimeUnit = 0; }, 12},
    };
    for (const Case& c : cases) {
        FakeIndexes f;
        c.setup(f);
        // The sentinel 77 shows that a failing call writes nothing to the output.
        uint64_t off = 77;
        EXPECT_FALSE(QuickUnitSeekOffset(f.Reader(), c.n, &off)) << c.name;
        EXPECT_EQ(off, 77u) << c.name;
    }
    // A quick unit whose time unit is beyond the index is never asked for.
    FakeIndexes f;
    // Time unit 5000 lies past timeLast 200, so it must be rejected from the header bounds before
    // any time unit is read.
    f.fixedTimeUnit = 5000;
    uint64_t off = 0;
    EXPECT_FALSE(QuickUnitSeekOffset(f.Reader(), 12, &off));
    EXPECT_TRUE(f.timeUnitsAsked.empty());
}

// Both indexes have a first unit above their last, and such a range wraps. Quick unit 3 lies
// inside 0xFFFF0..5 and names time unit 103, which lies inside 0xFFF00..300, giving offset
// 0x100000000 + 103 * 0x1000. Unit 6 falls outside the quick range.
TEST(QuickUnitSeekOffset, WrappedIndexes) {
    FakeIndexes f;
    f.quickFirst = 0xFFFF0;
    f.quickLast = 5;
    f.timeFirst = 0xFFF00;
    f.timeLast = 300;
    uint64_t off = 0;
    EXPECT_TRUE(QuickUnitSeekOffset(f.Reader(), 3, &off));
    EXPECT_EQ(off, 0x100000000ull + 103 * 0x1000);
    EXPECT_FALSE(QuickUnitSeekOffset(f.Reader(), 6, &off));
}

// ---- the map window's frame -------------------------------------------------------------

TEST(MapFrameHitTest, CornersEdgesAndCaption) {
    // Window rectangle (100, 100) - (600, 400).
    struct Case {
        int x, y;
        MapFrameHit hit;
    };
    const Case cases[] = {
        {105, 105, MapFrameHit::TopLeft},      // 5 pixels inside the top-left corner
        {110, 110, MapFrameHit::TopLeft},
        {595, 102, MapFrameHit::TopRight},
        {101, 395, MapFrameHit::BottomLeft},
        {600, 400, MapFrameHit::BottomRight},
        {102, 250, MapFrameHit::Left},         // 2 pixels inside the left edge, halfway down
        {103, 250, MapFrameHit::Left},
        {104, 250, MapFrameHit::Caption},
        {598, 250, MapFrameHit::Right},
        {300, 102, MapFrameHit::Top},
        {300, 398, MapFrameHit::Bottom},
        {300, 115, MapFrameHit::Caption},      // the caption band, away from the buttons
        {111, 111, MapFrameHit::Caption},
    };
    // The arguments are the point followed by left, top, right and bottom. The cases put edges
    // within 3 pixels, corners within 10 pixels on both axes, and the right and bottom borders
    // inside the window. Every other point inside is reported as Caption.
    for (const Case& c : cases)
        EXPECT_EQ(CCarGisInfoDlg::NcHitTest(c.x, c.y, 100, 100, 600, 400), c.hit) << c.x << "," << c.y;
}

}  // namespace
