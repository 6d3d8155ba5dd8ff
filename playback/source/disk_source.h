// Back-ends of DVR media: the DVR hard disk (type 1) and, sharing the ring
// logic, the raw SD card (type 2, sd_raw_source.h). The DVR writes GOPs into
// a ring and goes back to its start when it is full; outside these classes
// every offset is a data offset, counted from the oldest GOP through the data
// as it runs round the ring.
#pragma once

#include <platform/device_probe.h>
#include <platform/file64.h>

#include <memory>

#include "source_base.h"

namespace dunmoro {
// Once the disk's ring has wrapped, its last 10 MiB hold no data.
inline constexpr int64_t kDiskRingReserve = 10485760;
// The end search behind the newest unit gives up after this many sectors without a GOP.
inline constexpr int kProbeMissLimit = 100;
}  // namespace dunmoro

// The GOP ring of a DVR medium and the reads over it. Positions are medium
// offsets: ring offsets on the disk, card offsets on the card; the ring spans
// [RingLo, RingHi] and a position p lies at byte FileBase + p of the drive.
// The data is segment A (oldest GOP to its end) and, after a wrap, segment B
// (the ring's start up to the newest GOP's end).
class CRingSource : public CSourceBase {
public:
    explicit CRingSource(std::shared_ptr<platform::DeviceProbe> probe);
    ~CRingSource() override;

    bool IsOpen() const override { return m_drive.IsOpen(); }

    int32_t Seek(int64_t offset) override;
    int32_t ReadNextGop(uint8_t* buffer, int64_t& len) override;
    int32_t SkipAndReadNextGop(int32_t count, uint8_t* buffer, int64_t& len) override;
    int32_t ReadPrevGop(uint8_t* buffer, int64_t& len) override;
    int32_t SkipAndReadPrevGop(int32_t count, uint8_t* buffer, int64_t& len) override;

    int64_t GetTotalLength() const override;
    int64_t GetPosition() const override;
    uint32_t GetBeginTime() const override;
    uint32_t GetEndTime() const override;
    int32_t GetChannelCount() const override;
    int32_t GetGopVersion() const override;
    int32_t GetCarId(char* out) const override;

    // Unit reads map GOP offsets to data offsets (all bits set: outside the
    // data); the time header carries the oldest unit the open found.
    bool ReadTimeIndexHeader(idxHd* out) override;
    bool ReadTimeIndexUnit(uint32_t unit, idxData* out) override;
    bool ReadEventIndexHeader(idxHd* out) override;
    bool ReadEventIndexUnit(uint32_t unit, idxData* out) override;
    bool ReadQuickIndexHeader(uint8_t* out128) override;
    bool ReadQuickIndexUnit(uint32_t unit, uint8_t* out128) override;

    // While the opened drive still answers.
    bool IsPresent() override;

    // Medium offset to data offset (-1 outside the data), and back.
    int64_t MediumToLogical(int64_t r) const;
    bool Wrapped() const { return m_wrapped; }
    uint32_t FirstUnitOverride() const { return m_firstUnitOverride; }

protected:
    // Raw index access of the medium; false on any failed move or read.
    virtual bool RawIndexHeader(int which, uint8_t* out, size_t size) = 0;
    virtual bool RawIndexUnit(int which, uint32_t unit, uint8_t* out, size_t size) = 0;
    virtual uint32_t SeekOutOfRangeMessage() const = 0;
    enum IndexKind { kTimeIndex = 0, kEventIndex = 1, kQuickIndex = 2 };

    // With the drive and index handles open and the ring set: reads the
    // index ends, finds the seam and the end of the data, sets the segments,
    // scans for the first accepted GOP header and goes to the oldest data.
    int32_t OpenRing(int64_t ringLo, int64_t ringHi, int64_t fileBase, int64_t reserve);
    void ResetRingState();
    bool ReadDrive(int64_t position, void* out, int64_t n);
    // Lowers the data's length (the card's range copy ends at its range).
    void LimitTotalLength(int64_t end);

