// The shared library as its host binds it: exactly the 40 C functions are
// visible, and they work on one player object.
#include <gtest/gtest.h>
#include <kestrova/dunmoro_api.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

// The forty names the host binds. The test compares this set, exactly, with the functions that nm
// reports as defined in the library.
const std::set<std::string> kExports = {
    "zInit",           "zRelease",          "DunmoroInfo",      "zOpen",           "zOpenEx",
    "zOpenRx",         "zDownload",         "zStopDownload",    "zPlayMSG",        "zTellStatusType",
    "zTellOpenedType", "zTellGopVersion",   "zTellScreenNum",   "zTellSampleRate", "zTellSampleBits",
    "zTellFullScreenIdx", "zSetFullScreen", "zTellDivStatus",   "zSetDivStatus",   "zTellCarId",
    "zOpenVoice",      "zCloseVoice",       "zSetVoiceVolume",  "zTellVoiceVolume", "zTellp",
    "zTellTotalLen",   "zTellBegTime",      "zTellEndTime",     "zStartExtract",   "zStopExtract",
    "zTellTimeInxHd",  "zTellTimeInxUnit",  "zTellEvtInxHd",    "zTellEvtInxUnit", "zTellQuickInxHd",
    "zTellQuickInxUnit", "zSetRecord",      "zSetAudioType",    "zGetGPSData",     "zDisplayOsd",
};

// Section bounds that the linker defines in every shared object.
bool IsLinkerSymbol(const char* name) {
    // Returns true only for these three section-bound names, so they alone may appear beside the
    // forty functions.
    return std::strcmp(name, "_edata") == 0 || std::strcmp(name, "_end") == 0 || std::strcmp(name, "__bss_start") == 0;
}

TEST(CoreExportTest, ExactlyTheFortyCFunctionsAreExported) {
    // Duplicates collapse in a set, so this check catches a repeated or dropped name in the list
    // above before it is compared with nm's output.
    ASSERT_EQ(kExports.size(), 40u);
    // The library path comes from DUNMORO_LIBRARY_FILE and is wrapped in single quotes for the
    // shell. The -D flag lists only the dynamic symbol table, which is what a host can bind.
    const std::string command = std::string("nm -D --defined-only '") + DUNMORO_LIBRARY_FILE + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;
    std::set<std::string> others;
    char line[1024];
    // Each nm line reads "address type name". Each field width is one less than its buffer, which
    // leaves room for the terminator.
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64] = {}, type[8] = {}, name[900] = {};
        // Lines without all three fields are skipped.
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) != 3) continue;
        // Only type "T", a defined function in the text section, counts as an export. Every other
        // symbol, such as data or a weak "W" symbol from an inline or template, lands in others
        // and fails the test.
        if (std::strcmp(type, "T") == 0) {
            functions.insert(name);
        } else if (!IsLinkerSymbol(name)) {
            others.insert(name);
        }
    }
    // pclose gives nm's exit status. A nonzero status, for example when the file is missing or nm
    // is absent, fails here rather than being read as an empty symbol list.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(functions, kExports);
    // gtest streams the message only when the expectation fails, so begin() is dereferenced only
    // when others holds a name.
    EXPECT_TRUE(others.empty()) << "unexpected symbol " << *others.begin();
    // A name starting with "_Z" is an Itanium C++ mangled name, so each export must carry C
    // linkage.
    for (const std::string& f : functions) EXPECT_NE(f.rfind("_Z", 0), 0u) << f;
}

