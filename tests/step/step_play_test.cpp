// Single steps, fast forward and backward on the timers, and fast play at
// speed 1, on a generated recording. What is shown is read back from the
// display canvas (the picture marks of the generator) and from the vehicle
// data callback (the GOP time).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dvrgen/dvrgen.h>
#include <kestrova/frame_header.h>

#include "core/player_core.h"
#include "core/player_globals.h"

namespace {

constexpr int kWidth = 352;   // cut size of resolution code 6
constexpr int kHeight = 232;
constexpr int kFrames = 4;    // pictures per GOP
constexpr int kGops = 40;
constexpr uint32_t kWaitScale = 10;  // percent of the player's fixed waits

dvrgen::Recipe FixtureRecipe() {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 1;
    s.resCode = 6;
    s.fps = kFrames;
    s.gops = kGops;
    s.gopVariants = kGops;  // the GOP mark is the GOP's index
    s.audio = true;
    s.audioChannels = 1;
    s.tyres = 0;
    return s;
}

const dvrgen::Manifest& Fixture() {
    static const dvrgen::Manifest m = dvrgen::EnsureFixture(FixtureRecipe(), KESTROVA_FIXTURE_DIR, "step_play");
    return m;
}

int GopIndexOf(uint32_t gopTime) {
    const dvrgen::Recipe s = FixtureRecipe();
    return static_cast<int>((gopTime - s.startTime) / static_cast<uint32_t>(dvrgen::GopSeconds(s)));
}

// ---- what the player reports ---------------------------------------------------

std::mutex g_lock;
std::vector<uint32_t> g_results;    // command results (codes 4..27 but 24)
std::vector<uint32_t> g_notices;    // 0, 2, 24
std::vector<uint32_t> g_messages;
std::vector<int> g_shownGops;       // GOP index of every cbFrameInfo
std::function<void(uint32_t)> g_resultHook;

void OnStatus(uint32_t code, uint32_t) {
    std::function<void(uint32_t)> hook;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (code == kStatusEndOfData || code == kStatusReadFailed || code == kStatusRenderFailed) {
            g_notices.push_back(code);
            return;
        }
        g_results.push_back(code);
        hook = g_resultHook;
    }
    if (hook) hook(code);
}

void OnMessage(uint32_t code, uint32_t, uint32_t) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_messages.push_back(code);
}

void OnFrameInfo(uint32_t gopTime, const char*, const void*, const int32_t*, float, float, int32_t, const uint8_t*,
                 int32_t, const TyreRecord*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_shownGops.push_back(GopIndexOf(gopTime));
}

template <typename F>
bool WaitUntil(F done, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

CPlayerCore& P() { return ThePlayer(); }
// Trick play, seen through its test view.
CTrickPlay::TestView Trick() { return ThePlayer().ForTests().Trick().ForTests(); }
// The read and play threads of the pipeline, seen through its test view.
CPlaybackPipeline::TestView Pipeline() { return ThePlayer().ForTests().Pipeline().ForTests(); }

std::vector<int> ShownGops() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_shownGops;
}

size_t NoticeCount(uint32_t code) {
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<size_t>(std::count(g_notices.begin(), g_notices.end(), code));
}

// The picture on the canvas, identified by its marks.
dvrgen::PictureId Shown() {
    std::vector<uint8_t> bgra;
    int32_t w = 0, h = 0;
    if (!P().ForTests().Display().ReadCanvas(&bgra, &w, &h) || w != kWidth || h != kHeight) return {};
    // Back to Y, V, U planes (BT.601, limited range, as the scaler drew them).
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
    std::vector<uint8_t> yv12(luma + 2 * chroma);
    auto rgb = [&](int x, int y, double* r, double* g, double* b) {
        const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * w + x) * 4;
        *b = p[0];
        *g = p[1];
        *r = p[2];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double r, g, b;
            rgb(x, y, &r, &g, &b);
            yv12[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(std::clamp(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256, 0.0, 255.0));
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                double rr, gg, bb;
                rgb(2 * x + (k & 1), 2 * y + (k >> 1), &rr, &gg, &bb);
                r += rr / 4;
                g += gg / 4;
                b += bb / 4;
            }
            const size_t i = static_cast<size_t>(y) * (w / 2) + x;
            yv12[luma + i] = static_cast<uint8_t>(std::clamp(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256, 0.0, 255.0));
            yv12[luma + chroma + i] =
                static_cast<uint8_t>(std::clamp(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256, 0.0, 255.0));
        }
    return dvrgen::IdentifyYv12(yv12.data(), w, h);
}

