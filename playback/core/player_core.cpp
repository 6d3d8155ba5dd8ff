#include "core/player_core.h"

#include <cerrno>
#include <cstring>

#include "codec/gop_parser.h"
#include "codec/ulaw.h"
#include "core/player_globals.h"

using dunmoro::FixedWait;

namespace {
// The player that device callbacks reach; null once it is being destroyed.
std::atomic<CPlayerCore*> g_player{nullptr};
}  // namespace

// Built by the first export the host calls, so that it never depends on the
// order in which the library's other globals are initialised.
CPlayerCore& ThePlayer() {
    static CPlayerCore player;
    return player;
}

CPlayerCore::CPlayerCore() {
    // The process-wide helpers the player uses at exit are built first, so
    // they are destroyed after it.
    dunmoro::InterruptFixedWaits(false);
    dunmoro::TimerGopBuffer();
    // No render thread works on any context yet.
    for (RenderContext& c : render_) c.done.store(1);
    g_player.store(this);
}

CPlayerCore::~CPlayerCore() {
    Release();
    g_player.store(nullptr);
    // A source left open would keep the dispatcher's device threads running
    // into destroyed members; close it while everything still exists.
    if (source_.GetSourceType() != -1) {
        dunmoro::SetMessageCallback(nullptr);
        source_.Close();
    }
    if (ulawTable_ != nullptr) {
        FreeUlawTable(ulawTable_);
        ulawTable_ = nullptr;
    }
}

// ---- start-up and shut-down ---------------------------------------------

bool CPlayerCore::Init(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device,
                       cbReserved reserved, cbExtract extract, cbMessage message) {
    std::lock_guard<std::mutex> life(lifeLock_);
    // A second start-up replaces the first: its threads end before new ones start.
    if (initialised_) ReleaseAll();
    initialised_ = true;

    state_.store(0);
    audioOn_.store(1);

    if (!display_.Init(video)) {
        ReleaseAll();
        return false;
    }

    audio_.SetDoneCallback(&CPlayerCore::WaveDoneProc);
    audio_.SetFormat(22050, 16, 1);

    source_.SetDeviceCallback(device);
    source_.SetReservedCallback(reserved);
    cbExtract_.store(extract);
    stepTimerId_.store(-1);
    fastTimerId_.store(-1);

    notifyEvent_.Reset();
    readWakeEvent_.Reset();
    playEvent_.Reset();
    fastEvent_.Reset();
    commandEvent_.Reset();
    {
        std::lock_guard<std::mutex> lock(refreshLock_);
        refreshFlag_ = 1;
    }
    notifyRun_.store(1);
    commandRun_.store(1);
    if (!notifyThread_.Start([this] { NotifyThread(); }) || !commandThread_.Start([this] { CommandThread(); })) {
        ReleaseAll();
        return false;
    }

    cbStatus_.store(status);
    cbFrameInfo_.store(frameInfo);
    dunmoro::SetMessageCallback(message);

    if (ulawTable_ == nullptr) ulawTable_ = BuildUlawTable();
    if (ulawTable_ == nullptr) {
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

void CPlayerCore::StopCommandAndNotifyThreads() {
    // The command thread goes first, so that no handler starts a thread or
    // timer behind the shutdown of the others.
    commandRun_.store(0);
    commandEvent_.Set();
    commandThread_.Join();

    notifyRun_.store(0);
    notifyEvent_.Set();
    notifyThread_.Join();
}

void CPlayerCore::ReleaseAll() {
    releasing_.store(true);
    dunmoro::InterruptFixedWaits(true);

    StopCommandAndNotifyThreads();
    ShutdownTimers();
    ShutdownPlayback();
    ShutdownExtract();
    ShutdownRecord();
    gpsTrack_.Reset();

    // Nothing of ours can call back any more; forget the host's functions so
    // that a late caller cannot reach a host that has gone.
    cbStatus_.store(nullptr);
    cbFrameInfo_.store(nullptr);
    cbExtract_.store(nullptr);
    dunmoro::SetMessageCallback(nullptr);

    display_.ReleaseAll();

    notifyEvent_.Reset();
    readWakeEvent_.Reset();
    playEvent_.Reset();
    fastEvent_.Reset();
    commandEvent_.Reset();

    dunmoro::InterruptFixedWaits(false);
    releasing_.store(false);
    initialised_ = false;
}

// ---- threads --------------------------------------------------------------

void CPlayerCore::CommandThread() {
    while (commandRun_.load()) {
        commandEvent_.Wait();
        if (!commandRun_.load()) break;

        Command cmd;
        uint64_t serial = 0;
        {
            std::lock_guard<std::mutex> lock(slotLock_);
            cmd.command = slot_.command;
            cmd.p1 = slot_.p1;
            cmd.p2 = slot_.p2;
            cmd.p3 = slot_.p3;
            cmd.hasText = slot_.text != nullptr;
            if (cmd.hasText) cmd.text = slot_.text.get();
            serial = postSerial_;
        }

        uint32_t result = 0;
        const bool report = RunCommand(cmd, &result);

        {
            std::lock_guard<std::mutex> lock(slotLock_);
            // The snapshot consumes its text: later snapshots need a new one.
            if (cmd.command == kCmdSnapshot && slot_.textSerial <= serial) {
                slot_.text.reset();
            }
            // A command posted while this one ran keeps its wake-up and runs next.
            if (postSerial_ == serial) commandEvent_.Reset();
        }

        if (report) ReportStatus(result, dunmoro::g_statusValue.load());
        commandsRun_.fetch_add(1);
        WakeWaiters();
    }
}

bool CPlayerCore::PeekSlotText(std::string* out) {
    std::lock_guard<std::mutex> lock(slotLock_);
    if (slot_.text == nullptr) return false;
    if (out != nullptr) *out = slot_.text.get();
    return true;
}

void CPlayerCore::NotifyThread() {
    while (notifyRun_.load()) {
        notifyEvent_.Wait();
        if (!notifyRun_.load()) break;
        // Reset before reporting, so an end of data set meanwhile is not lost.
        notifyEvent_.Reset();
        ReportStatus(kStatusEndOfData, 0);
    }
}

bool CPlayerCore::PostCommand(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
    std::unique_ptr<char[]> copy;
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        copy.reset(new char[n + 1]);
        std::memcpy(copy.get(), text, n + 1);
    }
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        ++postSerial_;
        slot_.command = command;
        slot_.p1 = p1;
        slot_.p2 = p2;
        slot_.p3 = p3;
        if (copy) {
            slot_.text = std::move(copy);
            slot_.textSerial = postSerial_;
        }
    }
    commandEvent_.Set();
    return true;
}

