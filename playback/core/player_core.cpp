/*
 * Builds the process's one player, starts and tears down its threads, opens sources and answers
 * the host's queries and sound settings. Init and Release are serialised by lifeLock_, and
 * ReleaseAll ends the command thread before the other parts, so no handler restarts what is being
 * stopped. Each open records the source's channel count in the shared screen state that the
 * full-screen and split setters and queries read. Queries answer 0xFFFFFFFF or -1 while the source
 * type is kSourceNone.
 */
#include "core/player_core.h"

#include <cerrno>
#include <cstring>

#include "codec/gop_parser.h"
#include "codec/ulaw.h"
#include "core/player_globals.h"

using dunmoro::FixedWait;

// Built by the first export the host calls, so that it never depends on the
// order in which the library's other globals are initialised.
CPlayerCore& ThePlayer() {
    // C++ builds a function-local static once, even when two host threads make the first call
    // together; it is destroyed at process exit, which runs the destructor's Release.
    static CPlayerCore player;
    return player;
}

CPlayerCore::CPlayerCore() {
    // The process-wide helpers the player uses at exit are built first, so
    // they are destroyed after it.
    dunmoro::InterruptFixedWaits(false);
}

CPlayerCore::~CPlayerCore() {
    Release();
    // A source left open would keep the dispatcher's device threads running
    // into destroyed members; close it while everything still exists.
    if (source_.GetSourceType() != -1) {
        // The message callback is cleared before the close, so nothing the close reports reaches
        // the host's function.
        dunmoro::SetMessageCallback(nullptr);
        source_.Close();
    }
    // exchange takes the table out of the shared slot, so it is freed once.
    if (int16_t* table = shared_.ulawTable.exchange(nullptr)) FreeUlawTable(table);
}

// ---- start-up and shut-down ---------------------------------------------

bool CPlayerCore::Init(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device,
                       cbReserved reserved, cbExtract extract, cbMessage message) {
    // Holds off Release and the destructor's Release for the whole start-up.
    std::lock_guard<std::mutex> life(lifeLock_);
    // A second start-up replaces the first: its threads end before new ones start.
    if (initialised_) ReleaseAll();
    initialised_ = true;

    shared_.state.store(0);
    shared_.audioOn.store(1);

    // Every failure path runs ReleaseAll, which stops whatever already started and clears
    // initialised_.
    if (!display_.Init(video)) {
        ReleaseAll();
        return false;
    }

    // The output format is fixed at 22050 Hz, 16 bits, one channel, whatever the source.
    audio_.SetFormat(22050, 16, 1);

    source_.SetDeviceCallback(device);
    source_.SetReservedCallback(reserved);
    reporter_.SetExtractCallback(extract);
    trick_.Reset();

    pipeline_.Reset();
    commands_.ForgetWakeUp();
    // If the notify thread starts but the command thread does not, ReleaseAll stops the one that
    // runs.
    if (!reporter_.StartNotifyThread() || !commands_.StartThread()) {
        ReleaseAll();
        return false;
    }

    // The host's callbacks are installed only once both threads run.
    reporter_.SetHostCallbacks(status, frameInfo);
    CPlayerReporter::SetMessageCallback(message);

    // The table is built once per process and kept across releases; a failed build fails this
    // Init, and the next Init tries again.
    if (shared_.ulawTable.load() == nullptr) shared_.ulawTable.store(BuildUlawTable());
    if (shared_.ulawTable.load() == nullptr) {
        ReleaseAll();
        return false;
    }
    return true;
}

bool CPlayerCore::Release() {
    std::lock_guard<std::mutex> life(lifeLock_);
    ReleaseAll();
    return true;
}

void CPlayerCore::ReleaseAll() {
    // The flag and the interrupted waits make every loop and sleeping wait end promptly; both are
    // cleared at the end so the next Init's threads run normally.
    shared_.releasing.store(true);
    dunmoro::InterruptFixedWaits(true);

    // The command thread goes first, so that no handler starts a thread or
    // timer behind the shutdown of the others.
    commands_.StopThread();
    reporter_.StopNotifyThread();
    trick_.Shutdown();
    pipeline_.Shutdown();
    ShutdownExtract();
    record_.Shutdown();
    gpsTrack_.Reset();

    // Nothing of ours can call back any more; forget the host's functions so
    // that a late caller cannot reach a host that has gone.
    reporter_.ClearHostCallbacks();

    // The display goes after the threads and parts that could still draw into it.
    display_.ReleaseAll();

    reporter_.ForgetEndOfData();
    // Pipeline and wake-up state are emptied so a later Init starts from nothing.
    pipeline_.Reset();
    commands_.ForgetWakeUp();

    dunmoro::InterruptFixedWaits(false);
    shared_.releasing.store(false);
    initialised_ = false;
}