// Waits until the canvas shows that frame of that GOP.
::testing::AssertionResult ShowsFrame(int gop, int frame) {
    dvrgen::PictureId last;
    const bool ok = WaitUntil([&] {
        last = Shown();
        return last.ok && last.gopMark == gop && last.frameIndex == frame;
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected GOP " << gop << " frame " << frame << ", shown: ok=" << last.ok
                                         << " GOP " << last.gopMark << " frame " << last.frameIndex;
}

class StepPlay : public ::testing::Test {
protected:
    // The player's fixed waits (pauses around commands and failed reads) are
    // shortened; the timers keep their periods.
    static void SetUpTestSuite() {
        Fixture();
        dunmoro::SetFixedWaitScale(kWaitScale);
    }
    static void TearDownTestSuite() { dunmoro::SetFixedWaitScale(100); }

    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_results.clear();
            g_notices.clear();
            g_messages.clear();
            g_shownGops.clear();
            g_resultHook = nullptr;
        }
        P().ForTests().Display().SetMemorySize(kWidth, kHeight);
        ASSERT_TRUE(P().Init(0, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, OnMessage));
        ASSERT_TRUE(P().Open(0, Fixture().dvrPath.c_str(), Fixture().inxPath.c_str(), 0, 0));
    }

    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_resultHook = nullptr;
        }
        const int32_t state = P().TellStatusType();
        if (state != kStateIdle && state != kStateStopped) Run(kCmdStop);
        Run(kCmdClose);
        P().Release();
    }

    // Posts a command and waits until `commands` commands have run; the
    // command results reported meanwhile.
    static std::vector<uint32_t> Run(uint32_t command, uintptr_t p1 = 0, uint64_t commands = 1,
                                     uint64_t offset = 0) {
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_results.clear();
        }
        const uint64_t before = P().CommandsRun();
        P().PostCommand(command, p1, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32), nullptr);
        EXPECT_TRUE(WaitUntil([&] { return P().CommandsRun() >= before + commands; }, 60))
            << "command " << command << " did not finish";
        std::lock_guard<std::mutex> lock(g_lock);
        return g_results;
    }

    // Plays until `gops` GOPs were shown; the index of the last one.
    static int PlaySome(int gops) {
        EXPECT_EQ(Run(kCmdPlay), (std::vector<uint32_t>{kStatusPlayDone}));
        const size_t before = ShownGops().size();
        EXPECT_TRUE(WaitUntil([&] { return ShownGops().size() >= before + static_cast<size_t>(gops); }));
        return ShownGops().back();
    }

    // A step once the tick has taken the previous one; its result.
    static std::vector<uint32_t> Step(uint32_t command) {
        EXPECT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
        return Run(command);
    }

    static void ForgetShown() {
        std::lock_guard<std::mutex> lock(g_lock);
        g_shownGops.clear();
    }

    // Everything of the timers and the fast-play thread has ended.
    static void ExpectNothingRunning() {
        EXPECT_EQ(Trick().activeTimers, 0);
        EXPECT_LE(Trick().stepTimerId, 0);
        EXPECT_LE(Trick().fastTimerId, 0);
        EXPECT_FALSE(Trick().fastThreadJoinable);
        EXPECT_FALSE(Pipeline().playThreadJoinable && !Pipeline().playThreadFinished);
        EXPECT_FALSE(Pipeline().readThreadJoinable);
    }
};

TEST_F(StepPlay, PausedStepsWalkTheFramesOfAGop) {
    const int last = PlaySome(2);
    ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
    ASSERT_EQ(P().TellStatusType(), kStatePaused);
    ASSERT_GT(Trick().stepTimerId, 0);

    // The first step forward shows the key frame of the GOP after the last one shown.
    const int next = last + 1;
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(next, 0));
    for (int f = 1; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
        ASSERT_TRUE(ShowsFrame(next, f));
    }
    for (int f = kFrames - 2; f >= 0; --f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(Step(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
        ASSERT_TRUE(ShowsFrame(next, f));
    }
    // Back from the key frame: the previous GOP's last frame.
    ASSERT_EQ(Step(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
    ASSERT_TRUE(ShowsFrame(last, kFrames - 1));
    EXPECT_EQ(ShownGops().back(), last);
    // Forward again: past the last frame is the next GOP's key frame.
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(next, 0));
    for (int f = 1; f < kFrames; ++f) ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(next, kFrames - 1));
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(next + 1, 0));
    EXPECT_EQ(P().TellStatusType(), kStatePaused);
}

TEST_F(StepPlay, PausedFrameIsDrawnAndReportedAgainAtTheStepPeriod) {
    const int last = PlaySome(1);
    ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(last + 1, 1));
    ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
    // No step asked for: the idle ticks draw the frame and report its GOP
    // again, about every 200 ms though the timer ticks faster.
    const size_t before = ShownGops().size();
    ASSERT_TRUE(WaitUntil([&] { return ShownGops().size() >= before + 1; }, 10));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return ShownGops().size() >= before + 4; }, 10));
    const auto elapsed = std::chrono::steady_clock::now() - first;
    EXPECT_GE(elapsed, std::chrono::milliseconds(3 * 150)) << "redrawn at the fast tick's pace";
    const std::vector<int> shown = ShownGops();
    for (size_t i = before; i < shown.size(); ++i) EXPECT_EQ(shown[i], last + 1);
    EXPECT_TRUE(ShowsFrame(last + 1, 1));
    EXPECT_EQ(P().TellStatusType(), kStatePaused);
}

