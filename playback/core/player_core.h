// The player object: one per process, behind every export of the playback
// library. It owns the source, the display, the audio output, the decoder
// bank and the GOP buffer, runs the command and notify threads, and holds
// the state that the read, play, fast-play and timer paths share.
#pragma once

#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>
#include <platform/event.h>
#include <platform/file64.h>
#include <platform/media_timer.h>
#include <platform/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_out.h"
#include "buffer/gop_buffer.h"
#include "codec/decoder_pool.h"
#include "codec/gop_slot.h"
#include "core/player_media_timer.h"
#include "core/snapshot.h"
#include "display/video_render.h"
#include "core/gps_track.h"
#include "source/source_dispatcher.h"

namespace dunmoro {

// How long a command's result is out before the pictures and notices it
// brings follow, so that hosts take them in that order.
inline constexpr uint32_t kResultSettleMs = 20;

// Volume 0..100 to the output gain and back (the gain runs 0.0 to 3.0,
// 50 is unity). False for a volume outside 0..100 or a gain outside 0..3.
bool VolumeToGain(int32_t volume, float* gain);
bool GainToVolume(float gain, int32_t* volume);

// Clears a frame table for the next walk and keeps its audio buffer, so that
// nothing of the previous GOP's rows is reported with the next one.
inline void ClearFrameTable(fmData* table) {
    uint8_t* audio = table->audioBuf;
    std::memset(static_cast<void*>(table), 0, sizeof(fmData));
    table->audioBuf = audio;
}

}  // namespace dunmoro

// The work of one render thread: one channel of one GOP.
struct RenderContext {
    uint32_t lengths[FM_MAX_FRAMES];
    const uint8_t* frames[FM_MAX_FRAMES];
    uint32_t due[FM_MAX_FRAMES];
    int32_t channel;
    int32_t layout;
    uint32_t budget;
    std::atomic<int32_t> frameCount;  // -1 after a decoding failure
    int32_t gopVersion;
    int32_t cell;
    int32_t width;
    int32_t height;
    uint32_t pictureSize;
    std::atomic<uint8_t> done;  // 1 when the thread has finished or the channel is not shown
    const std::atomic<uint8_t>* abort;  // when set (non-zero), the thread stops after its frame
    // GOP buffer generation the GOP was taken in; the thread stops after its
    // frame once the buffer was reset under it (a seek). 0: not checked.
    uint64_t generation;
};

class CPlayerCore {
public:
    CPlayerCore();
    // Stops whatever still runs (as zRelease does) before the members go.
    ~CPlayerCore();
    CPlayerCore(const CPlayerCore&) = delete;
    CPlayerCore& operator=(const CPlayerCore&) = delete;

    // ---- the exported interface -------------------------------------------
    bool Init(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device, cbReserved reserved,
              cbExtract extract, cbMessage message);
    // Stops every library thread and timer and returns only when none of
    // them can call back any more. Always true.
    bool Release();

