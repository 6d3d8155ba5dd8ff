// JPEG snapshot of the video. Not built yet: nothing is saved.
#include "core/player_core.h"

bool CPlayerCore::TakeSnapshot(const DunmoroRect&, const std::string&, int32_t, int32_t, uint32_t, uint32_t) {
    return false;
}
