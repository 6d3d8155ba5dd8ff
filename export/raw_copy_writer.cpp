/*
 * Writes a raw copy through CRawCopyWriter. Open creates temporary data and index files and writes
 * the index header. Append gathers GOPs into a fixed batch and queues an index unit every
 * kGopsPerUnit GOPs. FlushGathered writes the batch before the units that point into it, and Close
 * finishes, syncs and moves the pair to free final names. Fail records the last error; Broken also
 * sets m_failed, after which Append refuses and Close removes the files.
 */
#include "raw_copy_writer.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "codec/index_file_writer.h"
#include "export_file.h"

namespace telvask {

const char* RawCopyErrorName(RawCopyError e) {
    switch (e) {
        case RawCopyError::kRawOk: return "ok";
        case RawCopyError::kRawAlreadyOpen: return "raw copy already open";
        case RawCopyError::kRawBadPath: return "raw copy path missing";
        case RawCopyError::kRawOpenFailed: return "raw copy file cannot be created";
        case RawCopyError::kRawNotOpen: return "raw copy not open";
        case RawCopyError::kRawBadGop: return "GOP too short";
        case RawCopyError::kRawDiskFull: return "target full";
        case RawCopyError::kRawWriteFailed: return "data write failed";
        case RawCopyError::kRawIndexWriteFailed: return "index write failed";
        case RawCopyError::kRawCloseFailed: return "raw copy file cannot be synced or closed";
        case RawCopyError::kRawTargetExists: return "raw copy has no free name";
        case RawCopyError::kRawMoveFailed: return "raw copy cannot be moved to its name";
    }
    return "unknown";
}

}  // namespace telvask

using telvask::RawCopyError;

