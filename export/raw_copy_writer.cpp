#include "raw_copy_writer.h"

#include <cerrno>
#include <cstring>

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
    }
    return "unknown";
}

}  // namespace telvask

using telvask::RawCopyError;

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsNoRoom(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

}  // namespace

bool CRawCopyWriter::Open(const char* dataPath, const char* indexPath) {
    if (m_data.IsOpen()) {
        Fail(RawCopyError::kRawAlreadyOpen, 0);
        return false;
    }
    if (dataPath == nullptr || indexPath == nullptr || dataPath[0] == '\0' || indexPath[0] == '\0') {
        Fail(RawCopyError::kRawBadPath, 0);
        return false;
    }
    m_lastError = RawCopyError::kRawOk;
    m_systemError = 0;
    m_dataSize = 0;
    m_indexSize = 0;
    if (!m_data.Open(dataPath, platform::File::Mode::CreateTruncate)) {
        Fail(RawCopyError::kRawOpenFailed, errno);
        return false;
    }
    if (!m_index.Open(indexPath, platform::File::Mode::CreateTruncate)) {
        Fail(RawCopyError::kRawOpenFailed, errno);
        m_data.Close();
        return false;
    }
    uint8_t header[16];
    PutLe32(header, kIndexMagic);
    PutLe32(header + 4, 1);
    PutLe32(header + 8, 0);
    PutLe32(header + 12, 0);
    if (m_index.Write(header, sizeof header)) {
        m_indexSize = sizeof header;
    } else {
        // A target that cannot take 16 bytes will not take a copy either.
        Fail(IsNoRoom(m_index.LastError()) ? RawCopyError::kRawDiskFull : RawCopyError::kRawIndexWriteFailed,
             m_index.LastError());
        m_index.Close();
        m_data.Close();
        return false;
    }
    return true;
}

bool CRawCopyWriter::WriteUnit(const idxData& unit) {
    uint8_t rec[16];
    PutLe32(rec, unit.time);
    PutLe32(rec + 4, unit.flags);
    PutLe64(rec + 8, unit.gopOffset);
    if (m_index.Write(rec, sizeof rec)) {
        m_indexSize += sizeof rec;
        return true;
    }
    Fail(RawCopyError::kRawIndexWriteFailed, m_index.LastError());
    m_index.Truncate(m_indexSize);
    m_index.Seek(m_indexSize);
    return false;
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
    const int64_t start = m_dataSize;
    if (!m_data.Write(gop, static_cast<size_t>(length))) {
        const int err = m_data.LastError();
        Fail(IsNoRoom(err) ? RawCopyError::kRawDiskFull : RawCopyError::kRawWriteFailed, err);
        // Take back whatever part of the GOP reached the file.
        m_data.Truncate(start);
        m_data.Seek(start);
        return false;
    }
    m_dataSize = start + length;
    m_lastTime = GetLe32(gop + 12);
    if (m_gopCounter == 0) {
        WriteUnit(idxData{m_lastTime, 0, static_cast<uint64_t>(start)});
    }
    if (++m_gopCounter >= kGopsPerUnit) m_gopCounter = 0;
    return true;
}

void CRawCopyWriter::Close() {
    if (m_index.IsOpen()) {
        m_index.Seek(m_indexSize);
        WriteUnit(idxData{m_lastTime, 0, static_cast<uint64_t>(m_dataSize)});
        const uint32_t count = static_cast<uint32_t>(m_indexSize / 16 - 1);
        uint8_t word[4];
        PutLe32(word, count);
        if (!m_index.Seek(8) || !m_index.Write(word, sizeof word)) {
            Fail(RawCopyError::kRawIndexWriteFailed, m_index.LastError());
        }
        m_index.Close();
    }
    if (m_data.IsOpen()) m_data.Close();
}
