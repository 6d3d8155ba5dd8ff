// The playback pipeline: the read thread fills the two-slot GOP buffer from
// the source, the play thread takes GOP after GOP, queues its sound, reports
// its vehicle data and has its pictures drawn by one render thread per shown
// channel, paced against the sound still queued. The fast-play thread of
// trick play takes its GOPs through the same GOP step.
#pragma once

#include <kestrova/fm_data.h>
#include <platform/event.h>
#include <platform/thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "buffer/gop_buffer.h"
#include "codec/gop_slot.h"
#include "core/player_context.h"
#include "core/wake_signal.h"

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

class CPlaybackPipeline {
public:
    explicit CPlaybackPipeline(const PlayerContext& context);
    CPlaybackPipeline(const CPlaybackPipeline&) = delete;
    CPlaybackPipeline& operator=(const CPlaybackPipeline&) = delete;
    ~CPlaybackPipeline() { Shutdown(); }

    // Clears the wake-ups and the refresh flag for a new start-up.
    void Reset();
    // Ends the read and play threads and waits until they are gone, then
    // ends the parked render threads; closes the audio output.
    void Shutdown();

    // ---- read thread -------------------------------------------------------
    // Starts the read thread; false (errno set) when it could not be started.
    bool StartReadThread();
    // Ends the read thread (run flag, wake-up) and waits until it has ended.
    void EndReadThread();
    void SetReadRun(bool on) { readRun_.store(on ? 1 : 0); }
    void WakeReader() { readWakeEvent_.Set(); }
    // Moves the source while playing and drops the GOPs read before; false
    // when the source refused.
    bool SeekWhilePlaying(int64_t target);
    // The raw slots go; only once no read thread can write into them.
    void FreeBuffers() { gopBuffer_.FreeRaw(); }
    void RequestRefresh();

    // ---- play thread -------------------------------------------------------
    bool StartPlayThread();
    // Ends the play thread; true when the source (file, disk or card) was
    // rewound over the GOPs read ahead and not shown.
    bool StopPlayThread();
    void WakePlayThread() { playEvent_.Set(); }
    // Ends the play thread and drops the buffered GOPs, so that the fast-play
    // thread takes the pipeline over.
    void HandOverToFastPlay();
    // The picture sizes the play thread compares each GOP with are forgotten (stop).
    void ForgetPictureSizes();
    // The buffer counts as not yet filled, so the play thread waits for the reader.
    void ClearPrimed() { bufferPrimed_.store(0); }

    // ---- the GOP step and the render step ---------------------------------
    // One step of the GOP buffer, shared by the play and the fast-play loop:
    // takes the oldest slot, handles the end mark, walks the GOP into `table`
    // and hands it to `show` (which returns Shown, Dropped or Failed), then
    // releases the slot; after a GOP shown, the reader is woken.
    using GopShow = std::function<GopStepResult(RawGopSlot& slot, int32_t version, uint64_t generation)>;
    GopStepResult RunGopStep(fmData* table, bool withAudio, const GopShow& show);
    bool GopBufferEmpty() { return gopBuffer_.IsEmpty(); }
    // One GOP of fast play at speed 1, taking about period - 55 ms. Always 0.
    int32_t RenderGopTimed(RawGopSlot* slot, uint32_t period);

    // Waits up to `ms` (scaled) until no render thread works on a context;
    // true when none does.
    bool WaitRenderThreadsDone(uint32_t ms);
    // For tests: marks the render context of `channel` as worked on (or
    // done, which wakes the waits) as a render thread would.
    void MarkRenderBusyForTests(int32_t channel, bool busy);

