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
    bool ended = false;  // the thread has left its loop
    std::thread thread;
};

namespace {

void StopTimerThread(std::mutex& m, bool& stop, std::condition_variable& cv) {
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_all();
}

}  // namespace

MediaTimer::~MediaTimer() {
    std::map<uint32_t, std::shared_ptr<Timer>> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
    }
    for (auto& [id, t] : timers) {
        StopTimerThread(t->mutex, t->stop, t->cv);
        // Destroyed from inside a callback: that thread cannot join itself.
        if (t->thread.get_id() == std::this_thread::get_id())
            t->thread.detach();
        else if (t->thread.joinable())
            t->thread.join();
    }
    JoinStopped(true);
}

void MediaTimer::JoinStopped(bool all) {
    std::vector<std::shared_ptr<Timer>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = stopped_.begin(); it != stopped_.end();) {
            bool ended;
            {
                std::lock_guard timerLock((*it)->mutex);
                ended = (*it)->ended;
            }
            if (all || ended) {
                done.push_back(std::move(*it));
                it = stopped_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : done) {
        if (t->thread.get_id() == std::this_thread::get_id())
            t->thread.detach();
        else if (t->thread.joinable())
            t->thread.join();
    }
}

uint32_t MediaTimer::Start(uint32_t periodMs, Callback callback) {
    if (periodMs == 0 || !callback) return 0;
    JoinStopped(false);
    uint32_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        if (nextId_ == 0) nextId_ = 1;
    }
    auto timer = std::make_shared<Timer>();
    try {
        // The thread takes the timer's lock before its first wait, so it sees
        // its std::thread in place. It holds its own reference, so a Kill from
        // inside the callback can let go of the timer while the thread ends.
        std::lock_guard started(timer->mutex);
        timer->thread = std::thread([t = timer, periodMs, cb = std::move(callback)] {
            using clock = std::chrono::steady_clock;
            const auto period = std::chrono::milliseconds(periodMs);
            auto next = clock::now() + period;
            for (;;) {
                {
                    std::unique_lock lock(t->mutex);
                    if (t->cv.wait_until(lock, next, [&] { return t->stop; })) {
                        t->ended = true;
                        return;
                    }
                }
                cb();
                next += period;
                const auto now = clock::now();
                if (next < now) next = now + period;  // fell behind: do not burst
            }
        });
    } catch (const std::system_error&) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    timers_[id] = timer;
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
        // From inside its own callback the thread cannot be joined here: it
        // stays with this object until it has ended.
        if (t->thread.get_id() == std::this_thread::get_id()) stopped_.push_back(t);
    }
    StopTimerThread(t->mutex, t->stop, t->cv);
    if (t->thread.get_id() != std::this_thread::get_id()) {
        if (t->thread.joinable()) t->thread.join();
        JoinStopped(false);
    }
    return true;
}

int MediaTimer::ActiveCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(timers_.size());
}

}  // namespace platform
