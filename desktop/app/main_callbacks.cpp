// The playback library's callbacks and the main window's handling of what
// they report. The callbacks run on the library's threads: they copy what
// they are given and post it to the UI thread, and never wait for it.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "app_config.h"
#include "export_dlg.h"
#include "language_table.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "message_box.h"
#include "operation_log.h"
#include "text_helpers.h"

namespace kestrova {

// ---- shared state ----------------------------------------------------------------

FrameInfoStore FrameInfoData;

namespace {
// Guards g_eventTypeNames: FillEventTypeNames writes the names and EventTypeName reads them,
// possibly from different threads.
std::mutex g_eventNamesLock;
// One name per event type, each cut to at most 31 characters; the entry with no string id stays
// empty.
std::wstring g_eventTypeNames[kEventTypeCount];
}  // namespace

// Merges one frame's report into d_ rather than replacing it. A missing pointer or an out-of-range
// value leaves that field as the last frame set it, so a frame without GPS keeps the GPS shown
// before. Each call counts in stored_, which the seek wait below relies on.
void FrameInfoStore::Store(uint32_t time, const char* carId, const void* gps, const int32_t* gsensor, float voltage,
                           float speed, int32_t temperature, const uint8_t* alarms, int32_t tyreCount,
                           const TyreRecord* tyres, const int32_t words[6]) {
    std::lock_guard<std::mutex> lk(m_);
    d_.time = time;
    if (carId) std::memcpy(d_.carId, carId, 16);  // the 17th byte stays the terminator
    if (gps) std::memcpy(d_.gps, gps, sizeof d_.gps);
    if (gsensor) std::memcpy(d_.gsensor, gsensor, sizeof d_.gsensor);
    // A negative speed or voltage is taken as not reported, and the earlier value is kept.
    if (speed >= 0.0f) d_.speed = speed;
    if (voltage >= 0.0f) d_.voltage = voltage;
    // Only temperatures from -127 to 128 are kept; a report of -200 leaves the old temperature in
    // place.
    if (temperature >= -127 && temperature <= 128) d_.temperature = temperature;
    if (alarms) std::memcpy(d_.alarms, alarms, sizeof d_.alarms);
    // A count of zero or less leaves the tyre count, the tyre records and the six words as they
    // were.
    if (tyreCount > 0) {
        d_.tyreCount = tyreCount;
        // The count is stored as reported, but at most 36 records are copied: a report of 40 tyres
        // stores tyreCount 40 and copies 36 records. The six words are copied even when tyres is
        // null.
        const int32_t n = tyreCount < 36 ? tyreCount : 36;
        if (tyres) std::memcpy(d_.tyres, tyres, sizeof(TyreRecord) * static_cast<size_t>(n));
        std::memcpy(d_.tyreWords, words, sizeof d_.tyreWords);
    }
    // The first frame after a seek result is waited for.
    if (++stored_ == seekMark_ + 1) cv_.notify_all();
}

// Returns a copy taken under the lock, so the caller never sees a frame half written by Store.
FrameInfo FrameInfoStore::Copy() const {
    std::lock_guard<std::mutex> lk(m_);
    return d_;
}

// Also hands back the store count at the moment of the copy; that count is what WaitBetweenPasses
// takes as shownStored.
FrameInfo FrameInfoStore::Copy(uint64_t* stored) const {
    std::lock_guard<std::mutex> lk(m_);
    if (stored) *stored = stored_;
    return d_;
}

// Resets only the frame data; the store count and the seek mark keep their values.
void FrameInfoStore::Clear() {
    std::lock_guard<std::mutex> lk(m_);
    d_ = FrameInfo{};
}

// Records the current store count as the seek boundary: frames stored after it belong to the new
// position. seekNoted_ is consumed by the first WaitBetweenPasses wake that sees it. The notify
// comes after the lock is released.
void FrameInfoStore::NoteSeekDone() {
    {
        std::lock_guard<std::mutex> lk(m_);
        seekMark_ = stored_;
        seekNoted_ = true;
    }
    cv_.notify_all();
}

// Wipes the data only while no frame has arrived since the seek mark, so a frame of the new
// position that is already stored is kept.
void FrameInfoStore::ClearForSeek() {
    std::lock_guard<std::mutex> lk(m_);
    if (stored_ <= seekMark_) d_ = FrameInfo{};
}

// Waits up to ms milliseconds. The predicate is checked first and on every wake, in this order:
// stop asked, then a seek result noted (cleared when seen), then a new position. NewPosition means
// the caller's copy predates the mark and a newer frame exists; with seekMark_ 10, shownStored 9
// and stored_ 11 it holds. Otherwise the result stays Timeout.
FrameInfoStore::PassWake FrameInfoStore::WaitBetweenPasses(uint32_t ms, uint64_t shownStored,
                                                            const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lk(m_);
    PassWake why = PassWake::Timeout;
    cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
        if (stop && stop()) {
            why = PassWake::Stop;
        } else if (seekNoted_) {
            seekNoted_ = false;
            why = PassWake::SeekDone;
        } else if (shownStored <= seekMark_ && stored_ > seekMark_) {
            why = PassWake::NewPosition;
        } else {
            return false;
        }
        return true;
    });
    return why;
}

