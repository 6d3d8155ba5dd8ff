// Stop, close and release at any moment of playback: each returns, ends the
// threads it owns, and no callback runs after zRelease has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <dvrgen/dvrgen.h>

#include "core/player_core.h"
#include "playback_util.h"

using namespace playtest;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> g_released{false};
std::atomic<int> g_lateCalls{0};

void Status(uint32_t code, uint32_t value) {
    if (g_released.load()) g_lateCalls.fetch_add(1);
    OnStatus(code, value);
}

void Frame(uint32_t t, const char* id, const void* gps, const int32_t* g, float v, float s, int32_t temp,
           const uint8_t* a, int32_t n, const TyreRecord* tr, int32_t t1, int32_t t2, int32_t t3, int32_t t4,
           int32_t t5, int32_t t6) {
    if (g_released.load()) g_lateCalls.fetch_add(1);
    OnFrameInfo(t, id, gps, g, v, s, temp, a, n, tr, t1, t2, t3, t4, t5, t6);
}

enum class Action { Stop, CloseThenStop, Release };

struct Moment {
    int delayMs;
    Action action;
};

class PlaybackShutdown : public ::testing::TestWithParam<Moment> {
protected:
    static void SetUpTestSuite() {
        dvrgen::Recipe recipe;
        recipe.version = 4;
        recipe.channels = 4;
        recipe.resCode = 6;
        recipe.fps = 5;
        recipe.gops = 4;
        recipe.audioChannels = 1;
        m_ = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, "shutdown_4ch");
        ASSERT_TRUE(zInit(0, Status, Frame, nullptr, nullptr, nullptr, OnMessage));
    }
    static void TearDownTestSuite() { zRelease(); }
    static inline dvrgen::Manifest m_;
};

TEST_P(PlaybackShutdown, EndsEverythingAndNeverHangs) {
    const Moment mo = GetParam();
    Rec().Clear();
    ASSERT_TRUE(zOpen(kSourceFilePair, m_.dvrPath.c_str(), m_.inxPath.c_str(), 0, 0));
    zPlayMSG(kCmdPlay, 0, 0, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(mo.delayMs));

    switch (mo.action) {
        case Action::Stop: {
            // A stop posted before the command thread took the play replaces it (20).
            const uint32_t stop = Command(kCmdStop);
            EXPECT_TRUE(stop == kStatusStopDone || (mo.delayMs == 0 && stop == kStatusStopFailed)) << stop;
            break;
        }
        case Action::CloseThenStop: {
            // Close is refused while anything plays; the play result may come first.
            const uint32_t close = Command(kCmdClose);
            EXPECT_TRUE(close == kStatusCloseRefused || close == kStatusCloseDone) << close;
            if (close == kStatusCloseRefused) {
                EXPECT_EQ(Command(kCmdStop), kStatusStopDone);
            }
            break;
        }
        case Action::Release: {
            ASSERT_TRUE(zRelease());
            g_released.store(true);
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(g_lateCalls.load(), 0) << "a callback ran after zRelease returned";
            g_released.store(false);
            ASSERT_TRUE(zInit(0, Status, Frame, nullptr, nullptr, nullptr, OnMessage));
            break;
        }
    }
    // Whatever state is left, a stop and a close bring the player back to idle.
    if (zTellOpenedType() != kSourceNone) {
        if (zTellStatusType() != kStateIdle && zTellStatusType() != kStateStopped) Command(kCmdStop);
        EXPECT_EQ(Command(kCmdClose), kStatusCloseDone);
    }
    EXPECT_EQ(zTellOpenedType(), kSourceNone);
    EXPECT_LE(Rec().Count(kStatusEndOfData), 1);
    // The render threads are parked, one per channel at most.
    EXPECT_LE(ThePlayer().ForTests().Pipeline().ForTests().renderThreads, 4);
}

// The render threads live from a channel's first GOP to zRelease: one per
// shown channel draws every GOP, and zRelease ends them all.
TEST(PlaybackRenderThreads, OnePerChannelForTheWholePlaybackEndedByRelease) {
    dvrgen::Recipe recipe;
    recipe.version = 4;
    recipe.channels = 4;
    recipe.resCode = 6;
    recipe.fps = 5;
    recipe.gops = 4;
    recipe.audioChannels = 1;
    const dvrgen::Manifest m = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, "shutdown_4ch");
    ASSERT_TRUE(zInit(0, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, OnMessage));
    auto view = [] { return ThePlayer().ForTests().Pipeline().ForTests(); };
    const uint64_t startedBefore = view().renderThreadsStarted;
    EXPECT_EQ(view().renderThreads, 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Rec().Clear();
        ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
        ASSERT_EQ(Command(kCmdPlay), kStatusPlayDone);
        ASSERT_TRUE(Rec().WaitFor(kStatusEndOfData, 1, std::chrono::seconds(60)));
        EXPECT_GE(static_cast<int>(Rec().Frames().size()), recipe.gops);
        EXPECT_EQ(Command(kCmdStop), kStatusStopDone);
        EXPECT_EQ(Command(kCmdClose), kStatusCloseDone);
        // Every GOP of both passes was drawn by the same four threads.
        EXPECT_EQ(view().renderThreads, 4);
        EXPECT_EQ(view().renderThreadsStarted - startedBefore, 4u);
    }
    ASSERT_TRUE(zRelease());
    EXPECT_EQ(view().renderThreads, 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, PlaybackShutdown,
                         ::testing::Values(Moment{0, Action::Stop}, Moment{120, Action::Stop},
                                           Moment{700, Action::Stop}, Moment{1500, Action::Stop},
                                           Moment{0, Action::CloseThenStop}, Moment{900, Action::CloseThenStop},
                                           Moment{0, Action::Release}, Moment{60, Action::Release},
                                           Moment{650, Action::Release}, Moment{1300, Action::Release},
                                           Moment{2600, Action::Release}));

}  // namespace