// ---- opening --------------------------------------------------------------

namespace {
// Type 4 is what OpenRx opens; it does not block Open or OpenRx, but OpenEx, which checks for
// kSourceNone only, treats it as open.
bool SomethingOpen(int32_t type) { return type != -1 && type != 4; }
}  // namespace

bool CPlayerCore::Open(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b) {
    if (SomethingOpen(source_.GetSourceType())) return false;
    // A file pair needs both paths; a null one is refused before anything changes.
    if (type == kSourceFilePair && (dataPath == nullptr || indexPath == nullptr)) return false;
    // While the open runs and after it fails, screenCount stays -1, so TellFullScreenIdx answers
    // -1 and SetFullScreen refuses.
    shared_.screenCount.store(-1);
    if (source_.Open(type, dataPath, indexPath, a, b, 0, 0) != 0) return false;
    shared_.screenCount.store(source_.GetChannelCount());
    shared_.fullScreenIdx.store(0);
    shared_.splitLayout.store(0);
    // LastPictureSize reports 0 x 0 for every channel until a picture of the new source is
    // decoded.
    for (int c = 0; c < FM_MAX_CHANNELS; ++c) {
        shared_.chWidth[c].store(0);
        shared_.chHeight[c].store(0);
    }
    return true;
}

bool CPlayerCore::OpenEx(const uint32_t* words, int32_t count) {
    if (source_.GetSourceType() == kSourceNone) {
        shared_.screenCount.store(-1);
        source_.OpenEx(3, words, count);
        shared_.screenCount.store(source_.GetChannelCount());
        shared_.fullScreenIdx.store(0);
        shared_.splitLayout.store(0);
        // Type 3 has no back-end and is never stored, so it never counts as open.
        return source_.GetSourceType() == 3 && source_.StartEx() == 0;
    }
    // Something is open: stop and close it here, without a report.
    commands_.StopAndClose();
    return false;
}

bool CPlayerCore::OpenRx(const uint32_t*, int32_t) {
    if (SomethingOpen(source_.GetSourceType())) return false;
    shared_.screenCount.store(-1);
    return source_.Open(4, nullptr, nullptr, 0, 0, 0, 0) == 0;
}

bool CPlayerCore::Download(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    source_.Download(a, b, c, d);
    return false;
}

uint32_t CPlayerCore::StopDownload() {
    source_.StopDownload();
    return 0;
}

// ---- queries and screen setters -------------------------------------------

uint32_t CPlayerCore::TellGopVersion() {
    if (source_.GetSourceType() == kSourceNone) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(source_.GetGopVersion());
}

uint32_t CPlayerCore::TellScreenNum() {
    if (source_.GetSourceType() == kSourceNone) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(source_.GetChannelCount());
}

uint32_t CPlayerCore::TellSampleRate() {
    if (source_.GetSourceType() == kSourceNone) return 0xFFFFFFFFu;
    return dunmoro::AudioFormatRate();
}

uint32_t CPlayerCore::TellSampleBits() {
    if (source_.GetSourceType() == kSourceNone) return 0xFFFFFFFFu;
    return dunmoro::AudioFormatBits();
}

int32_t CPlayerCore::TellFullScreenIdx() {
    if (source_.GetSourceType() == kSourceNone || shared_.screenCount.load() < 0) return -1;
    return shared_.fullScreenIdx.load();
}

bool CPlayerCore::SetFullScreen(int32_t index) {
    if (source_.GetSourceType() == kSourceNone) return false;
    const int32_t screens = shared_.screenCount.load();
    // The range is 0..screens inclusive, 0 being the grid: with 4 channels, indexes 0 to 4 are
    // accepted.
    if (screens < 0 || index < 0 || index > screens) return false;
    shared_.fullScreenIdx.store(index);
    FixedWait(1000);
    display_.Redraw();
    return true;
}

int32_t CPlayerCore::TellDivStatus() {
    if (source_.GetSourceType() == kSourceNone || shared_.screenCount.load() != 8) return -1;
    return shared_.splitLayout.load();
}

