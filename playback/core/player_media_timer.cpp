#include "core/player_media_timer.h"

#include <memory>

void CMediaTimer::SetUpResolution() {
    // The steady clock and condition waits behind platform::MediaTimer keep
    // millisecond periods without any set-up; 1 ms is what is asked for.
    resolution_.store(kResolutionMs);
}

uint32_t CMediaTimer::Start(uint32_t periodMs, TimerProc proc, uintptr_t user) {
    if (!proc) return 0;
    // The tick learns its id from here: it is known only once Start returns.
    auto idBox = std::make_shared<std::atomic<uint32_t>>(0);
    // Counted before a tick that kills its own timer can take the count down.
    std::lock_guard<std::mutex> lock(countLock_);
    const uint32_t id = timers_.Start(periodMs, [idBox, proc = std::move(proc), user] { proc(idBox->load(), user); });
    if (id == 0) return 0;
    idBox->store(id);
    if (activeCount_.load() <= 0) SetUpResolution();
    activeCount_.fetch_add(1);
    return id;
}

bool CMediaTimer::Kill(uint32_t id) {
    if (!timers_.Kill(id)) return false;
    std::lock_guard<std::mutex> lock(countLock_);
    const int32_t left = activeCount_.load() - 1;
    if (left <= 0) resolution_.store(0);
    activeCount_.store(left > 0 ? left : 0);
    return true;
}
