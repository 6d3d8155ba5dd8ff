/*
 * Exercises the language strings: the fixed key table tying each StrId to a key name and English
 * text, the process-wide LanguageTable that Lang reads, and the loaders that apply "KEY=text"
 * lines. Tests start from an empty table; SetDefaultLanguage fills in English, and
 * ApplyLanguageLine changes one entry. LoadLanguageFileFrom first restores English wherever
 * English exists, even when the load then fails, and then applies a file's lines in order. The
 * final test reads through Snapshot from several threads during reloads and expects each snapshot
 * to hold one whole language.
 */
#include "language_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "test_util.h"
#include "text_helpers.h"

using namespace kestrova;
using desktop_test::TempDir;
using desktop_test::WriteFile;

namespace {

class LanguageTest : public ::testing::Test {
protected:
    // The singleton lives for the whole process, so it is reset on both sides of every test;
    // otherwise one test's language would leak into the next.
    void SetUp() override { LanguageTable::Instance().ResetForTesting(); }
    void TearDown() override { LanguageTable::Instance().ResetForTesting(); }

    // Writes <lang>/<name> and loads it from there.
    bool Load(const std::string& name, const std::string& bytes) {
        // Writes the bytes into the test's folder, then loads them by bare name, since the loader
        // takes the folder and the file name separately.
        WriteFile(dir_ / name, bytes);
        return LanguageTable::Instance().LoadLanguageFileFrom(dir_.path(), Utf8ToWide(name));
    }