// Taking and dropping the lock before notifying means a waiter that has just found its predicate
// false is already waiting, so this wake is not lost and the stop callback is checked again.
void FrameInfoStore::WakeWaiters() {
    { std::lock_guard<std::mutex> lk(m_); }
    cv_.notify_all();
}

// Looks up the localized name for each event type; StrId::Count in the table marks a type with no
// name.
void FillEventTypeNames() {
    static constexpr StrId kIds[kEventTypeCount] = {
        StrId::IDS_STRING451, StrId::IDS_STRING452, StrId::IDS_STRING453, StrId::IDS_STRING454,
        StrId::Count,  // entry 4 has no name
        StrId::IDS_STRING456, StrId::IDS_STRING457, StrId::IDS_STRING458, StrId::IDS_STRING459,
        StrId::IDS_STRING460, StrId::IDS_STRING461, StrId::IDS_STRING462, StrId::IDS_STRING463,
        StrId::IDS_STRING464, StrId::IDS_STRING465,
    };
    std::lock_guard<std::mutex> lk(g_eventNamesLock);
    for (size_t i = 0; i < kEventTypeCount; ++i) {
        std::wstring s = kIds[i] == StrId::Count ? std::wstring() : Lang(kIds[i]);
        // Names longer than 31 characters are truncated to the first 31.
        if (s.size() > 31) s.resize(31);
        g_eventTypeNames[i] = std::move(s);
    }
}

// An index of kEventTypeCount or more gives an empty name; the name is returned as a copy taken
// under the lock.
std::wstring EventTypeName(size_t i) {
    std::lock_guard<std::mutex> lk(g_eventNamesLock);
    return i < kEventTypeCount ? g_eventTypeNames[i] : std::wstring();
}

// Clears the shared frame data only; the event names and the post target are left alone.
void ResetMainGlobalsForTesting() {
    FrameInfoData.Clear();
}

// ---- posting to the UI thread -----------------------------------------------------

namespace {
// Guards g_postTarget, the dialog that posted callbacks run against.
std::mutex g_postLock;
COmbrantDlg* g_postTarget = nullptr;

bool IsPostTarget(COmbrantDlg* d) {
    std::lock_guard<std::mutex> lk(g_postLock);
    return g_postTarget == d;
}
}  // namespace

// Replaces any dialog attached before.
void AttachPostTarget(COmbrantDlg* dlg) {
    std::lock_guard<std::mutex> lk(g_postLock);
    g_postTarget = dlg;
}

// Clears the target only if it is still this dialog, so a later dialog's attach is not undone.
void DetachPostTarget(COmbrantDlg* dlg) {
    std::lock_guard<std::mutex> lk(g_postLock);
    if (g_postTarget == dlg) g_postTarget = nullptr;
}

// Runs fn on the UI thread with the main dialog, unless the dialog is gone or
// closing by then. Safe from any thread; never waits for the UI thread.
void PostToMainDialog(std::function<void(COmbrantDlg&)> fn) {
    // The target is read and the call queued under the lock. When the queued call runs,
    // IsPostTarget skips fn if the dialog was detached in the meantime.
    std::lock_guard<std::mutex> lk(g_postLock);
    COmbrantDlg* d = g_postTarget;
    if (!d) return;
    d->CallAfter([d, fn = std::move(fn)] {
        if (IsPostTarget(d)) fn(*d);
    });
}

