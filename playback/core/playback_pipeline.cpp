// Normal playback: the read thread fills the two-slot GOP buffer from the
// open source, the play thread takes GOP after GOP, sends its sound to the
// audio output, reports its vehicle data and has its pictures rendered.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "audio/audio_out.h"
#include "codec/decoder_pool.h"
#include "codec/gop_parser.h"
#include "codec/ulaw.h"
#include "core/playback_pipeline.h"
#include "core/player_globals.h"
#include "core/player_reporter.h"
#include "display/video_render.h"
#include "source/source_dispatcher.h"

using dunmoro::FixedWait;

namespace {

constexpr uint32_t kAudioBlockBytes = 81920;  // the play thread's audio block
constexpr int kAudioPieces = 20;              // pieces one GOP's sound is cut into
constexpr int32_t kSkipCount = 20;            // GOPs jumped by read modes 1 and 2
constexpr int64_t kSector = 512;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// The sound of one GOP, ready in the audio block, and how long it lasts.
struct GopSound {
    uint32_t bytes = 0;       // in the block; 0 when nothing is to be played
    uint32_t duration = 500;  // ms the pictures of a version 0-3 GOP are spread over
    uint32_t align = 2;       // bytes of one sample: pieces never split one
};

GopSound PrepareSound(const fmData& t, int32_t version, bool copied, const int16_t* ulaw, uint8_t* block) {
    GopSound s;
    const int64_t length = t.audioLength > 0 ? t.audioLength : 0;
    if (version >= 4) {
        // Mu-law expands to 16-bit samples; version 4 is paced by frame rates.
        s.duration = 0;
        if (copied && length > 0 && length * 2 <= static_cast<int64_t>(kAudioBlockBytes)) {
            uint32_t count = 0;
            DecodeUlaw(ulaw, reinterpret_cast<int16_t*>(block), &count, t.audioBuf, static_cast<int32_t>(length));
            s.bytes = count * 2;
        }
        return s;
    }
    // Linear PCM: the walk kept one channel at the stored sample width.
    const int64_t width = t.sampleBits >= 8 ? t.sampleBits / 8 : 0;
    const int64_t channels = t.audioChannels;
    int64_t kept = 0;
    if (width > 0 && length > 0) kept = channels <= 1 ? length : length / width / channels * width;
    s.align = static_cast<uint32_t>(std::max<int64_t>(width, 1));
    if (kept > 0 && t.sampleRate > 0) {
        // The pictures are spread over the time the GOP's sound plays.
        s.duration = static_cast<uint32_t>(kept * 1000 / (static_cast<int64_t>(t.sampleRate) * width));
    } else {
        const double d = static_cast<double>(length) / (channels == 1 ? 16000.0 : 32000.0) * 500.0;
        s.duration = static_cast<uint32_t>(d);
    }
    if (s.duration == 0) s.duration = 500;
    if (copied && kept > 0 && kept <= static_cast<int64_t>(kAudioBlockBytes)) {
        std::memcpy(block, t.audioBuf, static_cast<size_t>(kept));
        s.bytes = static_cast<uint32_t>(kept);
    }
    return s;
}

}  // namespace

CPlaybackPipeline::CPlaybackPipeline(const PlayerContext& context)
    : ctx_(context) {
    // No render thread works on any context yet.
    for (RenderContext& c : render_) c.done.store(1);
    // Shutdown closes the output, so no report reaches a pipeline that is gone.
    ctx_.audio.SetDoneCallback(&CPlaybackPipeline::OnAudioDone, this);
}

void CPlaybackPipeline::Reset() {
    readWakeEvent_.Reset();
    playEvent_.Reset();
    std::lock_guard<std::mutex> lock(refreshLock_);
    refreshFlag_ = 1;
}

void CPlaybackPipeline::RequestRefresh() {
    std::lock_guard<std::mutex> lock(refreshLock_);
    refreshFlag_ = 1;
}