    TempDir dir_;
};

// Every keyed id has a non-empty key, and looking that key up returns the same id; 333 distinct
// keys prove there are no duplicates. Lookup is exact in case: "ids_state_playing" fails while the
// mixed-case "IDC_BUTTON_DelUser" is found, and "Language" is not a key.
TEST(LanguageKeys, TableShape) {
    std::set<std::wstring> keys;
    size_t withEnglish = 0;
    for (size_t i = 0; i < kKeyedStringCount; ++i) {
        const auto id = static_cast<StrId>(i);
        const std::wstring_view key = LanguageKey(id);
        ASSERT_FALSE(key.empty());
        keys.emplace(key);
        StrId found{};
        ASSERT_TRUE(FindLanguageKey(key, found));
        EXPECT_EQ(found, id);
        if (!EnglishText(id).empty()) ++withEnglish;
    }
    // 327 of the original table, the missing-drive text, 4 of the export's
    // finish messages, the find dialog's note on file pairs.
    EXPECT_EQ(keys.size(), 333u);
    // 333 keys minus the three ids checked below, which have no English text.
    EXPECT_EQ(withEnglish, 330u);
    for (auto id : {StrId::IDC_RADIO_AUDIOONE, StrId::IDC_RADIO_AUDIOTWO, StrId::IDC_EDIT_TALKMSG}) {
        EXPECT_TRUE(EnglishText(id).empty());
    }
    // Ids from kKeyedStringCount up to kLanguageStringCount exist in the table but have no key, so
    // no file line can set them.
    for (size_t i = kKeyedStringCount; i < kLanguageStringCount; ++i) {
        EXPECT_TRUE(LanguageKey(static_cast<StrId>(i)).empty());
    }
    StrId id{};
    EXPECT_FALSE(FindLanguageKey(L"Language", id));
    EXPECT_FALSE(FindLanguageKey(L"ids_state_playing", id));
    EXPECT_TRUE(FindLanguageKey(L"IDC_BUTTON_DelUser", id));
}

// Before SetDefaultLanguage every entry is empty. After it, texts come out exactly as the table
// holds them, and an id without English stays empty.
TEST_F(LanguageTest, TableStartsEmptyThenEnglish) {
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"");
    SetDefaultLanguage();
    struct {
        StrId id;
        const wchar_t* text;
    } const cases[] = {
        {StrId::IDS_STATE_PLAYING, L"Playing"},
        {StrId::IDS_STRING224, L"fast forard"},
        {StrId::IDS_STRING256, L"Open file fail, there must be a .inx file with same name in the same directory!"},
        {StrId::IDS_STRING273, L"9/4"},
        {StrId::IDS_STRING609, L"Draw time is more than 3 Hrs,painting is on the Simple mode"},
        {StrId::IDC_BTN_OK, L"Ok"},
        {StrId::IDC_TEXT_GOP, L".DVR"},
        {StrId::ID_MENU_LOGVIEW, L"Log View"},
        {StrId::ID_MENU_WINDOW_TYPE, L"Layout"},
        {StrId::IDS_STRING_NO_AUDIO_DEVICE, L"No audio device found"},
        {StrId::TEXT_CH1, L"CH1"},
        {StrId::TEXT_CH8, L"CH8"},
        {StrId::TEXT_PUSH_CONTROL, L"Push Control"},
        {StrId::TEXT_ILLEGAL_USER, L"Illegal user!"},
        {StrId::IDC_EDIT_TALKMSG, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(Lang(c.id), c.text) << WideToUtf8(LanguageKey(c.id));
    EXPECT_FALSE(Lang(StrId::IDS_STRING666).empty());
}

// One line to apply, the id it may touch, and that id's text afterwards.
struct LineCase {
    const wchar_t* line;
    StrId id;
    const wchar_t* expected;
};

class LanguageLineTest : public LanguageTest, public ::testing::WithParamInterface<LineCase> {};

// Each line is applied on top of English, so an ignored line leaves the English text.
TEST_P(LanguageLineTest, AppliesLine) {
    SetDefaultLanguage();
    ApplyLanguageLine(GetParam().line);
    EXPECT_EQ(Lang(GetParam().id), GetParam().expected);
}

// Only an exact upper-case key followed directly by '=' is applied. A blank before the key or the
// '=', a missing '=', or a lower-case key changes nothing. The value is everything after the first
// '=', taken verbatim, with blanks, percent signs and backslash sequences unchanged. "Language"
// sets no string, and an id without English can still be set.
INSTANTIATE_TEST_SUITE_P(
    Rules, LanguageLineTest,
    ::testing::Values(LineCase{L"IDS_STATE_PLAYING=Wiedergabe", StrId::IDS_STATE_PLAYING, L"Wiedergabe"},
                      LineCase{L"ids_state_playing=Wiedergabe", StrId::IDS_STATE_PLAYING, L"Playing"},
                      LineCase{L" IDS_STATE_PLAYING=Wiedergabe", StrId::IDS_STATE_PLAYING, L"Playing"},
                      LineCase{L"IDS_STATE_PLAYING =Wiedergabe", StrId::IDS_STATE_PLAYING, L"Playing"},
                      LineCase{L"IDS_STATE_PLAYING Wiedergabe", StrId::IDS_STATE_PLAYING, L"Playing"},
                      LineCase{L"", StrId::IDS_STATE_PLAYING, L"Playing"},
                      LineCase{L"IDS_STRING371=a=b", StrId::IDS_STRING371, L"a=b"},
                      LineCase{L"IDS_STRING371=", StrId::IDS_STRING371, L""},
                      LineCase{L"IDS_STRING371= 50% %s %n ", StrId::IDS_STRING371, L" 50% %s %n "},
                      LineCase{L"IDS_STRING371=\\n\\t", StrId::IDS_STRING371, L"\\n\\t"},
                      LineCase{L"Language=Deutsch", StrId::IDS_STRING371, L"open local file."},
                      LineCase{L"IDC_EDIT_TALKMSG=Hallo", StrId::IDC_EDIT_TALKMSG, L"Hallo"}));

// Shows that CRLF and LF ends both work, non-matching lines are skipped, a repeated key takes its
// later value, and UTF-8 is decoded. A final line without a line end is still applied, and keys
// absent from the file keep their English, as "Opened" does.
TEST_F(LanguageTest, LoadsFileLinesLaterLineWins) {
    EXPECT_TRUE(Load("de.lang",
                     "Language=Deutsch\r\n"
                     "IDS_STATE_PLAYING=Wiedergabe\r\n"
                     "\r\n"
                     "garbage line\n"
                     "IDS_STATE_PAUSE=Pause1\n"
                     "IDS_STATE_PAUSE=Pause2\n"
                     "IDS_STRING371=Datei \xC3\xB6" "ffnen\n"
                     "IDS_STATE_READY=Bereit"));  // last line without line end
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Wiedergabe");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PAUSE), L"Pause2");
    EXPECT_EQ(Lang(StrId::IDS_STRING371), L"Datei \u00F6ffnen");
    EXPECT_EQ(Lang(StrId::IDS_STATE_READY), L"Bereit");
    EXPECT_EQ(Lang(StrId::IDS_STATE_OPENED), L"Opened");
}

TEST_F(LanguageTest, ByteOrderMarkIsSkipped) {
    // The UTF-8 BOM is removed before the first line is parsed, so the first key still matches.
    EXPECT_TRUE(Load("bom.lang", "\xEF\xBB\xBFIDS_STATE_PLAYING=X\n"));
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"X");
}

// Even failed loads first reset to English, so the stale text set by hand is gone after the
// empty-name attempt.
TEST_F(LanguageTest, MissingOrUnsafeNamesLeaveEnglish) {
    ApplyLanguageLine(L"IDS_STATE_PLAYING=stale");
    EXPECT_FALSE(LanguageTable::Instance().LoadLanguageFileFrom(dir_.path(), L""));
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
    EXPECT_FALSE(LanguageTable::Instance().LoadLanguageFileFrom(dir_.path(), L"missing.lang"));
    // Names that would reach outside the language folder are refused.
    desktop_test::MakeDirs(dir_ / "sub");
    WriteFile(dir_ / "sub/x.lang", "IDS_STATE_PLAYING=outside\n");
    // Names containing a separator, and "." or "..", are refused even where a matching file
    // exists, and the table stays English.
    for (const wchar_t* name : {L"sub/x.lang", L"..", L".", L"../x.lang"}) {
        EXPECT_FALSE(LanguageTable::Instance().LoadLanguageFileFrom(dir_.path(), name));
        EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
    }
    // A folder of that name is no language file either.
    EXPECT_FALSE(IsPlainFileName(L"a/b"));
    EXPECT_TRUE(IsPlainFileName(L"de.lang"));
}

// Loading b.lang restores English for IDS_STATE_PLAYING, but IDC_EDIT_TALKMSG has no English to
// restore and keeps "Sprechen" from a.lang.
TEST_F(LanguageTest, StringsWithoutEnglishKeepTheirLastText) {
    EXPECT_TRUE(Load("a.lang", "IDC_EDIT_TALKMSG=Sprechen\nIDS_STATE_PLAYING=Wiedergabe\n"));
    EXPECT_TRUE(Load("b.lang", "IDS_STATE_PAUSE=Pausa\n"));
    EXPECT_EQ(Lang(StrId::IDC_EDIT_TALKMSG), L"Sprechen");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PAUSE), L"Pausa");
}

