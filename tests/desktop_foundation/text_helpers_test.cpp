/*
 * Tests the text helpers. They turn fixed-width GPS texts into decimal-degree strings, and convert
 * between UTF-8, wide and ANSI text, putting replacement characters in place of bad input. They
 * also format epoch seconds as UTC, check for and create folders, and load shared libraries and
 * look up their symbols. Tests that change process-wide state, such as the numeric locale or TZ,
 * restore it themselves.
 */
#include "text_helpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kestrova;

namespace {

// The input fields carry no terminator. For example, "2233.1234N" is 22 degrees plus 33.1234 / 60
// = 0.552057, which gives 22.552057.
struct GpsCase {
    const char* lat;  // 10 characters
    const char* lon;  // 11 characters
    bool valid;
    const char* latOut;
    const char* lonOut;
};

class GpsTest : public ::testing::TestWithParam<GpsCase> {};

TEST_P(GpsTest, FixedWidthTexts) {
    const GpsCase& c = GetParam();
    // The inputs are copied into arrays of exactly 10 and 11 characters with no NUL, so the parser
    // may read only those widths. The outputs are fixed width, 9 and 10 characters, padded with
    // leading spaces, so a minus sign takes the place of a trailing digit.
    char lon[11], lat[10];
    std::memcpy(lat, c.lat, 10);
    std::memcpy(lon, c.lon, 11);
    char lonOut[11] = {}, latOut[10] = {}, altOut[10] = {};
    EXPECT_EQ(ParseGpsText(lon, lat, nullptr, lonOut, latOut, altOut), c.valid);
    EXPECT_STREQ(latOut, c.latOut);
    EXPECT_STREQ(lonOut, c.lonOut);
    // With a null altitude, the altitude text is "0.0".
    EXPECT_STREQ(altOut, "0.0");
}

// Every invalid case returns false and leaves the same default texts in both outputs, whichever
// field is at fault.
INSTANTIATE_TEST_SUITE_P(
    Vectors, GpsTest,
    ::testing::Values(GpsCase{"2233.1234N", "11405.6789E", true, "22.552057", "114.094650"},
                      GpsCase{"2233.1234S", "11405.6789W", true, "-22.55205", "-114.09465"},
                      GpsCase{"0512.3456N", "00830.0000E", true, " 5.205760", "  8.500000"},
                      GpsCase{"0512.3456S", "00830.0000W", true, "-5.205760", " -8.500000"},
                      // a blank where a digit belongs
                      GpsCase{"22 3.1234N", "11405.6789E", false, "24.999920", "121.502708"},
                      // lower-case hemisphere letter
                      GpsCase{"2233.1234N", "11405.6789e", false, "24.999920", "121.502708"},
                      GpsCase{"2233,1234N", "11405.6789E", false, "24.999920", "121.502708"},
                      GpsCase{"2233.1234N", "1140.56789E", false, "24.999920", "121.502708"},
                      GpsCase{"2233.1234X", "11405.6789E", false, "24.999920", "121.502708"}));

TEST(GpsText, AltitudeCopiedAsSevenCharacters) {
    char lonOut[11] = {}, latOut[10] = {}, altOut[10] = {};
    // Here the longitude comes first and an altitude is given, which is copied as its seven
    // characters.
    ASSERT_TRUE(ParseGpsText("11405.6789E", "2233.1234N", "  123.4", lonOut, latOut, altOut));
    EXPECT_STREQ(altOut, "  123.4");
}

TEST(GpsText, DefaultsDoNotDependOnTheOtherField) {
    char lonOut[11] = {}, latOut[10] = {}, altOut[10] = {};
    // A bad longitude also resets the altitude to "0.0", even though a valid altitude was passed.
    EXPECT_FALSE(ParseGpsText("xxxxxxxxxxx", "2233.1234N", "  123.4", lonOut, latOut, altOut));
    EXPECT_STREQ(altOut, "0.0");
}

TEST(GpsText, IgnoresTheNumericLocale) {
    // A locale with a decimal comma must not change the texts.
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // The name is copied because the string setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string saved = old ? old : "C";
    // The set-up script generates this locale.
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale";
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    char lonOut[11] = {}, latOut[10] = {}, altOut[10] = {};
    // Under a locale whose decimal point is a comma, the outputs must still use '.'.
    ParseGpsText("11405.6789E", "2233.1234N", nullptr, lonOut, latOut, altOut);
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(latOut, "22.552057");
    EXPECT_STREQ(lonOut, "114.094650");
}

TEST(Conversions, RoundTripAndEdges) {
    // A null pointer and an empty string both convert to an empty wide string.
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToUtf8(L""), "");
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD \xF0\x9F\x9A\x97";
    const std::wstring wide = Utf8ToWide(utf8);
    EXPECT_EQ(wide, std::wstring(L"Gr\u00FC\u00DFe \u4E2D \U0001F697"));
    EXPECT_EQ(WideToUtf8(wide), utf8);
    EXPECT_EQ(StringToUtf8(wide), utf8);
    // Utf16Length counts UTF-16 code units. The nine characters include one above U+FFFF, which
    // takes a surrogate pair, so the count is 10.
    EXPECT_EQ(Utf16Length(wide), 10u);  // the car counts twice
}

