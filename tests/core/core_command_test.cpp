/*
 * Drives the process-wide player from ThePlayer(): a test posts commands to its command thread,
 * waits on CommandsRun until they have run, and reads what the status and message callbacks
 * appended to a mutex-guarded report list. An optional hook runs on the library's thread after
 * each report, so a test can post a command from inside a callback. The suite starts the player
 * once with these recorders and a shortened wait scale; every test shares that player, so settings
 * a test changes are set back, and the last test releases and restarts it without callbacks before
 * restoring the recorders.
 */
#include <thread>
// Commands, queries and start-up of the player object with no recording open.
// The fixed waits keep their real lengths here; the scenarios run one after
// the other on the one player of the process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "codec/gop_parser.h"
#include "core/player_core.h"
#include "core/player_globals.h"

namespace {

// One callback report; kind tells which callback fired, and the equality and printing below let
// whole report lists be compared and shown on failure.
struct Report {
    char kind;  // 'S' cbStatus, 'M' cbMessage
    uint32_t code;
    uint32_t value;
    bool operator==(const Report& o) const { return kind == o.kind && code == o.code && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << r.kind << r.code << "/" << r.value;
}

Report S(uint32_t code, uint32_t value = 0) { return {'S', code, value}; }
Report M(uint32_t code, uint32_t value = 0) { return {'M', code, value}; }

std::mutex g_mutex;
std::vector<Report> g_reports;
// Runs on the library's thread after a report was recorded.
std::function<void(const Report&)> g_hook;

// The hook is copied under g_mutex and called after the lock is released, so SetHook never swaps
// it mid-call and code run by the hook that records again does not block on the non-recursive
// mutex.
void Record(const Report& r) {
    std::function<void(const Report&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_reports.push_back(r);
        hook = g_hook;
    }
    if (hook) hook(r);
}

void OnStatus(uint32_t code, uint32_t value) { Record(S(code, value)); }
// The middle argument is not kept, so message reports compare by code and value only.
void OnMessage(uint32_t code, uint32_t, uint32_t value) { Record(M(code, value)); }

struct FrameInfoCall {
    uint32_t gopTime;
    const char* carId;
    const void* gps;
    const int32_t* gSensor;
    float voltage, speed;
    int32_t temperature;
    const uint8_t* alarm;
    int32_t tyreCount;
    const TyreRecord* tyres;
    int32_t truck[6];
};
// Arguments of the last frame-info call; pointers are stored as given, so tests compare them with
// addresses inside the table they passed.
FrameInfoCall g_frameInfo;
int g_frameInfoCalls = 0;

void OnFrameInfo(uint32_t gopTime, const char* carId, const void* gps, const int32_t* gSensor, float voltage,
                 float speed, int32_t temperature, const uint8_t* alarm, int32_t tyreCount, const TyreRecord* tyres,
                 int32_t t1, int32_t t2, int32_t t3, int32_t t4, int32_t t5, int32_t t6) {
    g_frameInfo = {gopTime, carId, gps, gSensor, voltage, speed, temperature, alarm, tyreCount, tyres,
                   {t1, t2, t3, t4, t5, t6}};
    ++g_frameInfoCalls;
}

// Every test drives this one process-wide player, so state one test leaves behind is seen by the
// next.
CPlayerCore& P() { return ThePlayer(); }

bool InitWithRecorders() {
    // Only the status, frame-info and message callbacks are set; the other callback slots stay
    // null.
    return P().Init(0, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, OnMessage);
}

// Waits until the command thread has finished `count` more commands than `before`.
bool WaitCommands(uint64_t before, uint64_t count) {
    // Polls every 2 ms for up to 30 s and answers false on timeout; counting from before means
    // commands that ran earlier do not count.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (P().CommandsRun() < before + count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<Report> TakeReports() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Report> out;
    out.swap(g_reports);
    return out;
}

class CoreCommandTest : public ::testing::Test {
protected:
    // The player's fixed pauses around commands are shortened; what the
    // commands report does not depend on them.
    static void SetUpTestSuite() {
        // The player starts once here with the recorders and serves every test; teardown releases
        // it and sets the scale back to 100.
        dunmoro::SetFixedWaitScale(10);
        ASSERT_TRUE(InitWithRecorders());
    }
    static void TearDownTestSuite() {
        P().Release();
        dunmoro::SetFixedWaitScale(100);
    }

    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_hook = nullptr;
        }
        // Drops the previous test's hook and any late reports, such as an end-of-data notice, so
        // each test sees only its own.
        TakeReports();
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = nullptr;
    }