    std::shared_ptr<platform::DeviceProbe> m_probe;
    platform::File m_drive;
    int64_t m_ringStart = -1;   // where FindMedium found the ring (disk: on the drive; card: on the card)
    int64_t m_ringLength = -1;

private:
    int32_t ReadNext(int32_t skip, uint8_t* buffer, int64_t& len);
    int32_t ReadPrev(int32_t skip, uint8_t* buffer, int64_t& len);
    struct GopCheck;
    int32_t ProbeRead(uint8_t* buffer, int64_t capacity, int64_t limit, int64_t& len, int& misses);
    int32_t ReadFailed(int direction, int64_t callStart);
    void FindDataEnd(GopCheck& check, int64_t newest, uint32_t newestTime, int64_t limit, int64_t* end,
                     uint32_t* endTime);
    bool FindOldestGop(GopCheck& check, int64_t from, int64_t limit, int64_t* at, uint32_t* time);
    bool FindOldestLiveUnit(const idxHd& header, int64_t end, int64_t olderEnd, int64_t* at, uint32_t* time);
    uint32_t FindOldestUnit(const idxHd& header, int64_t newest);
    bool UnitLive(uint32_t timeUnit) const;
    bool SeekPos(int64_t r, bool inSegB);
    bool SeekLogical(int64_t d);
    bool LogicalToPos(int64_t d, int64_t* r, bool* inSegB) const;
    int64_t PosLogical() const;
    bool IsPastSegmentA(int64_t r) const;
    bool MapUnit(idxData* unit, uint32_t timeUnit) const;

    int64_t m_ringLo = 0, m_ringHi = 0, m_fileBase = 0;
    int64_t m_position = 0;
    bool m_inSegB = false;
    int64_t m_segAStart = 0, m_segAEnd = 0, m_segBStart = 0, m_segBEnd = 0;
    int64_t m_total = 0;
    bool m_wrapped = false;
    uint32_t m_beginTime = 0, m_endTime = 0;
    uint32_t m_firstUnitOverride = 0;
    uint32_t m_lastUnit = 0;
    int32_t m_channelCount = -1;
    char m_carId[16] = {};
    int32_t m_gopVersion = -1;
    int64_t m_lastFailure = -1;
    int32_t m_failuresInRow = 0;
};

// The DVR hard disk: a mounted volume holding timeindex, eventindex and
// quickindex, on a drive whose second partition is the GOP ring.
class CDiskSource : public CRingSource {
public:
    // Null: the probe of this machine.
    explicit CDiskSource(std::shared_ptr<platform::DeviceProbe> probe = nullptr);
    ~CDiskSource() override;

    // Fills the drive path and the three index paths; sets the ring.
    bool FindDvrDisk(char (&dataPath)[dunmoro::kSourcePathSize], char (&timePath)[dunmoro::kSourcePathSize],
                     char (&eventPath)[dunmoro::kSourcePathSize], char (&quickPath)[dunmoro::kSourcePathSize]);
    int32_t Open(const char* dataPath, const char* timePath, const char* eventPath, const char* quickPath);
    int32_t Reopen() override;
    int32_t Close() override;

    bool FindMedium(char (&dataPath)[dunmoro::kSourcePathSize], char (&timePath)[dunmoro::kSourcePathSize],
                    char (&eventPath)[dunmoro::kSourcePathSize], char (&quickPath)[dunmoro::kSourcePathSize]) override {
        return FindDvrDisk(dataPath, timePath, eventPath, quickPath);
    }
    int32_t OpenMedium(const char* dataPath, const char* timePath, const char* eventPath,
                       const char* quickPath) override {
        return Open(dataPath, timePath, eventPath, quickPath);
    }

    // A closed copy with the four paths and the ring.
    std::unique_ptr<CSourceBase> CloneForExtract() const override;

protected:
    bool RawIndexHeader(int which, uint8_t* out, size_t size) override;
    bool RawIndexUnit(int which, uint32_t unit, uint8_t* out, size_t size) override;
    uint32_t SeekOutOfRangeMessage() const override { return kMessagePositionDiskFailed; }

private:
    platform::File m_index[3];  // time, event, quick
};