TEST(Conversions, MalformedBytesBecomeReplacementCharacters) {
    // Each unusable byte becomes one U+FFFD. The cut sequence gives a single one, while the
    // encoded surrogate gives three and the overlong form two.
    EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(Utf8ToWide("\xE4\xB8"), L"\uFFFD");          // cut sequence
    EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");    // overlong form
    // A lone surrogate, and a value beyond U+10FFFF, are both written as the UTF-8 form of U+FFFD.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST(Conversions, AnsiFallsBackToLatin1) {
    // Input that is valid UTF-8 is decoded as UTF-8. Otherwise each byte is taken as a Latin-1
    // code point.
    EXPECT_EQ(AnsiToWide("12.5"), L"12.5");
    EXPECT_EQ(AnsiToWide("\xC3\xA9"), L"\u00E9");
    EXPECT_EQ(AnsiToWide("caf\xE9"), L"caf\u00E9");
}

TEST(EpochToText, BrokenDownAsUtc) {
    const char* tz = std::getenv("TZ");
    const std::string savedTz = tz ? tz : "";
    // A time zone away from UTC would shift any local-time conversion, so matching results prove
    // the breakdown is in UTC. 0xFFFFFFFF, the largest unsigned 32-bit value, must still give its
    // 2106 date.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    EXPECT_EQ(EpochToText(0), L"1970-01-01 00:00:00");
    EXPECT_EQ(EpochToText(0xFFFFFFFFu), L"2106-02-07 06:28:15");
    EXPECT_EQ(EpochToText(1446541501u), L"2015-11-03 09:05:01");
    if (tz) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

class DirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder, which TearDown removes together with its contents.
        char tmpl[] = "/tmp/kestrova_dirs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::wstring W(const std::string& s) { return Utf8ToWide(s); }
    std::string root_;
};

TEST_F(DirTest, DirectoryExistsWithAndWithoutTrailingSlash) {
    EXPECT_TRUE(DirectoryExists(W(root_)));
    EXPECT_TRUE(DirectoryExists(W(root_ + "/")));
    std::ofstream(root_ + "/file").put('x');
    EXPECT_FALSE(DirectoryExists(W(root_ + "/file")));
    EXPECT_FALSE(DirectoryExists(W(root_ + "/missing")));
    EXPECT_FALSE(DirectoryExists(L""));
    // An empty path, and one longer than kMaxPathBytes, are rejected without being looked up.
    EXPECT_FALSE(DirectoryExists(std::wstring(kMaxPathBytes + 1, L'a')));
}

TEST_F(DirTest, CreateDirectoryPathMakesMissingParents) {
    const std::string path = root_ + "/DVR/log";
    EXPECT_TRUE(CreateDirectoryPath(W(path)));
    EXPECT_TRUE(DirectoryExists(W(root_ + "/DVR")));
    EXPECT_TRUE(DirectoryExists(W(path)));
    // A trailing slash or a doubled slash is accepted, and a folder that already exists counts as
    // success.
    EXPECT_TRUE(CreateDirectoryPath(W(path + "/")));
    EXPECT_TRUE(CreateDirectoryPath(W(root_ + "/a//b/c/")));
    EXPECT_TRUE(DirectoryExists(W(root_ + "/a/b/c")));
}

TEST_F(DirTest, CreateDirectoryPathFailsBelowAFile) {
    std::ofstream(root_ + "/file").put('x');
    // A file along the path makes creation fail.
    EXPECT_FALSE(CreateDirectoryPath(W(root_ + "/file/sub")));
    EXPECT_FALSE(CreateDirectoryPath(L""));
}

TEST(DynamicLoading, LoadDllAndGetDllProc) {
    LibraryHolder holder;
    std::string error = "untouched";
    // A failed load fills error and leaves module null.
    EXPECT_FALSE(LoadDll(holder, "/nonexistent/libnothing.so", error));
    EXPECT_EQ(holder.module, nullptr);
    EXPECT_NE(error, "untouched");

    error = "untouched";
    ASSERT_TRUE(LoadDll(holder, "libm.so.6", error));
    ASSERT_NE(holder.module, nullptr);
    EXPECT_NE(GetDllProc(holder.module, "cos"), nullptr);
    EXPECT_EQ(GetDllProc(holder.module, "no_such_export_here"), nullptr);
    EXPECT_EQ(GetDllProc(nullptr, "cos"), nullptr);

    // A filled holder refuses a second load and keeps everything as it was.
    void* before = holder.module;
    // A holder that is already filled refuses a second load and leaves error as it was.
    EXPECT_FALSE(LoadDll(holder, "libm.so.6", error));
    EXPECT_EQ(holder.module, before);
    EXPECT_EQ(error, "untouched");
}

TEST(DynamicLoading, ExecutableDirectoryIsThisTestsFolder) {
    const std::string dir = ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    // /proc/self/exe links to the running binary, so ExecutableDirectory must be its prefix
    // followed by '/'.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(self.substr(0, dir.size() + 1), dir + "/");
}

}  // namespace
