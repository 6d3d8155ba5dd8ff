// The media timer wrapper and the timer operations of the player, with no
// recording open (the ticks find nothing to read).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/player_core.h"
#include "core/player_globals.h"
#include "core/player_media_timer.h"

namespace {

// Polls the predicate every 2 ms for up to 20 seconds and returns false on timeout, so callers can
// fail with ASSERT_TRUE instead of hanging.
template <typename F>
bool WaitUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Resolution reads kResolutionMs while any timer runs and 0 once none do, and Kill returns true
// only the first time for a live id.
TEST(MediaTimer, CountsRunningTimersAndStopsThem) {
    CMediaTimer timer;
    EXPECT_EQ(timer.ActiveCount(), 0);
    EXPECT_EQ(timer.Resolution(), 0u);

    std::atomic<int> ticksA{0}, ticksB{0};
    std::atomic<uintptr_t> user{0};
    std::atomic<uint32_t> seenId{0};
    // Start takes a period, a callback and a user value, and returns a nonzero id; the callback
    // gets that id first and the user value (1 here) second.
    const uint32_t a = timer.Start(
        5,
        [&](uint32_t id, uintptr_t u) {
            user = u;
            seenId = id;
            ++ticksA;
        },
        1);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(timer.ActiveCount(), 1);
    EXPECT_EQ(timer.Resolution(), CMediaTimer::kResolutionMs);
    const uint32_t b = timer.Start(5, [&](uint32_t, uintptr_t) { ++ticksB; }, 1);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(timer.ActiveCount(), 2);

    // Waiting until both timers have ticked at least three times shows that the two run side by
    // side.
    ASSERT_TRUE(WaitUntil([&] { return ticksA >= 3 && ticksB >= 3; }));
    EXPECT_EQ(user.load(), 1u);
    EXPECT_EQ(seenId.load(), a);

    EXPECT_TRUE(timer.Kill(a));
    EXPECT_FALSE(timer.Kill(a));
    EXPECT_EQ(timer.ActiveCount(), 1);
    // Kill waits for a tick in progress: none of timer a comes after it.
    const int after = ticksA.load();
    // Letting timer b tick three more times gives any late tick of timer a time to show up in
    // ticksA.
    ASSERT_TRUE(WaitUntil([&] { return ticksB >= 6; }));
    EXPECT_EQ(ticksA.load(), after);

    EXPECT_TRUE(timer.Kill(b));
    EXPECT_EQ(timer.ActiveCount(), 0);
    EXPECT_EQ(timer.Resolution(), 0u);
    // An id that Start never returned is refused and leaves the count unchanged.
    EXPECT_FALSE(timer.Kill(12345));
    EXPECT_EQ(timer.ActiveCount(), 0);
}

// A callback may kill its own timer; exchange lets only the first tick call Kill, and the
// assertion below shows no tick ran after it.
TEST(MediaTimer, KillFromInsideTheTickAndRefusals) {
    CMediaTimer timer;
    std::atomic<int> ticks{0};
    std::atomic<uint32_t> id{0};
    std::atomic<bool> killed{false};
    id = timer.Start(
        2,
        [&](uint32_t self, uintptr_t) {
            ++ticks;
            if (!killed.exchange(true)) {
                EXPECT_TRUE(timer.Kill(self));
            }
        },
        1);
    ASSERT_NE(id.load(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return killed.load(); }));
    // The count is checked in a second wait because the kill may be counted only after the killing
    // tick has been seen to start.
    ASSERT_TRUE(WaitUntil([&] { return timer.ActiveCount() == 0; }));
    EXPECT_EQ(ticks.load(), 1);

    // Start refuses a zero period and a null callback by returning 0, and no timer is counted for
    // either.
    EXPECT_EQ(timer.Start(0, [](uint32_t, uintptr_t) {}, 1), 0u);  // no period
    EXPECT_EQ(timer.Start(10, nullptr, 1), 0u);                    // no callback
    EXPECT_EQ(timer.ActiveCount(), 0);
}

