/*
 * Exercises the INI reader and writer against real files in a temporary folder. IniReadString is
 * checked for lookup rules, IniGetInt and IniGetString for conversion and defaults, and
 * IniWriteString for how it edits, creates and refuses. Section and key names match without regard
 * to case, and only the first matching section is searched. A write changes the single line it
 * targets and keeps every other byte, including BOMs, CRLF or LF ends and bytes that are not
 * UTF-8. Inputs are laid down with WriteFile and compared with ReadFile, so expectations are exact
 * byte strings.
 */
#include "ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_util.h"

using namespace kestrova;
using desktop_test::ReadFile;
using desktop_test::TempDir;
using desktop_test::WriteFile;

namespace {

// Mixes CRLF lines, a comment, blanks around key and value, quoted and half-quoted values, an
// empty value and a line without '='. It also has a second [UnitSetting] header in different case,
// whose keys the reader never reaches.
const char* const kSample =
    "; settings\r\n"
    "[MutiLanguage]\r\n"
    "LangFile = de.lang \r\n"
    "\r\n"
    "[unitsetting]\r\n"
    "defaultspeedunit=1\r\n"
    "DefaultMapType=abc\r\n"
    "DefaultTemperatureUnit=  -7x\r\n"
    "DefaultPressureUnit=99999999999\r\n"
    "Quoted=\"  a b  \"\r\n"
    "Single='x'\r\n"
    "Half=\"x\r\n"
    "Empty=\r\n"
    "just a line\r\n"
    "[UnitSetting]\r\n"
    "Second=ignored\r\n";

// One lookup: section and key to ask for and the text it must return.
struct ReadCase {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;  // null: missing
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {
protected:
    TempDir dir_;
};

// Every case reads the same sample file written fresh into this test's own folder.
TEST_P(IniReadTest, Reads) {
    const std::string path = dir_ / "a.ini";
    WriteFile(path, kSample);
    const auto v = IniReadString(path, GetParam().section, GetParam().key);
    if (GetParam().expected) {
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, GetParam().expected);
    } else {
        EXPECT_FALSE(v.has_value());
    }
}

// "LangFile = de.lang " reads as "de.lang", so blanks around key and value are trimmed. Matching
// double or single quotes are stripped while inner blanks stay. A lone opening quote is kept as
// text. "Second" exists only under the later duplicate header, so it is missing, and a line with
// no '=' is no key.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniReadTest,
    ::testing::Values(ReadCase{L"MutiLanguage", L"LangFile", L"de.lang"},
                      ReadCase{L"MUTILANGUAGE", L"langfile", L"de.lang"},
                      ReadCase{L"UnitSetting", L"DefaultSpeedUnit", L"1"},
                      ReadCase{L"UnitSetting", L"Quoted", L"  a b  "},
                      ReadCase{L"UnitSetting", L"Single", L"x"},
                      ReadCase{L"UnitSetting", L"Half", L"\"x"},
                      ReadCase{L"UnitSetting", L"Empty", L""},
                      ReadCase{L"UnitSetting", L"Second", nullptr},  // only the first section counts
                      ReadCase{L"UnitSetting", L"LangFile", nullptr},
                      ReadCase{L"Missing", L"LangFile", nullptr},
                      ReadCase{L"UnitSetting", L"just a line", nullptr}));

// A value that is not a number gives 0, not the default. "  -7x" gives -7, so leading blanks and
// trailing junk are tolerated, and 99999999999 clamps to INT32_MAX. Only a missing key or file
// yields the default. For IniGetString, a size of 4 returns three characters, "de.", as if one
// slot were kept for a terminator.
TEST(IniRead, NumbersAndDefaults) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    WriteFile(path, kSample);
    EXPECT_EQ(IniGetInt(path, L"UnitSetting", L"DefaultSpeedUnit", 5), 1);
    EXPECT_EQ(IniGetInt(path, L"UnitSetting", L"DefaultMapType", 5), 0);  // not a number
    EXPECT_EQ(IniGetInt(path, L"UnitSetting", L"DefaultTemperatureUnit", 5), -7);
    EXPECT_EQ(IniGetInt(path, L"UnitSetting", L"DefaultPressureUnit", 5), INT32_MAX);
    EXPECT_EQ(IniGetInt(path, L"UnitSetting", L"Nope", 5), 5);
    EXPECT_EQ(IniGetInt(dir / "missing.ini", L"UnitSetting", L"DefaultSpeedUnit", 0), 0);
    EXPECT_EQ(IniGetString(path, L"MutiLanguage", L"LangFile", L"d", 4), L"de.");
    EXPECT_EQ(IniGetString(path, L"MutiLanguage", L"Nope", L"dflt", 32), L"dflt");
    EXPECT_EQ(IniGetString(dir / "missing.ini", L"A", L"B", L"dflt", 32), L"dflt");
}

