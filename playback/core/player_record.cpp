// Recording index writer. Not built yet: a recording never starts.
#include "core/player_core.h"

bool CPlayerCore::SetRecord(const char*, uint8_t) { return false; }

void CPlayerCore::ShutdownRecord() {
    if (recordData_ != nullptr) std::fclose(recordData_);
    if (recordIndex_ != nullptr) std::fclose(recordIndex_);
    recordData_ = nullptr;
    recordIndex_ = nullptr;
    recordingState_.store(0);
}
