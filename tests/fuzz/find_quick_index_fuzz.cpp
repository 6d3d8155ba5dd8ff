// Fuzzes the find dialog's reading of the open recording's indexes: quick
// index units through every threshold search and the list rows, and the time
// and event lists, with headers and units taken from the input.
// Input: [128 bytes quick header][16 bytes time header][16 bytes event header]
//        [u8 search][u8 units][i16 threshold][quick units, 128 bytes each].
// The walks are cut short after a bounded number of reads (the stop flag the
// dialog's own thread uses), since a header may name a million units.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "find_play_dlg.h"

namespace {

constexpr size_t kQuick = kQuickIndexRecordSize;
constexpr size_t kHead = kQuick + 16 + 16 + 4;
constexpr int kReadsPerWalk = 2048;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

struct Input {
    const uint8_t* quickHeader;
    idxHd time{}, event{};
    const uint8_t* units;
    size_t unitCount;
};

// The queries as the library would answer them, from the input. A unit of
// a number the input does not hold is read from unit number % count.
kestrova::IndexQueries QueriesOver(const Input& in, std::atomic<bool>* stop, std::atomic<int>* reads) {
    auto counted = [stop, reads] {
        if (reads->fetch_add(1) >= kReadsPerWalk) stop->store(true);
    };
    kestrova::IndexQueries q;
    q.openedType = [] { return 1; };
    q.timeHeader = [in](idxHd* h) {
        *h = in.time;
        return true;
    };
    q.timeUnit = [in, counted](uint32_t n, idxData* d) {
        counted();
        if (in.unitCount == 0) return false;
        const uint8_t* u = in.units + (n % in.unitCount) * kQuick;
        d->time = Le32(u + 64) + n;
        d->flags = Le32(u + 68);
        d->gopOffset = Le32(u + 72) + (static_cast<uint64_t>(Le32(u + 76)) << 32);
        return (u[80] & 1) == 0;
    };
    q.eventHeader = [in](idxHd* h) {
        *h = in.event;
        return true;
    };
    q.eventUnit = q.timeUnit;
    q.quickHeader = [in](uint8_t* h) {
        std::memcpy(h, in.quickHeader, kQuick);
        return true;
    };
    q.quickUnit = [in, counted](uint32_t n, uint8_t* u) {
        counted();
        if (in.unitCount == 0) return false;
        std::memcpy(u, in.units + (n % in.unitCount) * kQuick, kQuick);
        return true;
    };
    return q;
}

idxHd Header(const uint8_t* p) {
    idxHd h{};
    std::memcpy(&h, p, sizeof h);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    if (size < kHead || size > kHead + 64 * kQuick) return 0;
    // Exactly the input's size, so that a read past any unit is caught.
    std::vector<uint8_t> bytes(data, data + size);
    Input in;
    in.quickHeader = bytes.data();
    in.time = Header(bytes.data() + kQuick);
    in.event = Header(bytes.data() + kQuick + 16);
    const uint8_t* knobs = bytes.data() + kQuick + 32;
    in.units = bytes.data() + kHead;
    in.unitCount = (size - kHead) / kQuick;

    // Each unit on its own, from a block of exactly one unit.
    const idxHd* time = &in.time;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    const IndexQueries q = QueriesOver(in, &stop, &reads);
    for (size_t i = 0; i < in.unitCount; ++i) {
        std::unique_ptr<uint8_t[]> unit(new uint8_t[kQuick]);
        std::memcpy(unit.get(), in.units + i * kQuick, kQuick);
        const QuickIndexUnit u = ParseQuickIndexUnit(unit.get());
        if (u.tyres.size() > (kQuick - 16) / 2) __builtin_trap();
        for (int unitsSet = 0; unitsSet < 2; ++unitsSet) {
            const UnitSettings units{unitsSet, unitsSet};
            if (QuickIndexRow(u, q, time, units).size() != 8) __builtin_trap();
        }
    }
    uint32_t first = 0, last = 0;
    QuickHeaderUnits(in.quickHeader, &first, &last);

    // The searches, with thresholds as the dialog's fields give them.
    const int searches[] = {kSearchSpeed,          kSearchGSensor,        kSearchTemperature, kSearchTyreTemperature,
                            kSearchPressureAbove,  kSearchPressureBelow,  kSearchPosition};
    SearchValues v;
    v.search = searches[knobs[0] % 7];
    v.threshold = static_cast<int16_t>(knobs[2] | (knobs[3] << 8)) / 10.0;
    v.latitude = v.threshold / 4;
    v.longitude = v.threshold / 2;
    v.latitudeTolerance = (knobs[1] >> 2) / 8.0;
    v.longitudeTolerance = (knobs[1] >> 4) / 4.0;
    const UnitSettings units{knobs[1] & 1, (knobs[1] >> 1) & 1};
    std::vector<FindRow> rows;
    stop = false;
    reads = 0;
    (void)RunQuickSearch(q, v, units, &rows, &stop);
    for (const FindRow& r : rows) {
        if (r.size() != 8) __builtin_trap();
    }

    // The time and event lists over the same units.
    stop = false;
    reads = 0;
    (void)BuildTimeRows(q, &stop);
    stop = false;
    reads = 0;
    (void)BuildEventRows(q, &stop);
    return 0;
}