// Destroying the timer right after a callback has killed itself must block until that callback
// returns.
TEST(MediaTimer, OwnerGoingRightAfterAKillFromInsideTheTickWaitsForThatTick) {
    auto timer = std::make_unique<CMediaTimer>();
    CMediaTimer* const owner = timer.get();
    std::atomic<int> ticks{0};
    std::atomic<bool> tickEnded{false};
    ASSERT_NE(timer->Start(
                  2,
                  [&ticks, &tickEnded, owner](uint32_t self, uintptr_t) {
                      if (self == 0 || ticks++ > 0) return;  // id not known yet, or a later tick
                      EXPECT_TRUE(owner->Kill(self));
                      // The owner can see the timer stopped from here on, while
                      // this tick still runs.
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                      tickEnded = true;
                  },
                  1),
              0u);
    // ActiveCount already reads 0 here although the tick is still sleeping, because the in-tick
    // Kill removed it from the count.
    ASSERT_TRUE(WaitUntil([&] { return owner->ActiveCount() == 0; }));
    EXPECT_EQ(owner->Resolution(), 0u);
    timer.reset();  // the owner goes at once
    // tickEnded can only be true here if destroying the timer waited out the 50 ms sleep of the
    // running tick.
    EXPECT_TRUE(tickEnded.load());
    EXPECT_EQ(ticks.load(), 1);
}

// ---- the player's timers ---------------------------------------------------------

std::mutex g_lock;
// Status codes and messages are appended from timer threads through the callbacks below, so every
// access goes through g_lock.
std::vector<uint32_t> g_status;
struct Message {
    uint32_t code, value;
};
std::vector<Message> g_messages;

void OnStatus(uint32_t code, uint32_t) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_status.push_back(code);
}
void OnMessage(uint32_t code, uint32_t, uint32_t value) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_messages.push_back({code, value});
}

// Each test starts the global player with the two recording callbacks and clears old records;
// TearDown releases it, and P, T and V all reach that single player.
class PlayerTimers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(P().Init(0, OnStatus, nullptr, nullptr, nullptr, nullptr, OnMessage));
        std::lock_guard<std::mutex> lock(g_lock);
        g_status.clear();
        g_messages.clear();
    }
    void TearDown() override { P().Release(); }
    static CPlayerCore& P() { return ThePlayer(); }
    // Trick play, driven through its own interface.
    static CTrickPlay& T() { return ThePlayer().ForTests().Trick(); }
    static CTrickPlay::TestView V() { return T().ForTests(); }
    // Copies only the codes under the lock, so a tick appending at the same moment cannot disturb
    // the comparison.
    static std::vector<uint32_t> MessageCodes() {
        std::lock_guard<std::mutex> lock(g_lock);
        std::vector<uint32_t> out;
        for (const Message& m : g_messages) out.push_back(m.code);
        return out;
    }
    static size_t StatusCount(uint32_t code) {
        std::lock_guard<std::mutex> lock(g_lock);
        return static_cast<size_t>(std::count(g_status.begin(), g_status.end(), code));
    }
};

TEST_F(PlayerTimers, StoppingTimersThatDoNotRunReportsTheStoredId) {
    // Both ids are -1 after start-up.
    EXPECT_FALSE(T().StopStepTimer());
    EXPECT_FALSE(T().StopFastTimer());
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].code, kMessageStepTimerNotRunning);
    // A stored id of -1 reaches the message as a 32-bit value, 0xFFFFFFFF.
    EXPECT_EQ(g_messages[0].value, 0xFFFFFFFFu);
    EXPECT_EQ(g_messages[1].code, kMessageFastTimerNotRunning);
    EXPECT_EQ(g_messages[1].value, 0xFFFFFFFFu);
}

// Speed 0 is refused with a message before any timer is made, and the later steps show that step n
// gives a skip count of 2 to the power n-1, for example step 4 gives 8.
TEST_F(PlayerTimers, SpeedStepsGiveTheSkipCountsAndSpeedZeroIsRefusedFirst) {
    EXPECT_FALSE(T().StartFastTimer(0, 1));
    EXPECT_EQ(MessageCodes(), (std::vector<uint32_t>{kMessageFastSpeedTooLow}));
    EXPECT_EQ(V().activeTimers, 0);
    EXPECT_EQ(V().fastTimerId, -1);
    EXPECT_EQ(V().stepArmed, 1);

    const int32_t counts[8] = {0, 1, 2, 4, 8, 16, 32, 64};
    for (int32_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        // Odd steps run forward and even steps backward, so both directions are covered.
        const uint8_t forward = n % 2;
        ASSERT_TRUE(T().StartFastTimer(n, forward));
        EXPECT_EQ(V().speed, counts[n]);
        EXPECT_EQ(V().forward, forward);
        EXPECT_GT(V().fastTimerId, 0);
        EXPECT_EQ(V().activeTimers, 1);
        ASSERT_TRUE(T().StopFastTimer());
        // After a stop the stored id is 0, not the -1 it holds before any start.
        EXPECT_EQ(V().fastTimerId, 0);
        EXPECT_EQ(V().activeTimers, 0);
    }
}