// Payloads the player's decoders were handed so far.
uint64_t DecodeCalls() { return P().ForTests().DecodeCalls(); }

// Waits until `count` more frame reports came (a redraw reports its frame again).
::testing::AssertionResult ReportedAgain(size_t count) {
    const size_t before = ShownGops().size();
    if (WaitUntil([&] { return ShownGops().size() >= before + count; }, 10)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no frame report for 10 s";
}

// While paused, the frame on show is put on the window again without being
// decoded again, whatever the steps before were; reported all the same.
TEST_F(StepPlay, PausedRedrawDecodesNothing) {
    struct Case {
        const char* name;
        std::vector<uint32_t> steps;  // after the pause
        int gop;                      // shown: the GOP after the last one played, plus this
        int frame;
        bool newCanvas;  // the canvas gets another size while paused
    };
    const Case cases[] = {
        {"forward within a GOP", {kCmdStepForward, kCmdStepForward, kCmdStepForward}, 1, 2, false},
        {"forward into the next GOP", {kCmdStepForward}, 1, 0, false},
        {"backward into the previous GOP", {kCmdStepForward, kCmdStepBackward}, 0, kFrames - 1, false},
        {"canvas replaced", {kCmdStepForward, kCmdStepForward}, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int last = PlaySome(1);
        ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
        for (uint32_t step : c.steps) ASSERT_EQ(Step(step), (std::vector<uint32_t>{CommandDone(step)}));
        ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
        ASSERT_TRUE(ShowsFrame(last + c.gop, c.frame));
        const uint64_t decoded = DecodeCalls();
        ASSERT_TRUE(ReportedAgain(2));
        if (c.newCanvas) {
            // Drawn again at the new size from the picture decoded last.
            P().ForTests().Display().SetMemorySize(kWidth * 2, kHeight * 2);
            ASSERT_TRUE(ReportedAgain(2));
            std::vector<uint8_t> bgra;
            int32_t w = 0, h = 0;
            ASSERT_TRUE(P().ForTests().Display().ReadCanvas(&bgra, &w, &h));
            EXPECT_EQ(w, kWidth * 2);
            EXPECT_EQ(h, kHeight * 2);
            P().ForTests().Display().SetMemorySize(kWidth, kHeight);
            ASSERT_TRUE(ReportedAgain(2));
        }
        EXPECT_EQ(DecodeCalls(), decoded);
        EXPECT_TRUE(ShowsFrame(last + c.gop, c.frame));
        const std::vector<int> shown = ShownGops();
        EXPECT_EQ(shown.back(), last + c.gop);
        ASSERT_EQ(Run(kCmdStop), (std::vector<uint32_t>{kStatusStopDone}));
        ForgetShown();
    }
}

// A command that leaves the paused state waits before it stops the step
// timer; no tick of that wait decodes a step, and the frame on show stays.
TEST_F(StepPlay, StepDecodingHeldOffIsNotTakenUpByTheTicks) {
    const int last = PlaySome(1);
    ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(last + 1, 0));
    ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
    CTrickPlay& trick = P().ForTests().Trick();
    trick.AbortStepDecoding();
    const uint64_t decoded = DecodeCalls();
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
    ASSERT_TRUE(ReportedAgain(3));
    EXPECT_EQ(DecodeCalls(), decoded);
    EXPECT_TRUE(ShowsFrame(last + 1, 0));
    // Once let go, the next redraw shows the step.
    trick.ResumeStepDecoding();
    EXPECT_TRUE(ShowsFrame(last + 1, 1));
}

// Paused at the end: every step forward meets the end again; the host hears
// of it once, however many redraws come between the steps.
TEST_F(StepPlay, EndIsReportedOnceWhileSteppingAtTheEnd) {
    ASSERT_EQ(Run(kCmdSeek, 0, 1, Fixture().gops[kGops - 3].fileOffset), (std::vector<uint32_t>{kStatusSeekDone}));
    ASSERT_TRUE(WaitUntil([] { return !ShownGops().empty(); }));
    ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
    const size_t before = NoticeCount(kStatusEndOfData);
    // Forward to the last picture and one step over the end.
    for (int i = 0; NoticeCount(kStatusEndOfData) == before; ++i) {
        ASSERT_LT(i, 3 * kFrames) << "no end met";
        ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
        ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
    }
    ASSERT_TRUE(ShowsFrame(kGops - 1, kFrames - 1));
    const uint64_t held = P().ForTests().Reporter().EndsHeldBack();
    constexpr uint64_t kSteps = 3;
    for (uint64_t i = 1; i <= kSteps; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ReportedAgain(2));
        ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
        ASSERT_TRUE(WaitUntil([&] {
            return NoticeCount(kStatusEndOfData) + P().ForTests().Reporter().EndsHeldBack() >= before + 1 + held + i;
        }));
    }
    EXPECT_EQ(NoticeCount(kStatusEndOfData) - before, 1u);
    EXPECT_EQ(P().ForTests().Reporter().EndsHeldBack() - held, kSteps);
    EXPECT_TRUE(ShowsFrame(kGops - 1, kFrames - 1));
    EXPECT_EQ(P().TellStatusType(), kStatePaused);
}

