// The render step: one GOP's pictures decoded and drawn by the render thread
// of each shown channel, each frame waiting for its due time on the wall clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <kestrova/gop_frames.h>

#include "audio/audio_out.h"
#include "codec/decoder_pool.h"
#include "codec/gop_parser.h"
#include "core/playback_pipeline.h"
#include "core/player_globals.h"
#include "core/player_reporter.h"
#include "core/screen_layout.h"
#include "display/video_render.h"
#include "source/source_dispatcher.h"

using dunmoro::FixedWait;

namespace {

constexpr uint32_t kAudioWaitLimitMs = 10000;  // an output that stops playing never holds playback
constexpr uint32_t kStepRenderDurationV4 = 950;
constexpr uint32_t kBudgetV4 = 1000;

uint32_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void BuildCaption(char* out, size_t size, int32_t channel, int32_t w, int32_t h, int32_t fps) {
    const int32_t ch = channel + 1;
    if (w == 1280 && h == 712) {
        std::snprintf(out, size, "CH%d 720P @%d fps", ch, fps);
    } else if (w == 960 && h == 472) {
        std::snprintf(out, size, "CH%d 960H @%d fps", ch, fps);
    } else if (w == 704 && h == 472) {
        std::snprintf(out, size, "CH%d D1 @%d fps", ch, fps);
    } else if (w == 352 && h == 232) {
        std::snprintf(out, size, "CH%d CIF @%d fps", ch, fps);
    } else {
        std::snprintf(out, size, "CH%d %d x %d @%d fps", ch, w, h, fps);
    }
}

// Fills the frames of context `ctx` from the table: n frames due `step` ms
// apart, the first at `first`.
void FillFrames(RenderContext& ctx, const fmData& t, const uint8_t* gop, uint32_t gopLength, int32_t c, int32_t n,
                uint32_t first, uint32_t step) {
    for (int f = 0; f < FM_MAX_FRAMES; ++f) {
        ctx.lengths[f] = 0;
        ctx.frames[f] = nullptr;
        ctx.due[f] = 0;
    }
    const int32_t count = std::min(n, FM_MAX_FRAMES);
    uint32_t due = first;
    for (int32_t f = 0; f < count; ++f) {
        if (f > 0) due += step;
        ctx.due[f] = due;
        const int32_t offset = t.frameOffset[c][f];
        const int32_t length = t.frameLength[c][f];
        // The walk checked every frame against the GOP; check again against
        // the bytes this slot holds.
        if (length > 0 && offset >= 0 && static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <= gopLength) {
            ctx.frames[f] = gop + offset;
            ctx.lengths[f] = static_cast<uint32_t>(length);
        }
    }
    ctx.channel = c;
}

}  // namespace

void CPlaybackPipeline::RenderThread(RenderContext* ctx) {
    const uint32_t start = NowMs();
    const uint32_t budget = ctx->budget;
    const int32_t count = ctx->frameCount.load();
    const int32_t channel = ctx->channel;

    for (int32_t f = 0; f < count && f < ctx->frameCount.load(); ++f) {
        if (ctx->frameCount.load() > FM_MAX_FRAMES || channel < 0 || channel >= FM_MAX_CHANNELS) break;
        if (ctx->frames[f] == nullptr || ctx->lengths[f] == 0) break;
        if (RenderAborted(*ctx)) break;

        // The picture goes from the decoder's frame to the screen with no copy between.
        CH264Dec* decoder = ctx_.decoders.IsOpen() ? ctx_.decoders.Decoder(channel) : nullptr;
        CH264Dec::CutPlanes cut;
        const uint64_t decodeStart = CVideoRender::ThreadCpuNs();
        const bool decoded =
            decoder != nullptr && decoder->DecodeCut(ctx->frames[f], static_cast<int32_t>(ctx->lengths[f]), &cut);
        decodeCpuNs_.fetch_add(CVideoRender::ThreadCpuNs() - decodeStart);
        if (!decoded) {
            ctx->frameCount.store(-1);
            ctx_.reporter.ReportStatus(kStatusRenderFailed, 0);
            break;
        }
        const int32_t w = cut.width, h = cut.height;
        const int32_t size = static_cast<int32_t>(CH264Dec::PictureSize(w, h));
        ctx->width = w;
        ctx->height = h;
        ctx->pictureSize = static_cast<uint32_t>(size);
        if (ctx_.shared.chWidth[channel].load() != w || ctx_.shared.chHeight[channel].load() != h) {
            ctx_.shared.chWidth[channel].store(w);
            ctx_.shared.chHeight[channel].store(h);
        }

        const int32_t n = ctx->frameCount.load();
        const int32_t fps = ctx->gopVersion <= 3 ? n * 2 : n;
        char caption[CVideoRender::kCaptionLength];
        BuildCaption(caption, sizeof caption, channel, w, h, fps);
        ctx_.display.SetCaption(channel, caption, w, h);
        if (!ctx_.display.DrawPlanes(ctx->layout, ctx->cell, channel, cut.plane, cut.stride, w, h)) {
            ctx_.reporter.ReportStatus(kStatusRenderFailed, 0);
        }

        const uint32_t elapsed = NowMs() - start;
        // Running late: the rest of the GOP is dropped rather than drifting.
        // (A budget below 10 wraps and never stops the thread this way.)
        if (elapsed > budget - 10u) break;
        if (ctx->due[f] != 0 && ctx->due[f] > elapsed) {
            // Cut short by a seek or a stop, so the next position shows at once.
            if (WaitScaled(ctx->due[f] - elapsed, [&] { return RenderAborted(*ctx); })) break;
        }
    }

    for (int f = 0; f < FM_MAX_FRAMES; ++f) {
        ctx->lengths[f] = 0;
        ctx->frames[f] = nullptr;
        ctx->due[f] = 0;
    }
    // The other channels' rounds of puts no longer wait for this one's.
    ctx_.display.LeaveRounds();
    ctx->channel = 0;
    ctx->width = 0;
    ctx->height = 0;
    ctx->pictureSize = 0;
    ctx->budget = 0;
    ctx->layout = 0;
    ctx->generation = 0;
    ctx->done.store(1);
    WakeWaiters();
}

