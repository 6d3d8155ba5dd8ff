// Raw copy of an exported range: the GOPs back to back in a data file and an
// index file that points to every 120th GOP, the file pair the player opens.
#pragma once

#include <kestrova/index_format.h>
#include <platform/file64.h>

#include <cstdint>

namespace telvask {

// Why the raw copy stopped or refused (the last failure; kRawOk when none).
enum class RawCopyError : int32_t {
    kRawOk = 0,
    kRawAlreadyOpen,      // Open while open
    kRawBadPath,          // null or empty path
    kRawOpenFailed,       // a file could not be created (errno in SystemError)
    kRawNotOpen,          // Append without an open copy
    kRawBadGop,           // null GOP, or too short to carry its header time
    kRawDiskFull,         // data write ran out of room (ENOSPC, EFBIG, EDQUOT); the GOP was taken back
    kRawWriteFailed,      // data write failed otherwise; the GOP was taken back
    kRawIndexWriteFailed, // an index unit or the unit count could not be written
};
const char* RawCopyErrorName(RawCopyError e);

}  // namespace telvask

class CRawCopyWriter {
public:
    static constexpr int32_t kGopsPerUnit = 120;
    // A GOP must reach its header's time field (bytes 12..15).
    static constexpr int32_t kMinGopLength = 16;

    CRawCopyWriter() = default;
    ~CRawCopyWriter() = default;  // the export job closes the writer
    CRawCopyWriter(const CRawCopyWriter&) = delete;
    CRawCopyWriter& operator=(const CRawCopyWriter&) = delete;

    // Creates (empties) both files and writes the index header. False when
    // already open or a file does not open; then nothing stays open.
    bool Open(const char* dataPath, const char* indexPath);
    // Writes the GOP to the data file and, for every 120th GOP from the
    // first, an index unit. A write that does not complete is taken back
    // (the data file is cut to where the GOP began): the copy never holds
    // part of a GOP. False then, and the GOP counter does not move.
    bool Append(const uint8_t* gop, int32_t length);
    // Writes the closing unit and the unit count, closes both files.
    void Close();

    bool IsOpen() const { return m_data.IsOpen(); }
    void SetGopCounter(int32_t n) { m_gopCounter = n; }
    int32_t GopCounter() const { return m_gopCounter; }
    uint32_t LastTime() const { return m_lastTime; }
    int64_t DataSize() const { return m_dataSize; }

    telvask::RawCopyError LastError() const { return m_lastError; }
    int SystemError() const { return m_systemError; }

private:
    void Fail(telvask::RawCopyError e, int err) {
        m_lastError = e;
        m_systemError = err;
    }
    // Appends one index record; a short write is cut back so the file stays
    // a whole number of units.
    bool WriteUnit(const idxData& unit);

    platform::File m_data;
    platform::File m_index;
    int32_t m_gopCounter = 0;
    uint32_t m_lastTime = 0;
    int64_t m_dataSize = 0;   // bytes of whole GOPs in the data file
    int64_t m_indexSize = 0;  // bytes in the index file
    telvask::RawCopyError m_lastError = telvask::RawCopyError::kRawOk;
    int m_systemError = 0;
};
