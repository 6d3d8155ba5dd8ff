// The playback commands of zPlayMSG, run one at a time on the command thread.
#include <cerrno>
#include <cstdint>

#include "codec/gop_parser.h"
#include "core/player_core.h"
#include "core/player_globals.h"

using dunmoro::FixedWait;
using dunmoro::SendMessageCode;

namespace {

constexpr uint32_t kSnapshotQuality = 200;

// The source types of zOpenEx and zOpenRx have no back-end to play from.
bool NoBackEnd(int32_t type) { return type == kSourceOpenEx || type == kSourceOpenRx; }

}  // namespace

bool CPlayerCore::RunCommand(Command& cmd, uint32_t* result) {
    std::lock_guard<std::recursive_mutex> handler(handlerLock_);
    switch (cmd.command) {
        case kCmdClose:
            *result = CmdClose();
            return true;
        case kCmdPlay:
            if (cmd.p1 == 0) {
                g_audioChannelSelect.store(0);
            } else if (cmd.p1 == 1) {
                g_audioChannelSelect.store(1);
                cmd.p1 = 0;
            }
            bufferPrimed_.store(0);
            FixedWait(100);
            wholeGop_.store(1);
            *result = CmdPlay(cmd);
            return true;
        case kCmdPause:
            bufferPrimed_.store(0);
            *result = CmdPause();
            return true;
        case kCmdStepForward:
            *result = CmdStepForward();
            return true;
        case kCmdStepBackward:
            *result = CmdStepBackward();
            return true;
        case kCmdFastForward:
        case kCmdFastBackward:
            bufferPrimed_.store(0);
            FixedWait(400);
            *result = cmd.command == kCmdFastForward ? CmdFastForward(cmd) : CmdFastBackward(cmd);
            FixedWait(150);
            return true;
        case kCmdSeek:
            *result = CmdSeek(cmd);
            return true;
        case kCmdStop:
            bufferPrimed_.store(0);
            FixedWait(300);
            readRun_.store(0);
            FixedWait(50);
            *result = CmdStop();
            if (*result == CommandDone(kCmdStop)) display_.Redraw();
            return true;
        case kCmdSnapshot:
            *result = CmdSnapshot(cmd);
            return true;
        case kCmdRefresh: {
            std::lock_guard<std::mutex> lock(refreshLock_);
            refreshFlag_ = 1;
            return false;
        }
        case kCmdReadMode:
            *result = SetReadMode(static_cast<uint32_t>(cmd.p1));
            return true;
        default:
            // Unknown commands run nothing and report nothing.
            return false;
    }
}

void CPlayerCore::FastPlayStopSequence(bool full) {
    if (full) {
        state_.store(kStateStopped);  // the fast-play thread leaves its loop
        FixedWait(600);
    }
    fastEvent_.Reset();
    FixedWait(50);
    fastEvent_.Set();
    FixedWait(50);
    fastThread_.Join();
    FixedWait(100);
}

bool CPlayerCore::SetPlayAudioFormat() {
    const uint32_t bits = dunmoro::AudioFormatBits();
    if (!audio_.SetFormat(dunmoro::AudioFormatRate(), static_cast<uint16_t>(bits), 1)) {
        SendMessageCode(kMessagePlayFormatRefused, 0, 0);
        return false;
    }
    return true;
}

uint32_t CPlayerCore::CmdClose() {
    constexpr uint32_t c = kCmdClose;
    stepArmed_.store(0);
    const int32_t state = state_.load();
    if (source_.GetSourceType() == -1 || (state != kStateIdle && state != kStateStopped)) {
        return kStatusCloseRefused;
    }
    state_.store(kStateStopped);
    const int32_t closed = source_.Close();
    dunmoro::g_statusValue.store(static_cast<uint32_t>(closed));
    if (closed == 0) {
        state_.store(kStateIdle);
        return CommandDone(c);
    }
    SendMessageCode(kMessageCloseFailed, 0, 0);
    return CommandFailed(c);
}