bool CPlaybackPipeline::WaitRenderThreadsDone(uint32_t ms) {
    return WaitScaled(ms, [this] {
        return std::all_of(std::begin(render_), std::end(render_),
                           [](const RenderContext& c) { return c.done.load() != 0; });
    });
}

void CPlaybackPipeline::MarkRenderBusyForTests(int32_t channel, bool busy) {
    if (channel < 0 || channel >= FM_MAX_CHANNELS) return;
    render_[channel].done.store(busy ? 0 : 1);
    if (!busy) WakeWaiters();
}

bool CPlaybackPipeline::RenderAborted(const RenderContext& ctx) const {
    if (ctx_.shared.releasing.load() || (ctx.abort != nullptr && ctx.abort->load() != 0)) return true;
    return ctx.generation != 0 && gopBuffer_.Generation() != ctx.generation;
}

void CPlaybackPipeline::RunRenderThreads(int32_t n, int32_t gopVersion, bool setVersion,
                                         const std::atomic<uint8_t>* abort, uint64_t generation) {
    const int32_t fullScreen = ctx_.shared.fullScreenIdx.load();
    const int32_t split = ctx_.shared.splitLayout.load();
    std::lock_guard<std::mutex> run(renderRunLock_);
    int32_t shown[FM_MAX_CHANNELS] = {};
    int32_t count = 0;
    for (int32_t c = 0; c < std::min(n, FM_MAX_CHANNELS); ++c) {
        int32_t layout = 0, cell = 0;
        if (!dunmoro::ChooseCell(c, n, fullScreen, split, &layout, &cell)) continue;
        RenderContext& ctx = render_[c];
        ctx.layout = layout;
        ctx.cell = cell;
        if (setVersion) ctx.gopVersion = gopVersion;
        ctx.abort = abort;
        ctx.generation = generation;
        if (EnsureRenderWorker(c)) shown[count++] = c;  // else not shown this time
    }
    // Each round of puts is as large as the channels drawing.
    ctx_.display.BeginPutRounds(count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = shown[i];
        render_[c].done.store(0);
        {
            std::lock_guard<std::mutex> lock(roundLock_);
            ++roundPending_;
        }
        RenderWorker& worker = renderWorkers_[c];
        {
            std::lock_guard<std::mutex> lock(worker.lock);
            worker.work = true;
        }
        worker.wake.notify_one();
    }
    {
        std::unique_lock<std::mutex> lock(roundLock_);
        roundDone_.wait(lock, [this] { return roundPending_ == 0; });
    }
    ctx_.display.EndPutRounds();
}

bool CPlaybackPipeline::EnsureRenderWorker(int32_t channel) {
    RenderWorker& worker = renderWorkers_[channel];
    if (worker.thread.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(worker.lock);
        worker.work = false;
        worker.quit = false;
    }
    try {
        worker.thread = std::thread([this, channel] { RenderWorkerLoop(channel); });
        renderWorkerCount_.fetch_add(1);
        renderWorkersStarted_.fetch_add(1);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CPlaybackPipeline::RenderWorkerLoop(int32_t channel) {
    RenderWorker& worker = renderWorkers_[channel];
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(worker.lock);
            worker.wake.wait(lock, [&worker] { return worker.work || worker.quit; });
            if (!worker.work) return;  // quit, with nothing left to run
        }
        RenderThread(&render_[channel]);
        {
            std::lock_guard<std::mutex> lock(worker.lock);
            worker.work = false;
        }
        std::lock_guard<std::mutex> lock(roundLock_);
        if (--roundPending_ == 0) roundDone_.notify_all();
    }
}

