// Arbitrary bytes through the GOP walk (with and without audio copy) and the
// header check. The input is copied into a buffer of exactly its size so that
// any read past the end is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/gop_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    std::vector<uint8_t> gop(data, data + size);
    const uint8_t* p = gop.empty() ? nullptr : gop.data();
    const uint32_t len = static_cast<uint32_t>(gop.size());

    static auto table = std::make_unique<fmData>();
    CGopParser parser;
    for (uint32_t sel : {0u, 1u}) {
        *table = fmData{};
        ResetFrameTable(table.get(), true);
        parser.WalkGop(p, len, table.get(), true, sel);
        ReleaseFrameTableAudio(table.get());
    }
    *table = fmData{};
    ResetFrameTable(table.get(), false);
    parser.WalkGop(p, len, table.get(), false);

    DecodedGopSlot slot{};
    parser.ParseHeader(p, len, &slot);
    return 0;
}