uint32_t CPlayerCore::CmdPlay(const Command&) {
    constexpr uint32_t c = kCmdPlay;
    const int32_t type = source_.GetSourceType();
    if (type == kSourceNone || NoBackEnd(type)) return CommandFailed(c);

    switch (state_.load()) {
        case kStateIdle:
        case kStateStopped:
            display_.Redraw();
            readRun_.store(1);
            decoders_.Open();
            if (!StartReadThread()) {
                const int err = errno;
                readRun_.store(0);
                decoders_.Close();
                SendMessageCode(kMessagePlayReadThreadFailed, static_cast<uint32_t>(err), 0);
                return CommandFailed(c);
            }
            if (!SetPlayAudioFormat()) {
                // Nothing plays: the read thread just started must not linger.
                EndReadThread();
                decoders_.Close();
                return CommandFailed(c);
            }
            break;
        case kStatePaused:
            if (!StopStepTimer()) {
                SendMessageCode(kMessagePlayStepTimerStopFailed, 0, 0);
                return CommandFailed(c);
            }
            break;
        case kStateFastForward:
        case kStateFastBackward:
            if (!StopFastTimer()) {
                SendMessageCode(kMessagePlayFastTimerStopFailed, 0, 0);
                return CommandFailed(c);
            }
            break;
        case kStateFastPlay:
            state_.store(kStateStopped);
            readWakeEvent_.Set();
            FixedWait(1000);
            FastPlayStopSequence(false);
            state_.store(kStatePlaying);
            if (!SetPlayAudioFormat()) return CommandFailed(c);
            break;
        case kStatePlaying:
        default:
            break;
    }

    if (StartPlayThread()) {
        state_.store(kStatePlaying);
        return CommandDone(c);
    }
    state_.store(kStateIdle);
    readRun_.store(0);
    readWakeEvent_.Set();
    FixedWait(100);
    EndReadThread();
    SendMessageCode(kMessagePlayNoAudio, 0, 0);
    return CommandFailed(c);
}

uint32_t CPlayerCore::CmdPause() {
    constexpr uint32_t c = kCmdPause;
    if (NoBackEnd(source_.GetSourceType())) {
        SendMessageCode(kMessagePauseRefused, 0, 0);
        return CommandFailed(c);
    }
    if (state_.load() != kStatePlaying) {
        SendMessageCode(kMessagePauseFailed, 0, 0);
        return CommandFailed(c);
    }
    StopPlayThread();
    if (ArmStepTimer()) {
        state_.store(kStatePaused);
        return CommandDone(c);
    }
    state_.store(kStateIdle);
    SendMessageCode(kMessagePauseFailed, 0, 0);
    return CommandFailed(c);
}

uint32_t CPlayerCore::CmdStepForward() {
    constexpr uint32_t c = kCmdStepForward;
    if (NoBackEnd(source_.GetSourceType())) {
        SendMessageCode(kMessageStepForwardRefused, 0, 0);
        return CommandFailed(c);
    }
    if (state_.load() != kStatePaused) return CommandFailed(c);
    return RequestStepForward() ? CommandDone(c) : CommandFailed(c);
}

uint32_t CPlayerCore::CmdStepBackward() {
    constexpr uint32_t c = kCmdStepBackward;
    if (NoBackEnd(source_.GetSourceType())) {
        SendMessageCode(kMessageStepBackwardRefused, 0, 0);
        return CommandFailed(c);
    }
    if (state_.load() != kStatePaused) return CommandFailed(c);
    return RequestStepBackward() ? CommandDone(c) : CommandFailed(c);
}

namespace {

// What tells the two fast commands apart besides their state rules.
struct FastDirection {
    uint32_t command;
    uint8_t forward;
    int32_t timerState;  // the state while the fast timer runs
    uint32_t refused;    // message: the source has no back-end
    uint32_t badSpeed;   // message: speed step outside 1..7
    uint32_t failed;     // message: the command failed
};
constexpr FastDirection kFastForwardDir{kCmdFastForward,     1, kStateFastForward,     kMessageFastForwardRefused,
                                        kMessageFastForwardSpeed, kMessageFastForwardFailed};
constexpr FastDirection kFastBackwardDir{kCmdFastBackward,     0, kStateFastBackward,     kMessageFastBackwardRefused,
                                         kMessageFastBackwardSpeed, kMessageFastBackwardFailed};

uint32_t FastFailed(const FastDirection& d) {
    SendMessageCode(d.failed, 0, 0);
    return CommandFailed(d.command);
}

// The checks both fast commands start with: the speed step (1..7), or 0 with
// the failure reported when the command is refused.
int32_t FastSpeedStep(const FastDirection& d, int32_t sourceType, uintptr_t p1) {
    if (NoBackEnd(sourceType)) {
        SendMessageCode(d.refused, 0, 0);
        return 0;
    }
    if (p1 < 1 || p1 > 7) {
        SendMessageCode(d.badSpeed, 0, 0);
        return 0;
    }
    return static_cast<int32_t>(p1);
}

// Starts the fast timer in the command's direction; idle when it fails.
uint32_t StartFastTimerFor(CPlayerCore& p, const FastDirection& d, int32_t speedStep) {
    if (p.StartFastTimer(speedStep, d.forward)) {
        p.state_.store(d.timerState);
        return CommandDone(d.command);
    }
    p.state_.store(kStateIdle);
    return FastFailed(d);
}

}  // namespace

