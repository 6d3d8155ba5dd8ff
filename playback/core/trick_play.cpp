// Single steps while paused, fast forward and backward on the fast timer, and
// fast play at speed 1 on its own thread (state 6).
//
// The timer ticks read the source themselves (outside the GOP buffer) and keep
// the GOP they show in the timer GOP buffer; the fast-play thread
// takes its GOPs from the GOP buffer that the read thread fills.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <kestrova/gop_frames.h>
#include <platform/sleep.h>

#include "audio/audio_out.h"
#include "codec/decoder_pool.h"
#include "codec/gop_parser.h"
#include "core/playback_pipeline.h"
#include "core/player_globals.h"
#include "core/player_reporter.h"
#include "core/screen_layout.h"
#include "core/trick_play.h"
#include "display/video_render.h"
#include "source/source_dispatcher.h"

using dunmoro::FixedWait;
using dunmoro::SendMessageCode;

namespace {

// The step timer ticks often so that a step shows soon after it is asked for.
constexpr uint32_t kStepPeriodMs = 20;
// While no step is asked for, the frame on show is put on the window and
// reported again at the step timer's own period, however fast the timer ticks.
constexpr int64_t kIdleRedrawMs = 200;
constexpr uint32_t kFastPeriodMs = 500;
constexpr uint32_t kTimedGopPeriodMs = 500;
constexpr uintptr_t kTimerUser = 1;

// Skip count of speed step n: (1 << n) >> 1 in 8 bits (1, 2, 4 ... 64 for 1..7).
int32_t SkipCountForSpeed(int32_t n) {
    const uint8_t shifted = static_cast<uint8_t>(1u << (static_cast<uint32_t>(n) & 31u));
    return static_cast<int32_t>(shifted >> 1);
}

int64_t StepNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t ScaledMs(uint32_t ms) { return static_cast<int64_t>(dunmoro::ScaledWaitMs(ms)); }

}  // namespace

CTrickPlay::CTrickPlay(const PlayerContext& context, CPlaybackPipeline& pipeline)
    : ctx_(context),
      pipeline_(pipeline),
      timerGop_(new (std::nothrow) uint8_t[dunmoro::kGopBufferSize]) {}

void CTrickPlay::Reset() {
    stepTimerId_.store(-1);
    fastTimerId_.store(-1);
    fastEvent_.Reset();
}

void CTrickPlay::ForgetStepPosition() {
    stepReload_.store(1);
    stepFrameIndex_.store(0);
    stepFrameCount_.store(0);
}

CTrickPlay::TestView CTrickPlay::ForTests() const {
    return TestView{stepTimerId_.load(),       fastTimerId_.load(), mediaTimer_.ActiveCount(),
                    stepArmed_.load(),         stepForward_.load(), newPicture_.load(),
                    speed_.load(),             direction_.load(),   fastThread_.Joinable(),
                    fastThread_.IsFinished()};
}

// ---- timers -----------------------------------------------------------------

void CTrickPlay::TickWait(uint32_t ms) {
    const uint64_t scaled = dunmoro::ScaledWaitMs(ms);
    if (scaled == 0) return;
    // Cut short when the timer is being stopped, so stops never sit out a pause.
    timerCancel_.WaitFor(static_cast<uint32_t>(scaled));
}

void CTrickPlay::KillTimer(std::atomic<int32_t>* id) {
    const int32_t value = id->load();
    if (value < 1) return;
    timerCancel_.Set();
    mediaTimer_.Kill(static_cast<uint32_t>(value));
    timerCancel_.Reset();
    id->store(0);
}