TEST_F(StepPlay, StepAfterPauseRightAfterASeekToTheLastGopShowsThatGop) {
    // The seek's reader meets the end of the data behind the last GOP; the
    // pause gives back what was read ahead, so the step reads the last GOP.
    // (When the play thread began the last GOP before the pause, the step
    // meets the end and the canvas keeps what it had.)
    int drawn = 0;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        {
            // Posted from inside the seek's result callback: it runs next.
            std::lock_guard<std::mutex> lock(g_lock);
            g_resultHook = [](uint32_t code) {
                if (code == kStatusSeekDone) P().PostCommand(kCmdPause, 0, 0, 0, nullptr);
            };
        }
        ASSERT_EQ(Run(kCmdSeek, 0, 2, Fixture().gops[kGops - 1].fileOffset),
                  (std::vector<uint32_t>{kStatusSeekDone, kStatusPauseDone}));
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_resultHook = nullptr;
        }
        ASSERT_EQ(P().TellStatusType(), kStatePaused);
        ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
        ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1 && !ShownGops().empty(); }));
        EXPECT_EQ(ShownGops().back(), kGops - 1);
        const dvrgen::PictureId shown = Shown();
        if (shown.ok) {
            ++drawn;
            EXPECT_EQ(shown.gopMark, kGops - 1);
        }
        // Opened afresh, as the seek from the idle state starts playing.
        ASSERT_EQ(Run(kCmdStop), (std::vector<uint32_t>{kStatusStopDone}));
        ASSERT_EQ(Run(kCmdClose), (std::vector<uint32_t>{kStatusCloseDone}));
        ASSERT_TRUE(P().Open(0, Fixture().dvrPath.c_str(), Fixture().inxPath.c_str(), 0, 0));
        ForgetShown();
    }
    EXPECT_GT(drawn, 0) << "no step drew a picture";
}

// Played to the end and paused, the steps stay on the last GOP: the first
// step back shows its last picture (the one playing ended on), the steps go
// back through its pictures and over its key frame into the GOP before, and
// forward again; a step forward from the last picture meets the end and
// leaves that picture on show.
TEST_F(StepPlay, StepsAfterPlayingToTheEndStayOnTheLastGop) {
    constexpr int kLast = kGops - 1;
    constexpr int kEndMet = -1;  // gop of a step that meets the end
    constexpr uint32_t kBack = kCmdStepBackward, kOn = kCmdStepForward;
    struct StepShows {
        uint32_t command;
        int gop;
        int frame;
    };
    struct Case {
        const char* name;
        std::vector<StepShows> steps;  // after the pause at the end
    };
    static_assert(kFrames == 4, "the rows walk a GOP of four pictures");
    const Case cases[] = {
        {"back, then forward", {{kBack, kLast, 3}, {kOn, kEndMet, 0}}},
        {"forward at the end, then back", {{kOn, kEndMet, 0}, {kBack, kLast, 3}, {kOn, kEndMet, 0}}},
        {"back over the key frame, forward and back over it again, forward to the end",
         {{kBack, kLast, 3},
          {kBack, kLast, 2},
          {kBack, kLast, 1},
          {kBack, kLast, 0},
          {kBack, kLast - 1, 3},
          {kOn, kLast, 0},
          {kBack, kLast - 1, 3},
          {kOn, kLast, 0},
          {kOn, kLast, 1},
          {kOn, kLast, 2},
          {kOn, kLast, 3},
          {kOn, kEndMet, 0}}},
    };
    auto endsMet = [] { return NoticeCount(kStatusEndOfData) + P().ForTests().Reporter().EndsHeldBack(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Plays the last two GOPs (from idle or paused, a seek starts playing).
        const size_t endsBefore = NoticeCount(kStatusEndOfData);
        ASSERT_EQ(Run(kCmdSeek, 0, 1, Fixture().gops[kGops - 2].fileOffset), (std::vector<uint32_t>{kStatusSeekDone}));
        ASSERT_TRUE(WaitUntil([&] { return NoticeCount(kStatusEndOfData) > endsBefore; })) << "no end notice";
        ASSERT_TRUE(ShowsFrame(kLast, kFrames - 1));
        ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
        int gop = kLast, frame = kFrames - 1;  // on show
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const StepShows& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const uint64_t ends = endsMet();
            ASSERT_EQ(Step(s.command), (std::vector<uint32_t>{CommandDone(s.command)}));
            ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
            if (s.gop == kEndMet) {
                ASSERT_TRUE(WaitUntil([&] { return endsMet() > ends; })) << "the step did not meet the end";
            } else {
                gop = s.gop;
                frame = s.frame;
                EXPECT_EQ(ShownGops().back(), gop);
                EXPECT_EQ(endsMet(), ends);
            }
            ASSERT_TRUE(ShowsFrame(gop, frame));
        }
        EXPECT_EQ(P().TellStatusType(), kStatePaused);
        ForgetShown();
    }
}

