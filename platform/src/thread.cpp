/*
 * Wraps one std::thread with an event the thread sets after its function returns, so callers can
 * poll IsFinished or wait with a timeout; Start refuses while a run is still going.
 */
#include "platform/thread.h"

#include <system_error>

namespace platform {

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> fn) {
    if (thread_.joinable()) {
        if (!IsFinished()) return false;
        thread_.join();
    }
    auto done = std::make_shared<Event>(true, false);
    try {
        thread_ = std::thread([fn = std::move(fn), done] {
            fn();
            done->Set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // Stored only after a successful spawn, so a failed one leaves the previous event in place.
    done_ = std::move(done);
    return true;
}

bool Thread::IsFinished() const { return !done_ || done_->IsSet(); }

bool Thread::JoinFor(uint32_t ms) {
    if (!thread_.joinable()) return true;
    if (IsCurrent()) return false;
    if (!done_->WaitFor(ms)) return false;
    thread_.join();
    return true;
}

void Thread::Join() {
    if (!thread_.joinable()) return;
    if (IsCurrent()) {
        // A thread cannot join itself; it ends on its own once it returns.
        thread_.detach();
        return;
    }
    thread_.join();
}

}  // namespace platform