bool CTrickPlay::ArmStepTimer() {
    std::lock_guard<std::mutex> tick(tickLock_);
    stepArmed_.store(1);
    stepPending_.store(0);
    newPicture_.store(0);
    timerGopLength_.store(0);  // nothing fetched in this pause yet
    decodedGopSerial_.store(0);  // playing used the decoders meanwhile
    shown_ = ShownFrame{};
    const uint32_t id = timerGop_ ? mediaTimer_.Start(
        kStepPeriodMs, [this](uint32_t timerId, uintptr_t) { MediaTimerProc(timerId); },
        kTimerUser) : 0;
    stepTimerId_.store(static_cast<int32_t>(id));
    if (id == 0) {
        SendMessageCode(kMessageStepTimerFailed, 0, 0);
        return false;
    }
    return true;
}

bool CTrickPlay::RequestStepForward() {
    // The time goes first: a tick that sees the request also sees its age.
    stepRequestedAt_.store(StepNow());
    uint8_t armed = 1;
    if (!stepArmed_.compare_exchange_strong(armed, 0)) return false;
    stepForward_.store(1);
    stepPending_.store(1);
    return true;
}

bool CTrickPlay::RequestStepBackward() {
    // The time goes first: a tick that sees the request also sees its age.
    stepRequestedAt_.store(StepNow());
    uint8_t armed = 1;
    if (!stepArmed_.compare_exchange_strong(armed, 0)) return false;
    stepForward_.store(0);
    stepPending_.store(1);
    return true;
}

bool CTrickPlay::StopStepTimer() {
    const int32_t id = stepTimerId_.load();
    if (id < 1) {
        ctx_.audio.Close();
        SendMessageCode(kMessageStepTimerNotRunning, 0, static_cast<uint32_t>(id));
        return false;
    }
    KillTimer(&stepTimerId_);
    ctx_.audio.Close();
    return true;
}

bool CTrickPlay::StartFastTimer(int32_t speedStep, uint8_t forward) {
    stepArmed_.store(1);
    newPicture_.store(0);
    if (speedStep < 1) {
        SendMessageCode(kMessageFastSpeedTooLow, 0, 0);
        return false;
    }
    std::lock_guard<std::mutex> tick(tickLock_);
    timerGopLength_.store(0);
    decodedGopSerial_.store(0);
    shown_ = ShownFrame{};
    speed_.store(SkipCountForSpeed(speedStep));
    direction_.store(forward != 0 ? 1 : 0);
    const uint32_t id = timerGop_ ? mediaTimer_.Start(
        kFastPeriodMs, [this](uint32_t timerId, uintptr_t) { MediaTimerProc(timerId); },
        kTimerUser) : 0;
    fastTimerId_.store(static_cast<int32_t>(id));
    if (id == 0) {
        SendMessageCode(kMessageFastTimerFailed, 0, 0);
        return false;
    }
    return true;
}

bool CTrickPlay::StopFastTimer() {
    const int32_t id = fastTimerId_.load();
    if (id < 1) {
        SendMessageCode(kMessageFastTimerNotRunning, 0, static_cast<uint32_t>(id));
        return false;
    }
    KillTimer(&fastTimerId_);
    return true;
}

// ---- the tick -----------------------------------------------------------------

namespace {

// A buffer a tick reads one GOP into; pages become resident only as the GOP fills them.
std::unique_ptr<uint8_t[]> NewReadBuffer() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[dunmoro::kGopBufferSize]);
}

}  // namespace