// ---- callbacks ------------------------------------------------------------

void CPlayerCore::ReportStatus(uint32_t code, uint32_t value) {
    if (cbStatus cb = cbStatus_.load()) cb(code, value);
}

void CPlayerCore::ReportFrameInfo(const fmData& t) {
    cbFrameInfo cb = cbFrameInfo_.load();
    if (cb == nullptr) return;
    const int32_t row = t.secondIdx;
    const bool rowOk = row >= 0 && row < FM_MAX_ROWS;
    auto has = [&](int32_t count) { return rowOk && row < count; };

    const char* carId = t.carId[0] != '\0' ? t.carId : nullptr;
    const void* gps = has(t.gpsCount) ? static_cast<const void*>(&t.gps[row]) : nullptr;
    const int32_t* gSensor = has(t.gSensorCount) ? t.gSensor[row] : nullptr;
    const float voltage = has(t.voltageCount) ? t.voltage[row] : -1.0f;
    const float speed = has(t.speedCount) ? t.speed[row] : -1.0f;
    const int32_t temperature = has(t.temperatureCount) ? t.temperature[row] : 255;
    const uint8_t* alarm = has(t.alarmCount) ? t.alarm[row] : nullptr;
    const bool tyresOk = has(t.tyreRowCount);
    // The host reads this many records from the table: never more than it holds.
    int32_t tyreCount = tyresOk ? t.tyreCount : -1;
    if (tyresOk && (tyreCount < 0 || tyreCount > FM_MAX_TYRES)) tyreCount = tyreCount < 0 ? 0 : FM_MAX_TYRES;
    const TyreRecord* tyres = tyresOk ? t.tyres[row] : nullptr;

    cb(t.gopTime, carId, gps, gSensor, voltage, speed, temperature, alarm, tyreCount, tyres, t.truckHeadCode,
       t.truckTrailerCode[0], t.truckTrailerCode[1], t.truckLink[0], t.truckLink[1], t.truckLink[2]);
}

