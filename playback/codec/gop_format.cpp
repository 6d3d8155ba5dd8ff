/*
 * Turns frame-header codes into values and decodes single vehicle record fields. The code lookups
 * share one pattern: a fixed table indexed by the code, with a default for codes past its end. The
 * functions keep no state apart from these constant tables, so they can be called in any order.
 */
#include "gop_format.h"

int32_t SampleRateFromCode(uint32_t code) {
    // Code 0, code 3 and any code from 8 up all give 22050; code 5 gives 44100.
    static constexpr int32_t kRates[8] = {22050, 8000, 16000, 22050, 32000, 44100, 4000, 11025};
    return code < 8 ? kRates[code] : 22050;
}

int32_t SampleBitsFromCode(uint32_t code) {
    static constexpr int32_t kBits[3] = {16, 8, 32};
    return code < 3 ? kBits[code] : 16;
}

int32_t AudioChannelsFromCode(uint32_t code) {
    static constexpr int32_t kChannels[8] = {1, 1, 2, 4, 8, 16, 1, 1};
    return code < 8 ? kChannels[code] : 1;
}

int32_t ScreenCountFromCode(uint32_t code) {
    static constexpr int32_t kScreens[5] = {0, 1, 4, 8, 16};
    return code < 5 ? kScreens[code] : 0;
}

namespace dunmoro {

bool ResolutionFromCode(uint32_t resCode, int32_t* width, int32_t* height) {
    struct Size {
        int32_t w, h;
    };
    static constexpr Size kSizes[5] = {{1280, 712}, {960, 472}, {704, 472}, {704, 240}, {352, 232}};
    // Only codes 2 to 6 have a size, so code 2 reads kSizes[0] and gives 1280 by 712.
    if (resCode < 2 || resCode > 6) return false;
    *width = kSizes[resCode - 2].w;
    *height = kSizes[resCode - 2].h;
    return true;
}

GopVersionInfo VersionInfo(uint32_t version, uint32_t fps, uint32_t screenCode) {
    const int32_t f = static_cast<int32_t>(fps);
    switch (version) {
    case 0: return {16, 4, f, 4, 16, false};
    case 1: return {16, 4, f, 4, 16, true};
    case 2: return {15, 8, 15, 8, 15, true};
    // Display and header rates are half the field, rounded down: fps 25 gives 12.
    case 3: {
        const int32_t screens = ScreenCountFromCode(screenCode);
        return {f, screens, f / 2, screens, f / 2, true};
    }
    default: {
        const int32_t screens = ScreenCountFromCode(screenCode);
        return {f, screens, f, screens, f, true};
    }
    }
}

float DecodeTenths(uint16_t v) {
    // For example, 0x3041 has a whole part of 0x041, which is 65, and a tenths nibble of 3, giving
    // 65.3.
    return static_cast<float>(v & 0xFFF) + static_cast<float>((v >> 12) & 0xF) / 10.0f;
}

int32_t TyreTemperature(uint8_t v) {
    // Values above 205 come out negative: 210 gives -5.
    return v > 205 ? 205 - static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

// When bit 0x04 is clear the result is 0 whatever else is set. Otherwise the first set bit in the
// order 0x10, 0x20, 0x40, 0x02 decides, so 0x34 gives 2.
int32_t TyreState(uint8_t b) {
    if (!(b & 0x04)) return 0;
    if (b & 0x10) return 2;
    if (b & 0x20) return 3;
    if (b & 0x40) return 4;
    if (b & 0x02) return 5;
    return 1;
}

// Bit k marks unit k as linked, and bit k + 3 raises it to 2. For unit 1, bits 0x12 give 2.
int32_t TruckLinkState(uint8_t linkBits, int unit) {
    if (unit < 0 || unit > 2) return 0;
    if (!(linkBits & (1u << unit))) return 0;
    if (linkBits & (1u << (unit + 3))) return 2;
    return 1;
}

bool TyreGroupConsistent(const tpms_truck& truck, uint32_t tyreCount) {
    // The codes are checked before they index the wheel tables.
    if (truck.headCode >= TRUCK_HEAD_CODES || truck.trailer1Code >= TRAILER_CODES ||
        truck.trailer2Code >= TRAILER_CODES)
        return false;
    const uint32_t sum = truckHeadWheel[truck.headCode] + trailerWheel[truck.trailer1Code] +
                         trailerWheel[truck.trailer2Code];
    return sum == tyreCount;
}

}  // namespace dunmoro
