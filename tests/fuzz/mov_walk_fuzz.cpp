// Fuzzes the MOV writer's own walk of a GOP (frames, their NAL units, the
// audio block) and the writing that follows it: arbitrary bytes go to an
// export job with a movie for each of the eight channels. The GOP is copied
// into a buffer of exactly its size, so that a read past it is caught. The
// job is finished and its files removed every so often, so they stay small.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "gop_exporter.h"

namespace {

constexpr int kGopsPerJob = 64;

class MovJob {
public:
    ~MovJob() { Finish(); }

    void Write(const uint8_t* gop, uint32_t length) {
        if (!Open()) return;
        fmData* info = Info();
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
    fmData* Info() {
        if (!info_) {
            info_ = std::make_unique<fmData>();
            info_->channels = 8;
            info_->lastWidth = 352;
            info_->lastHeight = 240;
        }
        return info_.get();
    }

    testsupport::TempDir folder_;  // outlives the job: declared first
    CGopExporter exporter_;
    std::unique_ptr<fmData> info_;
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
