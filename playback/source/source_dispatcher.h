// The player's single entry to recorded data: holds the three back-ends,
// remembers which one is open, serialises every call on it under one lock,
// and runs the device detect and watch threads.
#pragma once

#include <kestrova/dunmoro_api.h>
#include <kestrova/index_format.h>
#include <platform/event.h>
#include <platform/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "file_source.h"
#include "source_base.h"

class CSourceDispatcher {
public:
    CSourceDispatcher();
    ~CSourceDispatcher();
    CSourceDispatcher(const CSourceDispatcher&) = delete;
    CSourceDispatcher& operator=(const CSourceDispatcher&) = delete;

    // Type 0 opens the file pair; types 1 and 2 start detection (0 means
    // only that detection runs; the outcome goes to the device callback).
    int32_t Open(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b, uint32_t c,
                 uint32_t d);
    int32_t Close();
    int32_t GetSourceType() const { return m_type.load(std::memory_order_acquire); }

    int32_t Seek(int64_t offset);
    int32_t ReadNextGop(uint8_t* buffer, int64_t& len);
    // ReadNextGop that says where it began and where its GOP starts (see
    // CSourceBase::ReadNextGopFrom), both taken under the one lock.
    int32_t ReadNextGopFrom(uint8_t* buffer, int64_t& len, int64_t* from, int64_t* gopStart);
    int32_t ReadPrevGop(uint8_t* buffer, int64_t& len);
    int32_t SkipAndReadNextGop(int32_t count, uint8_t* buffer, int64_t& len);
    int32_t SkipAndReadPrevGop(int32_t count, uint8_t* buffer, int64_t& len);

    // All bits set when nothing is open.
    uint64_t GetTotalLength();
    uint64_t GetPosition();
    // 0xFFFFFFFF when nothing is open.
    uint32_t GetBeginTime();
    uint32_t GetEndTime();
    int32_t GetChannelCount();
    int32_t GetGopVersion();
    int32_t GetCarId(char* out16);

    bool ReadTimeIndexHeader(idxHd* out);
    bool ReadTimeIndexUnit(uint32_t unit, idxData* out);
    bool ReadEventIndexHeader(idxHd* out);
    bool ReadEventIndexUnit(uint32_t unit, idxData* out);
    bool ReadQuickIndexHeader(uint8_t* out128);
    bool ReadQuickIndexUnit(uint32_t unit, uint8_t* out128);

    // A closed copy of the open back-end (Reopen opens it on its own
    // handles), with the open type; null when nothing is open.
    std::unique_ptr<CSourceBase> CloneOpenSource(int32_t* type);

    // Range extraction: 0 started, -1 refused; StopExtract always 0.
    int32_t StartExtract(int64_t start, int64_t end, ExtractStageProc stage);
    int32_t StopExtract();

    void SetDeviceCallback(cbDevice callback) { m_deviceCallback.store(callback); }
    void SetReservedCallback(cbReserved callback) { m_reservedCallback.store(callback); }

    // Placeholders for source types without a back-end.
    int32_t OpenEx(int32_t type, const uint32_t* words, int32_t count);
    int32_t StartEx();
    int32_t StopEx();
    int32_t ReadEx(uint8_t* buffer, uint32_t* a, uint32_t* b, uint32_t* c);
    int32_t Download(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    uint32_t StopDownload();

    // Installs the device back-ends (types 1 and 2). Only while nothing is
    // open; false otherwise. Until the real ones are installed, detection
    // finds nothing.
    bool SetDeviceBackEnds(std::unique_ptr<CSourceBase> disk, std::unique_ptr<CSourceBase> sdCard);

    CFileSource& FileBackEnd() { return m_file; }
    CSourceBase& DiskBackEnd() { return *m_disk; }
    CSourceBase& SdBackEnd() { return *m_sd; }
    // The back-end of a type (0, 1, 2), or null.
    CSourceBase* BackEnd(int32_t type);

    // Range of the extraction last started.
    int64_t ExtractStart() const { return m_extractStart; }
    int64_t ExtractEnd() const { return m_extractEnd; }

private:
    CSourceBase* OpenBackEnd();  // the open type's back-end, under the lock
    void DetectThreadMain(int32_t type);
    void WatchThreadMain(int32_t type);
    void StopDeviceThreads();

    std::atomic<int32_t> m_type{-1};
    CFileSource m_file;
    std::unique_ptr<CSourceBase> m_disk;
    std::unique_ptr<CSourceBase> m_sd;

    int64_t m_extractStart = 0;
    int64_t m_extractEnd = 0;
    platform::Thread m_extractThread;
    // The private copy a running extraction of each type (0, 1, 2) works on.
    std::atomic<CSourceBase*> m_extractCopy[3] = {nullptr, nullptr, nullptr};

    std::recursive_mutex m_lock;
    std::mutex m_closeLock;  // one Close at a time (it joins threads outside m_lock)

    std::atomic<uint8_t> m_watchRun{0};
    platform::Thread m_watchThread;
    std::atomic<uint8_t> m_detectRun{0};
    platform::Thread m_detectThread;
    platform::Event m_deviceWake{true, false};  // cuts the device threads' polling sleep short on Close

    std::atomic<cbDevice> m_deviceCallback{nullptr};
    std::atomic<cbReserved> m_reservedCallback{nullptr};
};