void CTrickPlay::MediaTimerProc(uint32_t timerId) {
    std::lock_guard<std::mutex> tick(tickLock_);
    if (ctx_.shared.releasing.load()) return;
    // A tick of a timer that is no longer ours (stopped meanwhile) does nothing.
    const bool fastTick = timerId != 0 && static_cast<int32_t>(timerId) == fastTimerId_.load();
    const bool stepTick = timerId != 0 && static_cast<int32_t>(timerId) == stepTimerId_.load();
    if (!fastTick && !stepTick) return;
    // Stop leaves the paused state before it clears the step fields: a step
    // tick then takes nothing for a request.
    if (stepTick && ctx_.shared.state.load() != kStatePaused) return;

    if (stepTick) {
        // A request is taken once its result has been out for a moment, so
        // hosts hear the result, then the GOP's frame info, then see the picture.
        const int64_t now = StepNow();
        if (stepArmed_.load() == 0) {
            if (now - stepRequestedAt_.load() >= ScaledMs(dunmoro::kResultSettleMs)) {
                if (stepPending_.exchange(0) != 0) ServeStepLocked();
                stepArmed_.store(1);
                lastStepDraw_ = now;
            }
            return;
        }
        if (newPicture_.load() != 0 && timerGopLength_.load() != 0 && now - lastStepDraw_ >= kIdleRedrawMs) {
            lastStepDraw_ = now;
            DrawTimerGopLocked(true);
        }
        return;
    }

    std::unique_ptr<uint8_t[]> readBuffer = NewReadBuffer();
    if (!readBuffer) return;
    int64_t length = dunmoro::kGopBufferSize;
    const int32_t count = speed_.load();
    int32_t r;
    if (direction_.load() != 0) {
        wholeGop_.store(count == 1 ? 1 : 0);
        r = ctx_.source.SkipAndReadNextGop(count, readBuffer.get(), length);
    } else {
        r = ctx_.source.SkipAndReadPrevGop(count, readBuffer.get(), length);
        wholeGop_.store(0);
    }
    // A failed read leaves the GOP on show as it is.
    if (r == kSourceOk && KeepTimerGop(readBuffer.get(), length)) newPicture_.store(1);
    ShowTickResult(r, true);
}

bool CTrickPlay::KeepTimerGop(const uint8_t* gop, int64_t length) {
    if (!timerGop_ || length <= 0 || length > static_cast<int64_t>(dunmoro::kGopBufferSize)) return false;
    std::memcpy(timerGop_.get(), gop, static_cast<size_t>(length));
    timerGopLength_.store(static_cast<uint32_t>(length));
    timerGopSerial_.fetch_add(1);
    return true;
}

void CTrickPlay::ServeStepLocked() {
    wholeGop_.store(0);
    std::unique_ptr<uint8_t[]> readBuffer;
    int64_t length = dunmoro::kGopBufferSize;
    int32_t r = kSourceOk;
    // The source delivers the GOP before its position going back and the
    // one at it going forward: a read that turns round passes over the
    // GOP on show, so that steps always reach its neighbour.
    const bool reload = stepReload_.load() != 0 || timerGopLength_.load() == 0;
    const bool after = stepSourceAfterGop_.load() != 0;
    if (stepForward_.load() != 0) {
        if (!reload && stepFrameIndex_.load() + 1 < stepFrameCount_.load()) {
            stepFrameIndex_.fetch_add(1);
        } else {
            readBuffer = NewReadBuffer();
            if (!readBuffer) return;
            r = !reload && !after ? ctx_.source.SkipAndReadNextGop(1, readBuffer.get(), length)
                                  : ctx_.source.ReadNextGop(readBuffer.get(), length);
            if (r == kSourceOk && KeepTimerGop(readBuffer.get(), length)) {
                stepReload_.store(0);
                stepFrameIndex_.store(0);
                stepSourceAfterGop_.store(1);
            }
        }
    } else {
        if (!reload && stepFrameIndex_.load() > 0) {
            stepFrameIndex_.fetch_sub(1);
        } else {
            readBuffer = NewReadBuffer();
            if (!readBuffer) return;
            r = !reload && after ? ctx_.source.SkipAndReadPrevGop(1, readBuffer.get(), length)
                                 : ctx_.source.ReadPrevGop(readBuffer.get(), length);
            if (r == kSourceOk && KeepTimerGop(readBuffer.get(), length)) {
                // Its last frame, by the frame count of the GOP just read.
                const int32_t count = LargestChannelFrames(timerGop_.get(), static_cast<uint32_t>(length));
                stepReload_.store(0);
                const int32_t frames = count > 0 ? count : stepFrameCount_.load();
                stepFrameIndex_.store(std::max(frames - 1, 0));
                stepSourceAfterGop_.store(0);
            }
        }
    }
    newPicture_.store(1);
    // A step is asked for once: no pause after an end or a failure.
    ShowTickResult(r, false);
}

