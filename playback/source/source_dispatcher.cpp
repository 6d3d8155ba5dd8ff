/*
 * Routes every player call to the back-end of the open source type, one call at a time under the
 * recursive m_lock, and runs the device detection. A file pair opens at once. A disk or SD card
 * open only records the type and starts a detect thread, which polls FindMedium, opens the medium
 * under the lock, starts a watch thread that polls IsPresent, and reports each outcome through the
 * device callback. Close stops these threads outside the lock before it closes the back-end and
 * clears the type. When nothing usable is open, calls return fixed "not open" values and never
 * reach a back-end.
 */
#include "source_dispatcher.h"

#include <cstring>

#include "disk_source.h"
#include "sd_raw_source.h"

namespace {

// Poll interval of both device threads; a set m_deviceWake ends a wait early.
constexpr uint32_t kDevicePollMs = 250;

}  // namespace

// The disk and card back-ends start as the real ones; SetDeviceBackEnds may replace them but never
// leaves either pointer null, which the event and quick index calls rely on.
CSourceDispatcher::CSourceDispatcher()
    : m_disk(std::make_unique<CDiskSource>()), m_sd(std::make_unique<CSdRawSource>()) {}

// Stops detection and watching and waits for any extract thread; an open back-end is not closed
// here.
CSourceDispatcher::~CSourceDispatcher() {
    StopDeviceThreads();
    m_extractThread.Join();
}

// Maps a type to its back-end whatever is open; any other type, including kSourceNone and the
// types 3 and 4 that Close accepts, gives null.
CSourceBase* CSourceDispatcher::BackEnd(int32_t type) {
    switch (type) {
        case kSourceFilePair: return &m_file;
        case kSourceDisk: return m_disk.get();
        case kSourceSdCard: return m_sd.get();
        default: return nullptr;
    }
}

// Callers hold m_lock; a type without a back-end yields null, which each caller turns into its own
// "not open" result.
CSourceBase* CSourceDispatcher::OpenBackEnd() { return BackEnd(m_type.load(std::memory_order_acquire)); }

bool CSourceDispatcher::SetDeviceBackEnds(std::unique_ptr<CSourceBase> disk, std::unique_ptr<CSourceBase> sdCard) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Refused while a type is recorded or a device thread may still use the old objects.
    if (m_type.load() != kSourceNone || m_detectThread.Joinable() || m_watchThread.Joinable()) return false;
    // A null argument installs CNoMediumSource, whose FindMedium is always false, so detection of
    // that type polls until Close.
    m_disk = disk ? std::move(disk) : std::make_unique<CNoMediumSource>();
    m_sd = sdCard ? std::move(sdCard) : std::make_unique<CNoMediumSource>();
    return true;
}

int32_t CSourceDispatcher::Open(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b,
                                uint32_t, uint32_t) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A second Open without a Close is refused, also while a device detection is still searching.
    if (m_type.load() != kSourceNone) return -1;
    switch (type) {
        case kSourceFilePair:
            // The type is recorded only after the pair opens, so a failed open leaves the
            // dispatcher closed.
            if (m_file.Open(dataPath, indexPath, a, b) != 0) return -1;
            m_type.store(kSourceFilePair);
            return 0;
        case kSourceDisk:
        case kSourceSdCard:
            // Threads of an earlier detection were joined by Close.
            m_type.store(type);
            // The type stored above makes any Open during detection fail; the reset keeps a Set
            // left by the previous Close from cutting the first poll short.
            m_deviceWake.Reset();
            // Set before the start so the thread's first check does not end it at once.
            m_detectRun.store(1);
            if (!m_detectThread.Start([this, type] { DetectThreadMain(type); })) {
                m_detectRun.store(0);
                return -1;
            }
            // Zero means only that detection runs; whether the medium opened arrives later through
            // the device callback.
            return 0;
        default:
            return -1;
    }
}

void CSourceDispatcher::StopDeviceThreads() {
    m_detectRun.store(0);
    // Wakes a thread sleeping in its poll so the join does not wait out the interval.
    m_deviceWake.Set();
    // The detect thread starts the watch thread (setting its run flag), so
    // it ends first and the watch thread is told to stop only after it.
    m_detectThread.Join();
    m_watchRun.store(0);
    m_watchThread.Join();
}

