#pragma once
// An event: a flag with waiters. Manual-reset events stay
// set until Reset(); auto-reset events release one waiter and clear themselves.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Event {
public:
    explicit Event(bool manualReset = true, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until set; returns true when the event was set, false on timeout.
    void Wait();
    bool WaitFor(uint32_t ms);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

}  // namespace platform