    // Posts one command, waits until it has run, returns what it reported.
    std::vector<Report> Run(uint32_t command, uintptr_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                            const char* text = nullptr, uint64_t commands = 1) {
        // CommandsRun is read before posting so the command cannot finish unseen; commands is
        // above 1 when a hook posts further commands that must also finish.
        const uint64_t before = P().CommandsRun();
        EXPECT_TRUE(P().PostCommand(command, p1, p2, p3, text));
        EXPECT_TRUE(WaitCommands(before, commands)) << "command " << command << " did not run";
        return TakeReports();
    }

    static void SetHook(std::function<void(const Report&)> hook) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = std::move(hook);
    }
};

struct CommandCase {
    const char* name;
    uint32_t command;
    uintptr_t p1;
    std::vector<Report> expected;
};

TEST_F(CoreCommandTest, CommandsWithNothingOpenReportMessageThenResult) {
    DunmoroRect rect{0, 0, 704, 480};
    // Each failing command reports its message before its status result. Fast-forward and
    // fast-backward speeds 0 and 8 give the speed message, while speeds 3 and 1 get the idle one;
    // refresh and the unknown codes 12 and 0xFFFFFFFF report nothing, and read mode stores p1 = 2
    // even with nothing open.
    const std::vector<CommandCase> cases = {
        {"close", kCmdClose, 0, {S(kStatusCloseRefused)}},
        {"play", kCmdPlay, 0, {S(kStatusPlayFailed)}},
        {"pause", kCmdPause, 0, {M(kMessagePauseFailed), S(kStatusPauseFailed)}},
        {"second pause", kCmdPause, 0, {M(kMessagePauseFailed), S(kStatusPauseFailed)}},
        {"step forward", kCmdStepForward, 0, {S(kStatusStepForwardFailed)}},
        {"step backward", kCmdStepBackward, 0, {S(kStatusStepBackwardFailed)}},
        {"fast forward speed 0", kCmdFastForward, 0, {M(kMessageFastForwardSpeed), S(kStatusFastForwardFailed)}},
        {"fast forward speed 8", kCmdFastForward, 8, {M(kMessageFastForwardSpeed), S(kStatusFastForwardFailed)}},
        {"fast forward while idle", kCmdFastForward, 3, {M(kMessageFastForwardFailed), S(kStatusFastForwardFailed)}},
        {"fast backward speed 0", kCmdFastBackward, 0, {M(kMessageFastBackwardSpeed), S(kStatusFastBackwardFailed)}},
        {"fast backward speed 8", kCmdFastBackward, 8, {M(kMessageFastBackwardSpeed), S(kStatusFastBackwardFailed)}},
        {"fast backward while idle", kCmdFastBackward, 1, {M(kMessageFastBackwardFailed), S(kStatusFastBackwardFailed)}},
        {"seek", kCmdSeek, 0, {M(kMessageSeekNoLength), S(kStatusSeekFailed)}},
        {"stop", kCmdStop, 0, {S(kStatusStopFailed)}},
        {"snapshot", kCmdSnapshot, reinterpret_cast<uintptr_t>(&rect), {M(kMessageSnapshotNothingOpen), S(kStatusSnapshotFailed)}},
        {"refresh", kCmdRefresh, 0, {}},
        {"read mode", kCmdReadMode, 2, {S(kStatusReadModeStored)}},
        {"code 12", 12, 0, {}},
        {"code 0xFFFFFFFF", 0xFFFFFFFFu, 0, {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.command, c.p1, 0, 0, "snap.jpg"), c.expected);
        EXPECT_EQ(P().TellStatusType(), kStateIdle);
    }
    // The read mode of 2 from its case stays in g_readMode, so it is set back to 0 for the tests
    // that share the player.
    EXPECT_EQ(dunmoro::g_readMode.load(), 2u);
    dunmoro::g_readMode.store(0);
}