    bool Open(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b);
    bool OpenEx(const uint32_t* words, int32_t count);
    bool OpenRx(const uint32_t* words, int32_t count);
    bool Download(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    uint32_t StopDownload();

    // Puts a command into the slot and wakes the command thread. Always true.
    bool PostCommand(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text);

    int32_t TellStatusType() const { return state_.load(); }
    int32_t TellOpenedType() const { return source_.GetSourceType(); }
    uint32_t TellGopVersion();
    uint32_t TellScreenNum();
    uint32_t TellSampleRate();
    uint32_t TellSampleBits();
    int32_t TellFullScreenIdx();
    bool SetFullScreen(int32_t index);
    int32_t TellDivStatus();
    bool SetDivStatus(int32_t layout);
    uint32_t TellCarId(char* out);
    bool OpenVoice();
    bool CloseVoice();
    bool SetVoiceVolume(int32_t volume);
    bool TellVoiceVolume(int32_t* volume);
    uint64_t Tellp();
    uint64_t TellTotalLen();
    uint32_t TellBegTime();
    uint32_t TellEndTime();
    bool TellTimeInxHd(idxHd* out);
    bool TellTimeInxUnit(uint32_t unit, idxData* out);
    bool TellEvtInxHd(idxHd* out);
    bool TellEvtInxUnit(uint32_t unit, idxData* out);
    bool TellQuickInxHd(void* out);
    bool TellQuickInxUnit(uint32_t unit, void* out);
    bool SetAudioType(uint32_t channel);
    uint32_t DisplayOsd(uint8_t show);

    // Range extraction (player_extract.cpp): 0 started, -1 refused; stop 0.
    int32_t StartExtract(uint64_t start, uint64_t end);
    int32_t StopExtract();
    // Recording index writer (player_record.cpp).
    bool SetRecord(const char* stem, uint8_t on);
    // The next position of a recorded range (gps_track.h).
    bool GetGpsData(uint32_t start, uint32_t end, char* latitude, char* longitude) {
        return gpsTrack_.Next(source_, start, end, latitude, longitude);
    }

    // ---- services for the library's threads ------------------------------
    // cbStatus (code, value) when the host gave one.
    void ReportStatus(uint32_t code, uint32_t value);
    // cbFrameInfo with the 16 words taken from a frame table, when the host
    // gave one. Row indexes and counts are checked against the table.
    void ReportFrameInfo(const fmData& table);
    // The host's extract callback (null when none).
    cbExtract ExtractCallback() const { return cbExtract_.load(); }
    // Done callback of the audio output: lowers the queued count for each
    // finished block unless the play thread is resetting the output.
    static void WaveDoneProc(HWaveOut device, uint32_t message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);

    // ---- commands (run on the command thread) -----------------------------
    struct Command {
        uint32_t command = 0;
        uintptr_t p1 = 0;
        uint32_t p2 = 0;
        uint32_t p3 = 0;
        bool hasText = false;
        std::string text;
    };
    uint32_t CmdClose();
    uint32_t CmdPlay(const Command& cmd);
    uint32_t CmdPause();
    uint32_t CmdStepForward();
    uint32_t CmdStepBackward();
    uint32_t CmdFastForward(const Command& cmd);
    uint32_t CmdFastBackward(const Command& cmd);
    uint32_t CmdSeek(const Command& cmd);
    uint32_t CmdStop();
    uint32_t CmdSnapshot(const Command& cmd);
    uint32_t SetReadMode(uint32_t mode);

    // ---- operations of the read/play paths (player_play.cpp) --------------
    // Starts ReadThread; false (errno set) when it could not be started.
    bool StartReadThread();
    bool StartPlayThread();
    bool StopPlayThread();
    // Ends the read thread (run flag, wake-up) and waits until it has ended.
    void EndReadThread();
    void ReadThread();
    void PlayThread();

    // ---- render step (player_render.cpp) ----------------------------------
    // One GOP of normal playback, paced over `duration` ms (versions 0-3) or
    // by the channels' frame rates (version 4): 0, or -1 when the walk or a
    // decoding failed.
    int32_t RenderGop(RawGopSlot* slot, uint32_t duration);
    // One GOP of fast play at speed 1, taking about period - 55 ms. Always 0.
    int32_t RenderGopTimed(RawGopSlot* slot, uint32_t ignored, uint32_t period);
    // Decodes every shown channel up to frame `index` and draws that frame
    // (single steps, fast timer). Always 0.
    int32_t RenderFrameAt(RawGopSlot* slot, int32_t index);
    // The work of one render thread on its context.
    void RenderThread(RenderContext* context);
    // Waits up to `ms` (scaled) until no render thread works on a context;
    // true when none does.
    bool WaitRenderThreadsDone(uint32_t ms);
    // True when the render thread of `context` is to stop after its frame.
    bool RenderAborted(const RenderContext& context) const;

    // Waits up to `ms` (scaled like the fixed waits) until `done` holds;
    // woken by WakeWaiters. Returns done().
    template <class Done>
    bool WaitScaled(uint32_t ms, Done done) {
        const uint64_t scaled = static_cast<uint64_t>(ms) * WaitScalePercent() / 100;
        std::unique_lock<std::mutex> lock(wakeLock_);
        if (scaled == 0) return done();
        return wakeCv_.wait_for(lock, std::chrono::milliseconds(scaled), done);
    }
    // Wakes every WaitScaled: a GOP was stored, a GOP was dropped, a stop.
    void WakeWaiters();
    static uint32_t WaitScalePercent();

    // ---- step, fast play and media timer (player_step.cpp) ----------------
    bool ArmStepTimer();
    bool RequestStepForward();
    bool RequestStepBackward();
    // The step of a request; the caller holds the tick lock.
    void ServeStepLocked();
    // Draws what a tick or a step fetched, or reports why nothing was.
    // `pause` keeps the waits after an end or a failure (fast ticks only).
    void ShowTickResult(int32_t readResult, bool pause);
    // Copies a GOP just read into the timer GOP buffer as the one on show.
    bool KeepTimerGop(const uint8_t* gop, int64_t length);
    bool StopStepTimer();
    bool StartFastTimer(int32_t speedStep, uint8_t forward);
    bool StopFastTimer();
    bool StartFastPlay(int32_t speedStep, uint8_t forward);
    // Tick of the step and the fast timer, on the timer's thread.
    void MediaTimerProc(uint32_t timerId, uint32_t message, uintptr_t user, uintptr_t word1, uintptr_t word2);
    // Fast play at speed 1 (state 6): GOPs from the GOP buffer, whole.
    void FastPlayThread();
    // Waits of a tick; cut short when a timer is stopped.
    void TickWait(uint32_t ms);
    // Stops a timer (waiting for a tick in progress) and clears its id.
    void KillTimer(std::atomic<int32_t>* id);
    // The largest chFps of a GOP's channels (0 when the walk refuses it).
    int32_t LargestChannelFps(const uint8_t* gop, uint32_t length);

    // ---- snapshot (player_snapshot.cpp) -----------------------------------
    // Saves the screen rectangle of the video as a JPEG file; true when the
    // file was written.
    bool TakeSnapshot(const DunmoroRect& rect, const std::string& path, int32_t width, int32_t height,
                      uint32_t quality, uint32_t recordTime);

    // Shutdown hooks that zRelease and the destructor run once the command
    // thread has ended; each waits until its threads and timers are gone.
    void ShutdownPlayback();  // player_play.cpp: read, play, fast-play threads
    void ShutdownTimers();    // player_step.cpp: step and fast timers
    void ShutdownExtract();   // player_extract.cpp: running extraction
    void ShutdownRecord();    // player_record.cpp: open record files

    // ---- members (order as built; destroyed in reverse) -------------------
    int16_t* ulawTable_ = nullptr;
    // Picture sizes per channel of the last GOP that the play thread took;
    // cleared by stop.
    std::atomic<int32_t> lastGopWidth_[FM_MAX_CHANNELS] = {};
    std::atomic<int32_t> lastGopHeight_[FM_MAX_CHANNELS] = {};

    CSourceDispatcher source_;
    dunmoro::CGpsTrack gpsTrack_;
    CVideoRender display_;
    CAudioOut audio_;
    CDecoderPool decoders_;
    CGopBuffer gopBuffer_;
    CSnapshot snapshot_;

    std::atomic<int32_t> state_{0};  // PlayerState
    std::atomic<uint8_t> audioOn_{0};
    std::atomic<cbStatus> cbStatus_{nullptr};
    std::atomic<cbFrameInfo> cbFrameInfo_{nullptr};
    std::atomic<cbExtract> cbExtract_{nullptr};

    std::mutex refreshLock_;
    uint8_t refreshFlag_ = 1;  // guarded by refreshLock_

    platform::Event notifyEvent_{true, false};
    std::atomic<uint8_t> notifyRun_{0};
    platform::Thread notifyThread_;

    std::atomic<uint8_t> readRun_{0};
    platform::Thread readThread_;

    platform::Event playEvent_{true, false};
    platform::Event readWakeEvent_{true, false};
    platform::Thread playThread_;

    platform::Event fastEvent_{true, false};
    platform::Thread fastThread_;

    // Generation of the GOP buffer the play thread's GOP was taken in.
    std::atomic<uint64_t> playGeneration_{0};
    // Commands run when the play thread was started.
    std::atomic<uint64_t> playStartCommand_{0};
    std::mutex wakeLock_;
    std::condition_variable wakeCv_;

    std::atomic<uint8_t> playRunning_{0};
    std::atomic<uint8_t> bufferPrimed_{0};
    std::atomic<uint8_t> readEnded_{0};
    std::atomic<uint8_t> waveOutReset_{0};
    // Set by StopPlayThread and shutdown: the play thread and the render
    // threads it started leave after the frame they are on.
    std::atomic<uint8_t> playStop_{0};
    // Held by the read thread for each read-and-store step; the commands take
    // it to know that no read is half done (rewind, buffer reset).
    std::mutex readStepLock_;

    RenderContext render_[FM_MAX_CHANNELS] = {};
    // CPU time the render threads spent decoding (nanoseconds), for benchmarks.
    std::atomic<uint64_t> decodeCpuNs_{0};

    // Size of the last picture decoded per channel; zeroed by zOpen.
    std::atomic<int32_t> chWidth_[FM_MAX_CHANNELS] = {};
    std::atomic<int32_t> chHeight_[FM_MAX_CHANNELS] = {};

    // Step position: the frame single steps show.
    std::atomic<uint8_t> stepReload_{0};
    std::atomic<int32_t> stepFrameIndex_{0};
    std::atomic<int32_t> stepFrameCount_{0};
    // Whether the source stands just after the GOP the step ticks show (1:
    // after a forward read) or at its start (0: after a backward read).
    std::atomic<uint8_t> stepSourceAfterGop_{1};
    // A step requested and not yet shown, and when it was requested (ms of the steady clock).
    std::atomic<uint8_t> stepPending_{0};
    std::atomic<int64_t> stepRequestedAt_{0};
    // Counts GOPs kept in the timer GOP buffer; with the last frame the
    // decoders have reached in it, a step forward decodes only the next frame.
    std::atomic<uint64_t> timerGopSerial_{1};
    std::atomic<uint64_t> decodedGopSerial_{0};  // 0: the decoders' state is unknown
    std::atomic<int32_t> decodedFrame_{-1};
    std::atomic<uint32_t> decodedChannels_{0};  // the channels shown then

    CMediaTimer mediaTimer_;
    // Bytes of the GOP the timer ticks show (in the timer GOP buffer); 0 when
    // none was fetched since the timer was armed.
    std::atomic<uint32_t> timerGopLength_{0};
    // Set while a timer is being stopped: ends the waits of its tick.
    platform::Event timerCancel_{true, false};
    std::atomic<int32_t> fastTimerId_{-1};
    std::atomic<uint8_t> direction_{0};  // 1 forward, 0 backward
    std::atomic<int32_t> speed_{0};      // skip count per fast tick
    std::atomic<int32_t> stepTimerId_{-1};
    std::atomic<uint8_t> stepArmed_{0};
    std::atomic<uint8_t> stepForward_{0};
    std::atomic<uint8_t> newPicture_{0};
    std::atomic<uint8_t> wholeGop_{0};

    platform::Event commandEvent_{true, false};
    std::atomic<uint8_t> commandRun_{0};
    platform::Thread commandThread_;

    std::atomic<int32_t> screenCount_{-1};
    std::atomic<int32_t> fullScreenIdx_{0};
    std::atomic<int32_t> splitLayout_{0};

    std::atomic<uint8_t> recordingState_{0};
    platform::File recordData_;
    platform::File recordIndex_;

    // Commands the command thread has finished (reported or not), and the
    // text the slot holds now; for tests and diagnostics.
    uint64_t CommandsRun() const { return commandsRun_.load(); }
    bool PeekSlotText(std::string* out);

    // Set while zRelease or the destructor tears the threads down: every
    // loop of the library's threads ends when it sees it.
    std::atomic<bool> releasing_{false};

private:
    void CommandThread();
    void NotifyThread();
    // One command as the command thread runs it, with its pre- and post-steps.
    // Returns false when nothing is to be reported.
    bool RunCommand(Command& cmd, uint32_t* result);
    // Ends the fast-play thread of state 6 (the commands add their own steps);
    // `full` includes the state change to 5 and its 600 ms wait.
    void FastPlayStopSequence(bool full);
    // Sets the audio format of the open source (1 channel); kMessagePlayFormatRefused when refused.
    bool SetPlayAudioFormat();
    void StopCommandAndNotifyThreads();
    void ReleaseAll();

    // The command slot: written by zPlayMSG, copied by the command thread.
    std::mutex slotLock_;
    struct {
        uint32_t command = 0;
        uintptr_t p1 = 0;
        uint32_t p2 = 0;
        uint32_t p3 = 0;
        std::unique_ptr<char[]> text;
        uint64_t textSerial = 0;  // which post stored the text
    } slot_;
    uint64_t postSerial_ = 0;  // guarded by slotLock_
    std::atomic<uint64_t> commandsRun_{0};

    // One handler at a time (the command thread, or zOpenEx on the host's
    // thread). Re-entrant: a host may call zOpenEx from inside a callback.
    std::recursive_mutex handlerLock_;
    std::mutex lifeLock_;  // Init and Release
    bool initialised_ = false;
};

// The player of the process; built when the library is loaded.
CPlayerCore& ThePlayer();