// ---- the callbacks given to zInit -----------------------------------------------------

void OnPlayerStatus(uint32_t code, uint32_t /*value*/) {
    // Marked here, on the library's thread, before its next frame can come:
    // the frames after the mark are of the new position.
    if (code == kStatusSeekDone) FrameInfoData.NoteSeekDone();
    // Every status code is posted, the seek result included, after the seek mark above has been
    // set.
    PostToMainDialog([code](COmbrantDlg& d) { d.HandlePlayerStatus(code); });
}

void OnFrameInfo(uint32_t gopTime, const char* carId, const void* gps, const int32_t* gSensor, float voltage,
                 float speed, int32_t temperature, const uint8_t* alarm, int32_t tyreCount, const TyreRecord* tyres,
                 int32_t w11, int32_t w12, int32_t w13, int32_t w14, int32_t w15, int32_t w16) {
    // The six trailing words are gathered into one array for Store.
    const int32_t words[6] = {w11, w12, w13, w14, w15, w16};
    FrameInfoData.Store(gopTime, carId, gps, gSensor, voltage, speed, temperature, alarm, tyreCount, tyres, words);
}

void OnOpenResult(uint32_t type, const char* /*path*/, uint32_t state) {
    PostToMainDialog([type, state](COmbrantDlg& d) { d.HandleOpenResult(type, state); });
}

// Reserved callback; its arguments are ignored.
void OnPlayerReserved(uint32_t, uint32_t, uint32_t, uint32_t) {}

void OnPlayerError(uint32_t code, uint32_t systemError, uint32_t checkedValue) {
    // Only the no-audio and the two index errors reach the UI; any other code is dropped on the
    // library's thread.
    if (code != kMessagePlayNoAudio && code != kMessageIndexOpenFailed && code != kMessageIndexDamaged) return;
    PostToMainDialog(
        [code, systemError, checkedValue](COmbrantDlg& d) { d.HandlePlayerError(code, systemError, checkedValue); });
}

// Extracted GOPs go to the export job (export_dlg.cpp), on the extract thread.
void OnExportData(int32_t stage, uint32_t percent, const uint8_t* data, uint32_t length, fmData* info) {
    // Forwarded as given, still on the calling thread.
    ExportDataCallback(stage, percent, data, length, info);
}

}  // namespace kestrova

using namespace kestrova;

// ---- status handling (UI thread) -----------------------------------------------------------

void COmbrantDlg::SetPlaybackState(int state, bool playBarToo) {
    // The states used here: 0 after close (ready), 1 after stop or open, 2 playing, 3 paused, 4
    // fast forward or backward.
    PlaybackUiState = state;
    if (playBarToo && m_dlgPlayBar) m_dlgPlayBar->SetUiState(state);
}

