// Back-end of a DVR's SD card in its raw format (type 2): a header sector
// names the card and places three fixed-size index areas; behind them the
// rest of the card is the GOP ring. The ring logic is the disk's.
#pragma once

#include <cstddef>
#include <cstring>

#include "disk_source.h"

namespace dunmoro {
inline constexpr int64_t kSdHeaderOffset = 15872;  // sector 31
inline constexpr char kSdSignature[] = "SD RAW FORMAT";
inline constexpr int64_t kSdTimeAreaLength = 16777216;
inline constexpr int64_t kSdEventAreaLength = 16777216;
inline constexpr int64_t kSdQuickAreaLength = 134217728;

// The first 152 bytes of the card's header sector.
struct SdHdData {
    char signature[128];  // zero-terminated
    uint8_t unused[16];
    uint64_t timeAreaStart;
};
static_assert(sizeof(SdHdData) == 152);
static_assert(offsetof(SdHdData, timeAreaStart) == 144);

// Reads the header sector: true when it names a raw card; T is the time
// area's start as stored (not yet checked against the card).
bool ParseSdHeader(const uint8_t* sector, size_t size, uint64_t* timeAreaStart);

// One index area of the card: unit n's record lies at n × record size.
// Copies that record out of the 512-byte sector read from the area; false
// for a unit number outside 1..0xFFFFF or a record beyond the area.
bool SdAreaUnitPlace(uint32_t unit, size_t recordSize, int64_t areaLength, int64_t* sectorStart, size_t* slotOffset);
}  // namespace dunmoro

class CSdRawSource : public CRingSource {
public:
    explicit CSdRawSource(std::shared_ptr<platform::DeviceProbe> probe = nullptr);
    ~CSdRawSource() override;

    // Fills the data path (the card's drive); the other three are left alone.
    bool FindSdRawCard(char (&dataPath)[dunmoro::kSourcePathSize], char (&timePath)[dunmoro::kSourcePathSize],
                       char (&eventPath)[dunmoro::kSourcePathSize], char (&quickPath)[dunmoro::kSourcePathSize]);
    // The three trailing paths are not used.
    int32_t Open(const char* dataPath, const char* = nullptr, const char* = nullptr, const char* = nullptr);
    int32_t Reopen() override;
    int32_t Close() override;

    bool FindMedium(char (&dataPath)[dunmoro::kSourcePathSize], char (&timePath)[dunmoro::kSourcePathSize],
                    char (&eventPath)[dunmoro::kSourcePathSize], char (&quickPath)[dunmoro::kSourcePathSize]) override {
        return FindSdRawCard(dataPath, timePath, eventPath, quickPath);
    }
    int32_t OpenMedium(const char* dataPath, const char* timePath, const char* eventPath,
                       const char* quickPath) override {
        return Open(dataPath, timePath, eventPath, quickPath);
    }

    // The card's own range rules: no check of the ends against the data's
    // length, and the copy's data ends at the range's end.
    int32_t ExtractRange(int64_t start, int64_t end, ExtractStageProc stage) override;

    // A closed copy with the data path, the ring and the three areas.
    std::unique_ptr<CSourceBase> CloneForExtract() const override;

    int64_t AreaStart(int which) const { return m_areas[which].start; }

protected:
    bool RawIndexHeader(int which, uint8_t* out, size_t size) override;
    bool RawIndexUnit(int which, uint32_t unit, uint8_t* out, size_t size) override;
    uint32_t SeekOutOfRangeMessage() const override { return kMessagePositionSdFailed; }

private:
    struct Area {
        platform::File handle;  // each area keeps its own file position
        int64_t start = -1;
        int64_t length = -1;
    };
    void ForgetGeometry();
    Area m_areas[3];  // time, event, quick
};
