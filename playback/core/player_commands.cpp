// The playback commands of zPlayMSG, run one at a time on the command thread.
#include <cerrno>
#include <cstdint>

#include "core/player_commands.h"

#include "audio/audio_out.h"
#include "codec/decoder_pool.h"
#include "codec/gop_parser.h"
#include "core/playback_pipeline.h"
#include "core/player_globals.h"
#include "core/player_reporter.h"
#include "core/snapshot.h"
#include "core/trick_play.h"
#include "display/video_render.h"
#include "source/source_dispatcher.h"

using dunmoro::FixedWait;
using dunmoro::SendMessageCode;

namespace {

// Passed as the quality argument of every snapshot SaveJpeg writes.
constexpr uint32_t kSnapshotQuality = 200;

// The source types of zOpenEx and zOpenRx have no back-end to play from.
bool NoBackEnd(int32_t type) { return type == kSourceOpenEx || type == kSourceOpenRx; }

// A command that may leave the step states waits before it stops the
// timers: no tick starts or goes on decoding a step until it is through.
class StepDecodingHeld {
public:
    // Step decoding is aborted on construction and resumed on destruction. The command body in the
    // enclosing scope therefore runs with it held, and any wait placed after that scope (such as
    // the 150 ms after a fast command) runs with it resumed.
    explicit StepDecodingHeld(CTrickPlay& trick) : trick_(trick) { trick_.AbortStepDecoding(); }
    ~StepDecodingHeld() { trick_.ResumeStepDecoding(); }
    StepDecodingHeld(const StepDecodingHeld&) = delete;
    StepDecodingHeld& operator=(const StepDecodingHeld&) = delete;

private:
    CTrickPlay& trick_;
};

}  // namespace

// The command slot is built on the reporter, the shared wake-up and the shared count of commands
// run.
CPlayerCommands::CPlayerCommands(const PlayerContext& context, CPlaybackPipeline& pipeline, CTrickPlay& trick,
                                 CSnapshot& snapshot)
    : ctx_(context),
      pipeline_(pipeline),
      trick_(trick),
      snapshot_(snapshot),
      slot_(context.reporter, context.wake, context.shared.commandsRun) {}

// Each command the slot's thread takes goes through RunCommand. RunCommand returns false, leaving
// *result unwritten, for refresh and unknown commands.
bool CPlayerCommands::StartThread() {
    return slot_.StartThread([this](PlayerCommand& cmd, uint32_t* result) { return RunCommand(cmd, result); });
}

// Stop runs with step decoding held, then 100 ms pass with the handler lock released, then close
// runs. Close is refused unless the state is idle or stopped, so it depends on the stop before it
// having left the state at Stopped.
void CPlayerCommands::StopAndClose() {
    {
        std::lock_guard<std::recursive_mutex> handler(handlerLock_);
        StepDecodingHeld held(trick_);
        CmdStop();
    }
    FixedWait(100);
    {
        std::lock_guard<std::recursive_mutex> handler(handlerLock_);
        CmdClose();
    }
}

