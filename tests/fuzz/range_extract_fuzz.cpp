// Fuzzes range extraction over a file pair whose index and data are
// arbitrary: the search for the units at both ends, the copy of every GOP
// between them to the stage callback, and the hand-over of the range's
// index units. The ends are the offsets of two units the index names, or
// offsets taken from the input.
// Input (as the file-pair reader's): [u16 index length][u8 start unit][u8 end
// unit][u8 ops][index bytes][data bytes].
#include <cstdint>
#include <cstring>
#include <vector>

#include "media_fuzz.h"
#include "source/file_source.h"
#include "source/source_extract.h"

namespace {

struct Stages {
    int gops = 0;
    int units = 0;
    int finals = 0;
} g_stages;
volatile uint8_t g_last = 0;

uint64_t g_span = 0;      // end - start of the range under copy
uint64_t g_covered = 0;   // where the last stretch passed over ended

void Stage(int32_t stage, uint32_t a, const uint8_t* data, uint32_t len) {
    switch (stage) {
        case 1:
            // A GOP handed over is whole and readable to its last byte.
            if (data == nullptr || len == 0 || a > 100) __builtin_trap();
            g_last = data[len - 1];
            ++g_stages.gops;
            break;
        case -2: {
            // A stretch passed over lies inside the range, after the one before.
            if (data == nullptr || len != sizeof(ExtractGap)) __builtin_trap();
            ExtractGap gap;
            std::memcpy(&gap, data, sizeof gap);
            if (gap.fromOffset >= gap.toOffset || gap.toOffset > g_span || gap.fromOffset < g_covered ||
                gap.toTime < gap.fromTime)
                __builtin_trap();
            g_covered = gap.toOffset;
            break;
        }
        case 0:
            if (data == nullptr && len != 0) __builtin_trap();
            if (len != 0) g_last = data[len - 1];
            ++g_stages.units;
            break;
        default: ++g_stages.finals; break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const size_t indexLen = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)), size - 5);
    const uint8_t startSel = data[2], endSel = data[3], ops = data[4];
    fuzzsupport::MemDevice inx("inx"), dvr("dvr");
    if (!inx.Ok() || !dvr.Ok()) return 0;
    if (!inx.Put(0, data + 5, indexLen) || !dvr.Put(0, data + 5 + indexLen, size - 5 - indexLen)) return 0;

    CFileSource src;
    if (src.Open(dvr.Path().c_str(), inx.Path().c_str(), 0, 0) != 0) return 0;
    const int64_t total = src.GetTotalLength();
    int64_t start = 0, end = total;
    idxHd hd{};
    if ((ops & 1) == 0 && src.ReadTimeIndexHeader(&hd)) {
        // Units named by the selectors, counted from the first.
        idxData u{};
        if (src.ReadTimeIndexUnit(hd.firstUnit + startSel % 16, &u)) start = static_cast<int64_t>(u.gopOffset);
        if (src.ReadTimeIndexUnit(hd.firstUnit + endSel % 64, &u)) end = static_cast<int64_t>(u.gopOffset);
    } else {
        // The total reaches 2^62 (an index's closing unit says so): the
        // products are taken in 128 bits.
        start = static_cast<int64_t>(static_cast<unsigned __int128>(total) * startSel / 256);
        end = static_cast<int64_t>(static_cast<unsigned __int128>(total) * endSel / 255);
    }
    g_stages = Stages{};
    // The ends come from the input: either may be negative.
    g_span = end > start ? static_cast<uint64_t>(end) - static_cast<uint64_t>(start) : 0;
    g_covered = 0;
    (void)src.ExtractRange(start, end, &Stage);
    (void)dunmoro::LastExtractError();
    src.Close();
    return 0;
}