bool CPlayerCore::SetDivStatus(int32_t layout) {
    if (source_.GetSourceType() == kSourceNone) return false;
    // The channel count is refreshed from the source even when the layout is then refused.
    const int32_t screens = source_.GetChannelCount();
    shared_.screenCount.store(screens);
    // Only 8-channel sources have a split, with layouts 0, 1 or 2.
    if (screens != 8 || layout < 0 || layout > 2) return false;
    shared_.splitLayout.store(layout);
    display_.Redraw();
    FixedWait(750);
    return true;
}

uint32_t CPlayerCore::TellCarId(char* out) {
    if (source_.GetSourceType() == kSourceNone || out == nullptr) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(source_.GetCarId(out));
}

uint64_t CPlayerCore::Tellp() { return source_.GetPosition(); }
uint64_t CPlayerCore::TellTotalLen() { return source_.GetTotalLength(); }
uint32_t CPlayerCore::TellBegTime() { return source_.GetBeginTime(); }
uint32_t CPlayerCore::TellEndTime() { return source_.GetEndTime(); }

bool CPlayerCore::TellTimeInxHd(idxHd* out) { return out != nullptr && source_.ReadTimeIndexHeader(out); }
bool CPlayerCore::TellTimeInxUnit(uint32_t unit, idxData* out) {
    return out != nullptr && source_.ReadTimeIndexUnit(unit, out);
}
bool CPlayerCore::TellEvtInxHd(idxHd* out) { return out != nullptr && source_.ReadEventIndexHeader(out); }
bool CPlayerCore::TellEvtInxUnit(uint32_t unit, idxData* out) {
    return out != nullptr && source_.ReadEventIndexUnit(unit, out);
}
bool CPlayerCore::TellQuickInxHd(void* out) {
    return out != nullptr && source_.ReadQuickIndexHeader(static_cast<uint8_t*>(out));
}
bool CPlayerCore::TellQuickInxUnit(uint32_t unit, void* out) {
    return out != nullptr && source_.ReadQuickIndexUnit(unit, static_cast<uint8_t*>(out));
}

bool CPlayerCore::SetAudioType(uint32_t channel) {
    // The channel is not range-checked here.
    FixedWait(100);
    shared_.audioChannel.store(channel);
    FixedWait(100);
    return true;
}

uint32_t CPlayerCore::DisplayOsd(uint8_t show) {
    display_.SetOsd(show);
    return 0;
}

// ---- sound ------------------------------------------------------------------

bool dunmoro::VolumeToGain(int32_t volume, float* gain) {
    if (gain == nullptr || volume < 0 || volume > 100) return false;
    // 25 gives 0.5, 50 gives 1.0, 75 gives 1 + 25 * 2 / 50 = 2.0 and 100 gives 3.0.
    const double g = volume <= 50 ? volume / 50.0 : 1.0 + (volume - 50) * 2 / 50.0;
    *gain = static_cast<float>(g);
    return true;
}

bool dunmoro::GainToVolume(float gain, int32_t* volume) {
    if (volume == nullptr) return false;
    const double g = gain;
    if (g >= 0.0 && g <= 1.0) {
        *volume = static_cast<int32_t>(g * 50);
        return true;
    }
    if (g > 1.0 && g <= 3.0) {
        *volume = static_cast<int32_t>((g - 1.0) * 50 / 2 + 50);
        return true;
    }
    // A negative gain, or one above 3.0, has no volume.
    return false;
}

bool CPlayerCore::OpenVoice() {
    // The gain is set to 2.0 (volume 75) even when audio is already on, and false is returned in
    // that case.
    audio_.SetGain(2.0f);
    if (shared_.audioOn.load() != 0) return false;
    shared_.audioOn.store(1);
    return true;
}

bool CPlayerCore::CloseVoice() {
    // audioOn is cleared before the mute, and the result is only the mute's.
    shared_.audioOn.store(0);
    return audio_.SetGain(0.0f);
}

bool CPlayerCore::SetVoiceVolume(int32_t volume) {
    float gain = 0;
    if (!dunmoro::VolumeToGain(volume, &gain)) return false;
    return audio_.SetGain(gain);
}

bool CPlayerCore::TellVoiceVolume(int32_t* volume) { return dunmoro::GainToVolume(audio_.GetGain(), volume); }