// The host and the library agree on the codes only through their numbers:
// the names must keep the values the host was built against.
TEST(CoreExportTest, CodesKeepTheirNumbers) {
    // The value comes from the header and the number is what the host expects. int64_t holds both
    // the negative source codes and the five-digit message numbers.
    struct Code {
        const char* name;
        int64_t value;
        int64_t number;
    };
    const Code codes[] = {
        {"kStatusEndOfData", kStatusEndOfData, 0},
        {"kStatusReadFailed", kStatusReadFailed, 2},
        {"kStatusCloseFailed", kStatusCloseFailed, 4},
        {"kStatusCloseDone", kStatusCloseDone, 5},
        {"kStatusPlayFailed", kStatusPlayFailed, 6},
        {"kStatusPlayDone", kStatusPlayDone, 7},
        {"kStatusPauseFailed", kStatusPauseFailed, 8},
        {"kStatusPauseDone", kStatusPauseDone, 9},
        {"kStatusStepForwardFailed", kStatusStepForwardFailed, 10},
        {"kStatusStepForwardDone", kStatusStepForwardDone, 11},
        {"kStatusStepBackwardFailed", kStatusStepBackwardFailed, 12},
        {"kStatusStepBackwardDone", kStatusStepBackwardDone, 13},
        {"kStatusFastForwardFailed", kStatusFastForwardFailed, 14},
        {"kStatusFastForwardDone", kStatusFastForwardDone, 15},
        {"kStatusFastBackwardFailed", kStatusFastBackwardFailed, 16},
        {"kStatusFastBackwardDone", kStatusFastBackwardDone, 17},
        {"kStatusSeekFailed", kStatusSeekFailed, 18},
        {"kStatusSeekDone", kStatusSeekDone, 19},
        {"kStatusStopFailed", kStatusStopFailed, 20},
        {"kStatusStopDone", kStatusStopDone, 21},
        {"kStatusSnapshotFailed", kStatusSnapshotFailed, 22},
        {"kStatusSnapshotDone", kStatusSnapshotDone, 23},
        {"kStatusRenderFailed", kStatusRenderFailed, 24},
        {"kStatusReadModeStored", kStatusReadModeStored, 25},
        {"kStatusCloseRefused", kStatusCloseRefused, 27},
        {"kMessagePlayFormatRefused", kMessagePlayFormatRefused, 40001},
        {"kMessagePlayStepTimerStopFailed", kMessagePlayStepTimerStopFailed, 40002},
        {"kMessagePlayFastTimerStopFailed", kMessagePlayFastTimerStopFailed, 40003},
        {"kMessagePlayReadThreadFailed", kMessagePlayReadThreadFailed, 40004},
        {"kMessagePlayNoAudio", kMessagePlayNoAudio, 40005},
        {"kMessageAudioFormatWhileOpen", kMessageAudioFormatWhileOpen, 40010},
        {"kMessageStepTimerNotRunning", kMessageStepTimerNotRunning, 40011},
        {"kMessageFastTimerNotRunning", kMessageFastTimerNotRunning, 40012},
        {"kMessageAudioNoDevice", kMessageAudioNoDevice, 40013},
        {"kMessageAudioOpenFailed", kMessageAudioOpenFailed, 40014},
        {"kMessageAudioAlreadyOpen", kMessageAudioAlreadyOpen, 40015},
        {"kMessageCloseNothingOpen", kMessageCloseNothingOpen, 40017},
        {"kMessageCloseBadType", kMessageCloseBadType, 40018},
        {"kMessageCloseFailed", kMessageCloseFailed, 40019},
        {"kMessageCloseDataFailed", kMessageCloseDataFailed, 40020},
        {"kMessageCloseIndexFailed", kMessageCloseIndexFailed, 40021},
        {"kMessagePauseRefused", kMessagePauseRefused, 40022},
        {"kMessageStepTimerFailed", kMessageStepTimerFailed, 40023},
        {"kMessagePauseFailed", kMessagePauseFailed, 40024},
        {"kMessageStepForwardRefused", kMessageStepForwardRefused, 40025},
        {"kMessageStepBackwardRefused", kMessageStepBackwardRefused, 40028},
        {"kMessageFastForwardRefused", kMessageFastForwardRefused, 40031},
        {"kMessageFastForwardSpeed", kMessageFastForwardSpeed, 40032},
        {"kMessageFastSpeedTooLow", kMessageFastSpeedTooLow, 40033},
        {"kMessageFastTimerFailed", kMessageFastTimerFailed, 40034},
        {"kMessageFastForwardFailed", kMessageFastForwardFailed, 40035},
        {"kMessageFastBackwardRefused", kMessageFastBackwardRefused, 40036},
        {"kMessageFastBackwardSpeed", kMessageFastBackwardSpeed, 40037},
        {"kMessageFastBackwardFailed", kMessageFastBackwardFailed, 40038},
        {"kMessageSeekRefused", kMessageSeekRefused, 40039},
        {"kMessageSeekNoLength", kMessageSeekNoLength, 40040},
        {"kMessageSeekOutOfRange", kMessageSeekOutOfRange, 40041},
        {"kMessageSeekIdleNothingOpen", kMessageSeekIdleNothingOpen, 40042},
        {"kMessageSeekIdleFailed", kMessageSeekIdleFailed, 40043},
        {"kMessageSeekPlayingFailed", kMessageSeekPlayingFailed, 40044},
        {"kMessageSeekPausedFailed", kMessageSeekPausedFailed, 40045},
        {"kMessageSeekFastFailed", kMessageSeekFastFailed, 40046},
        {"kMessageSeekFailed", kMessageSeekFailed, 40047},
        {"kMessagePositionNothingOpen", kMessagePositionNothingOpen, 40048},
        {"kMessagePositionBadType", kMessagePositionBadType, 40049},
        {"kMessagePositionNotOpen", kMessagePositionNotOpen, 40050},
        {"kMessagePositionOutOfRange", kMessagePositionOutOfRange, 40051},
        {"kMessagePositionFailed", kMessagePositionFailed, 40052},
        {"kMessagePositionDiskFailed", kMessagePositionDiskFailed, 40053},
        {"kMessagePositionSdFailed", kMessagePositionSdFailed, 40054},
        {"kMessageSnapshotNothingOpen", kMessageSnapshotNothingOpen, 40056},
        {"kMessageSnapshotNothingShown", kMessageSnapshotNothingShown, 40057},
        {"kMessageIndexOpenFailed", kMessageIndexOpenFailed, 40100},
        {"kMessageIndexDamaged", kMessageIndexDamaged, 40101},
        {"kDeviceOpenFailed", kDeviceOpenFailed, 0},
        {"kDeviceOpened", kDeviceOpened, 1},
        {"kDeviceRemoved", kDeviceRemoved, 2},
        {"kSourceOk", kSourceOk, 0},
        {"kSourceEnd", kSourceEnd, 1},
        {"kSourceBegin", kSourceBegin, 2},
        {"kSourceFailed", kSourceFailed, -1},
        {"kSourceReadError", kSourceReadError, -3},
        {"kSourceNone", kSourceNone, -1},
        {"kSourceFilePair", kSourceFilePair, 0},
        {"kSourceDisk", kSourceDisk, 1},
        {"kSourceSdCard", kSourceSdCard, 2},
        {"kSourceOpenEx", kSourceOpenEx, 3},
        {"kSourceOpenRx", kSourceOpenRx, 4},
    };
    // Each mismatch is reported with the constant's name, so one run lists every moved code.
    for (const Code& c : codes) EXPECT_EQ(c.value, c.number) << c.name;
}