uint32_t CPlayerCore::CmdFastForward(const Command& cmd) {
    const FastDirection& d = kFastForwardDir;
    const int32_t n = FastSpeedStep(d, source_.GetSourceType(), cmd.p1);
    if (n == 0) return CommandFailed(d.command);
    // Fast play at speed 1 on its own thread (state 6).
    auto enterFastPlay = [&]() -> uint32_t {
        state_.store(kStateFastPlay);
        if (StartFastPlay(n, 1)) return CommandDone(d.command);
        state_.store(kStateIdle);
        return FastFailed(d);
    };

    switch (state_.load()) {
        case kStatePlaying:
            if (n == 1) return enterFastPlay();
            StopPlayThread();
            return StartFastTimerFor(*this, d, n);
        case kStateFastBackward:
            if (!StopFastTimer()) return FastFailed(d);
            return enterFastPlay();
        case kStateFastForward:
            if (!StopFastTimer()) return FastFailed(d);
            return StartFastTimerFor(*this, d, n);
        case kStateFastPlay:
            FastPlayStopSequence(true);
            display_.Redraw();
            return StartFastTimerFor(*this, d, n);
        default:
            return FastFailed(d);
    }
}

uint32_t CPlayerCore::CmdFastBackward(const Command& cmd) {
    const FastDirection& d = kFastBackwardDir;
    const int32_t n = FastSpeedStep(d, source_.GetSourceType(), cmd.p1);
    if (n == 0) return CommandFailed(d.command);

    switch (state_.load()) {
        case kStatePlaying:
            StopPlayThread();
            return StartFastTimerFor(*this, d, n);
        case kStateFastForward:
        case kStateFastBackward:
            if (!StopFastTimer()) return FastFailed(d);
            return StartFastTimerFor(*this, d, n);
        case kStateFastPlay:
            FastPlayStopSequence(true);
            display_.Redraw();
            return StartFastTimerFor(*this, d, n);
        default:
            return FastFailed(d);
    }
}

uint32_t CPlayerCore::CmdSeek(const Command& cmd) {
    constexpr uint32_t c = kCmdSeek;
    if (NoBackEnd(source_.GetSourceType())) {
        SendMessageCode(kMessageSeekRefused, 0, 0);
        return CommandFailed(c);
    }
    const int64_t total = static_cast<int64_t>(source_.GetTotalLength());
    if (total < 0) {
        SendMessageCode(kMessageSeekNoLength, 0, 0);
        return CommandFailed(c);
    }
    const int64_t target = static_cast<int64_t>((static_cast<uint64_t>(cmd.p3) << 32) | cmd.p2);
    if (target < 0 || target > total) {
        SendMessageCode(kMessageSeekOutOfRange, 0, 0);
        return CommandFailed(c);
    }

    // Seek, then start playing from there (states other than 1).
    auto seekAndPlay = [&](uint32_t seekFailure) -> uint32_t {
        if (source_.Seek(target) != 0) {
            SendMessageCode(seekFailure, 0, 0);
            return CommandFailed(c);
        }
        if (StartPlayThread()) {
            state_.store(kStatePlaying);
            return CommandDone(c);
        }
        SendMessageCode(kMessageSeekFailed, 0, 0);
        return CommandFailed(c);
    };

    switch (state_.load()) {
        case kStateIdle:
            if (source_.GetSourceType() == -1) {
                SendMessageCode(kMessageSeekIdleNothingOpen, 0, 0);
                return CommandFailed(c);
            }
            return seekAndPlay(kMessageSeekIdleFailed);
        case kStatePlaying: {
            {
                // No read is half done while the position moves.
                std::lock_guard<std::mutex> step(readStepLock_);
                if (source_.Seek(target) != 0) {
                    SendMessageCode(kMessageSeekPlayingFailed, 0, 0);
                    return CommandFailed(c);
                }
                // The GOPs read before the seek are dropped: the GOP on show
                // stops after its frame and the play thread's next GOP is the
                // first at the new position.
                gopBuffer_.Reset();
                readEnded_.store(0);
            }
            readWakeEvent_.Set();
            WakeWaiters();
            return CommandDone(c);
        }
        case kStatePaused:
            if (!StopStepTimer()) {
                SendMessageCode(kMessageSeekFailed, 0, 0);
                return CommandFailed(c);
            }
            state_.store(kStateIdle);
            return seekAndPlay(kMessageSeekPausedFailed);
        case kStateFastForward:
        case kStateFastBackward:
            if (!StopFastTimer()) {
                SendMessageCode(kMessageSeekFailed, 0, 0);
                return CommandFailed(c);
            }
            state_.store(kStateIdle);
            return seekAndPlay(kMessageSeekFastFailed);
        case kStateFastPlay:
            readWakeEvent_.Set();
            FastPlayStopSequence(true);
            display_.Redraw();
            state_.store(kStateIdle);
            return seekAndPlay(kMessageSeekFastFailed);
        default:
            SendMessageCode(kMessageSeekFailed, 0, 0);
            return CommandFailed(c);
    }
}