void CPlaybackPipeline::OnAudioDone(void* context) {
    auto* self = static_cast<CPlaybackPipeline*>(context);
    std::lock_guard<std::recursive_mutex> lock(self->ctx_.audio.AudioLock());
    if (self->holdAudioDone_.load() == 0) self->ctx_.audio.ReleaseQueued();
    // The play thread waits for the sound to run low before the next GOP.
    if (self->ctx_.audio.GetQueued() <= static_cast<int32_t>(kAudioQueuedAhead)) self->WakeWaiters();
}

CPlaybackPipeline::TestView CPlaybackPipeline::ForTests() const {
    return TestView{readThread_.Joinable(), playThread_.Joinable(), playThread_.IsFinished(), renderWorkerCount_.load(),
                    renderWorkersStarted_.load()};
}

// ---- read thread ------------------------------------------------------------

bool CPlaybackPipeline::StartReadThread() {
    if (readThread_.Joinable()) {
        // One left asleep (e.g. a pause that failed) reads on for this play.
        if (!readThread_.IsFinished() && readRun_.load() != 0) return true;
        readThread_.Join();
    }
    // A wake-up left from an earlier session must not start reading before
    // the buffer is reset for this one.
    readWakeEvent_.Reset();
    gopBuffer_.AllocRaw();
    readEnded_.store(0);
    if (!readThread_.Start([this] { ReadThread(); })) {
        if (errno == 0) errno = EAGAIN;
        return false;
    }
    return true;
}

void CPlaybackPipeline::EndReadThread() {
    readRun_.store(0);
    readWakeEvent_.Set();
    readThread_.Join();
}

void CPlaybackPipeline::ReadThread() {
    // Pages of the 12 MiB buffer become resident only as GOPs fill them.
    MallocBuffer buffer(static_cast<uint8_t*>(std::malloc(dunmoro::kGopBufferSize)));
    std::unique_ptr<fmData> table(new (std::nothrow) fmData());
    // The read thread walks with a parser of its own, so it never depends on
    // the decoder bank being open (stop closes it while this thread may run).
    CGopParser parser;

    int failures = 0;                 // failed reads in a row
    uint64_t lastFailurePosition = ~0ull;
    // A stretch of the data that shows nothing (no GOP header there, a GOP
    // that cannot be read or walked) is reported once, when the reader
    // enters it; a GOP stored, a seek or a jump ends it.
    bool passingOver = false;
    int64_t readEnd = -1;  // where the last read left the position
    auto passOver = [&] {
        if (passingOver) return;
        passingOver = true;
        ctx_.reporter.ReportStatus(kStatusReadFailed, 0);
    };

    // Stores the end mark: the data has ended (or cannot be read any more).
    auto endOfData = [this] {
        gopBuffer_.Mark(1);
        readEnded_.store(1);
        // A recording of one or two GOPs never fills the buffer: the end mark
        // primes it, so the play thread shows what there is and then ends.
        bufferPrimed_.store(1);
        readWakeEvent_.Reset();
        WakeWaiters();
    };

    while (readRun_.load() != 0 && !ctx_.shared.releasing.load()) {
        readWakeEvent_.Wait();
        if (readRun_.load() == 0 || ctx_.shared.releasing.load()) break;

        std::lock_guard<std::mutex> step(readStepLock_);
        // A command put the reader to sleep while it was waking.
        if (!readWakeEvent_.IsSet()) continue;
        if (buffer == nullptr || table == nullptr) {
            endOfData();
            continue;
        }
        // Never read a GOP that there is no room for: it would be lost (also
        // while the play thread still holds a GOP a seek dropped).
        if (!gopBuffer_.HasRoom()) {
            bufferPrimed_.store(1);
            readWakeEvent_.Reset();
            WakeWaiters();
            continue;
        }

        const uint32_t mode = dunmoro::g_readMode.exchange(0);
        int64_t len = dunmoro::kGopBufferSize;
        int32_t rc;
        if (mode == 1) {
            rc = ctx_.source.SkipAndReadPrevGop(kSkipCount, buffer.get(), len);
            passingOver = false;
        } else if (mode == 2) {
            rc = ctx_.source.SkipAndReadNextGop(kSkipCount, buffer.get(), len);
            passingOver = false;
        } else {
            int64_t from = -1;
            int64_t gopStart = -1;
            rc = ctx_.source.ReadNextGopFrom(buffer.get(), len, &from, &gopStart);
            // Moved by a seek since the last read: a new stretch.
            if (readEnd < 0 || from != dunmoro::RoundUpToSector(readEnd)) passingOver = false;
            if (rc == kSourceOk && gopStart > from) passOver();
        }
        readEnd = static_cast<int64_t>(ctx_.source.GetPosition());

        if (rc == kSourceOk) {
            failures = 0;
            lastFailurePosition = ~0ull;
            if (len <= 0 || len > static_cast<int64_t>(dunmoro::kGopBufferSize)) continue;
            dunmoro::ClearFrameTable(table.get());
            ResetFrameTable(table.get(), false);
            if (parser.WalkGop(buffer.get(), static_cast<uint32_t>(len), table.get(), false) < 0) {
                passOver();
                continue;
            }
            passingOver = false;
            gopBuffer_.Put(buffer.get(), static_cast<uint32_t>(len));
            readEnded_.store(0);
            {
                std::lock_guard<std::mutex> lock(refreshLock_);
                refreshFlag_ = 0;
            }
            if (!gopBuffer_.HasRoom()) {
                bufferPrimed_.store(1);
                readWakeEvent_.Reset();
                // The play thread may have made room in between: read on then.
                if (gopBuffer_.HasRoom()) readWakeEvent_.Set();
            }
            WakeWaiters();
            continue;
        }
        if (rc == kSourceEnd) {
            failures = 0;
            endOfData();
            continue;
        }
        if (rc == kSourceBegin) {
            failures = 0;
            readWakeEvent_.Reset();
            continue;
        }

        // A failed read is reported and the next pass reads on; a source
        // that refuses is left asleep until woken. Neither may go on for
        // ever: a failure at the same position twice moves on by a sector, and
        // a long run of failures ends the data.
        if (rc == kSourceReadError) passOver();
        else readWakeEvent_.Reset();
        const uint64_t position = ctx_.source.GetPosition();
        if (position != ~0ull && position == lastFailurePosition) {
            const uint64_t total = ctx_.source.GetTotalLength();
            if (total != ~0ull && position + kSector < total) {
                ctx_.source.Seek(static_cast<int64_t>(position + kSector));
            }
        }
        lastFailurePosition = ctx_.source.GetPosition();
        readEnd = static_cast<int64_t>(lastFailurePosition);
        if (++failures >= dunmoro::kMaxConsecutiveReadFailures) {
            failures = 0;
            endOfData();
        }
    }
}

