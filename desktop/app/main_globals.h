#pragma once
// What the playback library's callbacks share with the main window beyond its
// session (main_session.h): the copy of the latest vehicle data and the
// event-type names.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>
#include <platform/event.h>

class COmbrantDlg;


namespace kestrova {

// ---- the latest vehicle data of a frame ------------------------------------------
struct FrameInfo {
    uint32_t time = 0;
    char carId[17] = {};
    char gps[28] = {};
    int32_t gsensor[3] = {255, 255, 255};
    float speed = -1.0f;
    int32_t temperature = 255;
    float voltage = -1.0f;
    uint8_t alarms[12] = {};
    int32_t tyreCount = 0;
    TyreRecord tyres[36] = {};
    int32_t tyreWords[6] = {};
};

// FrameInfoData: written by the frame callback (library threads), read and
// cleared by the record-information thread; a copy is taken under the lock,
// so a reader never sees two frames mixed.
//
// It also counts the frames stored and marks where the library's last seek
// result fell among them: what comes after the mark is of the new position,
// which the record display shows as soon as it arrives rather than at its
// next regular pass.
class FrameInfoStore {
public:
    void Store(uint32_t time, const char* carId, const void* gps, const int32_t* gsensor, float voltage, float speed,
               int32_t temperature, const uint8_t* alarms, int32_t tyreCount, const TyreRecord* tyres,
               const int32_t words[6]);
    FrameInfo Copy() const;
    // The copy and the number of frames stored up to it.
    FrameInfo Copy(uint64_t* stored) const;
    void Clear();

    // The library reported a seek done (any thread): later frames are of the
    // new position. Wakes a WaitBetweenPasses.
    void NoteSeekDone();
    // Empties the copy for a seek, unless a frame of the new position (stored
    // after the last seek result) is in already.
    void ClearForSeek();

    enum class PassWake { Timeout, Stop, SeekDone, NewPosition };
    // The record display's wait between two passes: up to ms, or until stop()
    // holds (after WakeWaiters), a seek result arrives (reported once), or the
    // first frame after a seek result arrives while the pass shown before
    // (shownStored, from Copy) held an older one.
    PassWake WaitBetweenPasses(uint32_t ms, uint64_t shownStored, const std::function<bool()>& stop);
    // Lets a waiter look at its stop condition again.
    void WakeWaiters();

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    FrameInfo d_;
    uint64_t stored_ = 0;      // frames stored so far
    uint64_t seekMark_ = 0;    // frames stored when the last seek result came
    bool seekNoted_ = false;   // a seek result not yet taken by a waiter
};
extern FrameInfoStore FrameInfoData;

// ---- event types ---------------------------------------------------------------
inline constexpr size_t kEventTypeCount = 15;
// Fills the 15 names from the string table (entry 4 stays empty).
void FillEventTypeNames();
std::wstring EventTypeName(size_t i);

// Back to the values at program start (tests).
void ResetMainGlobalsForTesting();

}  // namespace kestrova