TEST(CoreExportTest, InfoTexts) {
    char version[19], buildTime[19], buildDate[19];
    // Filling with 'x' leaves no zero byte in the buffer, so STREQ passes only if DunmoroInfo
    // writes the terminator itself. Only version is prefilled.
    std::memset(version, 'x', sizeof version);
    DunmoroInfo(version, buildTime, buildDate);
    EXPECT_STREQ(version, "4.0.a");
    EXPECT_STREQ(buildTime, "11:50:01");
    EXPECT_STREQ(buildDate, "Nov 10 2015");
}

// Statuses arrive asynchronously, since the tests poll for them, so the last code and the running
// count are atomics read without a lock.
std::atomic<uint32_t> g_lastStatus{0xFFFF};
// The count is never reset. Each test takes a snapshot first and waits for the snapshot plus n.
std::atomic<int> g_statusCount{0};
void OnStatus(uint32_t code, uint32_t) {
    g_lastStatus.store(code);
    g_statusCount.fetch_add(1);
}

// Polls every 2 ms and returns false after 20 s, so a missing status fails an ASSERT instead of
// hanging the test.
bool WaitStatusCount(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_statusCount.load() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(CoreExportTest, StartUpAndShutDownTwice) {
    // Releasing before any zInit still reports success.
    EXPECT_TRUE(zRelease());  // nothing started yet
    // Two rounds show that a release leaves the library able to start again with a fresh player.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int before = g_statusCount.load();
        ASSERT_TRUE(zInit(0, OnStatus, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(zTellStatusType(), kStateIdle);
        EXPECT_EQ(zTellOpenedType(), kSourceNone);
        // While nothing is open, both the screen count and the position report all ones.
        EXPECT_EQ(zTellScreenNum(), 0xFFFFFFFFu);
        EXPECT_EQ(zTellp(), ~uint64_t{0});
        // The close is accepted for posting (true), but its answer comes later through OnStatus as
        // kStatusCloseRefused, because nothing is open.
        EXPECT_TRUE(zPlayMSG(kCmdClose, 0, 0, 0, "kept by the slot"));
        ASSERT_TRUE(WaitStatusCount(before + 1));
        EXPECT_EQ(g_lastStatus.load(), kStatusCloseRefused);
        EXPECT_FALSE(zGetGPSData(0, 0, nullptr, nullptr));  // nothing open
        EXPECT_FALSE(zDownload(0, 0, 0, 0));
        EXPECT_FALSE(zOpenRx(0, 0, 0, 0, 0, 0));
        EXPECT_FALSE(zOpenEx(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        // With nothing open, extraction start gives -1, while stopping an extraction that never
        // ran gives 0.
        EXPECT_EQ(zStartExtract(0, 0, 4096, 0), -1);
        EXPECT_EQ(zStopExtract(), 0);
        const std::string stem = testing::TempDir() + "/core_export_record";
        // Recording is switched on with 1 and off with 0. A second switch-off returns false
        // because no recording is running.
        EXPECT_TRUE(zSetRecord(stem.c_str(), 1));
        EXPECT_TRUE(zSetRecord(stem.c_str(), 0));
        EXPECT_FALSE(zSetRecord(stem.c_str(), 0));
        // Removes whatever files the recording left. std::remove on a missing file only returns an
        // error, which is ignored.
        std::remove((stem + ".dvr").c_str());
        std::remove((stem + ".inx").c_str());
        int32_t volume = -1;
        // The volume is stored without any source open, and it reads back unchanged.
        EXPECT_TRUE(zSetVoiceVolume(75));
        EXPECT_TRUE(zTellVoiceVolume(&volume));
        EXPECT_EQ(volume, 75);
        // Only called, to show it returns with nothing open. It has no result to check.
        zDisplayOsd(1);
        EXPECT_TRUE(zRelease());
        // A second release in a row also succeeds, so shutting down more than once is allowed.
        EXPECT_TRUE(zRelease());
    }
}

}  // namespace
