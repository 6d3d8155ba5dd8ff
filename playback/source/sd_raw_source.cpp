/*
 * Reads recordings straight from a raw card device, which the card header at a fixed offset
 * identifies. FindSdRawCard probes the block devices, picks the first whose header parses, and
 * lays out the card: three consecutive index areas (time, event, quick), then the GOP ring running
 * to the end of the card. Open needs that layout and fails without it. It opens one handle for the
 * ring and one for each area, then hands the ring bounds to CRingSource. The Raw index readers
 * fetch a whole sector through an area's handle and copy out one header or unit record.
 */
#include "sd_raw_source.h"

#include "source_extract.h"
#include "unit_ring.h"

namespace {

// Upper bound on card offsets, which keeps area and ring sums in range. A larger card size is
// clamped to it, and a time area starting at or beyond it leaves the geometry unset.
constexpr int64_t kMaxCardOffset = int64_t{1} << 60;

// Little-endian: the loop starts at the last byte, so p[0] ends up as the lowest byte. Bytes 01 02
// 00 00 00 00 00 00 give 0x0201.
uint64_t Read64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

namespace dunmoro {

bool ParseSdHeader(const uint8_t* sector, size_t size, uint64_t* timeAreaStart) {
    if (sector == nullptr || size < sizeof(SdHdData)) return false;
    // The signature is compared as zero-terminated text within its 128 bytes.
    const size_t n = strnlen(reinterpret_cast<const char*>(sector), sizeof(SdHdData::signature));
    // The length must match exactly, so text that only begins with the signature fails.
    if (n != sizeof kSdSignature - 1 || std::memcmp(sector, kSdSignature, n) != 0) return false;
    // The output is optional: a null pointer only validates the header.
    if (timeAreaStart) *timeAreaStart = Read64(sector + offsetof(SdHdData, timeAreaStart));
    return true;
}

// The unit's byte offset is unit times recordSize, split into the sector that holds it and the
// offset inside that sector. A record starting 10 bytes into the second sector yields sectorStart
// = kSectorSize and slot 10.
bool SdAreaUnitPlace(uint32_t unit, size_t recordSize, int64_t areaLength, int64_t* sectorStart, size_t* slotOffset) {
    if (!UnitValid(unit) || recordSize == 0 || recordSize > static_cast<size_t>(kSectorSize)) return false;
    const int64_t byte = static_cast<int64_t>(unit) * static_cast<int64_t>(recordSize);
    // The whole record must lie inside the area, not just its first byte.
    if (byte + static_cast<int64_t>(recordSize) > areaLength) return false;
    *sectorStart = byte & ~(kSectorSize - 1);
    *slotOffset = static_cast<size_t>(byte % kSectorSize);
    return true;
}

}  // namespace dunmoro

CSdRawSource::CSdRawSource(std::shared_ptr<platform::DeviceProbe> probe) : CRingSource(std::move(probe)) {}

CSdRawSource::~CSdRawSource() {
    for (auto& a : m_areas) a.handle.Close();
}

// -1 marks each value as unknown; Open refuses while the ring start or the first area's start is
// negative.
void CSdRawSource::ForgetGeometry() {
    m_ringStart = -1;
    m_ringLength = -1;
    for (auto& a : m_areas) {
        a.start = -1;
        a.length = -1;
    }
}

// Only dataPath is written, and only for the chosen device. The result is true once a header
// parses, even when the layout stays unset.
bool CSdRawSource::FindSdRawCard(char (&dataPath)[dunmoro::kSourcePathSize], char (&)[dunmoro::kSourcePathSize],
                                 char (&)[dunmoro::kSourcePathSize], char (&)[dunmoro::kSourcePathSize]) {
    for (const platform::BlockDevice& dev : m_probe->ListBlockDevices()) {
        platform::File drive;
        if (!drive.Open(dev.devPath, platform::File::Mode::Read)) continue;
        uint8_t sector[dunmoro::kSectorSize];
        if (drive.ReadAt(dunmoro::kSdHeaderOffset, sector, sizeof sector) != static_cast<int64_t>(sizeof sector)) {
            continue;
        }
        uint64_t t = 0;
        if (!dunmoro::ParseSdHeader(sector, sizeof sector, &t)) continue;
        uint64_t cardSize = 0;
        uint32_t sectorSize = 0;
        if (!m_probe->DeviceSize(dev.devPath, &cardSize, &sectorSize)) continue;
        if (!dunmoro::StorePath(dataPath, dev.devPath.c_str())) continue;

        // The card is found; a geometry that cannot be makes its open fail.
        ForgetGeometry();
        // Card size is rounded down to whole sectors, so the ring never ends inside a partial
        // sector.
        const int64_t size = cardSize > static_cast<uint64_t>(kMaxCardOffset)
                                 ? kMaxCardOffset
                                 : static_cast<int64_t>(cardSize) & ~(dunmoro::kSectorSize - 1);
        // A misaligned or oversized time area start leaves the geometry forgotten, so Open later
        // fails.
        if (t < static_cast<uint64_t>(kMaxCardOffset) && t % dunmoro::kSectorSize == 0) {
            const int64_t ts = static_cast<int64_t>(t);
            m_areas[0].start = ts;
            m_areas[0].length = dunmoro::kSdTimeAreaLength;
            m_areas[1].start = ts + dunmoro::kSdTimeAreaLength;
            m_areas[1].length = dunmoro::kSdEventAreaLength;
            m_areas[2].start = m_areas[1].start + dunmoro::kSdEventAreaLength;
            m_areas[2].length = dunmoro::kSdQuickAreaLength;
            m_ringStart = m_areas[2].start + m_areas[2].length;
            m_ringLength = size - m_ringStart;  // negative when the card is too small
        }
        return true;
    }
    return false;
}

int32_t CSdRawSource::Open(const char* dataPath, const char*, const char*, const char*) {
    // FindSdRawCard must have set a ring with positive length before this succeeds.
    if (m_drive.IsOpen() || m_ringStart < 0 || m_ringLength <= 0 || m_areas[0].start < 0) return -1;
    char path[dunmoro::kSourcePathSize];
    if (dataPath == nullptr || dataPath[0] == '\0' || !dunmoro::StorePath(path, dataPath)) return -1;
    auto fail = [this]() {
        m_drive.Close();
        for (auto& a : m_areas) a.handle.Close();
        ResetRingState();
        return -1;
    };
    for (auto& a : m_areas) a.handle.Close();
    if (!m_drive.Open(path, platform::File::Mode::Read)) return fail();
    // Each area gets its own handle on the same device, so index reads never move the ring handle.
    for (auto& a : m_areas) {
        if (!a.handle.Open(path, platform::File::Mode::Read)) return fail();
    }
    // Positions are card offsets; the ring runs to the end of the card with no reserve.
    if (OpenRing(m_ringStart, m_ringStart + m_ringLength, 0, 0) != 0) return fail();
    ClearPaths();
    dunmoro::StorePath(m_dataPath, path);
    return 0;
}

// Close forgets the geometry, so this succeeds only for a closed source that still holds its path
// and layout, such as a copy made by CloneForExtract.
int32_t CSdRawSource::Reopen() {
    if (m_drive.IsOpen() || m_dataPath[0] == '\0' || m_areas[0].start < 0) return -1;
    char path[dunmoro::kSourcePathSize];
    dunmoro::StorePath(path, m_dataPath);
    return Open(path);
}

int32_t CSdRawSource::Close() {
    m_drive.Close();
    for (auto& a : m_areas) a.handle.Close();
    ForgetGeometry();
    ResetRingState();
    ClearPaths();
    return 0;
}

// The whole first sector of the area is read, and only its first size bytes are handed back.
bool CSdRawSource::RawIndexHeader(int which, uint8_t* out, size_t size) {
    Area& a = m_areas[which];
    if (!a.handle.IsOpen() || a.start < 0 || size > static_cast<size_t>(dunmoro::kSectorSize)) return false;
    uint8_t sector[dunmoro::kSectorSize];
    if (a.handle.ReadAt(a.start, sector, sizeof sector) != static_cast<int64_t>(sizeof sector)) return false;
    std::memcpy(out, sector, size);
    return true;
}

// SdAreaUnitPlace rejects units outside the area before any read.
bool CSdRawSource::RawIndexUnit(int which, uint32_t unit, uint8_t* out, size_t size) {
    Area& a = m_areas[which];
    if (!a.handle.IsOpen() || a.start < 0) return false;
    int64_t sectorStart = 0;
    size_t slot = 0;
    if (!dunmoro::SdAreaUnitPlace(unit, size, a.length, &sectorStart, &slot)) return false;
    uint8_t sector[dunmoro::kSectorSize];
    if (a.handle.ReadAt(a.start + sectorStart, sector, sizeof sector) != static_cast<int64_t>(sizeof sector)) {
        return false;
    }
    std::memcpy(out, sector + slot, size);
    return true;
}

// The total length is not checked up front. Once the units are found, it is cut to the range end.
// The detailed error is dropped; only the return value reports failure.
int32_t CSdRawSource::ExtractRange(int64_t start, int64_t end, ExtractStageProc stage) {
    dunmoro::ExtractRangeOptions options;
    options.checkTotalLength = false;
    options.unitsFound = [](CSourceBase& source, int64_t rangeEnd) {
        static_cast<CSdRawSource&>(source).LimitTotalLength(rangeEnd);
    };
    dunmoro::ExtractError error = dunmoro::ExtractError::kExtractOk;
    return dunmoro::RunExtractRange(*this, start, end, stage, options, &error);
}

// The copy gets the path and layout but no open handles, so its Reopen can open it independently.
std::unique_ptr<CSourceBase> CSdRawSource::CloneForExtract() const {
    auto copy = std::make_unique<CSdRawSource>(m_probe);
    std::memcpy(copy->m_dataPath, m_dataPath, sizeof m_dataPath);
    copy->m_ringStart = m_ringStart;
    copy->m_ringLength = m_ringLength;
    for (int i = 0; i < 3; ++i) {
        copy->m_areas[i].start = m_areas[i].start;
        copy->m_areas[i].length = m_areas[i].length;
    }
    return copy;
}
