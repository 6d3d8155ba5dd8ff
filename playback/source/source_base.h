// The operation set every recording source offers (file pair, DVR disk, raw
// SD card) and the state they share. The dispatcher forwards to one of them.
#pragma once

#include <kestrova/dunmoro_api.h>
#include <kestrova/index_format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/player_reporting.h"

namespace platform {
class File;
}

namespace dunmoro {

// Path fields, terminator included: any path the system can open.
inline constexpr size_t kSourcePathSize = PATH_MAX;
inline constexpr int64_t kSectorSize = 512;
// Attempts of the header scan at open.
inline constexpr int kHeaderScanAttempts = 100;
// A read loop gives up after this many failed reads in a row.
inline constexpr int kMaxConsecutiveReadFailures = 64;

inline constexpr int64_t RoundUpToSector(int64_t v) { return (v + (kSectorSize - 1)) & ~(kSectorSize - 1); }

// Copies text into a path field: false (field emptied) when it does not fit.
bool StorePath(char (&field)[kSourcePathSize], const char* text);

}  // namespace dunmoro

// Per-stage step of a range extraction: (stage, a, data, len). It carries
// whatever context its owner binds into it.
using ExtractStageProc = std::function<void(int32_t stage, uint32_t a, const uint8_t* data, uint32_t len)>;

class CSourceBase {
public:
    CSourceBase();
    virtual ~CSourceBase();
    CSourceBase(const CSourceBase&) = delete;
    CSourceBase& operator=(const CSourceBase&) = delete;

    // Opens again from the stored paths (used by a copy made for extraction).
    virtual int32_t Reopen() = 0;
    virtual int32_t Close() = 0;
    virtual bool IsOpen() const = 0;

    virtual int32_t Seek(int64_t offset) = 0;
    // len: the buffer's capacity on entry, the bytes delivered on success.
    virtual int32_t ReadNextGop(uint8_t* buffer, int64_t& len) = 0;
    virtual int32_t SkipAndReadNextGop(int32_t count, uint8_t* buffer, int64_t& len) = 0;
    virtual int32_t ReadPrevGop(uint8_t* buffer, int64_t& len) = 0;
    virtual int32_t SkipAndReadPrevGop(int32_t count, uint8_t* buffer, int64_t& len) = 0;
    // ReadNextGop that also says where the read began (*from) and where the
    // GOP it delivered starts (*gopStart; for other results the position
    // after the read). The bytes between were passed over: no GOP header
    // was found there. Both are -1 when the position is not known.
    int32_t ReadNextGopFrom(uint8_t* buffer, int64_t& len, int64_t* from, int64_t* gopStart);

    // -1 when not open.
    virtual int64_t GetTotalLength() const = 0;
    virtual int64_t GetPosition() const = 0;
    // 0 when not open.
    virtual uint32_t GetBeginTime() const = 0;
    virtual uint32_t GetEndTime() const = 0;
    // -1 when not open or not yet known.
    virtual int32_t GetChannelCount() const = 0;
    virtual int32_t GetGopVersion() const = 0;
    // Copies the car id (16 bytes with its terminator); -1 when not open or out is null.
    virtual int32_t GetCarId(char* out) const = 0;

    virtual bool ReadTimeIndexHeader(idxHd* out) = 0;
    virtual bool ReadTimeIndexUnit(uint32_t unit, idxData* out) = 0;
    // Event and quick indexes exist on DVR media only.
    virtual bool ReadEventIndexHeader(idxHd* out);
    virtual bool ReadEventIndexUnit(uint32_t unit, idxData* out);
    virtual bool ReadQuickIndexHeader(uint8_t* out128);
    virtual bool ReadQuickIndexUnit(uint32_t unit, uint8_t* out128);

    // Copies [start, end) of the data to the stage callback. 0 done (also
    // after a stop), -1 failed.
    virtual int32_t ExtractRange(int64_t start, int64_t end, ExtractStageProc stage);

    // A closed copy that holds what Reopen needs (paths, ring geometry).
    virtual std::unique_ptr<CSourceBase> CloneForExtract() const = 0;

    // Device media (disk, card) only. FindMedium fills the four paths when
    // the medium is attached; OpenMedium opens it from them; IsPresent says
    // whether the opened medium still answers.
    virtual bool FindMedium(char (&dataPath)[dunmoro::kSourcePathSize], char (&timePath)[dunmoro::kSourcePathSize],
                            char (&eventPath)[dunmoro::kSourcePathSize], char (&quickPath)[dunmoro::kSourcePathSize]);
    virtual int32_t OpenMedium(const char* dataPath, const char* timePath, const char* eventPath,
                               const char* quickPath);
    virtual bool IsPresent();

    const char* DataPath() const { return m_dataPath; }
    const char* TimeIndexPath() const { return m_timeIndexPath; }
    const char* EventIndexPath() const { return m_eventIndexPath; }
    const char* QuickIndexPath() const { return m_quickIndexPath; }

    // Stop request of a running range copy.
    void RequestStop() { m_stopFlag.store(1, std::memory_order_relaxed); }
    bool StopRequested() const { return m_stopFlag.load(std::memory_order_relaxed) != 0; }
    void ClearStop() { m_stopFlag.store(0, std::memory_order_relaxed); }

    // Moves a file by a signed distance; the new position, or -1.
    static int64_t MoveFilePointer(platform::File& file, int64_t distance);

protected:
    void ClearPaths();
    // Reads GOPs from the current position until a header parses (at most
    // kHeaderScanAttempts reads) and takes the recording's properties from it,
    // the car id from that GOP's vehicle data.
    void ScanRecordingHeader(int32_t& channelCount, int32_t& gopVersion, char (&carId)[16]);

    char m_dataPath[dunmoro::kSourcePathSize] = {};
    char m_timeIndexPath[dunmoro::kSourcePathSize] = {};
    char m_eventIndexPath[dunmoro::kSourcePathSize] = {};
    char m_quickIndexPath[dunmoro::kSourcePathSize] = {};
    std::atomic<uint8_t> m_stopFlag{0};
};

// A device back-end for a medium this build cannot find yet: detection polls
// and never finds it, everything else answers "not open".
class CNoMediumSource : public CSourceBase {
public:
    int32_t Reopen() override { return -1; }
    int32_t Close() override { return 0; }
    bool IsOpen() const override { return false; }
    int32_t Seek(int64_t) override { return -1; }
    int32_t ReadNextGop(uint8_t*, int64_t&) override { return -1; }
    int32_t SkipAndReadNextGop(int32_t, uint8_t*, int64_t&) override { return -1; }
    int32_t ReadPrevGop(uint8_t*, int64_t&) override { return -1; }
    int32_t SkipAndReadPrevGop(int32_t, uint8_t*, int64_t&) override { return -1; }
    int64_t GetTotalLength() const override { return -1; }
    int64_t GetPosition() const override { return -1; }
    uint32_t GetBeginTime() const override { return 0; }
    uint32_t GetEndTime() const override { return 0; }
    int32_t GetChannelCount() const override { return -1; }
    int32_t GetGopVersion() const override { return -1; }
    int32_t GetCarId(char*) const override { return -1; }
    bool ReadTimeIndexHeader(idxHd*) override { return false; }
    bool ReadTimeIndexUnit(uint32_t, idxData*) override { return false; }
    std::unique_ptr<CSourceBase> CloneForExtract() const override { return std::make_unique<CNoMediumSource>(); }
};