// ---- play thread ----------------------------------------------------------

bool CPlaybackPipeline::StartPlayThread() {
    if (playThread_.Joinable()) {
        // Already playing: nothing to start again.
        if (!playThread_.IsFinished() && playStop_.load() == 0) return true;
        // Ended by itself (end of data): its output is still open.
        playThread_.Join();
        ctx_.audio.Close();
    }
    playStop_.store(0);

    // Play from a position (seek from idle) needs a reader too.
    const bool readerRuns = readThread_.Joinable() && !readThread_.IsFinished() && readRun_.load() != 0;
    if (!readerRuns) {
        if (!ctx_.decoders.IsOpen()) ctx_.decoders.Open();
        const uint32_t rate = dunmoro::AudioFormatRate();
        if (rate != 0 && !ctx_.audio.IsOpen()) {
            ctx_.audio.SetFormat(rate, static_cast<uint16_t>(dunmoro::AudioFormatBits()), 1);
        }
        readRun_.store(1);
        if (!StartReadThread()) {
            readRun_.store(0);
            return false;
        }
    }

    // Buffered GOPs are dropped (a stop rewound the source over them).
    readWakeEvent_.Reset();
    {
        std::lock_guard<std::mutex> step(readStepLock_);
        gopBuffer_.Reset();
        bufferPrimed_.store(0);
        readEnded_.store(0);
    }
    readWakeEvent_.Set();
    // Until the reader has filled the buffer (or met the end of the data).
    WaitScaled(500, [this] {
        return bufferPrimed_.load() != 0 || readRun_.load() == 0 || ctx_.shared.releasing.load();
    });

    // The play thread shows nothing before the running command's result is out.
    playStartCommand_.store(ctx_.shared.commandsRun.load());
    // Without a sound format (no GOP the open's scan accepted) the play
    // thread takes it from the first GOP it plays, when there is data to play.
    const bool formatFromPlay =
        dunmoro::AudioFormatRate() == 0 && static_cast<int64_t>(ctx_.source.GetTotalLength()) > 0;
    if (!formatFromPlay && !ctx_.audio.Open()) return false;
    if (!playThread_.Start([this] { PlayThread(); })) {
        ctx_.audio.Close();
        return false;
    }
    playEvent_.Set();
    return true;
}

