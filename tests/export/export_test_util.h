// Helpers of the export tests: generated recordings read back as GOPs with
// their frame tables, parameter blocks, temporary folders.
#pragma once

#include <dvrgen/dvrgen.h>
#include <kestrova/extract_param.h>
#include <kestrova/fm_data.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef EXPORTTEST_NO_CODEC
#include "codec/decoder_pool.h"
#endif

namespace exporttest {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// A fresh folder under the build's fixture folder, removed at the end.
class TempDir {
public:
    explicit TempDir(const std::string& name) {
        path_ = std::filesystem::path(KESTROVA_FIXTURE_DIR) / ("export_tmp_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

#ifndef EXPORTTEST_NO_CODEC
// One GOP of a generated recording, as stored (rounded to 512), and its walk.
struct Gop {
    std::vector<uint8_t> bytes;
    std::unique_ptr<fmData> table;
};

inline void WalkInto(CDecoderPool& pool, const std::vector<uint8_t>& bytes, fmData* table) {
    std::memset(table, 0, sizeof *table);
    ResetFrameTable(table, true);
    pool.WalkGop(bytes.data(), static_cast<uint32_t>(bytes.size()), table, true);
}

// Frees the audio buffers of tables made by LoadGops.
struct GopSet {
    std::vector<Gop> gops;
    ~GopSet() {
        for (auto& g : gops) {
            if (g.table) ReleaseFrameTableAudio(g.table.get());
        }
    }
};

inline void LoadGops(const dvrgen::Manifest& m, GopSet* out) {
    const std::vector<uint8_t> dvr = ReadFileBytes(m.dvrPath);
    CDecoderPool pool;
    pool.Open();
    for (const auto& e : m.gops) {
        Gop g;
        const uint64_t end = e.fileOffset + e.storedSize;
        g.bytes.assign(dvr.begin() + static_cast<long>(e.fileOffset), dvr.begin() + static_cast<long>(end));
        g.table = std::make_unique<fmData>();
        WalkInto(pool, g.bytes, g.table.get());
        out->gops.push_back(std::move(g));
    }
    pool.Close();
}

#endif  // EXPORTTEST_NO_CODEC

inline dvrgen::Recipe SmallRecipe(int gops) {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 4;
    s.resCode = 6;  // 352 x 232, small and quick
    s.fps = 5;
    s.gops = gops;
    s.gopVariants = 2;
    return s;
}

// A job block for the walked GOP's channels and picture sizes (no output chosen).
inline EXTRACT_PARAM ParamFor(const fmData& t, int32_t sampleRate = 8000, int32_t sampleBits = 16) {
    EXTRACT_PARAM p{};
    p.channelCount = t.channels;
    p.sampleRate = sampleRate;
    p.sampleBits = sampleBits;
    p.width = t.lastWidth;
    p.height = t.lastHeight;
    for (int c = 0; c < t.channels && c < FM_MAX_CHANNELS; ++c) {
        p.chWidth[c] = t.chWidth[c];
        p.chHeight[c] = t.chHeight[c];
        p.chFps[c] = t.chFps[c];
    }
    return p;
}

inline EXTRACT_PARAM RawParam(const fmData& t, const std::string& dvr, const std::string& inx) {
    EXTRACT_PARAM p{};
    p.channelCount = t.channels;
    p.sampleRate = 8000;
    p.sampleBits = 16;
    p.width = t.lastWidth;
    p.height = t.lastHeight;
    p.rawWanted = 1;
    std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s", dvr.c_str());
    std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s", inx.c_str());
    return p;
}

}  // namespace exporttest
