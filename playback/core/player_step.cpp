// Single steps, fast play and the media timer. The timer ticks are not built
// yet: arming a timer or starting fast play fails.
#include "core/player_core.h"
#include "core/player_globals.h"

namespace {
constexpr uint32_t kMsgStepTimerNotRunning = 40011;
constexpr uint32_t kMsgFastTimerNotRunning = 40012;
}  // namespace

bool CPlayerCore::ArmStepTimer() { return false; }

bool CPlayerCore::RequestStepForward() {
    uint8_t armed = 1;
    // Takes the armed flag from 1 to 0 in one step, so only one request per arming wins, forward
    // or backward; when the flag is not armed, nothing changes and false is returned.
    if (!stepArmed_.compare_exchange_strong(armed, 0)) return false;
    stepForward_.store(1);
    return true;
}

bool CPlayerCore::RequestStepBackward() {
    uint8_t armed = 1;
    if (!stepArmed_.compare_exchange_strong(armed, 0)) return false;
    stepForward_.store(0);
    return true;
}

bool CPlayerCore::StopStepTimer() {
    const int32_t id = stepTimerId_.load();
    // An id below 1 means no step timer runs; the audio output is still closed, and the id is
    // reported with message 40011.
    if (id < 1) {
        audio_.Close();
        dunmoro::SendMessageCode(kMsgStepTimerNotRunning, 0, static_cast<uint32_t>(id));
        return false;
    }
    mediaTimer_.Kill(static_cast<uint32_t>(id));
    stepTimerId_.store(0);
    audio_.Close();
    return true;
}

bool CPlayerCore::StartFastTimer(int32_t, uint8_t) { return false; }

bool CPlayerCore::StopFastTimer() {
    const int32_t id = fastTimerId_.load();
    if (id < 1) {
        dunmoro::SendMessageCode(kMsgFastTimerNotRunning, 0, static_cast<uint32_t>(id));
        return false;
    }
    mediaTimer_.Kill(static_cast<uint32_t>(id));
    fastTimerId_.store(0);
    return true;
}

bool CPlayerCore::StartFastPlay(int32_t, uint8_t) { return false; }

void CPlayerCore::ShutdownTimers() {
    // Kills whichever of the two timers holds a positive id and zeroes it, so a later Stop call
    // finds nothing and reports its not-running message.
    for (std::atomic<int32_t>* id : {&stepTimerId_, &fastTimerId_}) {
        const int32_t value = id->load();
        if (value > 0) {
            mediaTimer_.Kill(static_cast<uint32_t>(value));
            id->store(0);
        }
    }
}