// The recursive handler lock spans the whole command, so a command never interleaves with another
// one or with StopAndClose.
bool CPlayerCommands::RunCommand(PlayerCommand& cmd, uint32_t* result) {
    std::lock_guard<std::recursive_mutex> handler(handlerLock_);
    // These move the position (stop and close back to the start): an end
    // met after them is news to the host. Play and the fast modes go on from
    // where the position is; a GOP they show moves it.
    if (cmd.command == kCmdSeek || cmd.command == kCmdStop || cmd.command == kCmdClose) ctx_.reporter.PositionMoved();
    switch (cmd.command) {
        case kCmdClose:
            *result = CmdClose();
            return true;
        case kCmdPlay:
            // p1 selects the audio channel: 0 keeps 0, and 1 stores 1 and then resets p1 to 0. Any
            // other value leaves the channel as it was.
            if (cmd.p1 == 0) {
                ctx_.shared.audioChannel.store(0);
            } else if (cmd.p1 == 1) {
                ctx_.shared.audioChannel.store(1);
                cmd.p1 = 0;
            }
            // The buffer counts as unfilled again, so the restarted play thread waits for the
            // reader before taking a GOP.
            pipeline_.ClearPrimed();
            {
                StepDecodingHeld held(trick_);
                FixedWait(100);
                trick_.ShowWholeGops();
                *result = CmdPlay(cmd);
            }
            return true;
        case kCmdPause:
            pipeline_.ClearPrimed();
            {
                StepDecodingHeld held(trick_);
                *result = CmdPause();
            }
            return true;
        case kCmdStepForward:
            *result = CmdStepForward();
            return true;
        case kCmdStepBackward:
            *result = CmdStepBackward();
            return true;
        case kCmdFastForward:
        case kCmdFastBackward:
            pipeline_.ClearPrimed();
            {
                StepDecodingHeld held(trick_);
                // 400 ms pass with step decoding held before the fast command runs; after the held
                // scope ends, another 150 ms pass before the next command.
                FixedWait(400);
                *result = CmdFast(cmd);
            }
            FixedWait(150);
            return true;
        case kCmdSeek: {
            StepDecodingHeld held(trick_);
            *result = CmdSeek(cmd);
            return true;
        }
        case kCmdStop:
            pipeline_.ClearPrimed();
            {
                StepDecodingHeld held(trick_);
                // The read-run flag is cleared 300 ms into the held scope and 50 ms before
                // CmdStop, so the reader is already told to stop when CmdStop wakes and ends it.
                FixedWait(300);
                pipeline_.SetReadRun(false);
                FixedWait(50);
                *result = CmdStop();
            }
            // Only a successful stop redraws here, after step decoding has resumed.
            if (*result == CommandDone(kCmdStop)) ctx_.display.Redraw();
            return true;
        case kCmdSnapshot:
            *result = CmdSnapshot(cmd);
            return true;
        case kCmdRefresh:
            // A refresh only raises the pipeline's flag and writes no result.
            pipeline_.RequestRefresh();
            return false;
        case kCmdReadMode:
            *result = SetReadMode(static_cast<uint32_t>(cmd.p1));
            return true;
        default:
            // Unknown commands run nothing and report nothing.
            return false;
    }
}

void CPlayerCommands::StopPlaying() {
    // A true return means the source was rewound over GOPs read ahead but never shown, so the step
    // position trick play keeps no longer matches the source and is dropped.
    if (pipeline_.StopPlayThread()) trick_.ForgetStepPosition();
}

bool CPlayerCommands::SetPlayAudioFormat() {
    const uint32_t bits = dunmoro::AudioFormatBits();
    // The output is set to one channel, with the rate and sample bits taken from the globals. A
    // refusal is reported to the host and returns false.
    if (!ctx_.audio.SetFormat(dunmoro::AudioFormatRate(), static_cast<uint16_t>(bits), 1)) {
        SendMessageCode(kMessagePlayFormatRefused, 0, 0);
        return false;
    }
    return true;
}

uint32_t CPlayerCommands::CmdClose() {
    constexpr uint32_t c = kCmdClose;
    // Step disarming runs even when the close is refused below.
    trick_.DisarmStep();
    const int32_t state = ctx_.shared.state.load();
    // A source type of -1 means nothing is open. Close is allowed only from idle or stopped; the
    // state reads Stopped while the source closes and becomes Idle only when Close returns 0.
    if (ctx_.source.GetSourceType() == -1 || (state != kStateIdle && state != kStateStopped)) {
        return kStatusCloseRefused;
    }
    ctx_.shared.state.store(kStateStopped);
    const int32_t closed = ctx_.source.Close();
    // The close result is stored whether it succeeded or failed.
    dunmoro::g_statusValue.store(static_cast<uint32_t>(closed));
    if (closed == 0) {
        ctx_.shared.state.store(kStateIdle);
        return CommandDone(c);
    }
    SendMessageCode(kMessageCloseFailed, 0, 0);
    return CommandFailed(c);
}