// A missing file is created with LF line ends, but a missing parent folder makes the write fail
// and is not created.
TEST(IniWrite, CreatesMissingFileButNotItsFolder) {
    TempDir dir;
    const std::string path = dir / "new.ini";
    EXPECT_TRUE(IniWriteString(path, L"UnitSetting", L"DefaultSpeedUnit", L"1"));
    EXPECT_EQ(ReadFile(path), "[UnitSetting]\nDefaultSpeedUnit=1\n");
    EXPECT_FALSE(IniWriteString(dir / "nofolder/new.ini", L"UnitSetting", L"DefaultSpeedUnit", L"1"));
    EXPECT_FALSE(desktop_test::Exists(dir / "nofolder"));
}

// The matched line is rewritten with the caller's spelling of the key, here upper case; 18 is the
// length of "defaultspeedunit=1". Everything else, CRLF ends included, must be unchanged.
TEST(IniWrite, ChangesOneKeyAndKeepsOtherLines) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    WriteFile(path, kSample);
    EXPECT_TRUE(IniWriteString(path, L"UNITSETTING", L"DEFAULTSPEEDUNIT", L"0"));
    std::string expected = kSample;
    expected.replace(expected.find("defaultspeedunit=1"), 18, "DEFAULTSPEEDUNIT=0");
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(IniGetInt(path, L"UnitSetting", L"DefaultSpeedUnit", 9), 0);
}

// "a" finds [A]. The new key goes after the section's last key and before its blank line, while a
// new section is appended at the end after a blank line. Backslashes are stored and read back
// literally.
TEST(IniWrite, AddsKeysToSectionsAndSectionsToTheFile) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    WriteFile(path, "[A]\nx=1\n\n[B]\ny=2\n");
    EXPECT_TRUE(IniWriteString(path, L"a", L"z", L"3"));
    EXPECT_TRUE(IniWriteString(path, L"C", L"w", L"C:\\DVR\\pic"));
    EXPECT_EQ(ReadFile(path), "[A]\nx=1\nz=3\n\n[B]\ny=2\n\n[C]\nw=C:\\DVR\\pic\n");
    EXPECT_EQ(*IniReadString(path, L"C", L"w"), L"C:\\DVR\\pic");
}

// Rejects CR or LF in values, '=' in a key, ']' in a section, empty names, blanks at either end of
// a name and a key starting with '['. After all ten refusals the file is byte for byte as before.
TEST(IniWrite, RefusesLineBreaksAndBadNames) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    WriteFile(path, "[A]\nx=1\n");
    struct {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
    } const bad[] = {
        {L"A", L"x", L"1\r\n[B]"}, {L"A", L"x", L"a\nb"}, {L"A", L"x", L"a\rb"}, {L"A", L"x=y", L"1"},
        {L"A]", L"x", L"1"},       {L"", L"x", L"1"},     {L"A", L"", L"1"},     {L" A", L"x", L"1"},
        {L"A", L"x ", L"1"},       {L"A", L"[x", L"1"},
    };
    for (const auto& b : bad) EXPECT_FALSE(IniWriteString(path, b.section, b.key, b.value));
    EXPECT_EQ(ReadFile(path), "[A]\nx=1\n");
}

// The file does not exist yet. A non-ASCII character is stored as UTF-8 and read back unchanged
// through a lookup in lower case.
TEST(IniWrite, Utf8ValuesRoundTrip) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    EXPECT_TRUE(IniWriteString(path, L"LogFileSetting", L"DefaultDir", L"/home/\u00FCser/DVR/log"));
    EXPECT_EQ(*IniReadString(path, L"logfilesetting", L"defaultdir"), L"/home/\u00FCser/DVR/log");
}

