#pragma once
// State the main window shares with the playback library's callbacks and the
// window's own threads: the request flags that chain commands, the copy of the
// latest vehicle data, the threads' run flags and event, the event-type names.
//
// Flags are atomics: the status handling runs on the UI thread, but the
// progress and record-information threads read some of them.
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

// The one main dialog (null before it is built and after it is gone).
extern std::atomic<COmbrantDlg*> g_pMainDlg;

namespace kestrova {

// ---- request flags of the command chains --------------------------------------
extern std::atomic<uint8_t> g_bCloseAfterStop;   // stop result: close the source
extern std::atomic<uint8_t> g_bReplayAfterStop;  // stop result: play again
extern std::atomic<int32_t> g_bPendingSeek;      // a seek waits for the play result (or its own result)
extern std::atomic<uint64_t> g_nPendingSeekPos;
extern std::atomic<int32_t> g_nFastForwardStep;  // 0 .. 7
extern std::atomic<int32_t> g_nFastBackwardStep;
extern std::atomic<int32_t> g_nSplitLayout;      // 0 all, 1 channels 1-4, 2 channels 5-8
extern std::atomic<uint8_t> g_bSliderDragging;   // the seek slider is held

// ---- the window's threads ---------------------------------------------------------
extern std::atomic<uint8_t> g_bProgressRun;
extern std::atomic<uint8_t> g_bInfoRun;
extern platform::Event g_hInfoEvent;                 // while set, the record display runs
extern std::atomic<uint8_t> g_bInfoResetRequest;
extern std::atomic<uint8_t> g_bSeekDoneRequest;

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