int32_t CSourceDispatcher::Close() {
    // Keeps two Closes from both joining the same device threads.
    std::lock_guard<std::mutex> closing(m_closeLock);
    int32_t type;
    {
        std::unique_lock<std::recursive_mutex> guard(m_lock);
        type = m_type.load();
        switch (type) {
            case kSourceFilePair: {
                const int32_t rc = m_file.Close();
                m_type.store(kSourceNone);
                return rc;
            }
            case kSourceDisk:
            case kSourceSdCard:
                break;
            // Types 3 and 4 are accepted and left alone: nothing is closed and the type is not
            // cleared.
            case 3:
            case 4:
                return 0;
            case kSourceNone:
                // The message goes out after the lock is released.
                guard.unlock();
                dunmoro::SendMessageCode(kMessageCloseNothingOpen, 0, 0);
                return -1;
            default:
                guard.unlock();
                dunmoro::SendMessageCode(kMessageCloseBadType, 0, 0);
                return -1;
        }
    }
    // Joined outside the lock: the device threads take it, and they may be
    // inside the host's device callback.
    StopDeviceThreads();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The back-end closes only after the watch thread is joined, so that thread cannot report a
    // removal for the back-end being closed.
    if (CSourceBase* be = BackEnd(type)) be->Close();
    m_type.store(kSourceNone);
    return 0;
}

void CSourceDispatcher::DetectThreadMain(int32_t type) {
    char dataPath[dunmoro::kSourcePathSize] = {};
    char timePath[dunmoro::kSourcePathSize] = {};
    char eventPath[dunmoro::kSourcePathSize] = {};
    char quickPath[dunmoro::kSourcePathSize] = {};
    for (;;) {
        // Checked on each pass so a Close during the poll ends the thread.
        if (m_detectRun.load() == 0) return;
        CSourceBase* be = BackEnd(type);
        if (be == nullptr || (type != kSourceDisk && type != kSourceSdCard)) return;
        // The search runs without the lock, so other calls are not held up meanwhile.
        if (!be->FindMedium(dataPath, timePath, eventPath, quickPath)) {
            m_deviceWake.WaitFor(kDevicePollMs);
            continue;
        }
        // The open runs under the lock so that calls arriving meanwhile wait
        // for a back-end that is whole.
        int32_t rc;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            // Rechecked under the lock: a Close that began while FindMedium ran has cleared the
            // flag, and the medium is then not opened.
            if (m_detectRun.load() == 0) return;
            rc = be->OpenMedium(dataPath, timePath, eventPath, quickPath);
            if (rc == kSourceOk) {
                // Set before the start so the watch thread's first check passes; StopDeviceThreads
                // clears it only after this thread is joined.
                m_watchRun.store(1);
                if (!m_watchThread.Start([this, type] { WatchThreadMain(type); })) m_watchRun.store(0);
            }
        }
        // The path handed to the callback is terminated whatever FindMedium left in it.
        dataPath[sizeof dataPath - 1] = '\0';
        // The callback runs without the lock after a single open attempt; the thread ends either
        // way, so a failed open is not retried and the type stays recorded until Close.
        if (cbDevice cb = m_deviceCallback.load()) cb(static_cast<uint32_t>(type), dataPath,
                                                      rc == kSourceOk ? kDeviceOpened : kDeviceOpenFailed);
        return;
    }
}

void CSourceDispatcher::WatchThreadMain(int32_t type) {
    for (;;) {
        if (m_watchRun.load() == 0) return;
        CSourceBase* be = BackEnd(type);
        if (be == nullptr) return;
        bool present;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            // Asked under the lock so it cannot run between the steps of another call on the
            // back-end.
            present = be->IsPresent();
        }
        if (present) {
            m_deviceWake.WaitFor(kDevicePollMs);
            continue;
        }
        // Rechecked so a Close that stopped watching while IsPresent answered false gets no
        // removal report.
        if (m_watchRun.load() == 0) return;
        // The removal is reported once with a null path; the back-end stays open and the type
        // recorded until Close.
        if (cbDevice cb = m_deviceCallback.load()) cb(static_cast<uint32_t>(type), nullptr, kDeviceRemoved);
        return;
    }
}

int32_t CSourceDispatcher::Seek(int64_t offset) {
    int32_t type;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (CSourceBase* be = OpenBackEnd()) return be->Seek(offset);
        // With no back-end the type is either kSourceNone or one that has none; the message that
        // tells them apart is sent after the lock is released.
        type = m_type.load();
    }
    dunmoro::SendMessageCode(type == kSourceNone ? kMessagePositionNothingOpen : kMessagePositionBadType, 0, 0);
    return -1;
}

int32_t CSourceDispatcher::ReadNextGop(uint8_t* buffer, int64_t& len) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->ReadNextGop(buffer, len) : kSourceReadError;
}