TEST_F(CoreCommandTest, CommandPostedFromInsideStatusCallbackRunsNext) {
    bool posted = false;
    SetHook([&](const Report& r) {
        // posted makes the hook fire once; Run waits for two commands, the read mode and the
        // posted stop, and the stop's result must come after the read mode's.
        if (r == S(kStatusReadModeStored) && !posted) {
            posted = true;
            P().PostCommand(kCmdStop, 0, 0, 0, nullptr);
        }
    });
    EXPECT_EQ(Run(kCmdReadMode, 0, 0, 0, nullptr, 2), (std::vector<Report>{S(kStatusReadModeStored), S(kStatusStopFailed)}));
}

TEST_F(CoreCommandTest, CommandPostedWhileAHandlerRunsIsNotLost) {
    bool posted = false;
    // The message comes from inside the handler, before its closing wait.
    SetHook([&](const Report& r) {
        if (r == M(kMessageFastForwardFailed) && !posted) {
            posted = true;
            P().PostCommand(kCmdStop, 0, 0, 0, nullptr);
        }
    });
    // The stop posted from inside the fast-forward handler runs after it, so its result follows
    // the handler's message and status rather than being lost.
    EXPECT_EQ(Run(kCmdFastForward, 2, 0, 0, nullptr, 2), (std::vector<Report>{M(kMessageFastForwardFailed), S(kStatusFastForwardFailed), S(kStatusStopFailed)}));
}

TEST_F(CoreCommandTest, NullTextKeepsThePreviousTextAndASnapshotConsumesIt) {
    std::string text;
    // Read mode with p1 0 carries the text here; 0 is also the read mode the suite leaves in
    // place.
    Run(kCmdReadMode, 0, 0, 0, "first.jpg");
    ASSERT_TRUE(P().PeekSlotText(&text));
    EXPECT_EQ(text, "first.jpg");
    Run(kCmdReadMode, 0, 0, 0, nullptr);
    ASSERT_TRUE(P().PeekSlotText(&text));
    EXPECT_EQ(text, "first.jpg");
    Run(kCmdReadMode, 0, 0, 0, "second.jpg");
    ASSERT_TRUE(P().PeekSlotText(&text));
    EXPECT_EQ(text, "second.jpg");

    DunmoroRect rect{0, 0, 10, 10};
    // The snapshot fails with nothing open yet still takes the stored text, so none is left to
    // peek.
    EXPECT_EQ(Run(kCmdSnapshot, reinterpret_cast<uintptr_t>(&rect)), (std::vector<Report>{M(kMessageSnapshotNothingOpen), S(kStatusSnapshotFailed)}));
    EXPECT_FALSE(P().PeekSlotText(&text));
}

TEST_F(CoreCommandTest, PlayPreStepSelectsTheAudioChannel) {
    struct Case {
        uint32_t before;
        uintptr_t p1;
        uint32_t after;
    };
    // A p1 of 0 or 1 sets the channel, while other values such as 5 and 2 keep whatever was set
    // before; play itself fails since nothing is open.
    for (const Case& c : {Case{1, 0, 0}, Case{0, 1, 1}, Case{1, 5, 1}, Case{0, 2, 0}}) {
        P().ForTests().SetAudioChannel(c.before);
        EXPECT_EQ(Run(kCmdPlay, c.p1), (std::vector<Report>{S(kStatusPlayFailed)}));
        EXPECT_EQ(P().ForTests().AudioChannel(), c.after) << "p1 " << c.p1;
    }
    // SetAudioType sets the same channel directly.
    EXPECT_TRUE(P().SetAudioType(1));
    EXPECT_EQ(P().ForTests().AudioChannel(), 1u);
    EXPECT_TRUE(P().SetAudioType(0));
    EXPECT_EQ(P().ForTests().AudioChannel(), 0u);
}