// Each code is recorded in the history, even after shutdown. Between BeginResult and EndResult the
// handling runs inside InChain, so any command sent here is queued by SendCommand as the next step
// of the chain rather than as a new command.
void COmbrantDlg::HandlePlayerStatus(uint32_t code) {
    m_statusHistory.push_back(code);
    if (m_shutDown) return;
    m_commands.BeginResult();
    InChain([&] {
        // Clears the plate, time and GPS labels; it is used by both stop paths.
        auto emptyLabels = [this] {
            SetPlateText(L"");
            SetTimeText(L"");
            SetGpsInfoText(L"");
        };
        wchar_t text[32];
        switch (code) {
        case kStatusEndOfData:  // end of the recording: stop, and play again from the stop result
            m_session.replayAfterStop = 1;
            OnStopPlay();
            SetStatusText(Lang(StrId::IDS_STATE_OPENED));
            break;
        case kStatusCloseFailed:
            SetStatusText(L"close fail..");
            break;
        case kStatusCloseDone:
            // A closed recording goes back to the single-cell layout.
            m_session.splitLayout = 0;
            SetPlaybackState(0, true);
            SetStatusText(Lang(StrId::IDS_STATE_READY));
            SetWindowTitleText(false);
            if (m_dlgExport) m_dlgExport->OnRecordingChanged();
            // Set by OnOpenFile when a file was chosen while something was open; the close result
            // then opens it.
            if (m_bReopenAfterClose) {
                m_bReopenAfterClose = false;
                OpenDvrFile();
            }
            break;
        case kStatusPlayDone:
            m_dlgPlayBar->SetPausePicture(true);
            m_session.sliderDragging = 0;
            m_session.closeAfterStop = 0;
            m_session.fastBackwardStep = 0;
            m_session.fastForwardStep = 0;
            m_session.infoEvent.Set();
            m_bPlaying = true;
            SetPlaybackState(2, true);
            SetStatusText(Lang(StrId::IDS_STATE_PLAYING));
            if (m_bMapInMainWindow) OnMapCommand(4);
            m_session.infoEvent.Set();
            // A seek released on the slider while not playing waits here for the play result. The
            // 64-bit position is sent as its low and high 32-bit halves.
            if (m_session.pendingSeek == 1) {
                m_session.pendingSeek = 0;
                const uint64_t pos = m_session.pendingSeekPos.load();
                SendCommand(kCmdSeek, 0, static_cast<uint32_t>(pos), static_cast<uint32_t>(pos >> 32));
            }
            break;
        case kStatusPauseDone:
            m_dlgPlayBar->SetPausePicture(false);
            m_session.infoEvent.Reset();
            SetPlaybackState(3, true);
            SetStatusText(Lang(StrId::IDS_STATE_PAUSE));
            break;
        case kStatusStepForwardDone:
            SetStatusText(Lang(StrId::IDS_STATE_STEP_F));
            m_session.infoEvent.Set();
            m_session.fastForwardStep = 0;
            break;
        case kStatusStepBackwardDone:
            SetStatusText(Lang(StrId::IDS_STATE_STEP_R));
            m_session.infoEvent.Set();
            break;
        case kStatusFastForwardDone:
        case kStatusFastBackwardDone: {
            const bool forward = code == kStatusFastForwardDone;
            (forward ? m_session.fastBackwardStep : m_session.fastForwardStep) = 0;
            m_session.infoEvent.Reset();
            // The step is masked to 0–7 and shown as a speed of 2 to that power, so step 3 gives
            // "FF X8".
            const int step = (forward ? m_session.fastForwardStep : m_session.fastBackwardStep).load() & 7;
            std::swprintf(text, 32, forward ? L"FF X%d" : L"FB X%d", 1 << step);
            SetStatusText(text);
            m_session.infoEvent.Set();
            SetPlaybackState(4, true);
            m_dlgPlayBar->SetPausePicture(false);
            break;
        }
        case kStatusSeekDone:
            // Turns a waiting slider seek into a seek-done request once the library confirms the
            // seek.
            if (m_session.pendingSeek == 1) {
                m_session.pendingSeek = 0;
                m_session.seekDoneRequest = 1;
            }
            break;
        case kStatusStopFailed:
            // A stop that fails while a close was asked for still sends the close, 500 ms later.
            if (m_session.closeAfterStop) {
                m_session.closeAfterStop = 0;
                SendCommand(kCmdClose, 0, 0, 0, 500);
            } else {
                SetStatusText(Lang(StrId::IDS_STATE_OPENED));
                emptyLabels();
            }
            break;
        case kStatusStopDone:
            m_dlgPlayBar->SetPausePicture(false);
            m_session.infoEvent.Set();  // the record display runs its reset pass
            // The rest after a pause, so that the display's last pass is over;
            // commands given meanwhile wait for it.
            m_commands.ThenNext(
                [this, emptyLabels] {
                    // This runs later, outside the result chain, so it enters InChain again to
                    // keep its commands chained.
                    InChain([&] {
                        m_session.infoResetRequest = 1;
                        SetPlaybackState(1, true);
                        m_bPlaying = false;
                        SetStatusText(Lang(StrId::IDS_STATE_OPENED));
                        emptyLabels();
                        // Both follow-ups can be sent; the close is queued before the replay.
                        if (m_session.closeAfterStop) {
                            m_session.closeAfterStop = 0;
                            SendCommand(kCmdClose, 0, 0, 0, 500);
                        }
                        if (m_session.replayAfterStop) {
                            m_session.replayAfterStop = 0;
                            SendCommand(kCmdPlay, 0, 0, 0, 500);
                        }
                    });
                },
                1200);
            break;
        case kStatusSnapshotFailed:
        case kStatusSnapshotDone:
            // The play bar gets 1 for a snapshot taken and 0 for a failed one.
            m_dlgPlayBar->ShowSnapshotResult(code == kStatusSnapshotDone ? 1 : 0);
            break;
        case kStatusCloseRefused:
            SetStatusText(Lang(StrId::IDS_STRING371));
            break;
        default:
            break;
        }
    });
    // Closes the result with its code once everything above has been queued.
    m_commands.EndResult(code);
}