// One write into a file of given bytes: the bytes after it, and the value
// read back. Lines the write does not change come back byte for byte.
struct WriteCase {
    const char* name;
    std::string before;  // empty: no file
    const wchar_t* section;
    const wchar_t* key;
    std::wstring value;
    std::string after;
};

// Cases show that BOMs are kept, even two. A key matched without regard to case takes the caller's
// spelling ("x" becomes "X"). A new key copies the line end of the line before it. A file without
// a final line end gains one. Values with blanks at the ends or surrounding quotes are written
// inside double quotes, so the reader's stripping returns exactly the value.
TEST(IniWrite, KeepsUntouchedBytesAndReadsBack) {
    const std::string bom = "\xEF\xBB\xBF";
    const WriteCase cases[] = {
        {"new file", "", L"A", L"x", L"1", "[A]\nx=1\n"},
        {"bytes that are not UTF-8", "[A]\r\nname=caf\xE9\r\n; \xFF\xFE\x80\r\nx=1\r\n", L"A", L"x", L"2",
         "[A]\r\nname=caf\xE9\r\n; \xFF\xFE\x80\r\nx=2\r\n"},
        {"one BOM", bom + "[A]\nx=1\n", L"a", L"X", L"2", bom + "[A]\nX=2\n"},
        {"two BOMs", bom + bom + "[A]\nx=1\n[B]\ny=1\n", L"A", L"x", L"2", bom + bom + "[A]\nx=2\n[B]\ny=1\n"},
        {"two BOMs, new key", bom + bom + "[A]\nx=1\n", L"A", L"k", L"v", bom + bom + "[A]\nx=1\nk=v\n"},
        {"only BOMs", bom + bom, L"A", L"x", L"1", bom + bom + "[A]\nx=1\n"},
        {"mixed line ends", "[A]\r\nx=1\nz=3\r\n", L"A", L"x", L"5", "[A]\r\nx=5\nz=3\r\n"},
        {"CRLF file, new key", "[A]\r\nx=1\r\n\r\n[B]\r\n", L"A", L"y", L"2", "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\n"},
        {"no final line end", "[A]\nx=1", L"A", L"y", L"2", "[A]\nx=1\ny=2\n"},
        {"no final line end, new section", "[A]\nx=1", L"B", L"y", L"2", "[A]\nx=1\n\n[B]\ny=2\n"},
        {"blanks at the ends", "[A]\nx=1\n", L"A", L"x", L"  padded ", "[A]\nx=\"  padded \"\n"},
        {"quotes around", "[A]\nx=1\n", L"A", L"x", L"'q'", "[A]\nx=\"'q'\"\n"},
        {"empty value", "[A]\nx=1\n", L"A", L"x", L"", "[A]\nx=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "a.ini";
        // An empty before means no file at all, not an empty file.
        if (!c.before.empty()) WriteFile(path, c.before);
        ASSERT_TRUE(IniWriteString(path, c.section, c.key, c.value));
        EXPECT_EQ(ReadFile(path), c.after);
        // Every written value must read back unchanged, which is what forces the quoting of padded
        // and quoted values.
        const auto back = IniReadString(path, c.section, c.key);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.value);
    }
}

// A lone surrogate cannot be encoded in UTF-8, so the write fails and the file, BOM included, is
// left untouched. A path that names a folder also fails.
TEST(IniWrite, AValueThatWouldNotReadBackFailsAndLeavesTheFile) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    const std::string before = "\xEF\xBB\xBF[A]\nx=1\n";
    WriteFile(path, before);
    // No UTF-8 text carries a surrogate: it would come back as U+FFFD.
    EXPECT_FALSE(IniWriteString(path, L"A", L"x", std::wstring(1, static_cast<wchar_t>(0xD800))));
    EXPECT_EQ(ReadFile(path), before);
    // A settings file that is a folder cannot be written either.
    desktop_test::MakeDirs(dir / "folder.ini");
    EXPECT_FALSE(IniWriteString(dir / "folder.ini", L"A", L"x", L"1"));
}

// The permission bits survive the rewrite: 0600 before the write and 0600 after.
TEST(IniWrite, KeepsFileMode) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    WriteFile(path, "[A]\nx=1\n");
    chmod(path.c_str(), 0600);
    EXPECT_TRUE(IniWriteString(path, L"A", L"x", L"2"));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
