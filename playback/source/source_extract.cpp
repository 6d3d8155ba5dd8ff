// Range extraction: the dispatcher's start and stop, the extract thread on
// its private copy of the back-end, and the range copy every back-end shares.
#include "source_extract.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "codec/gop_slot.h"
#include "source_dispatcher.h"
#include "unit_ring.h"

namespace dunmoro {

const char* ExtractErrorName(ExtractError e) {
    switch (e) {
        case ExtractError::kExtractOk: return "ok";
        case ExtractError::kExtractNotOpen: return "no source open";
        case ExtractError::kExtractNoCallback: return "no stage callback";
        case ExtractError::kExtractBusy: return "an extraction is running";
        case ExtractError::kExtractThreadFailed: return "extract thread not started";
        case ExtractError::kExtractReopenFailed: return "source copy does not open";
        case ExtractError::kExtractBadRange: return "range empty, reversed or outside the data";
        case ExtractError::kExtractIndexUnreadable: return "time index unreadable";
        case ExtractError::kExtractBadIndexHeader: return "time index header holds no unit numbers";
        case ExtractError::kExtractStartNotAUnit: return "range start is not a unit offset";
        case ExtractError::kExtractEndNotAUnit: return "range end is not a unit offset after the start";
        case ExtractError::kExtractSeekFailed: return "seek to the range start failed";
        case ExtractError::kExtractNoMemory: return "no memory for the GOP buffer";
        case ExtractError::kExtractDataEnded: return "data ended before the range end";
        case ExtractError::kExtractReadErrors: return "too many read errors in a row";
        case ExtractError::kExtractUnitUnreadable: return "index unit of the range unreadable";
    }
    return "unknown";
}

namespace {

// Bookkeeping of running extractions. Never destroyed: the player's
// shutdown at process exit still finds it.
struct Registry {
    std::mutex lock;
    std::condition_variable ended;
    struct Run {
        const CSourceDispatcher* dispatcher;
        std::thread::id thread;
    };
    std::vector<Run> runs;
    ExtractError lastError = ExtractError::kExtractOk;
};

Registry& Reg() {
    static Registry* r = new Registry;
    return *r;
}

void SetLastError(ExtractError e) {
    std::lock_guard<std::mutex> g(Reg().lock);
    Reg().lastError = e;
}

bool RunningLocked(const CSourceDispatcher* d) {
    for (const auto& r : Reg().runs) {
        if (r.dispatcher == d) return true;
    }
    return false;
}

// The range copy's own failure, for the thread that ran it.
thread_local ExtractError t_rangeError = ExtractError::kExtractOk;

// The stretch of the GOP the range copy is handing over on this thread.
thread_local ExtractGap t_handedOver{};

}  // namespace

const ExtractGap& HandedOverGop() { return t_handedOver; }

ExtractError LastExtractError() {
    std::lock_guard<std::mutex> g(Reg().lock);
    return Reg().lastError;
}

bool ExtractRunning(const CSourceDispatcher& dispatcher) {
    std::lock_guard<std::mutex> g(Reg().lock);
    return RunningLocked(&dispatcher);
}

namespace {

// Percent of `total` that `done` is, at most 100 (offsets reach 2^62, so the
// product is taken in 128 bits).
uint32_t PercentOf(int64_t done, int64_t total) {
    if (total <= 0 || done >= total) return 100;
    if (done <= 0) return 0;
    return static_cast<uint32_t>(static_cast<unsigned __int128>(done) * 100 / static_cast<uint64_t>(total));
}

// Times of the range's index units by their offsets: what a stretch of the
// range passed over is told by.
class UnitTimes {
public:
    UnitTimes(const std::vector<std::optional<idxData>>& units, int64_t start, int64_t end, uint32_t startTime,
              uint32_t endTime)
        : m_start(start), m_startTime(startTime), m_endTime(endTime) {
        for (const auto& u : units) {
            // Units outside the range (a ring's lost units) tell nothing here.
            if (u && u->gopOffset >= static_cast<uint64_t>(start) && u->gopOffset <= static_cast<uint64_t>(end)) {
                m_units.emplace_back(u->gopOffset, u->time);
            }
        }
        std::stable_sort(m_units.begin(), m_units.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // The stretch [from, to) of the data, told by the last unit at or before
    // its start and the first at or after its end.
    ExtractGap Gap(int64_t from, int64_t to) const {
        ExtractGap g{};
        g.fromOffset = static_cast<uint64_t>(from - m_start);
        g.toOffset = static_cast<uint64_t>(to - m_start);
        g.fromTime = m_startTime;
        g.toTime = m_endTime;
        auto after = std::upper_bound(m_units.begin(), m_units.end(), static_cast<uint64_t>(from),
                                      [](uint64_t v, const auto& u) { return v < u.first; });
        if (after != m_units.begin()) g.fromTime = std::prev(after)->second;
        auto atOrAfter = std::lower_bound(m_units.begin(), m_units.end(), static_cast<uint64_t>(to),
                                          [](const auto& u, uint64_t v) { return u.first < v; });
        if (atOrAfter != m_units.end()) g.toTime = atOrAfter->second;
        if (g.toTime < g.fromTime) g.toTime = g.fromTime;
        return g;
    }

private:
    int64_t m_start;
    uint32_t m_startTime;
    uint32_t m_endTime;
    std::vector<std::pair<uint64_t, uint32_t>> m_units;
};

int32_t CopyRange(CSourceBase& source, int64_t start, int64_t end, ExtractStageProc stage,
                  const ExtractRangeOptions& options, ExtractError* error) {
    auto fail = [error](ExtractError e) {
        *error = e;
        return kSourceFailed;
    };
    *error = ExtractError::kExtractOk;
    if (!source.IsOpen()) return fail(ExtractError::kExtractNotOpen);
    if (start < 0 || end < 0 || start >= end) return fail(ExtractError::kExtractBadRange);
    if (options.checkTotalLength) {
        const int64_t total = source.GetTotalLength();
        if (start > total || end > total) return fail(ExtractError::kExtractBadRange);
    }

    idxHd header{};
    if (!source.ReadTimeIndexHeader(&header)) return fail(ExtractError::kExtractIndexUnreadable);
    const uint32_t units = UnitCount(header.firstUnit, header.lastUnit);
    if (units == 0) return fail(ExtractError::kExtractBadIndexHeader);

    // The units whose GOP offsets are the two ends, in index order. The
    // units from the first on are kept as read (up to a bound), for the
    // index records handed on after the GOPs; an unreadable one, or one
    // past the bound, is read again then.
    constexpr size_t kKeptUnits = size_t{1} << 18;
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t startTime = 0;
    uint32_t endTime = 0;
    bool haveFirst = false;
    bool haveLast = false;
    std::vector<std::optional<idxData>> range;
    uint32_t n = header.firstUnit;
    for (uint32_t i = 0; i < units; ++i, n = UnitNext(n)) {
        idxData unit{};
        if (!source.ReadTimeIndexUnit(n, &unit)) {
            if (haveFirst && range.size() < kKeptUnits) range.emplace_back();
            continue;
        }
        if (unit.gopOffset == static_cast<uint64_t>(start)) {
            first = n;
            startTime = unit.time;
            haveFirst = true;
            range.clear();
        }
        if (haveFirst && range.size() < kKeptUnits) range.emplace_back(unit);
        if (unit.gopOffset == static_cast<uint64_t>(end)) {
            last = n;
            endTime = unit.time;
            haveLast = true;
            break;
        }
    }
    if (!haveFirst) return fail(ExtractError::kExtractStartNotAUnit);
    if (!haveLast) return fail(ExtractError::kExtractEndNotAUnit);
    // Both lie in the header's range with first before last (the search ran
    // from the header's first unit and stopped at last).
    const uint32_t count = UnitCount(first, last);
    if (count < 2) return fail(ExtractError::kExtractEndNotAUnit);

    if (options.unitsFound) options.unitsFound(source, end);
    if (source.Seek(start) != kSourceOk) return fail(ExtractError::kExtractSeekFailed);

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kGopBufferSize]);
    if (!buffer) return fail(ExtractError::kExtractNoMemory);

