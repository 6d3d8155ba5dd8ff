// Slot records that carry one GOP between the readers, the buffer and the
// walk. Plain records: whoever holds one sets it up and frees it.
#pragma once

#include <cstdint>

namespace dunmoro {
inline constexpr uint32_t kGopBufferSize = 12582912;  // 12 MiB, every GOP buffer

// States of a slot.
inline constexpr int32_t kSlotFree = -2;
inline constexpr int32_t kSlotConsumed = -1;
inline constexpr int32_t kSlotHoldsGop = 0;
}  // namespace dunmoro

// One GOP as read from a source, or a mark in the GOP stream.
struct RawGopSlot {
    uint8_t* data;   // kGopBufferSize bytes
    int32_t version; // GOP version as the holder's walk found it
    int32_t state;   // -2 free, -1 consumed, 0 holds a GOP, 1..3 holds a mark
    uint32_t length; // bytes of the GOP in data
};

// A GOP's parse state: the header summary that CGopParser::ParseHeader fills.
struct DecodedGopSlot {
    int32_t state;       // -2 free
    int32_t channelCount;
    int32_t frameRate;
    int32_t gopVersion;
    int32_t sampleRate;
    int32_t sampleBits;
    char carId[16];      // the header check leaves it empty
    uint32_t gopTime;
    uint8_t audioPresent;
    uint8_t channelFlags[8];
};
