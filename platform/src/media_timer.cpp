#include "platform/media_timer.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace platform {

struct MediaTimer::Timer {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

MediaTimer::~MediaTimer() {
    std::map<uint32_t, std::shared_ptr<Timer>> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
    }
    for (auto& [id, t] : timers) {
        {
            std::lock_guard lock(t->mutex);
            t->stop = true;
        }
        t->cv.notify_all();
        if (t->thread.get_id() == std::this_thread::get_id())
            t->thread.detach();
        else if (t->thread.joinable())
            t->thread.join();
    }
}

uint32_t MediaTimer::Start(uint32_t periodMs, Callback callback) {
    if (periodMs == 0 || !callback) return 0;
    auto timer = std::make_shared<Timer>();
    uint32_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        if (nextId_ == 0) nextId_ = 1;
        timers_[id] = timer;
    }
    try {
        // The thread holds its own reference, so a Kill from inside the
        // callback can let go of the timer while the thread finishes.
        timer->thread = std::thread([t = timer, periodMs, cb = std::move(callback)] {
            using clock = std::chrono::steady_clock;
            const auto period = std::chrono::milliseconds(periodMs);
            auto next = clock::now() + period;
            for (;;) {
                {
                    std::unique_lock lock(t->mutex);
                    if (t->cv.wait_until(lock, next, [&] { return t->stop; })) return;
                }
                cb();
                next += period;
                const auto now = clock::now();
                if (next < now) next = now + period;  // fell behind: do not burst
            }
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        timers_.erase(id);
        return 0;
    }
    return id;
}

bool MediaTimer::Kill(uint32_t id) {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return false;
        t = it->second;
        timers_.erase(it);
    }
    {
        std::lock_guard lock(t->mutex);
        t->stop = true;
    }
    t->cv.notify_all();
    if (t->thread.get_id() == std::this_thread::get_id())
        t->thread.detach();
    else if (t->thread.joinable())
        t->thread.join();
    return true;
}

int MediaTimer::ActiveCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(timers_.size());
}

}  // namespace platform
