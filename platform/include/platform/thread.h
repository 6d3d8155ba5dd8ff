#pragma once
// A joinable thread that can also be waited for with a time limit, as the
// player's shutdown paths expect. A thread that outlives a timed wait is still
// owned here: Join() or the destructor waits for it, so nothing it touches can
// be destroyed under it.
#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"

namespace platform {

class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts fn on a new thread. False when a thread is still held or the
    // system refused to create one.
    bool Start(std::function<void()> fn);
    // Waits at most ms for the thread to end; true when it has ended (and was joined).
    bool JoinFor(uint32_t ms);
    // Waits without limit. Harmless without a thread and on the thread itself.
    void Join();
    bool Joinable() const { return thread_.joinable(); }
    bool IsFinished() const;
    bool IsCurrent() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

private:
    std::thread thread_;
    std::shared_ptr<Event> done_;
};

}  // namespace platform
