/*
 * Expands mu-law bytes either one by one through UlawToLinear or through a 256-entry table built
 * from that same function, so both DecodeUlaw paths give identical samples.
 */
#include "codec/ulaw.h"

#include <new>

int16_t UlawToLinear(uint8_t b) {
    // Stored bytes are inverted; after the inversion, bit 7 is the sign, bits 4-6 the exponent and
    // bits 0-3 the mantissa.
    const uint8_t u = static_cast<uint8_t>(~b);
    const bool negative = (u & 0x80) != 0;
    const int e = (u >> 4) & 7;
    const int m = u & 15;
    // Worked: byte 0x00 inverts to 0xFF, so it is negative with e 7 and m 15: ((30 + 33) << 7) -
    // 33 = 8031, giving -8031. Byte 0xFF gives 0.
    const int magnitude = ((2 * m + 33) << e) - 33;
    return static_cast<int16_t>(negative ? -magnitude : magnitude);
}

int16_t* BuildUlawTable() {
    auto* table = new (std::nothrow) int16_t[256];
    if (!table) return nullptr;
    for (int b = 0; b < 256; ++b) table[b] = UlawToLinear(static_cast<uint8_t>(b));
    return table;
}

void FreeUlawTable(int16_t* table) { delete[] table; }

int32_t DecodeUlaw(const int16_t* table, int16_t* out, uint32_t* outCount, const uint8_t* in, int32_t length) {
    if (length <= 0 || !out || !in) {
        if (outCount) *outCount = 0;
        return 0;
    }
    if (table) {
        for (int32_t k = 0; k < length; ++k) out[k] = table[in[k]];
    } else {
        for (int32_t k = 0; k < length; ++k) out[k] = UlawToLinear(in[k]);
    }
    if (outCount) *outCount = static_cast<uint32_t>(length);
    return 0;
}