uint32_t CPlayerCommands::CmdPlay(const PlayerCommand&) {
    constexpr uint32_t c = kCmdPlay;
    const int32_t type = ctx_.source.GetSourceType();
    if (type == kSourceNone || NoBackEnd(type)) return CommandFailed(c);

    // Each state is prepared differently, but every case that does not fail joins at
    // StartPlayThread below.
    switch (ctx_.shared.state.load()) {
        case kStateIdle:
        case kStateStopped:
            ctx_.display.Redraw();
            // The read-run flag is set and the decoders opened before the read thread starts. A
            // failure undoes both in reverse order.
            pipeline_.SetReadRun(true);
            ctx_.decoders.Open();
            if (!pipeline_.StartReadThread()) {
                // errno is read at once, before the calls below can overwrite it.
                const int err = errno;
                pipeline_.SetReadRun(false);
                ctx_.decoders.Close();
                SendMessageCode(kMessagePlayReadThreadFailed, static_cast<uint32_t>(err), 0);
                return CommandFailed(c);
            }
            if (!SetPlayAudioFormat()) {
                // Nothing plays: the read thread just started must not linger.
                pipeline_.EndReadThread();
                ctx_.decoders.Close();
                return CommandFailed(c);
            }
            break;
        case kStatePaused:
            if (!trick_.StopStepTimer()) {
                SendMessageCode(kMessagePlayStepTimerStopFailed, 0, 0);
                return CommandFailed(c);
            }
            break;
        case kStateFastForward:
        case kStateFastBackward:
            if (!trick_.StopFastTimer()) {
                SendMessageCode(kMessagePlayFastTimerStopFailed, 0, 0);
                return CommandFailed(c);
            }
            break;
        case kStateFastPlay:
            // The state reads Stopped while fast play is ended: the reader is woken and one second
            // allowed first. The state then becomes Playing and the audio format is set again for
            // normal playback.
            ctx_.shared.state.store(kStateStopped);
            pipeline_.WakeReader();
            FixedWait(1000);
            trick_.StopFastPlay(false);
            ctx_.shared.state.store(kStatePlaying);
            if (!SetPlayAudioFormat()) return CommandFailed(c);
            break;
        case kStatePlaying:
        default:
            break;
    }

    if (pipeline_.StartPlayThread()) {
        ctx_.shared.state.store(kStatePlaying);
        return CommandDone(c);
    }
    // The play thread could not start: the state falls back to Idle, and the read thread is told
    // to stop, woken, given 100 ms and joined.
    ctx_.shared.state.store(kStateIdle);
    pipeline_.SetReadRun(false);
    pipeline_.WakeReader();
    FixedWait(100);
    pipeline_.EndReadThread();
    SendMessageCode(kMessagePlayNoAudio, 0, 0);
    return CommandFailed(c);
}

uint32_t CPlayerCommands::CmdPause() {
    constexpr uint32_t c = kCmdPause;
    if (NoBackEnd(ctx_.source.GetSourceType())) {
        SendMessageCode(kMessagePauseRefused, 0, 0);
        return CommandFailed(c);
    }
    // Pause is allowed only from Playing. The play thread is stopped before the step timer is
    // armed; if arming fails, the state becomes Idle with nothing running.
    if (ctx_.shared.state.load() != kStatePlaying) {
        SendMessageCode(kMessagePauseFailed, 0, 0);
        return CommandFailed(c);
    }
    StopPlaying();
    if (trick_.ArmStepTimer()) {
        ctx_.shared.state.store(kStatePaused);
        return CommandDone(c);
    }
    ctx_.shared.state.store(kStateIdle);
    SendMessageCode(kMessagePauseFailed, 0, 0);
    return CommandFailed(c);
}