TEST_F(CoreCommandTest, DeviceSourceDetectingThenClosed) {
    // Detection that never finds a medium, whatever this machine has attached.
    ASSERT_TRUE(P().ForTests().Source().SetDeviceBackEnds(std::make_unique<CNoMediumSource>(),
                                              std::make_unique<CNoMediumSource>()));
    // With both back ends never finding a medium, the disk open still succeeds and the player
    // stays open on the disk source, so the other opens below are refused.
    ASSERT_TRUE(P().Open(kSourceDisk, nullptr, nullptr, 0, 0));
    EXPECT_EQ(P().TellOpenedType(), kSourceDisk);
    EXPECT_FALSE(P().Open(kSourceFilePair, "a.dvr", "a.inx", 0, 0));
    EXPECT_FALSE(P().Open(kSourceSdCard, nullptr, nullptr, 0, 0));
    EXPECT_FALSE(P().OpenRx(nullptr, 0));
    EXPECT_EQ(P().TellOpenedType(), kSourceDisk);
    // The rate left by the previous source: none since load.
    EXPECT_EQ(P().TellSampleRate(), 0u);
    EXPECT_EQ(P().TellSampleBits(), 0u);
    // No medium was found, so screen values stay absent and the full-screen and layout setters are
    // refused.
    EXPECT_EQ(P().TellScreenNum(), 0xFFFFFFFFu);
    EXPECT_EQ(P().TellFullScreenIdx(), -1);
    EXPECT_FALSE(P().SetFullScreen(0));
    EXPECT_EQ(P().TellDivStatus(), -1);
    EXPECT_FALSE(P().SetDivStatus(0));

    DunmoroRect rect{0, 0, 10, 10};
    // With a device open but nothing shown, the snapshot gives a different message from the
    // nothing-open case of the first test.
    EXPECT_EQ(Run(kCmdSnapshot, reinterpret_cast<uintptr_t>(&rect), 0, 0, "x.jpg"),
              (std::vector<Report>{M(kMessageSnapshotNothingShown), S(kStatusSnapshotFailed)}));
    EXPECT_EQ(Run(kCmdSeek), (std::vector<Report>{M(kMessageSeekNoLength), S(kStatusSeekFailed)}));
    EXPECT_EQ(Run(kCmdStop), (std::vector<Report>{S(kStatusStopFailed)}));
    // No medium was found, so no audio format is known: the output does not
    // open, and play fails after its messages.
    const std::vector<Report> play = Run(kCmdPlay);
    ASSERT_GE(play.size(), 2u);
    // The number of messages before the failed status is not fixed, only that they all come first.
    for (size_t i = 0; i + 1 < play.size(); ++i) EXPECT_EQ(play[i].kind, 'M');
    EXPECT_EQ(play.back(), S(kStatusPlayFailed));
    EXPECT_EQ(P().TellStatusType(), kStateIdle);

    // Close succeeds while idle and reports value 0; a second close has nothing to close and is
    // refused.
    EXPECT_EQ(Run(kCmdClose), (std::vector<Report>{S(kStatusCloseDone, 0)}));
    EXPECT_EQ(P().TellOpenedType(), kSourceNone);
    EXPECT_EQ(P().TellStatusType(), kStateIdle);
    EXPECT_EQ(Run(kCmdClose), (std::vector<Report>{S(kStatusCloseRefused, 0)}));
}

