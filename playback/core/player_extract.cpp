// Range extraction on the player side: the stage callback that walks each
// extracted GOP into its frame table and hands both to the host.
#include <kestrova/fm_data.h>

#include <cstring>
#include <memory>
#include <new>

#include "codec/decoder_pool.h"
#include "core/player_core.h"
#include "core/player_reporter.h"
#include "source/source_extract.h"

namespace {

// Walk state of one extraction, kept on the extract thread from its first
// GOP to its final stage: one bank and one audio buffer for the whole
// range rather than one per GOP.
struct ExtractWalk {
    CDecoderPool pool;
    std::unique_ptr<uint8_t[]> audio;
    fmData table;
    bool ready = false;

    bool Prepare() {
        if (ready) return true;
        if (!pool.Open()) {
            pool.Close();
            return false;
        }
        audio.reset(new (std::nothrow) uint8_t[FM_AUDIO_BUF_SIZE]);
        if (!audio) {
            pool.Close();
            return false;
        }
        ready = true;
        return true;
    }
    void Release() {
        if (!ready) return;
        pool.Close();
        audio.reset();
        ready = false;
    }
    ~ExtractWalk() { Release(); }
};

thread_local std::unique_ptr<ExtractWalk> t_walk;

// The stage callback of the player's extractions: the host's extract
// callback, and the audio channel and picture sizes of the player.
void ExtractGopProc(const CPlayerReporter& reporter, const PlayerShared& shared, int32_t stage, uint32_t a,
                    const uint8_t* data, uint32_t len) {
    const cbExtract host = reporter.ExtractCallback();
    if (stage != 1) {
        // The final stages end the walk state before the host hears of them.
        if (stage == 2 || stage == 3 || stage == -1 || stage == -3) t_walk.reset();
        if (host) host(stage, a, data, len, nullptr);
        return;
    }
    if (host == nullptr) return;
    // A GOP that cannot be walked is left out, and the host is told so as
    // for any other stretch of the range passed over.
    auto leaveOut = [host] {
        const ExtractGap gap = dunmoro::HandedOverGop();
        host(-2, 0, reinterpret_cast<const uint8_t*>(&gap), sizeof gap, nullptr);
    };
    if (data == nullptr) return leaveOut();
    if (!t_walk) t_walk.reset(new (std::nothrow) ExtractWalk);
    if (!t_walk || !t_walk->Prepare()) return leaveOut();
    ExtractWalk& w = *t_walk;
    fmData& table = w.table;
    // A cleared table is also what ResetFrameTable makes of it.
    std::memset(&table, 0, sizeof table);
    table.audioBuf = w.audio.get();
    // The walk only reads the GOP, so it runs on the delivered bytes.
    if (w.pool.WalkGop(data, len, &table, true, shared.audioChannel.load()) < 0) return leaveOut();
    for (int c = 0; c < FM_MAX_CHANNELS; ++c) {
        // The sizes the player last drew; a channel it has not drawn keeps
        // the walk's own size.
        const int32_t width = shared.chWidth[c].load();
        const int32_t height = shared.chHeight[c].load();
        if (width > 0 && height > 0) {
            table.chWidth[c] = width;
            table.chHeight[c] = height;
        }
    }
    host(1, a, data, len, &table);
    table.audioBuf = nullptr;
}

}  // namespace

int32_t CPlayerCore::StartExtract(uint64_t start, uint64_t end) {
    constexpr uint64_t kMaxOffset = uint64_t{1} << 62;
    if (start > kMaxOffset || end > kMaxOffset) return -1;
    return source_.StartExtract(static_cast<int64_t>(start), static_cast<int64_t>(end), 
                               [&reporter = reporter_, &shared = shared_](int32_t stage, uint32_t a,
                                                                          const uint8_t* data, uint32_t len) {
                                   ExtractGopProc(reporter, shared, stage, a, data, len);
                               });
}

int32_t CPlayerCore::StopExtract() { return source_.StopExtract(); }

void CPlayerCore::ShutdownExtract() { dunmoro::StopAndJoinExtract(source_); }