uint32_t CPlayerCommands::CmdStepForward() {
    constexpr uint32_t c = kCmdStepForward;
    if (NoBackEnd(ctx_.source.GetSourceType())) {
        SendMessageCode(kMessageStepForwardRefused, 0, 0);
        return CommandFailed(c);
    }
    // Steps are taken only while paused. Unlike play and pause, RunCommand runs them without
    // holding step decoding, since the step itself is the request to trick play.
    if (ctx_.shared.state.load() != kStatePaused) return CommandFailed(c);
    return trick_.RequestStepForward() ? CommandDone(c) : CommandFailed(c);
}

uint32_t CPlayerCommands::CmdStepBackward() {
    constexpr uint32_t c = kCmdStepBackward;
    if (NoBackEnd(ctx_.source.GetSourceType())) {
        SendMessageCode(kMessageStepBackwardRefused, 0, 0);
        return CommandFailed(c);
    }
    if (ctx_.shared.state.load() != kStatePaused) return CommandFailed(c);
    return trick_.RequestStepBackward() ? CommandDone(c) : CommandFailed(c);
}

namespace {

// What tells the two fast commands apart besides their state rules.
struct FastDirection {
    // Selects which of the two directions the fast timer runs in.
    uint32_t command;
    uint8_t forward;
    int32_t timerState;  // the state while the fast timer runs
    uint32_t refused;    // message: the source has no back-end
    uint32_t badSpeed;   // message: speed step outside 1..7
    uint32_t failed;     // message: the command failed
};
// The two directions share the code paths and differ only in this command, direction flag, timer
// state and set of messages.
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
    // p1 is unsigned, so only 0 and values above 7 reach here. The caller then returns a failure
    // without sending a second message.
    if (p1 < 1 || p1 > 7) {
        SendMessageCode(d.badSpeed, 0, 0);
        return 0;
    }
    return static_cast<int32_t>(p1);
}

// Starts the fast timer in the command's direction; idle when it fails.
uint32_t StartFastTimerFor(CTrickPlay& trick, std::atomic<int32_t>& state, const FastDirection& d,
                           int32_t speedStep) {
    // The state is stored only once the timer runs. On failure it becomes Idle and the failure
    // message is sent.
    if (trick.StartFastTimer(speedStep, d.forward)) {
        state.store(d.timerState);
        return CommandDone(d.command);
    }
    state.store(kStateIdle);
    return FastFailed(d);
}

}  // namespace

uint32_t CPlayerCommands::CmdFast(const PlayerCommand& cmd) {
    const bool forward = cmd.command == kCmdFastForward;
    const FastDirection& d = forward ? kFastForwardDir : kFastBackwardDir;
    const int32_t n = FastSpeedStep(d, ctx_.source.GetSourceType(), cmd.p1);
    // n is 0 only when FastSpeedStep has already reported the refusal.
    if (n == 0) return CommandFailed(d.command);
    // Fast play at speed 1 on its own thread (state 6).
    auto enterFastPlay = [&]() -> uint32_t {
        ctx_.shared.state.store(kStateFastPlay);
        if (trick_.StartFastPlay(n, 1)) return CommandDone(d.command);
        ctx_.shared.state.store(kStateIdle);
        return FastFailed(d);
    };

    const int32_t state = ctx_.shared.state.load();
    // Examples: playing plus forward speed 1 enters fast play, while playing plus backward speed 1
    // stops play and starts the backward timer. Fast backward plus forward speed 5 stops the timer
    // and enters fast play.
    switch (state) {
        case kStatePlaying:
            // Backward runs on the timer at every speed.
            if (forward && n == 1) return enterFastPlay();
            StopPlaying();
            return StartFastTimerFor(trick_, ctx_.shared.state, d, n);
        case kStateFastForward:
        case kStateFastBackward:
            // The running timer must stop before either a new timer or fast play starts. If it
            // will not stop, the command fails and the state is left unchanged.
            if (!trick_.StopFastTimer()) return FastFailed(d);
            // Forward from fast backward is fast play, whatever the speed.
            if (forward && state == kStateFastBackward) return enterFastPlay();
            return StartFastTimerFor(trick_, ctx_.shared.state, d, n);
        case kStateFastPlay:
            // The last picture stays until the first tick draws the next.
            trick_.StopFastPlay(true);
            return StartFastTimerFor(trick_, ctx_.shared.state, d, n);
        // Idle, stopped and paused do not accept a fast command.
        default:
            return FastFailed(d);
    }
}