bool CPlaybackPipeline::StopPlayThread() {
    ctx_.audio.Close();
    readWakeEvent_.Reset();
    playStop_.store(1);
    playEvent_.Reset();
    playEvent_.Set();
    WakeWaiters();
    playThread_.Join();
    // The thread may have opened the output again while starting up.
    ctx_.audio.Close();
    // It may also have woken the reader on its way out.
    readWakeEvent_.Reset();

    const int32_t type = ctx_.source.GetSourceType();
    if (type >= 0 && type <= 2) {
        // Give back the GOPs that were read ahead and not shown, so the next
        // play starts with the first of them. No read is half done meanwhile.
        std::lock_guard<std::mutex> step(readStepLock_);
        const int32_t n = gopBuffer_.FilledCount();
        if (n > 0) {
            MallocBuffer scratch(static_cast<uint8_t*>(std::malloc(dunmoro::kGopBufferSize)));
            for (int32_t i = 0; i < n && scratch != nullptr; ++i) {
                int64_t len = dunmoro::kGopBufferSize;
                ctx_.source.ReadPrevGop(scratch.get(), len);
                FixedWait(30);
            }
        }
        return true;
    }
    return false;
}

void CPlaybackPipeline::PlayThread() {
    playRunning_.store(1);
    std::unique_ptr<fmData> table(new (std::nothrow) fmData());
    MallocBuffer block(static_cast<uint8_t*>(std::calloc(kAudioBlockBytes, 1)));
    if (table != nullptr) ResetFrameTable(table.get(), true);
    while (ctx_.audio.GetQueued() > 0) ctx_.audio.ReleaseQueued();

    bool audioOk = false;
    const bool canSound = table != nullptr && table->audioBuf != nullptr && block != nullptr;
    bool formatPending = dunmoro::AudioFormatRate() == 0 && !ctx_.audio.IsOpen();
    if (playStop_.load() == 0 && !formatPending) audioOk = ctx_.audio.IsOpen() || ctx_.audio.Open();
    if (!canSound) audioOk = false;
    // The sound format of the first GOP played, when none was known before.
    auto takeFormatOf = [&](const RawGopSlot& slot) {
        formatPending = false;
        DecodedGopSlot parsed{};
        parsed.state = dunmoro::kSlotFree;
        CGopParser parser;
        if (slot.data == nullptr || parser.ParseHeader(slot.data, slot.length, &parsed) != 0) return;
        dunmoro::SetSourceAudioFormat(static_cast<uint32_t>(parsed.sampleRate), static_cast<uint32_t>(parsed.sampleBits));
        if (ctx_.audio.IsOpen() || playStop_.load() != 0) return;
        ctx_.audio.SetFormat(static_cast<uint32_t>(parsed.sampleRate), static_cast<uint16_t>(parsed.sampleBits), 1);
        audioOk = ctx_.audio.Open() && canSound;
    };

    if (playStop_.load() == 0) ctx_.shared.state.store(kStatePlaying);
    auto goOn = [this] {
        return ctx_.shared.state.load() == kStatePlaying && playStop_.load() == 0 && !ctx_.shared.releasing.load();
    };
    // Hosts hear the result of the command that started playing before
    // anything of the pictures.
    const uint64_t startCommand = playStartCommand_.load();
    if (WaitScaled(200, [&] { return ctx_.shared.commandsRun.load() > startCommand || !goOn(); })) {
        WaitScaled(dunmoro::kResultSettleMs, [&] { return !goOn(); });
    }

    // Cuts the GOP's sound into pieces and queues them at the output, so the
    // render step can pace the pictures against what is still queued.
    auto writeSound = [this](const uint8_t* data, const GopSound& sound) {
        uint32_t part = (sound.bytes + kAudioPieces - 1) / kAudioPieces;
        part = (part + sound.align - 1) / sound.align * sound.align;
        uint32_t done = 0;
        for (int i = 0; i < kAudioPieces && done < sound.bytes; ++i) {
            const uint32_t n = std::min(part, sound.bytes - done);
            std::lock_guard<std::recursive_mutex> lock(ctx_.audio.AudioLock());
            // Never overwrite a block the device has not played yet.
            if (!ctx_.audio.IsOpen() || ctx_.audio.GetQueued() >= CAudioOut::kBlockCount - 1) break;
            if (n > CAudioOut::kBlockBytes) break;
            const uint8_t* piece = data + done;
            done += n;
            if (ctx_.shared.audioOn.load() == 0) continue;
            if (!ctx_.audio.Queue(piece, n)) {
                ctx_.audio.Close();
                break;
            }
        }
    };

    bool primedSeen = false;
    while (table != nullptr && goOn()) {
        while (!playEvent_.WaitFor(50)) {
            if (!goOn()) break;
        }
        if (!goOn()) break;

        if (bufferPrimed_.load() == 0) {
            // Cleared by a command once playing: leave. Before the reader
            // first filled the buffer: keep it reading while it runs.
            if (primedSeen || readRun_.load() == 0) break;
            readWakeEvent_.Set();
            WaitScaled(20, [&] { return bufferPrimed_.load() != 0 || !goOn(); });
            continue;
        }
        primedSeen = true;

        if (gopBuffer_.IsEmpty()) {
            readWakeEvent_.Set();
            WaitScaled(150, [&] { return !gopBuffer_.IsEmpty() || !goOn(); });
            continue;
        }
        // Shows one GOP: its sound, its vehicle data, its pictures.
        auto show = [&](RawGopSlot& slot, int32_t version, uint64_t generation) {
            playGeneration_.store(generation);
            if (gopBuffer_.Generation() != generation) {
                // A seek dropped it while it was being walked: nothing of it is reported.
                return GopStepResult::Dropped;
            }

            // A change of picture size on any shown channel reopens the decoders.
            const int32_t shown = std::clamp(table->displayChannels, 0, FM_MAX_CHANNELS);
            bool sizeChanged = false;
            for (int32_t c = 0; c < shown; ++c) {
                const int32_t w = table->chWidth[c];
                const int32_t h = table->chHeight[c];
                const int32_t lw = lastGopWidth_[c].load();
                const int32_t lh = lastGopHeight_[c].load();
                if (!(lw == 0 && lh == 0) && (lw != w || lh != h)) sizeChanged = true;
                lastGopWidth_[c].store(w);
                lastGopHeight_[c].store(h);
            }
            if (sizeChanged) {
                // No render thread of the GOP before may still use the old decoders.
                WaitRenderThreadsDone(800);
                ctx_.decoders.Close();
                ctx_.decoders.Open();
            }

            // The walk copied this GOP's sound only with the output open.
            const bool walkedWithSound = audioOk;
            if (formatPending) takeFormatOf(slot);
            const bool gopAudio = table->audioLength > 0;
            ctx_.shared.audioOn.store(gopAudio ? 1 : 0);
            const GopSound sound =
                PrepareSound(*table, version, walkedWithSound, ctx_.shared.ulawTable.load(), block.get());
            if (gopAudio && sound.bytes > 0) writeSound(block.get(), sound);

            ctx_.shared.screenCount.store(table->channels);
            ctx_.reporter.ReportFrameInfo(*table);
            slot.version = version;
            const int32_t rendered = RenderGop(&slot, version <= 3 ? sound.duration : 0);
            if (rendered != 0) {
                FixedWait(600);
                ctx_.decoders.Close();
                FixedWait(100);
                ctx_.decoders.Open();
                FixedWait(100);
                return GopStepResult::Failed;
            }
            return GopStepResult::Shown;
        };
        const GopStepResult step = RunGopStep(table.get(), audioOk, show);
        if (step == GopStepResult::Gone) {
            // Emptied by a seek since the check: wait for the new position.
            if (goOn()) continue;
            break;
        }
        if (step == GopStepResult::End) break;
        if (step == GopStepResult::Failed) {
            FixedWait(20);
            readWakeEvent_.Set();
        }
    }

    FixedWait(300);
    if (table != nullptr) ReleaseFrameTableAudio(table.get());
    playRunning_.store(0);
}