void CPlaybackPipeline::EndRenderWorkers() {
    // A round in progress (none once the play and fast-play threads are
    // gone) finishes first: its contexts are never left half run.
    std::lock_guard<std::mutex> run(renderRunLock_);
    for (RenderWorker& worker : renderWorkers_) {
        {
            std::lock_guard<std::mutex> lock(worker.lock);
            worker.quit = true;
        }
        worker.wake.notify_one();
    }
    for (RenderWorker& worker : renderWorkers_) {
        if (!worker.thread.joinable()) continue;
        worker.thread.join();
        renderWorkerCount_.fetch_sub(1);
    }
}

int32_t CPlaybackPipeline::RenderGop(RawGopSlot* slot, uint32_t duration) {
    if (slot == nullptr || slot->data == nullptr) return -1;
    std::unique_ptr<fmData> table(new (std::nothrow) fmData());
    if (table == nullptr) return -1;
    ResetFrameTable(table.get(), false);
    const int32_t version = ctx_.decoders.WalkGop(slot->data, slot->length, table.get(), false);
    if (version < 0) return -1;

    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        RenderContext& ctx = render_[c];
        int32_t n;
        uint32_t step, budget;
        if (version <= 3) {
            n = std::max(table->displayFps, 1);
            const int64_t span = static_cast<int64_t>(duration) - 50;
            step = span > 0 ? static_cast<uint32_t>(span / n) : 0;
            budget = duration;
        } else {
            // The pictures the channel holds: its headers' frame rate may be 0
            // or disagree with them.
            n = std::max(kestrova::HeldFrames(*table, c), 1);
            step = kStepRenderDurationV4 / static_cast<uint32_t>(n);
            budget = kBudgetV4;
        }
        ctx.done.store(1);
        ctx.frameCount.store(n);
        ctx.budget = budget;
        FillFrames(ctx, *table, slot->data, slot->length, c, n, step, step);
    }

    const int32_t shown = std::clamp(table->displayChannels, 0, FM_MAX_CHANNELS);
    const uint64_t generation = playGeneration_.load();
    RunRenderThreads(table->displayChannels, version, true, &playStop_, generation);
    int32_t result = 0;
    for (int32_t c = 0; c < shown; ++c) {
        if (render_[c].frameCount.load() == -1) result = -1;
    }
    if (generation != 0 && gopBuffer_.Generation() != generation) {
        // Dropped by a seek: its sound goes too, and the next GOP starts now.
        std::lock_guard<std::recursive_mutex> lock(ctx_.audio.AudioLock());
        ctx_.audio.Reset();
        return result;
    }

    // The next GOP starts when this one's sound has nearly played out.
    const uint32_t waitStart = NowMs();
    while (ctx_.audio.IsOpen() && ctx_.audio.GetQueued() > static_cast<int32_t>(kAudioQueuedAhead)) {
        if (ctx_.shared.releasing.load() || playStop_.load() != 0) break;
        if (generation != 0 && gopBuffer_.Generation() != generation) break;
        if (NowMs() - waitStart > kAudioWaitLimitMs) break;
        // Woken by the audio output's done report once the sound is down to
        // the blocks allowed ahead (or by a seek, a stop, the release); the
        // time limit only bounds a report that never comes.
        WaitScaled(kAudioLowWaitMs, [&] {
            return ctx_.audio.GetQueued() <= static_cast<int32_t>(kAudioQueuedAhead) ||
                   ctx_.shared.releasing.load() || playStop_.load() != 0 ||
                   (generation != 0 && gopBuffer_.Generation() != generation);
        });
        if (dunmoro::FixedWaitScale() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return result;
}

int32_t CPlaybackPipeline::RenderGopTimed(RawGopSlot* slot, uint32_t period) {
    const uint32_t b = period > 50 ? period - 50 : 0;
    if (slot == nullptr || slot->data == nullptr) return 0;
    std::unique_ptr<fmData> table(new (std::nothrow) fmData());
    if (table == nullptr) return 0;
    ResetFrameTable(table.get(), false);
    const int32_t version = ctx_.decoders.WalkGop(slot->data, slot->length, table.get(), false);
    const uint32_t start = NowMs();
    if (version < 0) return 0;

    CGopParser* parser = ctx_.decoders.Parser();
    const int32_t frameNumber = parser != nullptr ? parser->FrameNumber() : 0;
    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        RenderContext& ctx = render_[c];
        int32_t n = version <= 3 ? frameNumber : kestrova::HeldFrames(*table, c);
        if (n <= 0) n = 1;
        const uint32_t step = b / static_cast<uint32_t>(n);
        ctx.done.store(1);
        ctx.frameCount.store(n);
        ctx.budget = b;
        FillFrames(ctx, *table, slot->data, slot->length, c, n, 0, step);
    }
    ctx_.reporter.ReportFrameInfo(*table);
    RunRenderThreads(table->displayChannels, version, false, nullptr);

    const int64_t wait = static_cast<int64_t>(b) - 5 - static_cast<int64_t>(NowMs() - start);
    if (wait > 0 && !ctx_.shared.releasing.load()) FixedWait(static_cast<uint32_t>(wait));
    return 0;
}