uint32_t CPlayerCommands::CmdSeek(const PlayerCommand& cmd) {
    constexpr uint32_t c = kCmdSeek;
    if (NoBackEnd(ctx_.source.GetSourceType())) {
        SendMessageCode(kMessageSeekRefused, 0, 0);
        return CommandFailed(c);
    }
    const int64_t total = static_cast<int64_t>(ctx_.source.GetTotalLength());
    if (total < 0) {
        SendMessageCode(kMessageSeekNoLength, 0, 0);
        return CommandFailed(c);
    }
    // p3 gives the high 32 bits and p2 the low 32. For example, p3 = 1 and p2 = 16 give
    // 4294967312. A p3 with its top bit set gives a negative target, which is refused below.
    const int64_t target = static_cast<int64_t>((static_cast<uint64_t>(cmd.p3) << 32) | cmd.p2);
    // The end itself (target equal to total) is accepted.
    if (target < 0 || target > total) {
        SendMessageCode(kMessageSeekOutOfRange, 0, 0);
        return CommandFailed(c);
    }

    // Seek, then start playing from there (states other than 1).
    auto seekAndPlay = [&](uint32_t seekFailure) -> uint32_t {
        // When the seek fails, the state stays at the value stored before the call, which is Idle
        // on every path that reaches here.
        if (ctx_.source.Seek(target) != 0) {
            SendMessageCode(seekFailure, 0, 0);
            return CommandFailed(c);
        }
        if (pipeline_.StartPlayThread()) {
            ctx_.shared.state.store(kStatePlaying);
            return CommandDone(c);
        }
        SendMessageCode(kMessageSeekFailed, 0, 0);
        return CommandFailed(c);
    };

    switch (ctx_.shared.state.load()) {
        case kStateIdle:
            if (ctx_.source.GetSourceType() == -1) {
                SendMessageCode(kMessageSeekIdleNothingOpen, 0, 0);
                return CommandFailed(c);
            }
            return seekAndPlay(kMessageSeekIdleFailed);
        case kStatePlaying: {
            // While playing, the pipeline moves the source and drops the buffered GOPs in place;
            // the play thread keeps running.
            if (!pipeline_.SeekWhilePlaying(target)) {
                SendMessageCode(kMessageSeekPlayingFailed, 0, 0);
                return CommandFailed(c);
            }
            return CommandDone(c);
        }
        case kStatePaused:
            if (!trick_.StopStepTimer()) {
                SendMessageCode(kMessageSeekFailed, 0, 0);
                return CommandFailed(c);
            }
            ctx_.shared.state.store(kStateIdle);
            return seekAndPlay(kMessageSeekPausedFailed);
        case kStateFastForward:
        case kStateFastBackward:
            if (!trick_.StopFastTimer()) {
                SendMessageCode(kMessageSeekFailed, 0, 0);
                return CommandFailed(c);
            }
            ctx_.shared.state.store(kStateIdle);
            return seekAndPlay(kMessageSeekFastFailed);
        case kStateFastPlay:
            // The reader is woken before fast play is stopped, the same order CmdStop uses.
            pipeline_.WakeReader();
            trick_.StopFastPlay(true);
            ctx_.shared.state.store(kStateIdle);
            return seekAndPlay(kMessageSeekFastFailed);
        default:
            SendMessageCode(kMessageSeekFailed, 0, 0);
            return CommandFailed(c);
    }
}