bool CPlaybackPipeline::SeekWhilePlaying(int64_t target) {
    {
        // No read is half done while the position moves.
        std::lock_guard<std::mutex> step(readStepLock_);
        if (ctx_.source.Seek(target) != 0) return false;
        // The GOPs read before the seek are dropped: the GOP on show stops
        // after its frame and the play thread's next GOP is the first at the
        // new position.
        gopBuffer_.Reset();
        readEnded_.store(0);
    }
    readWakeEvent_.Set();
    WakeWaiters();
    return true;
}

void CPlaybackPipeline::ForgetPictureSizes() {
    for (int ch = 0; ch < FM_MAX_CHANNELS; ++ch) {
        lastGopWidth_[ch].store(0);
        lastGopHeight_[ch].store(0);
    }
}

void CPlaybackPipeline::HandOverToFastPlay() {
    ctx_.audio.Close();

    // The play thread wakes, finds the state no longer 1 and ends after its GOP
    // (the stop flag also keeps a thread that is just starting from setting
    // the state back to 1).
    playStop_.store(1);
    playEvent_.Reset();
    FixedWait(50);
    playEvent_.Set();
    FixedWait(50);
    // Its render contexts and the decoder bank are the fast-play thread's from here on.
    playThread_.Join();
    ctx_.audio.Close();  // no sound in state 6, and play needs the output closed
    FixedWait(100);
    // The last picture stays until the fast-play thread draws the next.

    readRun_.store(1);
    {
        // No read is half done while the buffered GOPs are dropped.
        std::lock_guard<std::mutex> step(readStepLock_);
        gopBuffer_.Reset();
    }
}

