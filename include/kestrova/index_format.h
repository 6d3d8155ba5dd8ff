#pragma once
// Index header and unit of `.inx` files and of the DVR media's time and event
// indexes. Little-endian on disk; these structs are read and written as bytes.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kIndexMagic = 0x1738BABEu;
constexpr uint32_t kIndexUnitSize = 16;
// Unit numbers on DVR disks and cards run 1..0xFFFFF and then wrap.
constexpr uint32_t kIndexUnitMax = 0xFFFFFu;


struct idxHd {
    uint32_t magic;
    uint32_t firstUnit;
    uint32_t lastUnit;
    uint32_t fourth;  // 0 in files; the wrap marker on DVR media
};

struct idxData {
    uint32_t time;       // seconds since 1970-01-01 UTC
    uint32_t flags;      // event units: bits 0-19 time unit, bits 20-23 event type
    uint64_t gopOffset;  // byte offset of the GOP in the data
};


static_assert(sizeof(idxHd) == 16);
static_assert(offsetof(idxHd, magic) == 0);
static_assert(offsetof(idxHd, firstUnit) == 4);
static_assert(offsetof(idxHd, lastUnit) == 8);
static_assert(offsetof(idxHd, fourth) == 12);
static_assert(sizeof(idxData) == 16);
static_assert(offsetof(idxData, time) == 0);
static_assert(offsetof(idxData, flags) == 4);
static_assert(offsetof(idxData, gopOffset) == 8);

// Byte offset of unit n (from 1) in an index file or area.
constexpr uint64_t IndexUnitOffset(uint32_t unit) { return static_cast<uint64_t>(unit) * kIndexUnitSize; }

constexpr size_t kQuickIndexRecordSize = 128;
