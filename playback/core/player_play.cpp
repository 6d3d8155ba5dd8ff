// Read and play threads. Not built yet: starting them fails, so play and
// seek report their failure results; stopping finds nothing to stop.
#include <cerrno>

#include "core/player_core.h"

bool CPlayerCore::StartReadThread() {
    errno = ENOSYS;
    return false;
}

bool CPlayerCore::StartPlayThread() { return false; }

bool CPlayerCore::StopPlayThread() {
    // No play thread can be running (StartPlayThread never starts one).
    return true;
}

void CPlayerCore::EndReadThread() {
    readRun_.store(0);
    readWakeEvent_.Set();
    readThread_.Join();
}

void CPlayerCore::ShutdownPlayback() {
    readRun_.store(0);
    bufferPrimed_.store(0);
    readWakeEvent_.Set();
    playEvent_.Set();
    fastEvent_.Set();
    readThread_.Join();
    playThread_.Join();
    fastThread_.Join();
}