void CTrickPlay::DrawTimerGopLocked(bool again) {
    const uint32_t shown = timerGopLength_.load();
    if (newPicture_.load() == 0 || shown == 0) return;
    // Ticks and steps are serialised, so the timer GOP buffer stays put
    // while the GOP is drawn from it.
    RawGopSlot slot{};
    slot.data = timerGop_.get();
    slot.state = dunmoro::kSlotHoldsGop;
    slot.length = shown;
    if (wholeGop_.load() != 0) {
        pipeline_.RenderGopTimed(&slot, kTimedGopPeriodMs);
    } else {
        RenderFrameAt(&slot, stepFrameIndex_.load(), again);
    }
}

void CTrickPlay::ShowTickResult(int32_t r, bool pause) {
    switch (r) {
        case kSourceOk:
            DrawTimerGopLocked(false);
            break;
        case kSourceEnd:
            ctx_.reporter.ReportEndOfData();
            if (pause) TickWait(1200);
            break;
        case kSourceReadError:
            ctx_.reporter.ReportStatus(kStatusReadFailed, 0);
            if (pause) TickWait(1000);
            break;
        default:  // beginning reached, or nothing to read from
            if (pause) TickWait(1000);
            break;
    }
}

int32_t CTrickPlay::LargestChannelFrames(const uint8_t* gop, uint32_t length) {
    std::unique_ptr<fmData> table(new (std::nothrow) fmData{});
    if (!table) return 0;
    ResetFrameTable(table.get(), false);
    if (ctx_.decoders.WalkGop(gop, length, table.get(), false) < 0) return 0;
    return kestrova::LargestHeldFrames(*table);
}

// ---- the frame a step or a fast tick shows ------------------------------------

