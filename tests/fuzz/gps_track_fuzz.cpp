// Fuzzes the walk behind zGetGPSData: positions of a time range read through
// the time index of an open file pair, one GOP a step, with index and data
// taken from the input. The range runs over the index's own times, or over
// times taken from the input; every drawing asks as often as a caller would,
// and a second drawing starts the walk over.
// Input (as the file-pair reader's): [u16 index length][u8 range][u8 steps]
// [u8 ops][index bytes][data bytes].
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/gps_track.h"
#include "media_fuzz.h"
#include "source/source_dispatcher.h"

namespace {

constexpr int kMaxSteps = 64;

void Draw(dunmoro::CGpsTrack& track, CSourceDispatcher& source, uint32_t start, uint32_t end) {
    const uint64_t asked = end > start ? (uint64_t{end} - start) / dunmoro::kGpsTrackStepSeconds : 1;
    // Exactly-sized buffers: a write past either is caught.
    std::unique_ptr<char[]> lat(new char[dunmoro::kGpsLatitudeChars]);
    std::unique_ptr<char[]> lon(new char[dunmoro::kGpsLongitudeChars]);
    for (uint64_t k = 0; k < asked && k < kMaxSteps; ++k) {
        if (!track.Next(source, start, end, lat.get(), lon.get())) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CSourceDispatcher source;
    static dunmoro::CGpsTrack track;
    if (size < 5) return 0;
    const size_t indexLen = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)), size - 5);
    const uint8_t range = data[2], steps = data[3], ops = data[4];
    fuzzsupport::MemDevice inx("inx"), dvr("dvr");
    if (!inx.Ok() || !dvr.Ok()) return 0;
    if (!inx.Put(0, data + 5, indexLen) || !dvr.Put(0, data + 5 + indexLen, size - 5 - indexLen)) return 0;
    if (source.Open(0, dvr.Path().c_str(), inx.Path().c_str(), 0, 0, 0, 0) != 0) return 0;

    uint32_t start = 0, end = 0;
    idxHd hd{};
    idxData first{}, last{};
    if ((ops & 1) == 0 && source.ReadTimeIndexHeader(&hd) && source.ReadTimeIndexUnit(hd.firstUnit, &first) &&
        source.ReadTimeIndexUnit(hd.lastUnit, &last)) {
        start = first.time + range % 8;
        end = last.time + 1 - steps % 8;
    } else {
        start = static_cast<uint32_t>(range) * 97u;
        end = start + static_cast<uint32_t>(steps) * 10u;
    }
    Draw(track, source, start, end);
    if (ops & 2) Draw(track, source, start + 10, end);  // another range: the walk starts over
    if (ops & 4) track.Reset();
    source.Close();
    // The copy of a closed source is gone with the next call.
    Draw(track, source, start, end);
    track.Reset();  // the next input's files may get the same paths
    return 0;
}