// kMaxLanguageLine counts the whole line, key and '=' included, but not its line end. A line of
// exactly that length is applied, while a 600-character value is skipped and the lines after it
// still load.
TEST_F(LanguageTest, LineLimit) {
    const std::string k = "IDS_STRING371=";
    const std::string fits(kMaxLanguageLine - k.size(), 'a');
    const std::string tooLong(600, 'b');
    EXPECT_TRUE(Load("limit.lang", "IDS_STATE_PLAYING=before\n" + k + fits + "\r\n" +
                                       "IDS_STATE_PAUSE=" + tooLong + "\n" + "IDS_STATE_READY=after\n"));
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"before");
    EXPECT_EQ(Lang(StrId::IDS_STRING371), Utf8ToWide(fits));  // exactly 510: applied
    EXPECT_EQ(Lang(StrId::IDS_STATE_PAUSE), L"Pause");        // overlong: skipped
    EXPECT_EQ(Lang(StrId::IDS_STATE_READY), L"after");        // the rest still loads
}

// The limit is counted in UTF-16 units, not bytes. The second line is 14 units of key plus 496
// two-byte characters, so 510 units in 1006 bytes; it fits and is applied although its bytes
// exceed the limit.
TEST_F(LanguageTest, LineLimitCountsUtf16Units) {
    // 255 cars of two UTF-16 units each: 14 + 510 units is over the limit.
    std::string cars;
    for (int i = 0; i < 255; ++i) cars += "\xF0\x9F\x9A\x97";
    std::string oneUnit;
    for (int i = 0; i < 496; ++i) oneUnit += "\xC3\xB6";  // 14 + 496 = 510 units, 992 bytes
    EXPECT_TRUE(Load("u.lang", "IDS_STATE_PAUSE=" + cars + "\nIDS_STRING371=" + oneUnit + "\n"));
    EXPECT_EQ(Lang(StrId::IDS_STATE_PAUSE), L"Pause");
    EXPECT_EQ(Lang(StrId::IDS_STRING371), Utf8ToWide(oneUnit));
}

