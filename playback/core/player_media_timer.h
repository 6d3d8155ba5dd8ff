// Periodic timers of the player (the step timer, whose tick serves steps at
// once and redraws a paused picture about every 200 ms, and the 500 ms fast
// timer) on platform::MediaTimer. Keeps the count of running timers and the
// resolution they were set up with.
#pragma once

#include <platform/media_timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CMediaTimer {
public:
    // Called on the timer's own thread, one tick at a time per timer, with
    // the timer's id and the user word given to Start.
    using TimerProc = std::function<void(uint32_t id, uintptr_t user)>;

    static constexpr uint32_t kResolutionMs = 1;

    CMediaTimer() = default;
    CMediaTimer(const CMediaTimer&) = delete;
    CMediaTimer& operator=(const CMediaTimer&) = delete;

    // Starts a periodic timer; the id, or 0 when it could not be created.
    uint32_t Start(uint32_t periodMs, TimerProc proc, uintptr_t user);
    // Stops the timer and waits for a tick in progress (unless called from
    // inside that tick). False when no timer of that id runs.
    bool Kill(uint32_t id);

    int32_t ActiveCount() const { return activeCount_.load(); }
    uint32_t Resolution() const { return resolution_.load(); }

private:
    void SetUpResolution();

    // Start and Kill change the count and the resolution together; the count
    // is written last, so whoever reads it as 0 sees the resolution reset.
    std::mutex countLock_;
    std::atomic<int32_t> activeCount_{0};
    std::atomic<uint32_t> resolution_{0};
    // Last member: destroyed first, it joins every timer thread (also one
    // killed from inside its own tick) while the fields above still exist.
    platform::MediaTimer timers_;
};
