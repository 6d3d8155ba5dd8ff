#pragma once
// Periodic callbacks on a thread of their own, in place of the multimedia
// timer. Kill() waits for a running callback to finish, except when called from
// inside that callback, where it only stops the timer: that thread then ends
// after the callback returns, and is joined later by this object (at the
// latest by its destructor), so nothing it does can outlive the owner.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    // Joins the stopped timers whose threads have ended (none when `all` is
    // false and they still run; every one but the caller's own when true).
    void JoinStopped(bool all);

    mutable std::mutex mutex_;
    std::map<uint32_t, std::shared_ptr<Timer>> timers_;
    // Timers killed from inside their own callback, whose threads are still
    // to be joined.
    std::vector<std::shared_ptr<Timer>> stopped_;
    uint32_t nextId_ = 1;
};

}  // namespace platform