    // A stop asked for before this point is kept: the copy starts with its
    // flag clear, so whatever is set now was asked for this extraction.
    //
    // Every stretch of the range that no GOP handed over covers is told to
    // the stage callback once (stage -2), in data order: sectors without a
    // GOP header, GOPs that could not be read. Only GOPs that start inside
    // the range are handed over.
    const UnitTimes times(range, start, end, startTime, endTime);
    int64_t gapFrom = -1;    // start of the stretch being passed over
    int64_t covered = start;  // the range is accounted for up to here
    auto reportGap = [&](int64_t to) {
        if (gapFrom < 0) return;
        to = std::min(to, end);
        if (to > gapFrom) {
            const ExtractGap gap = times.Gap(gapFrom, to);
            stage(-2, 0, reinterpret_cast<const uint8_t*>(&gap), sizeof gap);
            covered = to;
        }
        gapFrom = -1;
    };
    auto passOver = [&](int64_t from) {
        if (gapFrom < 0 && from >= 0) gapFrom = from;
    };
    int failuresInRow = 0;
    for (;;) {
        int64_t p = source.GetPosition();
        if (p < 0) {
            // The position is lost: nothing more is read.
            passOver(covered);
            p = end;
        }
        if (p >= end || source.StopRequested()) {
            reportGap(p);
            break;
        }
        int64_t len = kGopBufferSize;
        int64_t from = -1;
        int64_t gopStart = -1;
        const int32_t rc = source.ReadNextGopFrom(buffer.get(), len, &from, &gopStart);
        if (rc == kSourceOk) {
            failuresInRow = 0;
            if (gopStart > from) passOver(from);
            if (gopStart >= end) {
                // The GOP reached lies behind the range: not part of it.
                reportGap(end);
                break;
            }
            reportGap(gopStart);
            p = source.GetPosition();
            const int64_t at = options.percentPosition ? options.percentPosition(source, p) : p;
            const int64_t gopEnd = std::min(gopStart + len, end);
            t_handedOver = times.Gap(gopStart, gopEnd);
            stage(1, PercentOf(at - start, end - start), buffer.get(), static_cast<uint32_t>(len));
            covered = gopEnd;
            if (p >= end) break;
        } else if (rc == kSourceReadError) {
            passOver(from);
            // The back-end moves past a spot that fails twice; a long run of
            // failures means the medium is gone.
            if (++failuresInRow >= kMaxConsecutiveReadFailures) {
                reportGap(source.GetPosition());
                return fail(ExtractError::kExtractReadErrors);
            }
        } else if (rc == kSourceEnd && source.GetPosition() >= end) {
            // No GOP header from here to the end of the data.
            passOver(from);
            reportGap(end);
            break;
        } else {
            reportGap(source.GetPosition());
            return fail(ExtractError::kExtractDataEnded);
        }
    }
    buffer.reset();