TEST_F(PlayerTimers, TickWithNothingToReadReportsAndItsWaitEndsWithTheStop) {
    ASSERT_TRUE(T().StartFastTimer(3, 1));
    // Nothing is open: the read fails, the tick reports it and waits 1000 ms.
    ASSERT_TRUE(WaitUntil([] { return StatusCount(kStatusReadFailed) >= 1; }));
    // The stop cuts that wait short and waits for the tick.
    ASSERT_TRUE(T().StopFastTimer());
    // Once the stop has waited for the tick, no more read failures may appear, so the count must
    // hold over the next 600 ms.
    const size_t reported = StatusCount(kStatusReadFailed);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(StatusCount(kStatusReadFailed), reported);
    EXPECT_EQ(V().newPicture, 0);  // nothing fetched, nothing drawn
}

TEST_F(PlayerTimers, StepRequestsAreTakenOneAtATime) {
    // Ticks serve requests only while paused.
    P().ForTests().SetState(kStatePaused);
    ASSERT_TRUE(T().ArmStepTimer());
    EXPECT_GT(V().stepTimerId, 0);
    EXPECT_EQ(V().stepArmed, 1);
    EXPECT_EQ(V().newPicture, 0);
    EXPECT_TRUE(T().RequestStepForward());
    // A second request is refused while the first is still pending, in either direction.
    EXPECT_FALSE(T().RequestStepForward());
    EXPECT_FALSE(T().RequestStepBackward());
    EXPECT_EQ(V().stepForward, 1);
    // The next tick takes the request (and finds nothing to read).
    ASSERT_TRUE(WaitUntil([] { return V().stepArmed == 1; }));
    EXPECT_TRUE(T().RequestStepBackward());
    EXPECT_EQ(V().stepForward, 0);
    ASSERT_TRUE(T().StopStepTimer());
    EXPECT_EQ(V().stepTimerId, 0);
    // Stopping again fails and reports the stored id, which is now 0.
    EXPECT_FALSE(T().StopStepTimer());
    EXPECT_EQ(g_messages.back().code, kMessageStepTimerNotRunning);
    EXPECT_EQ(g_messages.back().value, 0u);
    // Resets the state so that the next test does not start paused.
    P().ForTests().SetState(kStateIdle);
}

TEST_F(PlayerTimers, StepTickOutsidePauseTakesNoRequest) {
    // Stop leaves the paused state first and then clears the armed flag.
    P().ForTests().SetState(kStateStopped);
    ASSERT_TRUE(T().ArmStepTimer());
    T().DisarmStep();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // two ticks
    // The flag stays cleared, so ticks outside the paused state neither re-arm it nor read.
    EXPECT_EQ(V().stepArmed, 0);
    EXPECT_EQ(StatusCount(kStatusReadFailed), 0u);  // nothing was read
    ASSERT_TRUE(T().StopStepTimer());
    P().ForTests().SetState(kStateIdle);
}

// Release stops both timers; each id then reads 0 or -1, hence the LE checks.
TEST_F(PlayerTimers, ReleaseStopsRunningTimers) {
    ASSERT_TRUE(T().ArmStepTimer());
    ASSERT_TRUE(T().StartFastTimer(2, 0));
    EXPECT_EQ(V().activeTimers, 2);
    ASSERT_TRUE(WaitUntil([] { return StatusCount(kStatusReadFailed) >= 1; }));
    EXPECT_TRUE(P().Release());
    EXPECT_EQ(V().activeTimers, 0);
    EXPECT_LE(V().stepTimerId, 0);
    EXPECT_LE(V().fastTimerId, 0);
    // The count must not grow after Release, showing that no tick of either timer still runs.
    const size_t reported = StatusCount(kStatusReadFailed);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(StatusCount(kStatusReadFailed), reported);
    // TearDown releases again: harmless.
}

}  // namespace
