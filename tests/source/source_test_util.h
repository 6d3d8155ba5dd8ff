// Helpers of the source tests: temp folders, small recording pairs built by
// hand (GOP headers only, as the readers see them), and a large sparse pair.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace srctest {

using testsupport::TempDir;

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t RoundUp512(uint64_t v) { return (v + 511) & ~uint64_t{511}; }

// One GOP as the sources see it: a first frame header (magic, version,
// time, prevLen, gopLen) and a payload whose bytes carry the GOP's tag.
struct HandGop {
    uint32_t gopLen = 1000;  // total length, header word 8
    uint32_t version = 4;
    uint32_t time = 0;
    uint8_t tag = 0;         // fills the payload so tests can tell GOPs apart
    int64_t prevLenOverride = -1;  // header word 4 as given instead of the computed one
};

struct HandPair {
    std::string dvr, inx;
    std::vector<uint64_t> offsets;  // GOP starts
    uint64_t dataEnd = 0;
};

// Header word 4 for a GOP behind one of `prevLen` total bytes.
inline uint32_t PrevLenField(uint32_t version, uint64_t prevGopLen) {
    if (prevGopLen == 0) return 0;
    return version >= 4 ? static_cast<uint32_t>(RoundUp512(prevGopLen) / 512) : static_cast<uint32_t>(prevGopLen);
}

inline std::vector<uint8_t> GopBytes(const HandGop& g, uint32_t prevLen) {
    std::vector<uint8_t> b(g.gopLen < 40 ? 40 : g.gopLen, g.tag);
    Put32(b, 0, 0x000001FFu);
    Put32(b, 4, (1u << 24) | (g.version & 0xFFFFFFu));  // frame 1
    Put32(b, 8, 0);                                     // channel 0, screen 0, res 0
    Put32(b, 12, g.time);
    Put32(b, 16, g.prevLenOverride >= 0 ? static_cast<uint32_t>(g.prevLenOverride) : prevLen);
    Put32(b, 20, 0);
    Put32(b, 24, 0);
    Put32(b, 28, 0);
    Put32(b, 32, g.gopLen);
    Put32(b, 36, 0);
    return b;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::vector<uint8_t> ReadAll(const std::string& path) { return testsupport::ReadFile(path); }

inline std::vector<uint8_t> IndexBytes(uint32_t magic, uint32_t first, uint32_t last,
                                       const std::vector<std::pair<uint32_t, uint64_t>>& units) {
    std::vector<uint8_t> b(16 + 16 * units.size(), 0);
    Put32(b, 0, magic);
    Put32(b, 4, first);
    Put32(b, 8, last);
    Put32(b, 12, 0);
    for (size_t i = 0; i < units.size(); ++i) {
        Put32(b, 16 + 16 * i, units[i].first);
        Put32(b, 16 + 16 * i + 4, 0);
        Put64(b, 16 + 16 * i + 8, units[i].second);
    }
    return b;
}

// Writes <stem>.dvr with the GOPs at successive sector boundaries (`gapSectors`
// junk-free zero sectors before each GOP) and <stem>.inx with one unit per
// GOP and the closing unit at the end of the data.
inline HandPair BuildPair(const std::string& stem, const std::vector<HandGop>& gops, uint32_t gapSectors = 0) {
    HandPair p;
    p.dvr = stem + ".dvr";
    p.inx = stem + ".inx";
    std::vector<uint8_t> data;
    std::vector<std::pair<uint32_t, uint64_t>> units;
    uint64_t prev = 0;
    for (const HandGop& g : gops) {
        data.resize(data.size() + gapSectors * 512, 0);
        const uint64_t at = data.size();
        const std::vector<uint8_t> bytes = GopBytes(g, PrevLenField(g.version, prev));
        data.insert(data.end(), bytes.begin(), bytes.end());
        data.resize(RoundUp512(data.size()), 0);
        p.offsets.push_back(at);
        units.emplace_back(g.time, at);
        // prevLen names the previous GOP only when it directly precedes.
        prev = gapSectors == 0 ? g.gopLen : 0;
    }
    p.dataEnd = data.size();
    units.emplace_back(gops.empty() ? 0 : gops.back().time + 1, p.dataEnd);
    WriteBytes(p.dvr, data);
    WriteBytes(p.inx, IndexBytes(0x1738BABEu, 1, static_cast<uint32_t>(units.size()), units));
    return p;
}

// A sparse .dvr of `dataBytes` with one valid GOP at offset 0 and an index of
// `unitCount` units spread evenly (the last one closes at dataBytes). Only the
// first GOP and the index take room on disk.
inline bool BuildSparsePair(const std::string& stem, uint64_t dataBytes, uint32_t unitCount,
                            uint32_t firstTime = 1700000000u) {
    const std::string dvr = stem + ".dvr", inx = stem + ".inx";
    HandGop g;
    g.gopLen = 4000;
    g.version = 4;
    g.time = firstTime;
    const std::vector<uint8_t> gop = GopBytes(g, 0);
    const int fd = ::open(dvr.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::pwrite(fd, gop.data(), gop.size(), 0) == static_cast<ssize_t>(gop.size()) &&
              ::ftruncate(fd, static_cast<off_t>(dataBytes)) == 0;
    ::close(fd);
    if (!ok || unitCount < 2) return false;
    std::vector<uint8_t> idx(16 + 16 * static_cast<size_t>(unitCount), 0);
    Put32(idx, 0, 0x1738BABEu);
    Put32(idx, 4, 1);
    Put32(idx, 8, unitCount);
    const uint64_t step = (dataBytes / (unitCount - 1)) & ~uint64_t{511};
    for (uint32_t i = 0; i < unitCount; ++i) {
        const size_t at = 16 + 16 * static_cast<size_t>(i);
        const uint64_t off = i + 1 == unitCount ? dataBytes : step * i;
        Put32(idx, at, firstTime + i);
        Put64(idx, at + 8, off);
    }
    WriteBytes(inx, idx);
    return true;
}

// Bytes this process has read through read(2) and friends so far.
inline uint64_t ProcessReadBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

}  // namespace srctest