TEST_F(LanguageTest, HugeLineDoesNotStopLoading) {
    // A one-mebibyte line is skipped like any overlong line, and reading continues with the next
    // line.
    EXPECT_TRUE(Load("huge.lang", "IDS_STATE_PAUSE=" + std::string(1 << 20, 'x') + "\nIDS_STATE_READY=ok\n"));
    EXPECT_EQ(Lang(StrId::IDS_STATE_PAUSE), L"Pause");
    EXPECT_EQ(Lang(StrId::IDS_STATE_READY), L"ok");
}

// ReadLanguageDisplayName takes the first line containing "Language=", after a BOM is skipped. It
// drops that line's first nine characters, so "xxLanguage=Name" gives "e=Name". With no such line,
// with an empty file or with a missing file, the name passed in is left unchanged.
TEST_F(LanguageTest, DisplayName) {
    struct {
        const char* content;
        const wchar_t* name;
    } const cases[] = {
        {"Language=Deutsch\nIDS_STATE_PLAYING=x\n", L"Deutsch"},
        {"\xEF\xBB\xBFLanguage=Fran\xC3\xA7" "ais\r\n", L"Fran\u00E7ais"},
        {"IDS_STATE_PLAYING=x\nLanguage=Second\nLanguage=Third\n", L"Second"},
        {"IDS_STATE_PLAYING=x\n", L"keep"},
        {"", L"keep"},
        {"xxLanguage=Name\n", L"e=Name"},  // the first nine characters go, whatever they are
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own file name, so no case reads another's content.
        const std::string path = dir_ / ("d" + std::to_string(n++) + ".lang");
        WriteFile(path, c.content);
        std::wstring name = L"keep";
        ReadLanguageDisplayName(path, name);
        EXPECT_EQ(name, c.name) << c.content;
    }
    std::wstring name = L"keep";
    ReadLanguageDisplayName(dir_ / "missing.lang", name);
    EXPECT_EQ(name, L"keep");
}

// Each file sets both strings to the same letter, so a snapshot in which the two differ would mean
// a reader saw half of one language and half of the other. The main thread reloads, alternating
// between b and a, 200 times while four readers run. reads above zero proves the readers actually
// ran.
TEST_F(LanguageTest, ReadersSeeWholeLanguagesDuringReloads) {
    ASSERT_TRUE(Load("a.lang", "IDS_STATE_PLAYING=A\nIDS_STATE_PAUSE=A\n"));
    WriteFile(dir_ / "b.lang", "IDS_STATE_PLAYING=B\nIDS_STATE_PAUSE=B\n");
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            do {
                auto snap = LanguageTable::Instance().Snapshot();
                // Both entries come from the same snapshot, so they must belong to the same load.
                const std::wstring& a = (*snap)[StrId::IDS_STATE_PLAYING];
                const std::wstring& b = (*snap)[StrId::IDS_STATE_PAUSE];
                if (a != b) ++mixed;
                (void)Lang(StrId::IDS_STATE_READY);
                ++reads;
            } while (!stop.load());
        });
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(LanguageTable::Instance().LoadLanguageFileFrom(dir_.path(), i % 2 ? L"a.lang" : L"b.lang"));
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