TEST_F(CoreCommandTest, FilePairOpenScreenSettersAndRefusedPlayback) {
    dvrgen::Recipe recipe;
    recipe.version = 4;
    recipe.channels = 8;
    recipe.resCode = 6;  // 352 x 232
    recipe.fps = 2;
    recipe.gops = 3;
    recipe.audioChannels = 1;
    // The returned manifest gives the file paths and the sample rate and data size that the
    // queries must report.
    const dvrgen::Manifest m = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, "core_8ch");

    ASSERT_TRUE(P().Open(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    // A second open while one is open is refused, even for the same files.
    EXPECT_FALSE(P().Open(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    EXPECT_EQ(P().TellOpenedType(), kSourceFilePair);
    EXPECT_EQ(P().TellScreenNum(), 8u);
    EXPECT_EQ(P().TellGopVersion(), 4u);
    EXPECT_EQ(P().TellSampleRate(), static_cast<uint32_t>(m.sampleRate));
    EXPECT_EQ(P().TellTotalLen(), m.dvrSize);

    // Full-screen index 0..screen count; layouts 0..2 for eight channels.
    EXPECT_EQ(P().TellFullScreenIdx(), 0);
    EXPECT_FALSE(P().SetFullScreen(9));
    EXPECT_FALSE(P().SetFullScreen(-1));
    EXPECT_TRUE(P().SetFullScreen(8));
    EXPECT_EQ(P().TellFullScreenIdx(), 8);
    EXPECT_EQ(P().TellDivStatus(), 0);
    EXPECT_FALSE(P().SetDivStatus(3));
    EXPECT_FALSE(P().SetDivStatus(-1));
    EXPECT_TRUE(P().SetDivStatus(2));
    EXPECT_EQ(P().TellDivStatus(), 2);

    const uint32_t total = static_cast<uint32_t>(m.dvrSize);
    // One byte past the data size is out of range, and so is a third parameter of 0x80000000.
    EXPECT_EQ(Run(kCmdSeek, 0, total + 1, 0), (std::vector<Report>{M(kMessageSeekOutOfRange), S(kStatusSeekFailed)}));
    EXPECT_EQ(Run(kCmdSeek, 0, 0, 0x80000000u), (std::vector<Report>{M(kMessageSeekOutOfRange), S(kStatusSeekFailed)}));
    // The end itself is a valid target: seeking there from idle starts playing.
    EXPECT_EQ(Run(kCmdSeek, 0, total, 0), (std::vector<Report>{S(kStatusSeekDone)}));
    EXPECT_EQ(P().TellStatusType(), kStatePlaying);
    // Nothing is left to play: the end-of-data notice may come before the stop result.
    std::vector<Report> stopAtEnd = Run(kCmdStop);
    if (!stopAtEnd.empty() && stopAtEnd.front() == S(kStatusEndOfData)) stopAtEnd.erase(stopAtEnd.begin());
    EXPECT_EQ(stopAtEnd, (std::vector<Report>{S(kStatusStopDone)}));
    // The notify thread may report the end just after the stop result.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Drains whatever arrived during the 300 ms wait so the next Run compares only its own
    // reports.
    TakeReports();
    EXPECT_EQ(P().TellStatusType(), kStateStopped);
    EXPECT_EQ(Run(kCmdStop), (std::vector<Report>{S(kStatusStopFailed)}));
    // Stop then play starts again from byte 0.
    EXPECT_EQ(Run(kCmdPlay), (std::vector<Report>{S(kStatusPlayDone)}));
    EXPECT_EQ(P().TellStatusType(), kStatePlaying);
    // Close is refused while playing.
    EXPECT_EQ(Run(kCmdClose), (std::vector<Report>{S(kStatusCloseRefused)}));
    std::vector<Report> stop = Run(kCmdStop);
    // The end-of-data notice may arrive before the stop result.
    if (!stop.empty() && stop.front() == S(kStatusEndOfData)) stop.erase(stop.begin());
    EXPECT_EQ(stop, (std::vector<Report>{S(kStatusStopDone)}));
    TakeReports();

    EXPECT_EQ(Run(kCmdClose), (std::vector<Report>{S(kStatusCloseDone, 0)}));
    EXPECT_EQ(P().TellOpenedType(), kSourceNone);
    // Screen count and layouts survive the close until the next open.
    EXPECT_EQ(P().ForTests().ScreenChannels(), 8);
    // The channel count stays 8 after close, but the full-screen index already reads -1 again.
    EXPECT_EQ(P().TellFullScreenIdx(), -1);
}

TEST_F(CoreCommandTest, OpenRefusals) {
    EXPECT_FALSE(P().Open(kSourceFilePair, nullptr, "a.inx", 0, 0));
    EXPECT_FALSE(P().Open(kSourceFilePair, "a.dvr", nullptr, 0, 0));
    EXPECT_FALSE(P().Open(kSourceFilePair, "/nonexistent/dir/a.dvr", "/nonexistent/dir/a.inx", 0, 0));
    for (int32_t type : {3, 4, 5, -1, -2}) {
        // Each source type tried here is refused and nothing stays open.
        EXPECT_FALSE(P().Open(type, "a.dvr", "a.inx", 0, 0)) << type;
    }
    const uint32_t words[19] = {};
    // All-zero words are refused by OpenEx and OpenRx, and Download fails with nothing open.
    EXPECT_FALSE(P().OpenEx(words, 19));
    EXPECT_FALSE(P().OpenRx(words, 6));
    EXPECT_FALSE(P().Download(1, 2, 3, 4));
    EXPECT_EQ(P().TellOpenedType(), kSourceNone);
    EXPECT_EQ(P().TellScreenNum(), 0xFFFFFFFFu);
    // Drains anything the refused opens reported so it does not reach the next test.
    TakeReports();
}

TEST_F(CoreCommandTest, QueriesWithNothingOpen) {
    EXPECT_EQ(P().TellStatusType(), kStateIdle);
    EXPECT_EQ(P().TellOpenedType(), kSourceNone);
    // With nothing open each query answers its absent value: 0xFFFFFFFF, -1, or all ones in 64
    // bits.
    EXPECT_EQ(P().TellGopVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(P().TellScreenNum(), 0xFFFFFFFFu);
    EXPECT_EQ(P().TellSampleRate(), 0xFFFFFFFFu);
    EXPECT_EQ(P().TellSampleBits(), 0xFFFFFFFFu);
    EXPECT_EQ(P().TellFullScreenIdx(), -1);
    EXPECT_EQ(P().TellDivStatus(), -1);
    char carId[16] = "untouched";
    // TellCarId answers absent whether or not a buffer is given.
    EXPECT_EQ(P().TellCarId(carId), 0xFFFFFFFFu);
    EXPECT_EQ(P().TellCarId(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(P().Tellp(), ~uint64_t{0});
    EXPECT_EQ(P().TellTotalLen(), ~uint64_t{0});
    EXPECT_EQ(P().TellBegTime(), 0xFFFFFFFFu);
    EXPECT_EQ(P().TellEndTime(), 0xFFFFFFFFu);
    idxHd hd{};
    idxData unit{};
    uint8_t quick[128] = {};
    EXPECT_FALSE(P().TellTimeInxHd(&hd));
    EXPECT_FALSE(P().TellTimeInxUnit(1, &unit));
    EXPECT_FALSE(P().TellEvtInxHd(&hd));
    EXPECT_FALSE(P().TellEvtInxUnit(1, &unit));
    EXPECT_FALSE(P().TellQuickInxHd(quick));
    EXPECT_FALSE(P().TellQuickInxUnit(1, quick));
    // Null out-pointers are refused as well.
    EXPECT_FALSE(P().TellTimeInxHd(nullptr));
    EXPECT_FALSE(P().TellQuickInxUnit(1, nullptr));

    // With no screens known, every index and layout tried is refused, including those accepted
    // once eight channels are open.
    for (int32_t index : {-1, 0, 1, 8}) EXPECT_FALSE(P().SetFullScreen(index)) << index;
    for (int32_t layout : {-1, 0, 1, 2, 3}) EXPECT_FALSE(P().SetDivStatus(layout)) << layout;

    // Later parts of the library refuse until they are built.
    EXPECT_EQ(P().StartExtract(0, 4096), -1);
    EXPECT_EQ(P().StopExtract(), 0);
    EXPECT_FALSE(P().SetRecord("rec", 0));  // nothing being recorded
    EXPECT_FALSE(P().SetRecord(nullptr, 1));
    // Queries never report through cbMessage.
    EXPECT_TRUE(TakeReports().empty());
}

TEST(CoreVolumeTest, MappingBothWays) {
    struct Case {
        int32_t volume;
        float gain;
        int32_t readBack;
    };
    // Single precision makes some volumes read back one lower (1, 29, 51).
    const Case cases[] = {{0, 0.0f, 0},     {1, 0.02f, 0},    {29, 0.58f, 28},  {50, 1.0f, 50},
                          {51, 1.04f, 50},  {75, 2.0f, 75},   {100, 3.0f, 100}};
    // The listed pairs follow two straight lines: 0.02 per step up to 50 (29 gives 0.58) and 0.04
    // per step above it (75 gives 1 + 25 * 0.04 = 2.0, 100 gives 3.0).
    for (const Case& c : cases) {
        float gain = -1;
        ASSERT_TRUE(dunmoro::VolumeToGain(c.volume, &gain)) << c.volume;
        EXPECT_FLOAT_EQ(gain, c.gain) << c.volume;
        int32_t back = -1;
        ASSERT_TRUE(dunmoro::GainToVolume(gain, &back)) << c.volume;
        EXPECT_EQ(back, c.readBack) << c.volume;
    }
    float gain = 7;
    EXPECT_FALSE(dunmoro::VolumeToGain(101, &gain));
    EXPECT_FALSE(dunmoro::VolumeToGain(-1, &gain));
    // A refused volume leaves the output gain untouched.
    EXPECT_EQ(gain, 7);
    int32_t volume = 42;
    for (float g : {-0.5f, 3.01f, 100.0f}) {
        EXPECT_FALSE(dunmoro::GainToVolume(g, &volume)) << g;
        // Gains below 0 or above 3.0, such as 3.01, are refused without touching volume.
        EXPECT_EQ(volume, 42);
    }
    EXPECT_FALSE(dunmoro::GainToVolume(1.0f, nullptr));
}

TEST_F(CoreCommandTest, VoiceVolumeAndVoiceSwitch) {
    int32_t volume = -1;
    // 29 maps to gain 0.58 and reads back as 28, as in the mapping test.
    ASSERT_TRUE(P().SetVoiceVolume(29));
    ASSERT_TRUE(P().TellVoiceVolume(&volume));
    EXPECT_EQ(volume, 28);
    EXPECT_FALSE(P().SetVoiceVolume(101));
    EXPECT_FALSE(P().SetVoiceVolume(-1));
    EXPECT_FLOAT_EQ(P().ForTests().Audio().GetGain(), 0.58f);
    EXPECT_FALSE(P().TellVoiceVolume(nullptr));

    // A gain outside the mapped range reads back as a refusal.
    ASSERT_TRUE(P().ForTests().Audio().SetGain(3.5f));
    volume = 33;
    EXPECT_FALSE(P().TellVoiceVolume(&volume));
    EXPECT_EQ(volume, 33);

    // Audio is on after start-up, so opening the voice reports false but sets 2.0.
    EXPECT_FALSE(P().OpenVoice());
    // Gain 2.0 is volume 75 by the mapping above, which is what reads back once the voice is
    // opened again.
    EXPECT_FLOAT_EQ(P().ForTests().Audio().GetGain(), 2.0f);
    EXPECT_TRUE(P().CloseVoice());
    // CloseVoice turns audio off, and the volume then reads 0.
    EXPECT_EQ(P().ForTests().AudioOn(), 0);
    ASSERT_TRUE(P().TellVoiceVolume(&volume));
    EXPECT_EQ(volume, 0);
    EXPECT_TRUE(P().OpenVoice());
    ASSERT_TRUE(P().TellVoiceVolume(&volume));
    EXPECT_EQ(volume, 75);
    ASSERT_TRUE(P().SetVoiceVolume(10));
    // Opening the voice while audio is on answers false but still resets the gain to 2.0,
    // replacing volume 10.
    EXPECT_FALSE(P().OpenVoice());
    EXPECT_FLOAT_EQ(P().ForTests().Audio().GetGain(), 2.0f);
    EXPECT_EQ(P().ForTests().AudioOn(), 1);
    // Volume 50, gain 1.0, is set back because later tests share the player.
    ASSERT_TRUE(P().SetVoiceVolume(50));
}

TEST_F(CoreCommandTest, FrameInfoWordsFromTheTable) {
    auto table = std::make_unique<fmData>();
    std::memset(table.get(), 0, sizeof(fmData));
    table->gopTime = 1262304000;
    g_frameInfoCalls = 0;
    // The reporting part on its own, with only the frame-info callback.
    CPlayerReporter reporter;
    reporter.SetHostCallbacks(nullptr, OnFrameInfo);

    // Nothing in the tables: every word takes its absent value.
    reporter.ReportFrameInfo(*table);
    ASSERT_EQ(g_frameInfoCalls, 1);
    // Absent means null pointers, -1.0 for voltage and speed, 255 for temperature and -1 tyres;
    // gopTime passes through as given.
    EXPECT_EQ(g_frameInfo.gopTime, 1262304000u);
    EXPECT_EQ(g_frameInfo.carId, nullptr);
    EXPECT_EQ(g_frameInfo.gps, nullptr);
    EXPECT_EQ(g_frameInfo.gSensor, nullptr);
    EXPECT_EQ(g_frameInfo.voltage, -1.0f);
    EXPECT_EQ(g_frameInfo.speed, -1.0f);
    EXPECT_EQ(g_frameInfo.temperature, 255);
    EXPECT_EQ(g_frameInfo.alarm, nullptr);
    EXPECT_EQ(g_frameInfo.tyreCount, -1);
    EXPECT_EQ(g_frameInfo.tyres, nullptr);

    std::memcpy(table->carId, "CAR-0001", 8);
    // With secondIdx still 0 and one row in each table, the reported pointers point into the table
    // itself.
    table->gpsCount = table->gSensorCount = table->voltageCount = table->speedCount = 1;
    table->temperatureCount = table->alarmCount = table->tyreRowCount = 1;
    table->voltage[0] = 12.5f;
    table->speed[0] = 80.0f;
    table->temperature[0] = 21;
    table->tyreCount = 99;  // more than the table holds
    table->truckHeadCode = 1;
    table->truckTrailerCode[0] = 2;
    table->truckTrailerCode[1] = 3;
    table->truckLink[0] = 4;
    table->truckLink[1] = 5;
    table->truckLink[2] = 6;
    reporter.ReportFrameInfo(*table);
    EXPECT_EQ(g_frameInfo.carId, table->carId);
    EXPECT_EQ(g_frameInfo.gps, &table->gps[0]);
    EXPECT_EQ(g_frameInfo.gSensor, table->gSensor[0]);
    EXPECT_EQ(g_frameInfo.voltage, 12.5f);
    EXPECT_EQ(g_frameInfo.speed, 80.0f);
    EXPECT_EQ(g_frameInfo.temperature, 21);
    EXPECT_EQ(g_frameInfo.alarm, table->alarm[0]);
    // The tyre count of 99 is cut down to FM_MAX_TYRES.
    EXPECT_EQ(g_frameInfo.tyreCount, FM_MAX_TYRES);
    EXPECT_EQ(g_frameInfo.tyres, table->tyres[0]);
    // The six truck words arrive in the order head, two trailer codes, three links, here 1 to 6.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_frameInfo.truck[i], i + 1);

    // A row index outside the tables reads as absent, never past them.
    table->secondIdx = 1000;
    reporter.ReportFrameInfo(*table);
    EXPECT_EQ(g_frameInfo.gps, nullptr);
    EXPECT_EQ(g_frameInfo.tyres, nullptr);
    // The truck words do not depend on the row index, so they still arrive.
    EXPECT_EQ(g_frameInfo.truck[5], 6);
}

TEST_F(CoreCommandTest, DoneCallbackLowersTheQueuedCount) {
    P().ForTests().Audio().AddQueued();
    P().ForTests().Audio().AddQueued();
    void* pipeline = &P().ForTests().Pipeline();
    // OnAudioDone takes the pipeline as an untyped pointer and lowers the queued count by one: 2
    // becomes 1.
    CPlaybackPipeline::OnAudioDone(pipeline);
    EXPECT_EQ(P().ForTests().Audio().GetQueued(), 1);
    P().ForTests().Pipeline().HoldAudioDoneForTests(true);
    // While held, a done call leaves the count as it was, and lifting the hold does not apply the
    // held call afterwards.
    CPlaybackPipeline::OnAudioDone(pipeline);
    EXPECT_EQ(P().ForTests().Audio().GetQueued(), 1);
    P().ForTests().Pipeline().HoldAudioDoneForTests(false);
    EXPECT_EQ(P().ForTests().Audio().GetQueued(), 1);
    CPlaybackPipeline::OnAudioDone(pipeline);
    // From 1, two calls end at 0: the count stops at zero rather than going below it.
    CPlaybackPipeline::OnAudioDone(pipeline);
    EXPECT_EQ(P().ForTests().Audio().GetQueued(), 0);
}

// Runs last in the suite: it replaces the start-up of the fixture.
TEST_F(CoreCommandTest, ZRestartWithoutCallbacksNeverCallsNull) {
    // A release while a command sits in its fixed waits cuts them short and
    // still joins the command thread.
    P().PostCommand(kCmdFastForward, 3, 0, 0, nullptr);
    // Release right after posting fast forward cuts its waits short, and a second Release also
    // answers true.
    ASSERT_TRUE(P().Release());
    ASSERT_TRUE(P().Release());
    TakeReports();
    // Start-up with every callback null.
    ASSERT_TRUE(P().Init(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A second start-up without a release replaces the first one's threads.
    ASSERT_TRUE(P().Init(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // These commands report through callbacks when they are set, as the first test shows; with
    // none set they must still run to completion.
    for (uint32_t command : {kCmdClose, kCmdPause, kCmdFastForward, kCmdSeek, kCmdSnapshot, kCmdReadMode}) {
        const uint64_t before = P().CommandsRun();
        P().PostCommand(command, 0, 0, 0, nullptr);
        ASSERT_TRUE(WaitCommands(before, 1)) << command;
    }
    EXPECT_TRUE(P().Release());
    // Nothing is recorded, since no callback was set after the drain above.
    EXPECT_TRUE(TakeReports().empty());
    // Back to the fixture's start-up for the suite's teardown.
    ASSERT_TRUE(InitWithRecorders());
}

}  // namespace