TEST_F(StepPlay, StepsStopAtTheEdgesOfTheData) {
    // Paused at the start: stepping back finds the beginning and draws nothing.
    const int last = PlaySome(1);
    ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
    for (int gop = last; gop >= 0; --gop) {
        ASSERT_EQ(Step(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
        ASSERT_TRUE(ShowsFrame(gop, kFrames - 1));
        for (int f = kFrames - 2; f >= 0; --f) ASSERT_EQ(Step(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
        ASSERT_TRUE(ShowsFrame(gop, 0));
    }
    ASSERT_EQ(Step(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
    ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
    EXPECT_TRUE(ShowsFrame(0, 0));  // still the first picture
    EXPECT_EQ(NoticeCount(kStatusReadFailed), 0u);
    EXPECT_EQ(NoticeCount(kStatusEndOfData), 0u);
}

TEST_F(StepPlay, SecondStepBeforeTheTimerServedTheFirstIsRefused) {
    PlaySome(1);
    ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
    bool posted = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Posted from inside the result callback: it runs next, well before
        // the next 200 ms tick.
        g_resultHook = [&posted](uint32_t code) {
            if (code == kStatusStepForwardDone && !posted) {
                posted = true;
                P().PostCommand(kCmdStepForward, 0, 0, 0, nullptr);
            }
        };
    }
    EXPECT_EQ(Run(kCmdStepForward, 0, 2), (std::vector<uint32_t>{kStatusStepForwardDone, kStatusStepForwardFailed}));
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_resultHook = nullptr;
    }
    // Once the tick has taken the request, the next step is accepted.
    ASSERT_TRUE(WaitUntil([] { return Trick().stepArmed == 1; }));
    EXPECT_EQ(Run(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
}

TEST_F(StepPlay, FastForwardSpeedsSkipForwardByTheirCounts) {
    for (int n = 2; n <= 7; ++n) {
        SCOPED_TRACE(n);
        const int count = (1 << n) >> 1;
        PlaySome(1);
        ASSERT_EQ(Run(kCmdFastForward, static_cast<uintptr_t>(n)), (std::vector<uint32_t>{kStatusFastForwardDone}));
        // The first tick comes 500 ms after the timer started, after the result.
        const int last = ShownGops().back();
        ForgetShown();
        ASSERT_EQ(P().TellStatusType(), kStateFastForward);
        EXPECT_EQ(Trick().speed, count);
        // Two ticks, or the end of the data when the next jump passes it.
        const size_t ends = NoticeCount(kStatusEndOfData);
        ASSERT_TRUE(WaitUntil([&] { return ShownGops().size() >= 2 || NoticeCount(kStatusEndOfData) > ends; }));
        const std::vector<int> shown = ShownGops();
        int previous = last;
        for (int g : shown) {
            EXPECT_GT(g, previous);
            previous = g;
        }
        for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], count + 1);
        if (shown.size() < 2) {
            EXPECT_GE(previous + count + 1, kGops);
        }
        ASSERT_EQ(Run(kCmdStop), (std::vector<uint32_t>{kStatusStopDone}));
        ExpectNothingRunning();
    }
}

TEST_F(StepPlay, FastBackwardMovesBackToTheBeginning) {
    // Play on to a GOP well inside the recording (a seek gets there without
    // playing the GOPs before it).
    ASSERT_EQ(Run(kCmdPlay), (std::vector<uint32_t>{kStatusPlayDone}));
    ASSERT_EQ(Run(kCmdSeek, 0, 1, Fixture().gops[6].fileOffset), (std::vector<uint32_t>{kStatusSeekDone}));
    ASSERT_TRUE(WaitUntil([] {
        const std::vector<int> s = ShownGops();
        return !s.empty() && s.back() >= 6;
    }));
    ASSERT_EQ(Run(kCmdFastBackward, 1), (std::vector<uint32_t>{kStatusFastBackwardDone}));
    const int last = ShownGops().back();
    ForgetShown();
    ASSERT_EQ(P().TellStatusType(), kStateFastBackward);
    EXPECT_EQ(Trick().speed, 1);
    ASSERT_TRUE(WaitUntil([] { return ShownGops().size() >= 3; }));
    std::vector<int> shown = ShownGops();
    EXPECT_LT(shown[0], last);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i], shown[i - 1]);

    // A faster speed reaches the beginning, where the ticks draw nothing.
    ASSERT_EQ(Run(kCmdFastBackward, 4), (std::vector<uint32_t>{kStatusFastBackwardDone}));
    EXPECT_EQ(Trick().speed, 8);
    ASSERT_TRUE(WaitUntil([] { return P().ForTests().Source().GetPosition() == 0; }));
    EXPECT_EQ(NoticeCount(kStatusReadFailed), 0u);
    EXPECT_EQ(P().TellStatusType(), kStateFastBackward);
}

TEST_F(StepPlay, FastForwardAtSpeedOnePlaysOnTheFastPlayThread) {
    PlaySome(1);
    ASSERT_EQ(Run(kCmdFastForward, 1), (std::vector<uint32_t>{kStatusFastForwardDone}));
    ForgetShown();
    EXPECT_EQ(P().TellStatusType(), kStateFastPlay);
    EXPECT_TRUE(Trick().fastThreadJoinable);
    EXPECT_EQ(Trick().activeTimers, 0);  // no timer in state 6
    // GOP after GOP, in order (each reported twice: by the render step and the thread).
    ASSERT_TRUE(WaitUntil([] {
        std::vector<int> s = ShownGops();
        s.erase(std::unique(s.begin(), s.end()), s.end());
        return s.size() >= 3;
    }));
    std::vector<int> shown = ShownGops();
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[i - 1] + 1);

    // Speed 1 again from fast forward on the timer stays on the timer.
    ASSERT_EQ(Run(kCmdFastForward, 3), (std::vector<uint32_t>{kStatusFastForwardDone}));
    EXPECT_EQ(P().TellStatusType(), kStateFastForward);
    EXPECT_FALSE(Trick().fastThreadJoinable);
    ASSERT_EQ(Run(kCmdFastForward, 1), (std::vector<uint32_t>{kStatusFastForwardDone}));
    EXPECT_EQ(P().TellStatusType(), kStateFastForward);
    EXPECT_EQ(Trick().speed, 1);
    // And from fast backward it goes to the fast-play thread.
    ASSERT_EQ(Run(kCmdFastBackward, 2), (std::vector<uint32_t>{kStatusFastBackwardDone}));
    ASSERT_EQ(Run(kCmdFastForward, 5), (std::vector<uint32_t>{kStatusFastForwardDone}));
    EXPECT_EQ(P().TellStatusType(), kStateFastPlay);
    EXPECT_TRUE(Trick().fastThreadJoinable);
}

TEST_F(StepPlay, FastPlayReachesTheEndOnceAndShowsEveryGop) {
    // From a seek close to the end: the last GOPs, then one end notice.
    ASSERT_EQ(Run(kCmdSeek, 0, 1, Fixture().gops[kGops - 6].fileOffset), (std::vector<uint32_t>{kStatusSeekDone}));
    ASSERT_EQ(P().TellStatusType(), kStatePlaying);
    ASSERT_TRUE(WaitUntil([] { return !ShownGops().empty(); }));
    ASSERT_EQ(Run(kCmdFastForward, 1), (std::vector<uint32_t>{kStatusFastForwardDone}));
    ASSERT_TRUE(WaitUntil([] { return NoticeCount(kStatusEndOfData) >= 1; }));
    ASSERT_TRUE(WaitUntil([] { return Trick().fastThreadFinished; }));
    EXPECT_EQ(NoticeCount(kStatusEndOfData), 1u);
    std::vector<int> shown = ShownGops();
    EXPECT_EQ(shown.back(), kGops - 1);
    EXPECT_EQ(P().TellStatusType(), kStateFastPlay);  // the host decides what follows
}

// The end of the data is reported once until the position moves, however
// often the ticks meet it again.
struct EndCase {
    const char* name;
    bool playedToTheEnd;  // played to the end, paused, then a seek to the closing unit
    uintptr_t speed;      // fast forward command's speed (1: every GOP, 3: 4 GOPs a tick)
    bool truncated;       // a recording whose last GOP is cut short
};
const EndCase kEndCases[] = {
    {"PlayedToTheEndThenSeekAndFastForwardAtSpeedOne", true, 1, false},
    {"FastForwardOverTheEnd", false, 3, false},
    {"FastForwardOverTheEndOfATruncatedRecording", false, 3, true},
};

const dvrgen::Manifest& TruncatedFixture() {
    static const dvrgen::Manifest m = [] {
        dvrgen::Recipe s = FixtureRecipe();
        s.damage = dvrgen::kDamageTruncatedFile;
        return dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "step_play_truncated");
    }();
    return m;
}

