// Fuzzes the raw SD card reader: the header sector, the index areas and the
// open (seam search, end search, header scan) with reads over the ring.
// Input: [u16 index length][512 bytes header sector][index bytes][ring bytes].
// The index bytes are laid at the time area (and again at the event area).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media_fuzz.h"
#include "source/sd_raw_source.h"

namespace {

// One block device: the in-memory card.
class OneCardProbe : public platform::DeviceProbe {
public:
    explicit OneCardProbe(std::string path) : path_(std::move(path)) {}
    std::vector<platform::BlockDevice> ListBlockDevices() override {
        platform::BlockDevice d;
        d.name = "mmcblk0";
        d.devPath = path_;
        d.removable = true;
        return {d};
    }
    std::vector<platform::MountPoint> ListMounts() override { return {}; }
    bool DeviceSize(const std::string& p, uint64_t* bytes, uint32_t* sector) override {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return false;
        *bytes = static_cast<uint64_t>(st.st_size);
        *sector = 512;
        return true;
    }
    bool CanOpenForReading(const std::string&) override { return true; }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 + 512) return 0;
    const uint8_t* header = data + 2;
    size_t indexLen = static_cast<size_t>(data[0] | (data[1] << 8));
    const uint8_t* index = header + 512;
    const size_t rest = size - 2 - 512;
    if (indexLen > rest) indexLen = rest;
    const uint8_t* ring = index + indexLen;
    const size_t ringLen = rest - indexLen;

    uint64_t t = 0;
    const bool named = dunmoro::ParseSdHeader(header, 512, &t);
    int64_t at = 0;
    size_t slot = 0;
    for (uint32_t n : {0u, 1u, 33u, 0xFFFFFu, 0x100000u, t > 0 ? static_cast<uint32_t>(t) : 2u}) {
        if (dunmoro::SdAreaUnitPlace(n, 16, dunmoro::kSdTimeAreaLength, &at, &slot) &&
            (at < 0 || at + static_cast<int64_t>(slot) + 16 > dunmoro::kSdTimeAreaLength)) {
            __builtin_trap();
        }
    }
    if (!named) return 0;

    fuzzsupport::MemDevice card("card");
    if (!card.Ok()) return 0;
    // A card large enough for its own layout when T is sane; otherwise just the header.
    const uint64_t kRingOffset = 2 * 16777216ull + 134217728ull;
    const bool fits = t >= 16384 && t <= (1ull << 30);
    const uint64_t ringStart = fits ? t + kRingOffset : 0;
    const uint64_t cardSize = fits ? ringStart + ringLen + 4096 : 16384;
    if (!card.Size(cardSize) || !card.Put(15872, header, 512)) return 0;
    if (fits && (!card.Put(t, index, indexLen) || !card.Put(t + 16777216ull, index, indexLen) ||
                 !card.Put(ringStart, ring, ringLen))) {
        return 0;
    }

    auto probe = std::make_shared<OneCardProbe>(card.Path());
    CSdRawSource src(probe);
    char p[4][dunmoro::kSourcePathSize] = {};
    if (!src.FindSdRawCard(p[0], p[1], p[2], p[3])) return 0;
    if (src.Open(p[0]) != 0) return 0;

    idxHd hd{};
    idxData unit{};
    uint8_t quick[128];
    if (src.ReadTimeIndexHeader(&hd)) {
        src.ReadTimeIndexUnit(hd.firstUnit, &unit);
        src.ReadTimeIndexUnit(hd.lastUnit, &unit);
    }
    src.ReadEventIndexUnit(1, &unit);
    src.ReadQuickIndexHeader(quick);
    src.ReadQuickIndexUnit(1, quick);
    fuzzsupport::ReadAroundRing(src);
    return 0;
}