    idxHd copied = header;
    copied.firstUnit = 1;
    copied.lastUnit = count;
    stage(0, 1, reinterpret_cast<const uint8_t*>(&copied), sizeof copied);

    n = first;
    for (uint32_t i = 0; i < count; ++i, n = UnitNext(n)) {
        idxData unit{};
        if (i < range.size() && range[i]) unit = *range[i];
        else if (!source.ReadTimeIndexUnit(n, &unit)) return fail(ExtractError::kExtractUnitUnreadable);
        unit.gopOffset -= static_cast<uint64_t>(start);
        const uint32_t percent = static_cast<uint32_t>(uint64_t(i) * 100 / (count - 1));
        stage(0, percent, reinterpret_cast<const uint8_t*>(&unit), sizeof unit);
    }
    return kSourceOk;
}

}  // namespace

int32_t RunExtractRange(CSourceBase& source, int64_t start, int64_t end, ExtractStageProc stage,
                        const ExtractRangeOptions& options, ExtractError* error) {
    const int32_t rc = CopyRange(source, start, end, stage, options, error);
    // The extract thread reads it after the back-end's ExtractRange returns.
    t_rangeError = *error;
    return rc;
}

void StopAndJoinExtract(CSourceDispatcher& dispatcher) {
    dispatcher.StopExtract();
    std::unique_lock<std::mutex> g(Reg().lock);
    for (const auto& r : Reg().runs) {
        // The extract thread itself (the host called from its callback) must
        // not wait for itself; it ends on its own.
        if (r.dispatcher == &dispatcher && r.thread == std::this_thread::get_id()) return;
    }
    Reg().ended.wait(g, [&] { return !RunningLocked(&dispatcher); });
}

}  // namespace dunmoro