class EndOnce : public StepPlay, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOnce, EndIsReportedOnceUntilThePositionMoves) {
    const EndCase& ec = GetParam();
    const dvrgen::Manifest& m = ec.truncated ? TruncatedFixture() : Fixture();
    if (ec.truncated) {
        ASSERT_EQ(Run(kCmdClose), (std::vector<uint32_t>{kStatusCloseDone}));
        ASSERT_TRUE(P().Open(0, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    }
    ASSERT_EQ(Run(kCmdSeek, 0, 1, m.gops[kGops - 3].fileOffset), (std::vector<uint32_t>{kStatusSeekDone}));
    ASSERT_TRUE(WaitUntil([] { return !ShownGops().empty(); }));
    size_t before = NoticeCount(kStatusEndOfData);
    const uint64_t heldBefore = P().ForTests().Reporter().EndsHeldBack();
    // Met again: by the fast-play thread once, by the fast ticks on every tick.
    uint64_t metAgain = 2;
    if (ec.playedToTheEnd) {
        ASSERT_TRUE(WaitUntil([] { return NoticeCount(kStatusEndOfData) >= 1; }));
        ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
        before = NoticeCount(kStatusEndOfData);
        // The seek plays on from the closing unit: the end, reported.
        ASSERT_EQ(Run(kCmdSeek, 0, 1, m.units.back().offset), (std::vector<uint32_t>{kStatusSeekDone}));
        ASSERT_TRUE(WaitUntil([&] { return NoticeCount(kStatusEndOfData) >= before + 1; }));
        metAgain = 1;
    }
    ASSERT_EQ(Run(kCmdFastForward, ec.speed), (std::vector<uint32_t>{kStatusFastForwardDone}));
    ASSERT_TRUE(WaitUntil([&] { return P().ForTests().Reporter().EndsHeldBack() >= heldBefore + metAgain; }))
        << "ends reported " << NoticeCount(kStatusEndOfData) - before << ", state " << P().TellStatusType();
    EXPECT_EQ(NoticeCount(kStatusEndOfData) - before, 1u);
    // A seek moves the position: the end is news again.
    ASSERT_EQ(Run(kCmdSeek, 0, 1, m.gops[kGops - 2].fileOffset), (std::vector<uint32_t>{kStatusSeekDone}));
    ASSERT_TRUE(WaitUntil([&] { return NoticeCount(kStatusEndOfData) >= before + 2; }));
}

INSTANTIATE_TEST_SUITE_P(Table, EndOnce, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(StepPlay, StopEndsEveryModeAndTheSourceIsBackAtTheStart) {
    struct Case {
        const char* name;
        uint32_t command;
        uintptr_t speed;
        int32_t state;
        uint32_t result;
    };
    const Case cases[] = {
        {"paused", kCmdPause, 0, kStatePaused, 9},
        {"fast forward", kCmdFastForward, 3, kStateFastForward, 15},
        {"fast backward", kCmdFastBackward, 1, kStateFastBackward, 17},
        {"fast play", kCmdFastForward, 1, kStateFastPlay, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaySome(c.state == kStateFastBackward ? 4 : 1);
        ASSERT_EQ(Run(c.command, c.speed), (std::vector<uint32_t>{c.result}));
        ASSERT_EQ(P().TellStatusType(), c.state);
        if (c.state == kStatePaused) {
            ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
        }
        // Let the mode show something before it is stopped.
        const size_t shown = ShownGops().size();
        ASSERT_TRUE(WaitUntil([&] { return ShownGops().size() > shown; }));
        ASSERT_EQ(Run(kCmdStop), (std::vector<uint32_t>{kStatusStopDone}));
        EXPECT_EQ(P().TellStatusType(), kStateStopped);
        ExpectNothingRunning();
        EXPECT_EQ(P().ForTests().Source().GetPosition(), 0u);
        // Nothing draws or reports after the stop.
        const size_t after = ShownGops().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(ShownGops().size(), after);
    }
}

TEST_F(StepPlay, ReleaseEndsFastPlayAndTheTimers) {
    struct Case {
        const char* name;
        uint32_t command;
        uintptr_t speed;
        int32_t state;
    };
    const Case cases[] = {
        {"fast play", kCmdFastForward, 1, kStateFastPlay},
        {"fast forward", kCmdFastForward, 6, kStateFastForward},
        {"paused", kCmdPause, 0, kStatePaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaySome(1);
        Run(c.command, c.speed);
        ASSERT_EQ(P().TellStatusType(), c.state);
        // The host would stop first; release must end everything regardless.
        EXPECT_TRUE(P().Release());
        ExpectNothingRunning();
        EXPECT_FALSE(Pipeline().playThreadJoinable);
        const size_t after = ShownGops().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(ShownGops().size(), after);
        // Start again for the next case (the source stayed open).
        ASSERT_TRUE(P().Init(0, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, OnMessage));
    }
}

// Recordings whose frame headers give another number of frames per second
// than the GOPs hold pictures (some recorders write 0): playing draws every
// picture a GOP holds, and steps walk through each of them.
struct FpsFieldCase {
    const char* name;
    uint32_t fpsField;  // written into every frame header
};
const FpsFieldCase kFpsFieldCases[] = {
    {"Zero", 0},
    {"BelowTheFramesHeld", 2},
    {"AboveTheFramesHeld", 9},
};

// The step recording with the frame rate field of every frame header set
// to `field`; the index is the same.
::testing::AssertionResult WriteFpsFixture(uint32_t field, dvrgen::Manifest* out) {
    *out = Fixture();
    const std::string base = std::string(KESTROVA_FIXTURE_DIR) + "/step_play_fps" + std::to_string(field);
    out->dvrPath = base + ".dvr";
    out->inxPath = base + ".inx";
    std::error_code ec;
    std::filesystem::copy_file(Fixture().inxPath, out->inxPath, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return ::testing::AssertionFailure() << "copy of the index: " << ec.message();
    std::ifstream in(Fixture().dvrPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != Fixture().dvrSize) return ::testing::AssertionFailure() << "recording not read whole";
    for (const dvrgen::GopEntry& g : Fixture().gops) {
        for (const dvrgen::FrameEntry& f : g.frames) {
            const uint64_t at = g.fileOffset + f.headerOffset;
            uint32_t magic = 0, word = 0;
            if (at + FRMHD_SIZE > bytes.size()) return ::testing::AssertionFailure() << "frame header past the end";
            std::memcpy(&magic, bytes.data() + at, 4);
            if (magic != FRMHD_MAGIC) return ::testing::AssertionFailure() << "no frame header at " << at;
            std::memcpy(&word, bytes.data() + at + 28, 4);
            word = (word & ~(FRMHD_FPS_MASK << FRMHD_FPS_SHIFT)) | (field << FRMHD_FPS_SHIFT);
            std::memcpy(bytes.data() + at + 28, &word, 4);
        }
    }
    std::ofstream o(out->dvrPath, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    o.close();
    if (!o) return ::testing::AssertionFailure() << "cannot write " << out->dvrPath;
    return ::testing::AssertionSuccess();
}

class FpsField : public StepPlay, public ::testing::WithParamInterface<FpsFieldCase> {};

TEST_P(FpsField, PlayDrawsAndStepsWalkEveryPictureTheGopsHold) {
    static_assert(kFrames != 0 && kFrames != 2 && kFrames != 9, "the cases must disagree with the pictures held");
    dvrgen::Manifest m;
    ASSERT_TRUE(WriteFpsFixture(GetParam().fpsField, &m));
    ASSERT_EQ(Run(kCmdClose), (std::vector<uint32_t>{kStatusCloseDone}));
    ASSERT_TRUE(P().Open(0, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));

    // Playing: some GOP is seen on the canvas with every one of its pictures.
    ASSERT_EQ(Run(kCmdPlay), (std::vector<uint32_t>{kStatusPlayDone}));
    std::vector<uint32_t> seen(kGops, 0);  // bit f: frame f of the GOP was on show
    int whole = -1;
    const bool played = WaitUntil([&] {
        const dvrgen::PictureId id = Shown();
        if (id.ok && id.gopMark >= 0 && id.gopMark < kGops && id.frameIndex >= 0 && id.frameIndex < kFrames) {
            seen[id.gopMark] |= 1u << id.frameIndex;
            if (seen[id.gopMark] == (1u << kFrames) - 1) whole = id.gopMark;
        }
        return whole >= 0;
    });
    std::string shown;
    for (int g = 0; g < kGops; ++g) {
        if (seen[g] != 0) shown += " GOP " + std::to_string(g) + ": mask " + std::to_string(seen[g]);
    }
    ASSERT_TRUE(played) << "no GOP showed all its " << kFrames << " pictures;" << shown;

    // Paused, steps go through each picture and over to the neighbours.
    ASSERT_EQ(Run(kCmdPause), (std::vector<uint32_t>{kStatusPauseDone}));
    ASSERT_TRUE(WaitUntil([] { return !ShownGops().empty(); }));
    const int next = ShownGops().back() + 1;
    ASSERT_LT(next + 1, kGops);
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(next, 0));
    for (int f = 1; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
        ASSERT_TRUE(ShowsFrame(next, f));
    }
    ASSERT_EQ(Step(kCmdStepForward), (std::vector<uint32_t>{kStatusStepForwardDone}));
    ASSERT_TRUE(ShowsFrame(next + 1, 0));
    // Back from a key frame: the last picture the previous GOP holds.
    ASSERT_EQ(Step(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
    ASSERT_TRUE(ShowsFrame(next, kFrames - 1));
    ASSERT_EQ(Step(kCmdStepBackward), (std::vector<uint32_t>{kStatusStepBackwardDone}));
    ASSERT_TRUE(ShowsFrame(next, kFrames - 2));
}

INSTANTIATE_TEST_SUITE_P(Table, FpsField, ::testing::ValuesIn(kFpsFieldCases),
                         [](const ::testing::TestParamInfo<FpsFieldCase>& i) { return std::string(i.param.name); });

}  // namespace
