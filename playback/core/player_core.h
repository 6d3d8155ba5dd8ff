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
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_out.h"
#include "buffer/gop_buffer.h"
#include "codec/decoder_pool.h"
#include "codec/gop_slot.h"
#include "core/player_commands.h"
#include "core/player_context.h"
#include "core/player_media_timer.h"
#include "core/player_reporter.h"
#include "core/wake_signal.h"
#include "core/snapshot.h"
#include "core/trick_play.h"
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

// What became of one step of the GOP buffer (RunGopStep).
enum class GopStepResult {
    Gone,        // nothing to take (a seek emptied the buffer)
    End,         // the end mark: the end of the data, reported
    Unreadable,  // the walk refused the GOP; it was dropped
    Dropped,     // a seek dropped it while it was walked
    Shown,
    Failed,      // showing it failed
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
    bool PostCommand(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
        return commands_.Post(command, p1, p2, p3, text);
    }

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
    // The host's extract callback (null when none).
    cbExtract ExtractCallback() const { return reporter_.ExtractCallback(); }
    // Done callback of the audio output: lowers the queued count for each
    // finished block unless the play thread is resetting the output.
    static void WaveDoneProc(HWaveOut device, uint32_t message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);

    // ---- operations of the read/play paths (player_play.cpp) --------------
    // Starts ReadThread; false (errno set) when it could not be started.
    bool StartReadThread();
    bool StartPlayThread();
    // Ends the play thread; true when the source (file, disk or card) was
    // rewound over the GOPs read ahead and not shown.
    bool StopPlayThread();
    // Ends the read thread (run flag, wake-up) and waits until it has ended.
    void EndReadThread();
    void ReadThread();
    void PlayThread();

    // One step of the GOP buffer, shared by the play and the fast-play loop:
    // takes the oldest slot, handles the end mark, walks the GOP into `table`
    // and hands it to `show` (which returns Shown, Dropped or Failed), then
    // releases the slot; after a GOP shown, the reader is woken.
    using GopShow = std::function<GopStepResult(RawGopSlot& slot, int32_t version, uint64_t generation)>;
    GopStepResult RunGopStep(fmData* table, bool withAudio, const GopShow& show);
    // The reader has filled the buffer (or a tick drew a GOP of its own).
    void MarkPrimed() { bufferPrimed_.store(1); }
    bool Primed() const { return bufferPrimed_.load() != 0; }
    // Ends the play thread and drops the buffered GOPs, so that the fast-play
    // thread takes the pipeline over.
    void HandOverToFastPlay();
    bool GopBufferEmpty() { return gopBuffer_.IsEmpty(); }

    // ---- render step (player_render.cpp) ----------------------------------
    // One GOP of normal playback, paced over `duration` ms (versions 0-3) or
    // by the channels' frame rates (version 4): 0, or -1 when the walk or a
    // decoding failed.
    int32_t RenderGop(RawGopSlot* slot, uint32_t duration);
    // One GOP of fast play at speed 1, taking about period - 55 ms. Always 0.
    int32_t RenderGopTimed(RawGopSlot* slot, uint32_t ignored, uint32_t period);
    // The work of one render thread on its context.
    void RenderThread(RenderContext* context);
    // True when the render thread of `context` is to stop after its frame.
    bool RenderAborted(const RenderContext& context) const;

    template <class Done>
    bool WaitScaled(uint32_t ms, Done done) {
        return wake_.WaitScaled(ms, done);
    }
    void WakeWaiters() { wake_.WakeWaiters(); }

    // ---- what the commands ask of the pipeline and of trick play -----------
    void ClearPrimed() { bufferPrimed_.store(0); }
    void SetReadRun(bool on) { readRun_.store(on ? 1 : 0); }
    void WakeReader() { readWakeEvent_.Set(); }
    void WakePlayThread() { playEvent_.Set(); }
    void RequestRefresh() {
        std::lock_guard<std::mutex> lock(refreshLock_);
        refreshFlag_ = 1;
    }
    // Moves the source while playing; false when the source refused.
    bool SeekWhilePlaying(int64_t target);
    void ForgetPictureSizes();
    void FreeBuffers() { gopBuffer_.FreeRaw(); }

    // Shutdown hooks that zRelease and the destructor run once the command
    // thread has ended; each waits until its threads and timers are gone.
    void ShutdownPlayback();  // player_play.cpp: read and play threads
    void ShutdownExtract();   // player_extract.cpp: running extraction
    void ShutdownRecord();    // player_record.cpp: open record files

    // ---- members (order as built; destroyed in reverse) -------------------
    PlayerShared shared_;
    CWakeSignal wake_;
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
    CPlayerReporter reporter_;
    const PlayerContext context_{source_, display_, audio_, decoders_, reporter_, wake_, shared_};

    // Names the parts' code uses for the shared state.
    std::atomic<int32_t>& state_ = shared_.state;
    std::atomic<uint8_t>& audioOn_ = shared_.audioOn;
    std::atomic<int32_t>& screenCount_ = shared_.screenCount;
    std::atomic<int32_t>& fullScreenIdx_ = shared_.fullScreenIdx;
    std::atomic<int32_t>& splitLayout_ = shared_.splitLayout;
    std::atomic<int32_t> (&chWidth_)[FM_MAX_CHANNELS] = shared_.chWidth;
    std::atomic<int32_t> (&chHeight_)[FM_MAX_CHANNELS] = shared_.chHeight;
    std::atomic<bool>& releasing_ = shared_.releasing;


    std::mutex refreshLock_;
    uint8_t refreshFlag_ = 1;  // guarded by refreshLock_

    std::atomic<uint8_t> readRun_{0};
    platform::Thread readThread_;

    platform::Event playEvent_{true, false};
    platform::Event readWakeEvent_{true, false};
    platform::Thread playThread_;

    // Generation of the GOP buffer the play thread's GOP was taken in.
    std::atomic<uint64_t> playGeneration_{0};
    // Commands run when the play thread was started.
    std::atomic<uint64_t> playStartCommand_{0};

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

    CTrickPlay trick_{context_, *this};

    std::atomic<uint8_t> recordingState_{0};
    platform::File recordData_;
    platform::File recordIndex_;

    // Commands the command thread has finished (reported or not), and the
    // text the slot holds now; for tests and diagnostics.
    uint64_t CommandsRun() const { return commands_.CommandsRun(); }
    bool PeekSlotText(std::string* out) { return commands_.PeekSlotText(out); }

    // What tests reach of the player beyond its exported interface, in one place.
    class TestAccess;
    TestAccess ForTests();

private:
    friend class TestAccess;
    void ReleaseAll();

    // Built last: its handlers use every part above, and it goes first.
    CPlayerCommands commands_{context_, *this, trick_, snapshot_};

    std::mutex lifeLock_;  // Init and Release
    bool initialised_ = false;
};

class CPlayerCore::TestAccess {
public:
    explicit TestAccess(CPlayerCore& player) : p_(player) {}
    CTrickPlay& Trick() { return p_.trick_; }
    // Puts the player into a state that no command sequence reaches with
    // nothing open (step ticks serve requests only while paused).
    void SetState(int32_t state) { p_.shared_.state.store(state); }

private:
    CPlayerCore& p_;
};

inline CPlayerCore::TestAccess CPlayerCore::ForTests() { return TestAccess(*this); }

// The player of the process; built when the library is loaded.
CPlayerCore& ThePlayer();
