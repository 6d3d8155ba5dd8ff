// Fuzzes the AVI, mosaic and raw-copy writers with arbitrary GOPs: each GOP
// is walked as the extraction walks it (frame table and sound), then goes to
// an export job with an AVI for every channel, the mosaic and a raw copy.
// A job is opened for the channel count and picture size of the GOP that
// starts it, so that GOPs reach the writers; it is finished and its files
// removed every few GOPs, so they stay small. The GOP is copied into a
// buffer of exactly its size, so that a read past it is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "codec/decoder_pool.h"
#include "gop_exporter.h"

namespace {

constexpr int kGopsPerJob = 8;

class WritersJob {
public:
    WritersJob() {
        pool_.Open();
        table_.reset(new fmData{});
        ResetFrameTable(table_.get(), true);
    }
    ~WritersJob() {
        Finish();
        ReleaseFrameTableAudio(table_.get());
        pool_.Close();
    }

    void Write(const uint8_t* gop, uint32_t length) {
        fmData& t = *table_;
        uint8_t* audio = t.audioBuf;
        std::memset(&t, 0, sizeof t);
        t.audioBuf = audio;
        if (pool_.WalkGop(gop, length, &t, true) < 0) return;
        if (!Open(t)) return;
        (void)exporter_.Write(1, gop, length, &t);
        if (++gops_ >= kGopsPerJob) Finish();
    }

private:
    bool Open(const fmData& t) {
        if (exporter_.IsOpen()) return true;
        // The harness's own folder must be there, or nothing is fuzzed.
        if (folder_.Path().empty()) std::abort();
        EXTRACT_PARAM p{};
        p.channelCount = t.channels;
        p.sampleRate = 8000;
        p.sampleBits = 16;
        p.width = t.lastWidth;
        p.height = t.lastHeight;
        const std::string& dir = folder_.Path();
        for (int c = 0; c < FM_MAX_CHANNELS; ++c) {
            p.aviWanted[c] = 1;  // sizes from the walk
            std::snprintf(p.aviPath[c], sizeof p.aviPath[c], "%s/ch%d.avi", dir.c_str(), c + 1);
        }
        p.mosaicWanted = 1;
        std::snprintf(p.mosaicPath, sizeof p.mosaicPath, "%s/all.avi", dir.c_str());
        p.rawWanted = 1;
        std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s/copy.dvr", dir.c_str());
        std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s/copy.inx", dir.c_str());
        gops_ = 0;
        // Refused for a channel count or picture size no job takes.
        return exporter_.Open(p);
    }
    void Finish() {
        if (!exporter_.IsOpen()) return;
        (void)exporter_.Finish();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_.Path(), ec)) std::filesystem::remove(e.path(), ec);
    }

    testsupport::TempDir folder_;  // outlives the job: declared first
    CGopExporter exporter_;
    CDecoderPool pool_;
    std::unique_ptr<fmData> table_;
    int gops_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static WritersJob job;
    if (size == 0 || size > (1u << 22)) return 0;
    std::vector<uint8_t> gop(data, data + size);
    job.Write(gop.data(), static_cast<uint32_t>(gop.size()));
    return 0;
}
