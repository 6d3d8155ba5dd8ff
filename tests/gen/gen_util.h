// Small helpers for the generator's own tests: temp folders and raw little-endian reads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace gentest {

using testsupport::ReadFile;
using testsupport::TempDir;

// Reads a little-endian 16-bit value at pos. A read that would run past the end returns
// 0xFFFFFFFF, which no in-range 16-bit read can produce.
inline uint32_t U16(const std::vector<uint8_t>& b, uint64_t pos) {
    return pos + 2 <= b.size() ? (b[pos] | (b[pos + 1] << 8)) : 0xFFFFFFFFu;
}
// The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more does not
// shift into the sign bit of int.
inline uint32_t U32(const std::vector<uint8_t>& b, uint64_t pos) {
    if (pos + 4 > b.size()) return 0xFFFFFFFFu;
    return b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) | (static_cast<uint32_t>(b[pos + 3]) << 24);
}
// Low word at pos, high word at pos + 4. An out-of-range half comes back as all ones.
inline uint64_t U64(const std::vector<uint8_t>& b, uint64_t pos) {
    return U32(b, pos) | (static_cast<uint64_t>(U32(b, pos + 4)) << 32);
}

}  // namespace gentest