using dunmoro::ExtractError;

int32_t CSourceBase::ExtractRange(int64_t start, int64_t end, ExtractStageProc stage) {
    ExtractError error = ExtractError::kExtractOk;
    return dunmoro::RunExtractRange(*this, start, end, stage, dunmoro::ExtractRangeOptions{}, &error);
}

int32_t CSourceDispatcher::StopExtract() {
    // Whatever the open type is now (the source may have been closed since
    // the start), the running copy is asked to stop.
    std::lock_guard<std::mutex> g(dunmoro::Reg().lock);
    for (auto& ref : m_extractCopy) {
        if (CSourceBase* copy = ref.exchange(nullptr)) copy->RequestStop();
    }
    return 0;
}

std::unique_ptr<CSourceBase> CSourceDispatcher::CloneOpenSource(int32_t* type) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t t = m_type.load();
    CSourceBase* be = BackEnd(t);
    if (be == nullptr || !be->IsOpen()) return nullptr;
    if (type != nullptr) *type = t;
    return be->CloneForExtract();
}

int32_t CSourceDispatcher::StartExtract(int64_t start, int64_t end, ExtractStageProc stage) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t type = m_type.load();
    CSourceBase* be = BackEnd(type);
    if (be == nullptr || !be->IsOpen()) {
        dunmoro::SetLastError(ExtractError::kExtractNotOpen);
        return -1;
    }
    if (stage == nullptr) {
        dunmoro::SetLastError(ExtractError::kExtractNoCallback);
        return -1;
    }
    dunmoro::Registry& reg = dunmoro::Reg();
    {
        std::lock_guard<std::mutex> g(reg.lock);
        if (dunmoro::RunningLocked(this)) {
            reg.lastError = ExtractError::kExtractBusy;
            return -1;
        }
    }
    // The previous extraction has ended; collect its thread.
    m_extractThread.Join();

    // The copy is made here, under the lock, so that a close that follows at
    // once cannot leave the thread without a source to copy.
    std::shared_ptr<CSourceBase> copy(be->CloneForExtract());
    if (!copy) {
        dunmoro::SetLastError(ExtractError::kExtractNoMemory);
        return -1;
    }
    copy->ClearStop();
    m_extractStart = start;
    m_extractEnd = end;

    // Registered before the thread runs, so that its end always finds its entry.
    std::unique_lock<std::mutex> g(reg.lock);
    reg.runs.push_back({this, std::thread::id{}});
    m_extractCopy[type].store(copy.get());
    const bool started = m_extractThread.Start([this, copy, type, start, end, stage]() mutable {
        {
            std::lock_guard<std::mutex> rg(dunmoro::Reg().lock);
            for (auto& run : dunmoro::Reg().runs) {
                if (run.dispatcher == this) run.thread = std::this_thread::get_id();
            }
        }
        ExtractError error = ExtractError::kExtractOk;
        if (copy->Reopen() != 0) {
            error = ExtractError::kExtractReopenFailed;
            stage(-1, 0, nullptr, 0);
        } else {
            dunmoro::t_rangeError = ExtractError::kExtractOk;
            if (copy->ExtractRange(start, end, stage) == -1) {
                error = dunmoro::t_rangeError;
                stage(-3, 0, nullptr, 0);
            } else {
                stage(copy->StopRequested() ? 3 : 2, 0, nullptr, 0);
            }
        }
        {
            std::lock_guard<std::mutex> rg(dunmoro::Reg().lock);
            CSourceBase* expected = copy.get();
            m_extractCopy[type].compare_exchange_strong(expected, nullptr);
        }
        copy->Close();
        copy.reset();
        dunmoro::Registry& r = dunmoro::Reg();
        std::lock_guard<std::mutex> rg(r.lock);
        r.lastError = error;
        for (auto it = r.runs.begin(); it != r.runs.end(); ++it) {
            if (it->dispatcher == this) {
                r.runs.erase(it);
                break;
            }
        }
        // Nothing of the dispatcher is touched after this.
        r.ended.notify_all();
    });
    if (!started) {
        reg.runs.pop_back();
        m_extractCopy[type].store(nullptr);
        reg.lastError = ExtractError::kExtractThreadFailed;
        return -1;
    }
    return 0;
}