uint32_t CPlayerCommands::CmdStop() {
    constexpr uint32_t c = kCmdStop;
    // Picture sizes are forgotten even when the stop is refused.
    pipeline_.ForgetPictureSizes();
    const int32_t type = ctx_.source.GetSourceType();
    if (type == kSourceNone || NoBackEnd(type)) return CommandFailed(c);

    // Every accepted branch ends with the decoders closed, the source at 0 and the display
    // redrawn, then falls through to end the read thread and free the slots.
    switch (ctx_.shared.state.load()) {
        case kStatePlaying:
            ctx_.shared.state.store(kStateStopped);
            pipeline_.SetReadRun(false);
            pipeline_.WakeReader();
            pipeline_.WakePlayThread();
            FixedWait(100);
            StopPlaying();
            ctx_.decoders.Close();
            ctx_.shared.state.store(kStateStopped);
            ctx_.source.Seek(0);
            ctx_.display.Redraw();
            break;
        case kStatePaused:
            ctx_.shared.state.store(kStateStopped);
            trick_.DisarmStep();
            FixedWait(150);
            pipeline_.SetReadRun(false);
            FixedWait(100);
            // A failed timer stop returns here, before the read thread is ended and the slots are
            // freed; the state has already been stored as Stopped.
            if (!trick_.StopStepTimer()) return CommandFailed(c);
            FixedWait(700);
            ctx_.decoders.Close();
            ctx_.source.Seek(0);
            ctx_.display.Redraw();
            break;
        case kStateFastForward:
        case kStateFastBackward:
            trick_.DisarmStep();
            FixedWait(150);
            pipeline_.SetReadRun(false);
            FixedWait(100);
            if (!trick_.StopFastTimer()) return CommandFailed(c);
            // In the fast states the state becomes Stopped only after the timer has stopped,
            // unlike in the paused branch.
            ctx_.shared.state.store(kStateStopped);
            FixedWait(700);
            ctx_.decoders.Close();
            ctx_.source.Seek(0);
            ctx_.display.Redraw();
            break;
        case kStateFastPlay:
            trick_.DisarmStep();
            FixedWait(150);
            pipeline_.SetReadRun(false);
            FixedWait(100);
            ctx_.shared.state.store(kStateStopped);
            FixedWait(50);
            pipeline_.WakeReader();
            trick_.StopFastPlay(true);
            ctx_.decoders.Close();
            ctx_.source.Seek(0);
            ctx_.display.Redraw();
            break;
        default:  // idle or stopped
            return CommandFailed(c);
    }
    // The raw slots go only once no read thread can write into them.
    pipeline_.EndReadThread();
    pipeline_.FreeBuffers();
    return CommandDone(c);
}

uint32_t CPlayerCommands::CmdSnapshot(const PlayerCommand& cmd) {
    constexpr uint32_t c = kCmdSnapshot;
    if (ctx_.source.GetSourceType() == -1) {
        SendMessageCode(kMessageSnapshotNothingOpen, 0, 0);
        return CommandFailed(c);
    }
    // A negative screen count means nothing is on screen to capture.
    if (ctx_.shared.screenCount.load() < 0) {
        SendMessageCode(kMessageSnapshotNothingShown, 0, 0);
        return CommandFailed(c);
    }
    // Without a rectangle or a file name there is nothing to save.
    if (cmd.p1 == 0 || !cmd.hasText || cmd.text.empty()) return CommandFailed(c);
    // p1 carries the address of the rectangle; the text carries the file name.
    const DunmoroRect rect = *reinterpret_cast<const DunmoroRect*>(cmd.p1);
    // Width and height are computed in 64 bits so that extreme edges cannot overflow. For example,
    // left = INT32_MIN and right = INT32_MAX give 4294967295, which is refused as above INT32_MAX.
    const int64_t width = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return CommandFailed(c);
    return snapshot_.SaveJpeg(ctx_.display, rect, cmd.text, static_cast<int32_t>(width), static_cast<int32_t>(height), kSnapshotQuality,
                        cmd.p2)
               ? CommandDone(c)
               : CommandFailed(c);
}

uint32_t CPlayerCommands::SetReadMode(uint32_t mode) {
    // The mode is stored without any check, and the reply is always the stored status rather than
    // CommandDone.
    dunmoro::g_readMode.store(mode);
    return kStatusReadModeStored;
}