void CPlayerCore::WaveDoneProc(HWaveOut, uint32_t message, uintptr_t, uintptr_t, uintptr_t) {
    CPlayerCore* player = g_player.load();
    if (player == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(player->audio_.AudioLock());
    if (message == WOM_DONE && player->waveOutReset_.load() == 0) player->audio_.ReleaseQueued();
}

// ---- opening --------------------------------------------------------------

namespace {
bool SomethingOpen(int32_t type) { return type != -1 && type != 4; }
}  // namespace

bool CPlayerCore::Open(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b) {
    if (SomethingOpen(source_.GetSourceType())) return false;
    if (type == kSourceFilePair && (dataPath == nullptr || indexPath == nullptr)) return false;
    screenCount_.store(-1);
    if (source_.Open(type, dataPath, indexPath, a, b, 0, 0) != 0) return false;
    screenCount_.store(source_.GetChannelCount());
    fullScreenIdx_.store(0);
    splitLayout_.store(0);
    for (int c = 0; c < FM_MAX_CHANNELS; ++c) {
        chWidth_[c].store(0);
        chHeight_[c].store(0);
    }
    return true;
}

bool CPlayerCore::OpenEx(const uint32_t* words, int32_t count) {
    if (source_.GetSourceType() == kSourceNone) {
        screenCount_.store(-1);
        source_.OpenEx(3, words, count);
        screenCount_.store(source_.GetChannelCount());
        fullScreenIdx_.store(0);
        splitLayout_.store(0);
        // Type 3 has no back-end and is never stored, so it never counts as open.
        return source_.GetSourceType() == 3 && source_.StartEx() == 0;
    }
    // Something is open: stop and close it here, without a report.
    {
        std::lock_guard<std::recursive_mutex> handler(handlerLock_);
        CmdStop();
    }
    FixedWait(100);
    {
        std::lock_guard<std::recursive_mutex> handler(handlerLock_);
        CmdClose();
    }
    return false;
}

bool CPlayerCore::OpenRx(const uint32_t*, int32_t) {
    if (SomethingOpen(source_.GetSourceType())) return false;
    screenCount_.store(-1);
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
    if (source_.GetSourceType() == kSourceNone || screenCount_.load() < 0) return -1;
    return fullScreenIdx_.load();
}

bool CPlayerCore::SetFullScreen(int32_t index) {
    if (source_.GetSourceType() == kSourceNone) return false;
    const int32_t screens = screenCount_.load();
    if (screens < 0 || index < 0 || index > screens) return false;
    fullScreenIdx_.store(index);
    FixedWait(1000);
    display_.Redraw();
    return true;
}

int32_t CPlayerCore::TellDivStatus() {
    if (source_.GetSourceType() == kSourceNone || screenCount_.load() != 8) return -1;
    return splitLayout_.load();
}

bool CPlayerCore::SetDivStatus(int32_t layout) {
    if (source_.GetSourceType() == kSourceNone) return false;
    const int32_t screens = source_.GetChannelCount();
    screenCount_.store(screens);
    if (screens != 8 || layout < 0 || layout > 2) return false;
    splitLayout_.store(layout);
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
    FixedWait(100);
    g_audioChannelSelect.store(channel);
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
    return false;
}

bool CPlayerCore::OpenVoice() {
    audio_.SetGain(2.0f);
    if (audioOn_.load() != 0) return false;
    audioOn_.store(1);
    return true;
}

bool CPlayerCore::CloseVoice() {
    audioOn_.store(0);
    return audio_.SetGain(0.0f);
}

bool CPlayerCore::SetVoiceVolume(int32_t volume) {
    float gain = 0;
    if (!dunmoro::VolumeToGain(volume, &gain)) return false;
    return audio_.SetGain(gain);
}

bool CPlayerCore::TellVoiceVolume(int32_t* volume) { return dunmoro::GainToVolume(audio_.GetGain(), volume); }