namespace {

// Reads little-endian byte by byte, so neither host order nor alignment matters.
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A file that is too large or an exceeded quota counts as a full target, like running out of
// space.
bool IsNoRoom(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

}  // namespace

CRawCopyWriter::~CRawCopyWriter() {
    if (IsOpen()) Abandon();
}

bool CRawCopyWriter::Open(const char* dataPath, const char* indexPath) {
    // This uses Fail and not Broken, so the copy already open keeps its files and its m_failed.
    if (m_data.IsOpen()) {
        Fail(RawCopyError::kRawAlreadyOpen, 0);
        return false;
    }
    if (dataPath == nullptr || indexPath == nullptr || dataPath[0] == '\0' || indexPath[0] == '\0') {
        Fail(RawCopyError::kRawBadPath, 0);
        return false;
    }
    // Earlier state is cleared only after the checks pass, so a refused Open changes only the last
    // error. m_gopCounter and m_lastTime are not reset here; the counter is set through
    // SetGopCounter.
    m_lastError = RawCopyError::kRawOk;
    m_systemError = 0;
    m_failed = false;
    m_dataSize = 0;
    m_indexSize = 0;
    m_batchUsed = 0;
    m_units.clear();
    m_finalData = dataPath;
    m_finalIndex = indexPath;
    m_usedData.clear();
    m_usedIndex.clear();
    // The batch is allocated once and kept across copies. With nothrow, a failed allocation
    // becomes kRawOpenFailed with ENOMEM.
    if (!m_batch) m_batch.reset(new (std::nothrow) uint8_t[kWriteBatchBytes]);
    if (!m_batch) {
        Fail(RawCopyError::kRawOpenFailed, ENOMEM);
        return false;
    }
    // New files of our own: an existing file is never opened, let alone emptied.
    m_tempData = telvask::CreateTempBeside(m_finalData, "raw", ".dvr");
    if (m_tempData.empty()) {
        Fail(RawCopyError::kRawOpenFailed, errno);
        return false;
    }
    m_tempIndex = telvask::CreateTempBeside(m_finalIndex, "raw", ".inx");
    if (m_tempIndex.empty()) {
        Fail(RawCopyError::kRawOpenFailed, errno);
        // The data file already exists under its temporary name and is removed here.
        CloseAndRemove();
        return false;
    }
    if (!m_data.Open(m_tempData, platform::File::Mode::ReadWrite) ||
        !m_index.Open(m_tempIndex, platform::File::Mode::ReadWrite)) {
        Fail(RawCopyError::kRawOpenFailed, errno);
        CloseAndRemove();
        return false;
    }
    if (!CIndexFileWriter(m_index).WriteHeader()) {
        // A target that cannot take 16 bytes will not take a copy either.
        const int err = m_index.LastError();
        Fail(IsNoRoom(err) ? RawCopyError::kRawDiskFull : RawCopyError::kRawIndexWriteFailed, err);
        CloseAndRemove();
        return false;
    }
    // The header is counted as kIndexUnitSize bytes. m_indexSize then grows by the bytes of each
    // unit, and UnitCountFor turns the total into the count written at the end.
    m_indexSize = kIndexUnitSize;
    return true;
}

bool CRawCopyWriter::WriteData(const uint8_t* p, size_t n) {
    // A failed data write breaks the copy, so later Appends and Close see m_failed.
    if (m_data.Write(p, n)) return true;
    const int err = m_data.LastError();
    Broken(IsNoRoom(err) ? RawCopyError::kRawDiskFull : RawCopyError::kRawWriteFailed, err);
    return false;
}

void CRawCopyWriter::PutUnit(uint32_t time, uint64_t offset) { CIndexFileWriter::AddUnit(m_units, time, offset); }

bool CRawCopyWriter::FlushGathered() {
    if (m_failed) return false;
    if (m_batchUsed > 0) {
        if (!WriteData(m_batch.get(), m_batchUsed)) return false;
        // The batch is emptied only after a successful write.
        m_batchUsed = 0;
    }
    // Units go out after the GOPs they point to.
    if (!m_units.empty()) {
        if (!CIndexFileWriter(m_index).WriteUnits(m_units)) {
            Broken(RawCopyError::kRawIndexWriteFailed, m_index.LastError());
            return false;
        }
        // m_units holds bytes, so its size adds bytes, not units, to m_indexSize.
        m_indexSize += static_cast<int64_t>(m_units.size());
        m_units.clear();
    }
    return true;
}

bool CRawCopyWriter::Append(const uint8_t* gop, int32_t length) {
    if (!m_data.IsOpen()) {
        Fail(RawCopyError::kRawNotOpen, 0);
        return false;
    }
    if (gop == nullptr || length < kMinGopLength) {
        Fail(RawCopyError::kRawBadGop, 0);
        return false;
    }
    if (m_failed) return false;
    const size_t n = static_cast<size_t>(length);
    // A GOP that does not fit behind the batch flushes the batch first, so the file keeps the GOPs
    // in Append order. A GOP larger than the whole batch therefore always finds the batch empty.
    if (m_batchUsed + n > kWriteBatchBytes && !FlushGathered()) return false;
    if (n > kWriteBatchBytes) {
        if (!WriteData(gop, n)) return false;
    } else {
        std::memcpy(m_batch.get() + m_batchUsed, gop, n);
        m_batchUsed += n;
    }
    // Offsets include gathered bytes, so a unit points where its GOP will land. For example, GOPs
    // of 1000 and 1500 bytes start at 0 and 1000.
    const int64_t start = m_dataSize;
    m_dataSize = start + length;
    m_lastTime = GetLe32(gop + 12);
    // With the counter starting at 0, GOPs 0, 120, 240 and so on get units.
    if (m_gopCounter == 0) PutUnit(m_lastTime, static_cast<uint64_t>(start));
    if (++m_gopCounter >= kGopsPerUnit) m_gopCounter = 0;
    return true;
}

bool CRawCopyWriter::FinishFiles() {
    // The closing unit points at the end of the data with the last GOP's time. It is queued even
    // when no GOP was appended.
    PutUnit(m_lastTime, static_cast<uint64_t>(m_dataSize));
    if (!FlushGathered()) return false;
    // The unit count follows every unit, derived from the bytes written to the index.
    if (!CIndexFileWriter(m_index).WriteUnitCount(CIndexFileWriter::UnitCountFor(m_indexSize))) {
        Broken(RawCopyError::kRawIndexWriteFailed, m_index.LastError());
        return false;
    }
    // Late write errors only show here; and a pair under its final names
    // must not come back empty after a power loss.
    if (!m_data.Flush() || !m_index.Flush()) {
        Broken(RawCopyError::kRawCloseFailed, errno);
        return false;
    }
    // If either close fails the copy is broken, and Close removes both files.
    if (!m_data.Close()) {
        Broken(RawCopyError::kRawCloseFailed, m_data.LastError());
        return false;
    }
    if (!m_index.Close()) {
        Broken(RawCopyError::kRawCloseFailed, m_index.LastError());
        return false;
    }
    return true;
}

bool CRawCopyWriter::MovePair() {
    int err = 0;
    std::vector<std::string> used;
    // Both files move under one numbered stem, and used receives the names taken in the order
    // given.
    const telvask::MoveResult r =
        telvask::MoveToFreeNames({m_tempData, m_tempIndex}, {m_finalData, m_finalIndex}, &used, &err);
    if (r == telvask::MoveResult::kMoved) {
        m_usedData = used[0];
        m_usedIndex = used[1];
        return true;
    }
    // This uses Fail and not Broken, since both files were written and closed; only placing them
    // failed.
    Fail(r == telvask::MoveResult::kTargetExists ? RawCopyError::kRawTargetExists : RawCopyError::kRawMoveFailed, err);
    // Temporary names are for the time of writing only.
    telvask::RemoveQuietly(m_tempData);
    telvask::RemoveQuietly(m_tempIndex);
    return false;
}

bool CRawCopyWriter::Close() {
    if (!m_data.IsOpen()) return true;
    // A copy broken earlier, or one that fails to finish, may still have files open;
    // CloseAndRemove closes them and deletes both.
    if (m_failed || !FinishFiles()) {
        CloseAndRemove();
        return false;
    }
    const bool moved = MovePair();
    // The names are cleared either way, since MovePair removes the files itself when the move
    // fails.
    m_tempData.clear();
    m_tempIndex.clear();
    return moved;
}

void CRawCopyWriter::Abandon() { CloseAndRemove(); }

void CRawCopyWriter::CloseAndRemove() {
    m_data.Close();
    m_index.Close();
    telvask::RemoveQuietly(m_tempData);
    telvask::RemoveQuietly(m_tempIndex);
    m_tempData.clear();
    m_tempIndex.clear();
    // Gathered GOPs and units are dropped, so a later Open starts empty. m_failed and the last
    // error stay for the caller to read.
    m_batchUsed = 0;
    m_units.clear();
}
