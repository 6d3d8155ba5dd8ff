// The one wake-up that the player's waits with a condition share: a GOP was
// stored or dropped, a command finished, a stop. Waits are scaled like the
// fixed waits, so tests can shorten them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/player_globals.h"

class CWakeSignal {
public:
    // Waits up to `ms` (scaled like the fixed waits) until `done` holds;
    // woken by WakeWaiters. Returns done().
    template <class Done>
    bool WaitScaled(uint32_t ms, Done done) {
        const uint64_t scaled = dunmoro::ScaledWaitMs(ms);
        std::unique_lock<std::mutex> lock(lock_);
        if (scaled == 0) return done();
        return cv_.wait_for(lock, std::chrono::milliseconds(scaled), done);
    }
    // Wakes every WaitScaled.
    void WakeWaiters() {
        // Taking the lock orders the waker's stores before a waiter's check.
        { std::lock_guard<std::mutex> lock(lock_); }
        cv_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
};