int32_t CTrickPlay::RenderFrameAt(RawGopSlot* slot, int32_t k, bool again) {
    if (slot == nullptr || slot->data == nullptr) return 0;
    std::unique_ptr<fmData> table(new (std::nothrow) fmData());
    if (table == nullptr) return 0;
    ResetFrameTable(table.get(), false);
    const int32_t version = ctx_.decoders.WalkGop(slot->data, slot->length, table.get(), false);
    const int32_t n = version >= 0 ? std::clamp(table->displayChannels, 0, FM_MAX_CHANNELS) : 0;

    CGopParser* parser = ctx_.decoders.Parser();
    const int32_t frameNumber = parser != nullptr ? parser->FrameNumber() : 0;
    const int32_t asked = k;
    int32_t last = k + 1;
    if (k == frameNumber) {
        k = k - 1;
        last = frameNumber;
    }
    // Steps go through the pictures the GOP holds, whatever its headers' frame rate says.
    stepFrameCount_.store(kestrova::LargestHeldFrames(*table));
    if (version >= 0) {
        if (again) {
            ctx_.reporter.RepeatFrameInfo(*table);
        } else {
            ctx_.reporter.ReportFrameInfo(*table);
        }
    }

    int32_t cw = 0, chh = 0;
    if (n == 0 || !ctx_.display.GetClientSize(&cw, &chh) || cw < 1 || chh < 1) return 0;
    const int32_t fullScreen = ctx_.shared.fullScreenIdx.load();
    const int32_t split = ctx_.shared.splitLayout.load();
    last = std::min(last, FM_MAX_FRAMES);
    const int32_t target = std::min(k, last - 1);  // decoded up to here; frame k is drawn
    if (target < 0) return 0;
    ShownFrame drawn;
    uint32_t shownMask = 0;
    bool samePlaces = true;
    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        ShownCell& place = drawn.cells[c];
        if (c < n && dunmoro::ChooseCell(c, table->displayChannels, fullScreen, split, &place.layout, &place.cell)) {
            shownMask |= 1u << c;
        } else {
            place.layout = 0;  // not shown
        }
        samePlaces = samePlaces && place.layout == shown_.cells[c].layout && place.cell == shown_.cells[c].cell;
    }

    const bool timerGop = slot->data == timerGop_.get();
    const uint64_t serial = timerGopSerial_.load();
    // The frame on show, in the same cells: nothing to decode.
    if (again && timerGop && shown_.gopSerial == serial && shown_.index == asked && samePlaces) {
        ShowFrameAgainLocked();
        return 0;
    }
    if (again && stepAbort_.load()) return 0;  // a command is on its way out of the step states

    // The decoders already hold the frames up to decodedFrame_ of the GOP on
    // show: a step forward in it decodes only what comes after.
    int32_t from = 0;
    if (timerGop && decodedGopSerial_.load() == serial && decodedChannels_.load() == shownMask &&
        decodedFrame_.load() < target) {
        from = decodedFrame_.load() + 1;
    }
    decodedGopSerial_.store(0);  // unknown until every channel is through
    shown_.gopSerial = 0;
    drawn.canvasGeneration = ctx_.display.CanvasGeneration();

    std::atomic<bool> complete{true};
    std::atomic<bool> cut{false};  // aborted: not every frame was tried
    auto channelWork = [&](int32_t c, int32_t layout, int32_t cell) {
        for (int32_t f = from; f <= target; ++f) {
            if (stepAbort_.load() || ctx_.shared.releasing.load()) {
                complete.store(false);
                cut.store(true);
                return;
            }
            const int32_t offset = table->frameOffset[c][f];
            const int32_t length = table->frameLength[c][f];
            if (length <= 0 || offset < 0 ||
                static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > slot->length) {
                continue;  // the channel has no such frame
            }
            uint8_t* picture = ctx_.display.GetCellBuffer(c);
            int32_t size = 0, w = 0, h = 0;
            bool decoded;
            if (f != k) {
                // Only the decoder's state is wanted from the frames before the one drawn.
                CH264Dec* decoder = ctx_.decoders.IsOpen() ? ctx_.decoders.Decoder(c) : nullptr;
                decoded = decoder != nullptr && decoder->DecodePacket(slot->data + offset, length, nullptr, &w, &h);
            } else {
                decoded = picture != nullptr &&
                          ctx_.decoders.DecodeFrame(0, c + 1, slot->data + offset, length, picture, &size, &w, &h);
            }
            if (!decoded) {
                complete.store(false);
                ctx_.reporter.ReportStatus(kStatusRenderFailed, 0);
                continue;
            }
            if (f != k) continue;
            char caption[CVideoRender::kCaptionLength];
            std::snprintf(caption, sizeof caption, "C%d", c + 1);
            ctx_.display.SetCaption(c, caption, w - 30, h - 30);
            if (ctx_.display.DrawFrame(layout, cell, c, picture, w, h)) {
                // Each worker writes only its own channel's entry.
                drawn.cells[c].width = w;
                drawn.cells[c].height = h;
            } else {
                ctx_.reporter.ReportStatus(kStatusRenderFailed, 0);
            }
        }
    };
    // The channels decode side by side, each on its own decoder.
    std::vector<std::thread> workers;
    workers.reserve(FM_MAX_CHANNELS);
    for (int32_t c = 0; c < n; ++c) {
        const ShownCell& place = drawn.cells[c];
        if (place.layout == 0) continue;
        try {
            workers.emplace_back(channelWork, c, place.layout, place.cell);
        } catch (const std::system_error&) {
            channelWork(c, place.layout, place.cell);
        }
    }
    for (std::thread& t : workers) t.join();
    if (timerGop && complete.load()) {
        decodedFrame_.store(target);
        decodedChannels_.store(shownMask);
        decodedGopSerial_.store(serial);
    }
    // A frame whose pictures were all tried is what a redraw shows again,
    // also when some channel failed (a redraw does not try again).
    drawn.index = asked;
    drawn.gopSerial = timerGop && !cut.load() ? serial : 0;
    shown_ = drawn;
    return 0;
}