int32_t CSourceDispatcher::ReadNextGopFrom(uint8_t* buffer, int64_t& len, int64_t* from, int64_t* gopStart) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    // Both positions are set so the caller never reads stale values when nothing is open.
    if (be == nullptr) {
        *from = -1;
        *gopStart = -1;
        return kSourceReadError;
    }
    return be->ReadNextGopFrom(buffer, len, from, gopStart);
}

int32_t CSourceDispatcher::ReadPrevGop(uint8_t* buffer, int64_t& len) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->ReadPrevGop(buffer, len) : kSourceReadError;
}

int32_t CSourceDispatcher::SkipAndReadNextGop(int32_t count, uint8_t* buffer, int64_t& len) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->SkipAndReadNextGop(count, buffer, len) : kSourceReadError;
}

int32_t CSourceDispatcher::SkipAndReadPrevGop(int32_t count, uint8_t* buffer, int64_t& len) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->SkipAndReadPrevGop(count, buffer, len) : kSourceReadError;
}

uint64_t CSourceDispatcher::GetTotalLength() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    // A back-end's -1 for "not open" casts to the same value as nothing open, e.g. -1 becomes
    // UINT64_MAX.
    return be ? static_cast<uint64_t>(be->GetTotalLength()) : UINT64_MAX;
}

uint64_t CSourceDispatcher::GetPosition() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? static_cast<uint64_t>(be->GetPosition()) : UINT64_MAX;
}

uint32_t CSourceDispatcher::GetBeginTime() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->GetBeginTime() : 0xFFFFFFFFu;
}

uint32_t CSourceDispatcher::GetEndTime() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->GetEndTime() : 0xFFFFFFFFu;
}

int32_t CSourceDispatcher::GetChannelCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Type 3 has no back-end and answers 0 here, where the lookup would give -1.
    if (m_type.load() == 3) return 0;
    CSourceBase* be = OpenBackEnd();
    return be ? be->GetChannelCount() : -1;
}

int32_t CSourceDispatcher::GetGopVersion() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_type.load() == 3) return 0;
    CSourceBase* be = OpenBackEnd();
    return be ? be->GetGopVersion() : -1;
}

int32_t CSourceDispatcher::GetCarId(char* out16) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->GetCarId(out16) : -1;
}

bool CSourceDispatcher::ReadTimeIndexHeader(idxHd* out) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->ReadTimeIndexHeader(out) : false;
}

bool CSourceDispatcher::ReadTimeIndexUnit(uint32_t unit, idxData* out) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSourceBase* be = OpenBackEnd();
    return be ? be->ReadTimeIndexUnit(unit, out) : false;
}

bool CSourceDispatcher::ReadEventIndexHeader(idxHd* out) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t type = m_type.load();
    // Once the type is a device type the back-end is used without a null check, since m_disk and
    // m_sd are never null; a back-end without these indexes answers false through the base class.
    if (type != kSourceDisk && type != kSourceSdCard) return false;
    return OpenBackEnd()->ReadEventIndexHeader(out);
}

bool CSourceDispatcher::ReadEventIndexUnit(uint32_t unit, idxData* out) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t type = m_type.load();
    if (type != kSourceDisk && type != kSourceSdCard) return false;
    return OpenBackEnd()->ReadEventIndexUnit(unit, out);
}

bool CSourceDispatcher::ReadQuickIndexHeader(uint8_t* out128) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t type = m_type.load();
    if (type != kSourceDisk && type != kSourceSdCard) return false;
    return OpenBackEnd()->ReadQuickIndexHeader(out128);
}

bool CSourceDispatcher::ReadQuickIndexUnit(uint32_t unit, uint8_t* out128) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t type = m_type.load();
    if (type != kSourceDisk && type != kSourceSdCard) return false;
    return OpenBackEnd()->ReadQuickIndexUnit(unit, out128);
}

int32_t CSourceDispatcher::OpenEx(int32_t type, const uint32_t*, int32_t) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Accepts only type 3 while nothing is open and records nothing, so m_type stays kSourceNone.
    return (m_type.load() == kSourceNone && type == 3) ? 0 : -1;
}

int32_t CSourceDispatcher::StartEx() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Succeeds only when the recorded type is 3, as ReadEx does.
    return m_type.load() == 3 ? 0 : -1;
}

int32_t CSourceDispatcher::StopEx() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Always fails, after taking the lock.
    return -1;
}

int32_t CSourceDispatcher::ReadEx(uint8_t*, uint32_t*, uint32_t*, uint32_t*) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_type.load() == 3 ? 0 : kSourceReadError;
}

// Download and StopDownload answer fixed values without taking the lock.
int32_t CSourceDispatcher::Download(uint32_t, uint32_t, uint32_t, uint32_t) { return -1; }

uint32_t CSourceDispatcher::StopDownload() { return 0; }