GopStepResult CPlaybackPipeline::RunGopStep(fmData* table, bool withAudio, const GopShow& show) {
    uint64_t generation = 0;
    int32_t slotState = dunmoro::kSlotFree;
    RawGopSlot* slot = gopBuffer_.Take(&generation, &slotState);
    if (slot == nullptr) return GopStepResult::Gone;
    if (slotState != dunmoro::kSlotHoldsGop) {
        // The end mark, behind the last GOP: every GOP before it has been
        // shown, and the end of the data is reported once.
        gopBuffer_.Release();
        ctx_.reporter.NotifyEndOfData();
        gopBuffer_.Reset();
        FixedWait(50);
        return GopStepResult::End;
    }

    dunmoro::ClearFrameTable(table);
    const int32_t version =
        ctx_.decoders.WalkGop(slot->data, slot->length, table, withAudio, ctx_.shared.audioChannel.load());
    if (version < 0) {
        gopBuffer_.Release();
        FixedWait(20);
        readWakeEvent_.Set();
        return GopStepResult::Unreadable;
    }
    const GopStepResult result = show(*slot, version, generation);
    gopBuffer_.Release();
    if (result == GopStepResult::Shown) readWakeEvent_.Set();
    return result;
}

// ---- shutdown -----------------------------------------------------------------

void CPlaybackPipeline::Shutdown() {
    readRun_.store(0);
    playStop_.store(1);
    bufferPrimed_.store(0);
    readWakeEvent_.Set();
    playEvent_.Set();
    WakeWaiters();
    readThread_.Join();
    playThread_.Join();
    EndRenderWorkers();
    ctx_.audio.Close();
}
