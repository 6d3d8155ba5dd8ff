#pragma once
// Periodic callbacks on a thread of their own, in place of the multimedia
// timer. Kill() waits for a running callback to finish, except when called from
// inside that callback, where it only stops the timer.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class MediaTimer {
public:
    using Callback = std::function<void()>;

    MediaTimer() = default;
    ~MediaTimer();
    MediaTimer(const MediaTimer&) = delete;
    MediaTimer& operator=(const MediaTimer&) = delete;

    // Returns the timer id, 0 when the timer could not be created.
    uint32_t Start(uint32_t periodMs, Callback callback);
    // False when no timer of that id runs.
    bool Kill(uint32_t id);
    int ActiveCount() const;

private:
    struct Timer;
    mutable std::mutex mutex_;
    std::map<uint32_t, std::shared_ptr<Timer>> timers_;
    uint32_t nextId_ = 1;
};

}  // namespace platform