// Logs and reports opening, opened and removed devices. The disk source has its own strings; every
// other type uses the second set.
void COmbrantDlg::HandleOpenResult(uint32_t type, uint32_t state) {
    if (m_shutDown) return;
    auto log = [](StrId id) { OperationLog::Instance().WriteLog(Lang(id)); };
    auto box = [](StrId id) { MessageBoxes().Show(Lang(id), kMessageBoxCaption, wxOK); };
    const bool disk = type == kSourceDisk;
    switch (state) {
    case kDeviceOpenFailed:
        log(disk ? StrId::IDS_STRING231 : StrId::IDS_STRING233);
        box(disk ? StrId::IDS_STRING231 : StrId::IDS_STRING233);
        break;
    case kDeviceOpened:
        if (m_dlgExport) m_dlgExport->OnRecordingChanged();
        SetStatusText(Lang(StrId::IDS_STATE_OPENED));
        log(disk ? StrId::IDS_STRING376 : StrId::IDS_STRING377);
        break;
    case kDeviceRemoved:
        // A removed device is stopped and closed first. Only the disk case is written to the log,
        // but both show a box.
        OnCloseOrStopSearch();
        if (disk) log(StrId::IDS_STRING441);
        box(disk ? StrId::IDS_STRING232 : StrId::IDS_STRING234);
        break;
    default:
        break;
    }
}

// Maps the three forwarded codes to message boxes; the two extra values are ignored.
void COmbrantDlg::HandlePlayerError(uint32_t code, uint32_t, uint32_t) {
    if (m_shutDown) return;
    StrId id;
    switch (code) {
    case kMessagePlayNoAudio: id = StrId::IDS_STRING_NO_AUDIO_DEVICE; break;
    case kMessageIndexOpenFailed: id = StrId::IDS_STRING256; break;
    case kMessageIndexDamaged: id = StrId::IDS_STRING_INDEX_DAMAGE; break;
    default: return;
    }
    MessageBoxes().Show(Lang(id), kMessageBoxCaption, wxOK);
}

// ---- snapshot ------------------------------------------------------------------------------

void COmbrantDlg::TakeSnapshot(int mode) {
    // Only mode 0 is handled, and only when there is a video window.
    if (mode != 0 || !m_wndVideo) return;
    const wxRect r = m_wndVideo->GetScreenRect();
    // The record time is taken from the last stored frame before the size check.
    const uint32_t recordTime = FrameInfoData.Copy().time;
    // A zero-sized video area gives no snapshot.
    if (r.width == 0 || r.height == 0) return;
    // The area in screen coordinates, as left, top, right, bottom.
    auto block = std::make_unique<DunmoroRect>(DunmoroRect{r.x, r.y, r.x + r.width, r.y + r.height});

    // 17 zeroed bytes, so a 16-character id is always terminated.
    char carId[17] = {};
    std::string id;
    // zTellCarId returning 0xFFFFFFFF gives the name prefix "unknow".
    if (lib::zTellCarId(carId) == 0xFFFFFFFFu) id = "unknow";
    else id = FileNameSafeCarId(carId, sizeof carId);

    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    char name[96];
    // The name is the car id, then the local date as eight digits, then hours and minutes, then
    // seconds: at 09:30:05 it ends in "_0930_05.jpg".
    std::snprintf(name, sizeof name, "%s_%04d%02d%02d_%02d%02d_%02d.jpg", id.c_str(), lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    const std::string path = WideToUtf8(JpegDir) + "/" + name;

    // The rectangle's address goes to the library as p1. The owning pointer is kept in
    // m_snapshotRects, so the address stays valid after this returns.
    const uintptr_t addr = reinterpret_cast<uintptr_t>(block.get());
    m_snapshotRects.push_back(std::move(block));
    SendCommand(kCmdSnapshot, addr, recordTime, 0, 0, path);
}
