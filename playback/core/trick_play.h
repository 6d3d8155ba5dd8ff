// Trick play: single steps while paused (the step timer), fast forward and
// backward (the fast timer) and fast play at speed 1 on its own thread
// (state 6). The timer ticks read the source themselves and keep the GOP they
// show in trick play's timer GOP buffer; the fast-play thread takes whole
// GOPs from the playback pipeline's GOP buffer.
#pragma once

#include <kestrova/fm_data.h>
#include <platform/event.h>
#include <platform/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codec/gop_slot.h"
#include "core/player_context.h"
#include "core/player_media_timer.h"

class CPlaybackPipeline;

class CTrickPlay {
public:
    CTrickPlay(const PlayerContext& context, CPlaybackPipeline& pipeline);
    CTrickPlay(const CTrickPlay&) = delete;
    CTrickPlay& operator=(const CTrickPlay&) = delete;
    ~CTrickPlay() { Shutdown(); }

    // Clears the timer ids and the fast-play wake-up for a new start-up.
    void Reset();
    // Stops both timers and the fast-play thread and waits until they are gone.
    void Shutdown();

    // ---- single steps ------------------------------------------------------
    bool ArmStepTimer();
    bool StopStepTimer();
    // A step request; false while the previous one has not been taken.
    bool RequestStepForward();
    bool RequestStepBackward();
    // No step request is taken until the timer is armed again.
    void DisarmStep() { stepArmed_.store(0); }
    // The source moved under the step position: the next step reads again.
    void ForgetStepPosition();

    // ---- fast forward and backward, fast play ------------------------------
    bool StartFastTimer(int32_t speedStep, uint8_t forward);
    bool StopFastTimer();
    // Takes the pipeline over from the play thread and starts the fast-play thread.
    bool StartFastPlay(int32_t speedStep, uint8_t forward);
    // Ends the fast-play thread of state 6 (the commands add their own steps);
    // `full` includes the state change to 5 and its 600 ms wait.
    void StopFastPlay(bool full);
    // Fast ticks of one GOP at speed 1 show it whole (play asks for it).
    void ShowWholeGops() { wholeGop_.store(1); }
    // Ends the decoding of a step in progress after the frame it is on, and
    // keeps every tick from decoding until resumed: a command that may leave
    // the step states holds it until it has stopped the timers.
    void AbortStepDecoding() { stepAbort_.store(true); }
    void ResumeStepDecoding() { stepAbort_.store(false); }

    // For tests: what the ticks and requests have set.
    struct TestView {
        int32_t stepTimerId;
        int32_t fastTimerId;
        int32_t activeTimers;
        uint8_t stepArmed;
        uint8_t stepForward;
        uint8_t newPicture;
        int32_t speed;  // skip count per fast tick
        uint8_t forward;
        bool fastThreadJoinable;
        bool fastThreadFinished;
    };
    TestView ForTests() const;

private:
    // Where a channel of the frame on show was drawn, and the size of its
    // picture (0 x 0: not drawn).
    struct ShownCell {
        int32_t layout = 0;
        int32_t cell = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    // The frame the last step or fast tick drew: what a redraw puts again.
    struct ShownFrame {
        uint64_t gopSerial = 0;  // 0: none (or its decoding was cut short)
        int32_t index = -1;      // the frame index it was asked for
        uint64_t canvasGeneration = 0;
        ShownCell cells[FM_MAX_CHANNELS];
    };

    // Decodes every shown channel up to frame `index` and draws that frame
    // (single steps, fast timer). `again`: the frame on show is drawn again
    // (the idle redraw), from the cells or the picture buffers as long as
    // nothing about its cells changed; it is not news to the host. Always 0.
    int32_t RenderFrameAt(RawGopSlot* slot, int32_t index, bool again);
    // Puts the cells of the frame on show again; when the canvas was cleared
    // or replaced, draws them again from the channels' picture buffers.
    // Neither decodes.
    void ShowFrameAgainLocked();
    // Tick of the step and the fast timer, on the timer's thread.
    void MediaTimerProc(uint32_t timerId);
    // The step of a request; the caller holds the tick lock.
    void ServeStepLocked();
    // Draws what a tick or a step fetched, or reports why nothing was.
    // `pause` keeps the waits after an end or a failure (fast ticks only).
    void ShowTickResult(int32_t readResult, bool pause);
    // Draws the GOP in the timer GOP buffer (once a tick has fetched one);
    // `again` as for RenderFrameAt.
    void DrawTimerGopLocked(bool again);
    // Copies a GOP just read into the timer GOP buffer as the one on show.
    bool KeepTimerGop(const uint8_t* gop, int64_t length);
    // Fast play at speed 1 (state 6): GOPs from the GOP buffer, whole.
    void FastPlayThread();
    // Waits of a tick; cut short when a timer is stopped.
    void TickWait(uint32_t ms);
    // Stops a timer (waiting for a tick in progress) and clears its id.
    void KillTimer(std::atomic<int32_t>* id);
    // The most pictures a channel of a GOP holds (0 when the walk refuses it).
    int32_t LargestChannelFrames(const uint8_t* gop, uint32_t length);

    const PlayerContext& ctx_;
    CPlaybackPipeline& pipeline_;
    // The GOP the timer ticks show (kGopBufferSize bytes; pages become
    // resident only as GOPs fill them). Null when it could not be had: the
    // timers do not start then.
    const std::unique_ptr<uint8_t[]> timerGop_;
    // Ticks of the two timers never overlap, and a timer's id is stored
    // before its first tick looks at it.
    std::mutex tickLock_;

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
    // When the step tick last drew (ms of the steady clock); under the tick lock.
    int64_t lastStepDraw_ = 0;
    ShownFrame shown_;  // under the tick lock
    // Counts GOPs kept in the timer GOP buffer; with the last frame the
    // decoders have reached in it, a step forward decodes only the next frame.
    std::atomic<uint64_t> timerGopSerial_{1};
    std::atomic<uint64_t> decodedGopSerial_{0};  // 0: the decoders' state is unknown
    std::atomic<int32_t> decodedFrame_{-1};
    std::atomic<uint32_t> decodedChannels_{0};  // the channels shown then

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
    std::atomic<bool> stepAbort_{false};

    platform::Event fastEvent_{true, false};
    platform::Thread fastThread_;

    // Last member: destroyed first, it joins every timer thread while the
    // fields above still exist.
    CMediaTimer mediaTimer_;
};
