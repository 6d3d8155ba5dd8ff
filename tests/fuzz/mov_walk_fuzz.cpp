// Fuzzes the MOV writer's own walk of a GOP (frames, their NAL units, the
// audio block) and the writing that follows it: arbitrary bytes go to an
// export job with a movie for each of the eight channels, with the frame
// table the GOP walk makes of them (also what a refused walk left in it, so
// the movie's own checks of the table meet entries that do not hold). The
// GOP is copied into a buffer of exactly its size, so that a read past it is
// caught. The job is finished and its files removed every so often, so they
// stay small.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "codec/gop_parser.h"
#include "gop_exporter.h"

namespace {

constexpr int kGopsPerJob = 64;

class MovJob {
public:
    ~MovJob() { Finish(); }

    void Write(const uint8_t* gop, uint32_t length) {
        if (!Open()) return;
        fmData* info = Walked(gop, length);
        (void)exporter_.Write(1, gop, length, info);
        if (++gops_ >= kGopsPerJob) Finish();
    }

private:
    bool Open() {
        if (exporter_.IsOpen()) return true;
        // The harness's own folder and job must be there, or nothing is fuzzed.
        if (folder_.Path().empty()) std::abort();
        EXTRACT_PARAM p{};
        p.channelCount = 8;
        p.sampleRate = 8000;
        p.sampleBits = 16;
        p.width = 352;
        p.height = 240;
        for (int c = 0; c < 8; ++c) {
            p.movWanted[c] = 1;
            std::snprintf(p.movBasePath[c], sizeof p.movBasePath[c], "%s/ch%d", folder_.Path().c_str(), c + 1);
        }
        gops_ = 0;
        if (!exporter_.Open(p)) std::abort();
        return true;
    }
    void Finish() {
        if (!exporter_.IsOpen()) return;
        (void)exporter_.Finish();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_.Path(), ec)) std::filesystem::remove(e.path(), ec);
    }
    // The GOP's frame table, made to fit the job so that the GOP reaches
    // the movies.
    fmData* Walked(const uint8_t* gop, uint32_t length) {
        if (!info_) {
            info_ = std::make_unique<fmData>();
            audio_.reset(new uint8_t[FM_AUDIO_BUF_SIZE]);
        }
        fmData& t = *info_;
        std::memset(&t, 0, sizeof t);
        t.audioBuf = audio_.get();
        (void)parser_.WalkGop(gop, length, &t, true);
        t.channels = 8;
        t.lastWidth = 352;
        t.lastHeight = 240;
        return &t;
    }

    testsupport::TempDir folder_;  // outlives the job: declared first
    CGopExporter exporter_;
    CGopParser parser_;
    std::unique_ptr<fmData> info_;
    std::unique_ptr<uint8_t[]> audio_;
    int gops_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MovJob job;
    if (size > (1u << 22)) return 0;
    std::vector<uint8_t> gop(data, data + size);
    const uint8_t* p = gop.empty() ? nullptr : gop.data();
    const uint32_t len = static_cast<uint32_t>(gop.size());
    job.Write(p, len);
    return 0;
}
