// Raw copy of an exported range: the GOPs back to back in a data file and an
// index file that points to every 120th GOP, the file pair the player opens.
//
// The pair is written under unique temporary names beside its final names
// and moved there, without replacing a file, only when every write, sync and
// close succeeded: a copy cut short never appears under the final names.
// Where a final name is taken the pair goes under the first free numbered
// names ("clip_1.dvr" and "clip_1.inx"), both with one stem.
#pragma once

#include <kestrova/index_format.h>
#include <platform/file64.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace telvask {

// Why the raw copy stopped or refused (the last failure; kRawOk when none).
enum class RawCopyError : int32_t {
    kRawOk = 0,
    kRawAlreadyOpen,      // Open while open
    kRawBadPath,          // null or empty path
    kRawOpenFailed,       // a file could not be created (errno in SystemError)
    kRawNotOpen,          // Append without an open copy
    kRawBadGop,           // null GOP, or too short to carry its header time
    kRawDiskFull,         // data write ran out of room (ENOSPC, EFBIG, EDQUOT)
    kRawWriteFailed,      // data write failed otherwise
    kRawIndexWriteFailed, // the index header, a unit or the unit count could not be written
    kRawCloseFailed,      // a file could not be synced or closed
    kRawTargetExists,     // no free numbered names were left for the pair; it is removed
    kRawMoveFailed,       // the finished pair could not be moved; it is removed
};
const char* RawCopyErrorName(RawCopyError e);

}  // namespace telvask

class CRawCopyWriter {
public:
    static constexpr int32_t kGopsPerUnit = 120;
    // A GOP must reach its header's time field (bytes 12..15).
    static constexpr int32_t kMinGopLength = 16;
    // GOPs are gathered up to this many bytes per write (a write per GOP
    // costs more than the copy into the batch; a batch this size stays in
    // the processor's cache); a larger GOP is written straight from the
    // caller's buffer.
    static constexpr size_t kWriteBatchBytes = size_t{256} << 10;

    CRawCopyWriter() = default;
    // A copy still open is abandoned (its temporary files removed).
    ~CRawCopyWriter();
    CRawCopyWriter(const CRawCopyWriter&) = delete;
    CRawCopyWriter& operator=(const CRawCopyWriter&) = delete;

    // Creates both files under new temporary names beside the given final
    // names and writes the index header. False when already open, a path is
    // missing or a file cannot be made; then nothing stays open or behind.
    bool Open(const char* dataPath, const char* indexPath);
    // Takes the GOP into the data file and, for every 120th GOP from the
    // first, an index unit. Writes are gathered, so a failure may show on a
    // later Append or on Close. After a failed write the copy is broken for
    // good: every further Append gives false and Close removes it.
    bool Append(const uint8_t* gop, int32_t length);
    // Writes what is gathered, the closing unit and the unit count, syncs and
    // closes both files, then moves them to their final names (or the first
    // free numbered ones) without replacing a file. True only when the pair
    // is complete under those names (also when nothing was open); otherwise
    // nothing of it is left.
    bool Close();
    // Closes and removes the temporary files without finishing the copy.
    void Abandon();

    bool IsOpen() const { return m_data.IsOpen(); }
    // A write, sync or close of this copy failed.
    bool Failed() const { return m_failed; }
    void SetGopCounter(int32_t n) { m_gopCounter = n; }
    int32_t GopCounter() const { return m_gopCounter; }
    uint32_t LastTime() const { return m_lastTime; }
    // Bytes of the GOPs taken so far (gathered ones included).
    int64_t DataSize() const { return m_dataSize; }
    const std::string& TempDataPath() const { return m_tempData; }
    const std::string& TempIndexPath() const { return m_tempIndex; }
    // The names the last Close placed the pair under (empty when it did not).
    const std::string& UsedDataPath() const { return m_usedData; }
    const std::string& UsedIndexPath() const { return m_usedIndex; }

    telvask::RawCopyError LastError() const { return m_lastError; }
    int SystemError() const { return m_systemError; }

private:
    void Fail(telvask::RawCopyError e, int err) {
        m_lastError = e;
        m_systemError = err;
    }
    void Broken(telvask::RawCopyError e, int err) {
        Fail(e, err);
        m_failed = true;
    }
    // Writes the gathered GOPs, then the gathered index units.
    bool FlushGathered();
    bool WriteData(const uint8_t* p, size_t n);
    void PutUnit(uint32_t time, uint64_t offset);
    bool FinishFiles();
    bool MovePair();
    void CloseAndRemove();

    platform::File m_data;
    platform::File m_index;
    std::string m_tempData, m_tempIndex;
    std::string m_finalData, m_finalIndex;
    std::string m_usedData, m_usedIndex;
    std::unique_ptr<uint8_t[]> m_batch;  // GOPs not yet written
    size_t m_batchUsed = 0;
    std::vector<uint8_t> m_units;  // index units not yet written
    int32_t m_gopCounter = 0;
    uint32_t m_lastTime = 0;
    int64_t m_dataSize = 0;   // bytes of whole GOPs taken
    int64_t m_indexSize = 0;  // bytes written to the index file
    bool m_failed = false;
    telvask::RawCopyError m_lastError = telvask::RawCopyError::kRawOk;
    int m_systemError = 0;
};