uint32_t CPlayerCore::CmdStop() {
    constexpr uint32_t c = kCmdStop;
    for (int ch = 0; ch < FM_MAX_CHANNELS; ++ch) {
        lastGopWidth_[ch].store(0);
        lastGopHeight_[ch].store(0);
    }
    const int32_t type = source_.GetSourceType();
    if (type == kSourceNone || NoBackEnd(type)) return CommandFailed(c);

    switch (state_.load()) {
        case kStatePlaying:
            state_.store(kStateStopped);
            readRun_.store(0);
            readWakeEvent_.Set();
            playEvent_.Set();
            FixedWait(100);
            StopPlayThread();
            decoders_.Close();
            state_.store(kStateStopped);
            source_.Seek(0);
            display_.Redraw();
            break;
        case kStatePaused:
            state_.store(kStateStopped);
            stepArmed_.store(0);
            FixedWait(150);
            readRun_.store(0);
            FixedWait(100);
            if (!StopStepTimer()) return CommandFailed(c);
            FixedWait(700);
            decoders_.Close();
            source_.Seek(0);
            display_.Redraw();
            break;
        case kStateFastForward:
        case kStateFastBackward:
            stepArmed_.store(0);
            FixedWait(150);
            readRun_.store(0);
            FixedWait(100);
            if (!StopFastTimer()) return CommandFailed(c);
            state_.store(kStateStopped);
            FixedWait(700);
            decoders_.Close();
            source_.Seek(0);
            display_.Redraw();
            break;
        case kStateFastPlay:
            stepArmed_.store(0);
            FixedWait(150);
            readRun_.store(0);
            FixedWait(100);
            state_.store(kStateStopped);
            FixedWait(50);
            readWakeEvent_.Set();
            FastPlayStopSequence(true);
            decoders_.Close();
            source_.Seek(0);
            display_.Redraw();
            break;
        default:  // idle or stopped
            return CommandFailed(c);
    }
    // The raw slots go only once no read thread can write into them.
    EndReadThread();
    gopBuffer_.FreeRaw();
    return CommandDone(c);
}

uint32_t CPlayerCore::CmdSnapshot(const Command& cmd) {
    constexpr uint32_t c = kCmdSnapshot;
    if (source_.GetSourceType() == -1) {
        SendMessageCode(kMessageSnapshotNothingOpen, 0, 0);
        return CommandFailed(c);
    }
    if (screenCount_.load() < 0) {
        SendMessageCode(kMessageSnapshotNothingShown, 0, 0);
        return CommandFailed(c);
    }
    // Without a rectangle or a file name there is nothing to save.
    if (cmd.p1 == 0 || !cmd.hasText || cmd.text.empty()) return CommandFailed(c);
    const DunmoroRect rect = *reinterpret_cast<const DunmoroRect*>(cmd.p1);
    const int64_t width = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return CommandFailed(c);
    return TakeSnapshot(rect, cmd.text, static_cast<int32_t>(width), static_cast<int32_t>(height), kSnapshotQuality,
                        cmd.p2)
               ? CommandDone(c)
               : CommandFailed(c);
}

uint32_t CPlayerCore::SetReadMode(uint32_t mode) {
    dunmoro::g_readMode.store(mode);
    return kStatusReadModeStored;
}