void CTrickPlay::ShowFrameAgainLocked() {
    const uint64_t generation = ctx_.display.CanvasGeneration();
    bool put = generation == shown_.canvasGeneration;
    if (put) {
        // Sent together, waited for once.
        int32_t cells = 0;
        for (const ShownCell& s : shown_.cells) cells += s.width > 0 ? 1 : 0;
        ctx_.display.BeginPutRounds(cells);
        for (int32_t c = 0; c < FM_MAX_CHANNELS && put; ++c) {
            const ShownCell& s = shown_.cells[c];
            if (s.width > 0) put = ctx_.display.PutCellAgain(s.layout, s.cell, shown_.canvasGeneration);
        }
        ctx_.display.EndPutRounds();
    }
    if (put) return;
    // The canvas was cleared or replaced (a new size): every cell is drawn
    // again from its channel's picture buffer, which still holds the frame.
    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        const ShownCell& s = shown_.cells[c];
        if (s.width <= 0) continue;
        if (!ctx_.display.DrawFrame(s.layout, s.cell, c, ctx_.display.GetCellBuffer(c), s.width, s.height)) {
            ctx_.reporter.ReportStatus(kStatusRenderFailed, 0);
        }
    }
    shown_.canvasGeneration = generation;
}

// ---- fast play at speed 1 -------------------------------------------------------

bool CTrickPlay::StartFastPlay(int32_t, uint8_t) {
    pipeline_.HandOverToFastPlay();
    FixedWait(200);

    fastEvent_.Set();
    fastThread_.Join();
    return fastThread_.Start([this] { FastPlayThread(); });
}

void CTrickPlay::FastPlayThread() {
    std::unique_ptr<fmData> table(new (std::nothrow) fmData{});
    if (!table) return;
    ResetFrameTable(table.get(), true);
    if (table->audioBuf == nullptr) return;

    auto running = [this] { return ctx_.shared.state.load() == kStateFastPlay && !ctx_.shared.releasing.load(); };
    // Shows one GOP whole, paced by the fast period.
    auto show = [&](RawGopSlot& slot, int32_t version, uint64_t) {
        slot.version = version;
        ctx_.shared.screenCount.store(table->channels);
        if (pipeline_.RenderGopTimed(&slot, kTimedGopPeriodMs) != 0) return GopStepResult::Failed;
        ctx_.reporter.ReportFrameInfo(*table);
        return GopStepResult::Shown;
    };
    while (running()) {
        fastEvent_.Wait();
        if (!running()) break;

        if (pipeline_.GopBufferEmpty()) {
            pipeline_.WakeReader();
            FixedWait(100);
            continue;
        }
        const GopStepResult step = pipeline_.RunGopStep(table.get(), true, show);
        if (step == GopStepResult::Gone || step == GopStepResult::End || step == GopStepResult::Failed) break;
    }
    ReleaseFrameTableAudio(table.get());
}

void CTrickPlay::StopFastPlay(bool full) {
    if (full) {
        ctx_.shared.state.store(kStateStopped);  // the fast-play thread leaves its loop
        FixedWait(600);
    }
    fastEvent_.Reset();
    FixedWait(50);
    fastEvent_.Set();
    FixedWait(50);
    fastThread_.Join();
    FixedWait(100);
}

// ---- shutdown -------------------------------------------------------------------

void CTrickPlay::Shutdown() {
    KillTimer(&stepTimerId_);
    KillTimer(&fastTimerId_);
    // The fast-play thread sees the release at its next check; wake it.
    fastEvent_.Set();
    fastThread_.Join();
}