    // Done callback the pipeline registers at the audio output (context: the
    // pipeline): lowers the queued count for a finished block unless held.
    static void OnAudioDone(void* context);
    // Blocks of sound the next GOP may start before; the play thread waits
    // for them, woken by the done report.
    static constexpr uint32_t kAudioQueuedAhead = 2;
    static constexpr uint32_t kAudioLowWaitMs = 200;
    // For tests: holds the done callbacks back as a reset of the output does.
    void HoldAudioDoneForTests(bool on) { holdAudioDone_.store(on ? 1 : 0); }
    // CPU time the render threads spent decoding (nanoseconds), for benchmarks.
    uint64_t DecodeCpuNs() const { return decodeCpuNs_.load(); }
    // For tests: whether the read and play threads exist and run, and how
    // many render threads exist (running or parked).
    struct TestView {
        bool readThreadJoinable;
        bool playThreadJoinable;
        bool playThreadFinished;
        int32_t renderThreads;
        uint64_t renderThreadsStarted;  // since the player was made
    };
    TestView ForTests() const;

private:
    void ReadThread();
    void PlayThread();
    // One GOP of normal playback, paced over `duration` ms (versions 0-3) or
    // by the pictures each channel holds (version 4): 0, or -1 when the walk
    // or a decoding failed.
    int32_t RenderGop(RawGopSlot* slot, uint32_t duration);
    // Wakes the render thread of every shown channel below n for its
    // context and waits until all have finished it. Contexts of channels not
    // shown stay done.
    void RunRenderThreads(int32_t n, int32_t gopVersion, bool setVersion, const std::atomic<uint8_t>* abort,
                          uint64_t generation = 0);
    // The work of one render thread on its context.
    void RenderThread(RenderContext* context);
    // A channel's render thread: parked until woken for its context.
    void RenderWorkerLoop(int32_t channel);
    // Starts the channel's render thread unless it runs; false when it
    // could not be started.
    bool EnsureRenderWorker(int32_t channel);
    // Ends the render threads and waits until they are gone.
    void EndRenderWorkers();
    // True when the render thread of `context` is to stop after its frame.
    bool RenderAborted(const RenderContext& context) const;

    template <class Done>
    bool WaitScaled(uint32_t ms, Done done) {
        return ctx_.wake.WaitScaled(ms, done);
    }
    void WakeWaiters() { ctx_.wake.WakeWaiters(); }

    const PlayerContext& ctx_;

    CGopBuffer gopBuffer_;
    // Picture sizes per channel of the last GOP that the play thread took;
    // cleared by stop.
    std::atomic<int32_t> lastGopWidth_[FM_MAX_CHANNELS] = {};
    std::atomic<int32_t> lastGopHeight_[FM_MAX_CHANNELS] = {};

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
    std::atomic<uint8_t> holdAudioDone_{0};
    // Set by StopPlayThread and shutdown: the play thread and the render
    // threads it started leave after the frame they are on.
    std::atomic<uint8_t> playStop_{0};
    // Held by the read thread for each read-and-store step; the commands take
    // it to know that no read is half done (rewind, buffer reset).
    std::mutex readStepLock_;

    RenderContext render_[FM_MAX_CHANNELS] = {};
    // The render threads, one per channel: started on the channel's first
    // GOP and parked between GOPs, so the channel's decoding stays on one
    // thread; ended by Shutdown.
    struct RenderWorker {
        std::mutex lock;
        std::condition_variable wake;
        bool work = false;  // guarded by lock: render_[channel] is to be run
        bool quit = false;  // guarded by lock
        std::thread thread;
    };
    RenderWorker renderWorkers_[FM_MAX_CHANNELS];
    // One round of render threads at a time (play or fast-play thread).
    std::mutex renderRunLock_;
    // Contexts of the round not yet finished, and their wake-up.
    std::mutex roundLock_;
    std::condition_variable roundDone_;
    int32_t roundPending_ = 0;  // guarded by roundLock_
    std::atomic<int32_t> renderWorkerCount_{0};  // render threads started and not yet joined
    std::atomic<uint64_t> renderWorkersStarted_{0};
    std::atomic<uint64_t> decodeCpuNs_{0};
};
