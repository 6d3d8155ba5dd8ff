// Index unit numbers on DVR disks and cards run 1..0xFFFFF and then start
// again at 1, so the first unit of an index can be larger than its last
// (first > last after a wrap). Every walk over units (extraction, the seek
// slider, find-and-play, export, track drawing) goes through these helpers;
// a range with first <= last is plain and never wraps.
#pragma once

#include <cstdint>

#include <kestrova/index_format.h>

namespace kestrova {

constexpr bool UnitValid(uint32_t n) { return n >= 1 && n <= kIndexUnitMax; }

// The unit after n, and the one before it, on the ring.
constexpr uint32_t UnitNext(uint32_t n) { return n >= kIndexUnitMax ? 1 : n + 1; }
constexpr uint32_t UnitPrev(uint32_t n) { return n <= 1 ? kIndexUnitMax : n - 1; }

// Whether n lies in first..last (both included), going forward from first.
constexpr bool UnitInRange(uint32_t n, uint32_t first, uint32_t last) {
    if (!UnitValid(n) || !UnitValid(first) || !UnitValid(last)) return false;
    return first <= last ? (n >= first && n <= last) : (n >= first || n <= last);
}

// Units in first..last (both included), going forward from first; 0 when
// either end is no unit number.
constexpr uint32_t UnitCount(uint32_t first, uint32_t last) {
    if (!UnitValid(first) || !UnitValid(last)) return 0;
    return first <= last ? last - first + 1 : (kIndexUnitMax - first + 1) + last;
}

// The unit k steps forward from n on the ring (n must be a unit number).
constexpr uint32_t UnitAdvance(uint32_t n, uint32_t k) {
    if (!UnitValid(n)) return n;
    const uint64_t zeroBased = (static_cast<uint64_t>(n - 1) + k) % kIndexUnitMax;
    return static_cast<uint32_t>(zeroBased) + 1;
}

// Steps from first forward to n (0 for n == first); -1 when n is not in
// first..last.
constexpr int64_t UnitDistance(uint32_t first, uint32_t last, uint32_t n) {
    if (!UnitInRange(n, first, last)) return -1;
    return n >= first ? static_cast<int64_t>(n - first) : static_cast<int64_t>(kIndexUnitMax - first) + n;
}

}  // namespace kestrova
