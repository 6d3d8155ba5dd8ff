// Back-end of a recording stored as a .dvr (GOP data) / .inx (time index) pair.
#pragma once

#include <platform/file64.h>

#include "source_base.h"

class CFileSource : public CSourceBase {
public:
    CFileSource() = default;
    ~CFileSource() override;

    // Both paths are UTF-8 as the host gave them; the two words are unused.
    int32_t Open(const char* dataPath, const char* indexPath, uint32_t a = 0, uint32_t b = 0);
    int32_t Reopen() override;
    int32_t Close() override;
    bool IsOpen() const override { return m_data.IsOpen(); }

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

    bool ReadTimeIndexHeader(idxHd* out) override;
    bool ReadTimeIndexUnit(uint32_t unit, idxData* out) override;

    // A closed source holding only the two paths.
    std::unique_ptr<CSourceBase> CloneForExtract() const override;

private:
    int32_t ReadNext(int32_t skip, uint8_t* buffer, int64_t& len);
    int32_t ReadPrev(int32_t skip, bool checkMagic, uint8_t* buffer, int64_t& len);
    // Moves the data file to an absolute offset and forgets end of file.
    bool MoveData(int64_t offset);
    // Reads exactly n bytes at the current position; on failure the
    // position follows the file and the end-of-file mark may be set.
    bool ReadData(void* out, int64_t n);
    // Reads exactly n bytes at an offset, leaving the file's own position
    // alone; on failure the position and the end-of-file mark are set as a
    // read from there would have left them.
    bool ReadDataAt(int64_t offset, void* out, int64_t n);
    // A read failing twice at the same place moves the position on by one sector.
    int32_t ReadFailed(int direction, int64_t callStart);

    platform::File m_data;
    platform::File m_index;
    int64_t m_dataEnd = 0;
    int64_t m_position = 0;
    uint32_t m_beginTime = 0;
    uint32_t m_endTime = 0;
    int32_t m_channelCount = -1;
    char m_carId[16] = {};
    int32_t m_gopVersion = -1;
    bool m_atEof = false;
    int64_t m_lastFailure = -1;
    int32_t m_failuresInRow = 0;
    // The sector behind the last GOP read forward, read with it: the next
    // forward read finds the next GOP's header and length there without
    // another call. Valid while m_aheadAt is its offset.
    int64_t m_aheadAt = -1;
    uint8_t m_ahead[dunmoro::kSectorSize] = {};
};
