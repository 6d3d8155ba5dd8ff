/*
 * Tests an operation log that appends one timestamped line per call to a file named after the
 * local date, and reads such day files back in bounded pieces. The fixture points the log at a
 * fresh temporary folder, and At pins its clock through SetClockForTesting, so every expected file
 * name and time stamp is fixed. The tests cover the line format, the flattening of line breaks,
 * the split at midnight, failure when the folder is missing, the default folder, and whether
 * concurrent writers lose or duplicate lines. Reading needs OpenDayFile before ReadLine and Close,
 * and only one day file can be open at a time.
 */
#include "operation_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "test_util.h"
#include "text_helpers.h"

using namespace kestrova;
using desktop_test::ReadFile;
using desktop_test::TempDir;
using desktop_test::WriteFile;

namespace {

// Local time of the given calendar moment (the log uses local time).
time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // With tm_isdst at -1, mktime decides for itself whether daylight saving applies, so the
    // result matches the local wall clock on any date of the year.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

class OperationLogTest : public ::testing::Test {
protected:
    void SetUp() override { log_.SetDirectory(dir_.path()); }
    // The lambda captures t by value. Every later WriteLog is stamped with that moment and goes to
    // that day's file until At is called again.
    void At(time_t t) {
        log_.SetClockForTesting([t] { return t; });
    }
    TempDir dir_;
    OperationLog log_;
};

// Only the hour, minute and second fields of tm are set, so FormatLogLine reads no date fields.
// The "100% %s" case shows that the text is copied literally rather than treated as a format
// string.
TEST(LogLine, Format) {
    struct {
        int h, m, s;
        const char* text;
        const char* line;
    } const cases[] = {
        {9, 5, 1, "open completed.", "09:05:01 [Lumora]: open completed."},
        {0, 0, 0, "", "00:00:00 [Lumora]: "},
        {23, 59, 59, "100% %s", "23:59:59 [Lumora]: 100% %s"},
    };
    for (const auto& c : cases) {
        std::tm tm{};
        tm.tm_hour = c.h;
        tm.tm_min = c.m;
        tm.tm_sec = c.s;
        EXPECT_EQ(FormatLogLine(tm, c.text), c.line);
    }
}

TEST_F(OperationLogTest, LineGoesToTheDayFile) {
    At(LocalTime(2015, 11, 3, 9, 5, 1));
    EXPECT_TRUE(log_.WriteLog(L"open local file."));
    // The wide text must reach the file as UTF-8 bytes, and every line ends in CR LF.
    EXPECT_TRUE(log_.WriteLog(L"\u00F6ffnen"));
    EXPECT_EQ(ReadFile(dir_ / "2015-11-03.log"),
              "09:05:01 [Lumora]: open local file.\r\n09:05:01 [Lumora]: \xC3\xB6" "ffnen\r\n");
}

TEST_F(OperationLogTest, LineBreaksInTheTextStayOnOneLine) {
    At(LocalTime(2015, 11, 3, 9, 5, 1));
    // Each break character becomes one space: CR LF gives two spaces and a lone LF gives one,
    // which produces "a  b c".
    EXPECT_TRUE(log_.WriteLog(L"a\r\nb\nc"));
    EXPECT_EQ(ReadFile(dir_ / "2015-11-03.log"), "09:05:01 [Lumora]: a  b c\r\n");
}

TEST_F(OperationLogTest, MidnightSplitsFiles) {
    At(LocalTime(2015, 12, 31, 23, 59, 59));
    EXPECT_TRUE(log_.WriteLog(L"one"));
    // The file name comes from each write's own time, so one second later and across a year
    // boundary the second line starts a new file.
    At(LocalTime(2016, 1, 1, 0, 0, 0));
    EXPECT_TRUE(log_.WriteLog(L"two"));
    EXPECT_EQ(ReadFile(dir_ / "2015-12-31.log"), "23:59:59 [Lumora]: one\r\n");
    EXPECT_EQ(ReadFile(dir_ / "2016-01-01.log"), "00:00:00 [Lumora]: two\r\n");
}

TEST_F(OperationLogTest, MissingFolderLosesTheLine) {
    // WriteLog returns false and does not create the folder it was given.
    log_.SetDirectory(dir_ / "missing");
    EXPECT_FALSE(log_.WriteLog(L"lost"));
    EXPECT_FALSE(desktop_test::Exists(dir_ / "missing"));
}

TEST_F(OperationLogTest, EmptyFolderMeansTheExecutablesFolder) {
    // A freshly constructed log, rather than the fixture's, has no folder set. GetDirectory then
    // reports the executable's folder, and LogFilePath with an empty folder joins that folder with
    // the date name.
    OperationLog log;
    std::string folder;
    ASSERT_TRUE(log.GetDirectory(folder));
    EXPECT_EQ(folder, ExecutableDirectory());
    std::string path;
    ASSERT_TRUE(LogFilePath("", LocalTime(2015, 11, 3, 9, 5, 1), path));
    EXPECT_EQ(path, ExecutableDirectory() + "/2015-11-03.log");
}

TEST_F(OperationLogTest, ConcurrentWritersKeepEveryLine) {
    At(LocalTime(2020, 2, 29, 12, 0, 0));
    // 8 threads x 200 lines gives 1600 lines. Each line is over 100 characters long, so any
    // interleaved write would show up as a malformed line.
    constexpr int kThreads = 8, kLines = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                if (!log_.WriteLog(L"writer " + std::to_wstring(t) + L" line " + std::to_wstring(i) +
                                   std::wstring(100, L'x'))) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::istringstream in(ReadFile(dir_ / "2020-02-29.log"));
    std::set<std::string> seen;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // getline splits only on LF, so each line keeps its CR. rfind with position 0 checks that
        // the line begins with the stamp. If the set ends up the same size as the count, no line
        // was written twice.
        ASSERT_EQ(line.back(), '\r');
        ASSERT_EQ(line.rfind("12:00:00 [Lumora]: writer ", 0), 0u) << line;
        seen.insert(line);
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(OperationLogTest, ReadBackInPieces) {
    // The file has 700 'a' bytes and CR LF, then "short" and CR LF, then "last" with no
    // terminator.
    WriteFile(dir_ / "2015-11-03.log", std::string(700, 'a') + "\r\nshort\r\nlast");
    std::string piece = "junk";
    // Before any OpenDayFile call, both ReadLine and Close report failure.
    EXPECT_FALSE(log_.ReadLine(piece));  // nothing open
    EXPECT_FALSE(log_.Close());
    ASSERT_TRUE(log_.OpenDayFile("2015-11-03"));
    // A second open while a file is already open fails.
    EXPECT_FALSE(log_.OpenDayFile("2015-11-03"));  // one at a time
    ASSERT_TRUE(log_.ReadLine(piece));
    // A piece holds at most 511 characters. The 700-character line is returned as 511, then as the
    // remaining 189 followed by "\n". CR LF comes back as a single "\n", and the unterminated last
    // line is returned as it is.
    EXPECT_EQ(piece, std::string(511, 'a'));
    ASSERT_TRUE(log_.ReadLine(piece));
    EXPECT_EQ(piece, std::string(189, 'a') + "\n");
    ASSERT_TRUE(log_.ReadLine(piece));
    EXPECT_EQ(piece, "short\n");
    ASSERT_TRUE(log_.ReadLine(piece));
    EXPECT_EQ(piece, "last");
    EXPECT_FALSE(log_.ReadLine(piece));
    EXPECT_TRUE(log_.Close());
    // Once the file is closed, a second Close fails.
    EXPECT_FALSE(log_.Close());
}

TEST_F(OperationLogTest, OpenDayFileRefusesOtherNames) {
    // A name with no matching day file, a relative path and an empty name are all refused.
    EXPECT_FALSE(log_.OpenDayFile("missing"));
    EXPECT_FALSE(log_.OpenDayFile("../x"));
    EXPECT_FALSE(log_.OpenDayFile(""));
}

}  // namespace
