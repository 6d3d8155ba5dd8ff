#include "core/gps_track.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/gop_slot.h"
#include "source/source_dispatcher.h"
#include "source/unit_ring.h"

namespace dunmoro {

CGpsTrack::CGpsTrack() = default;
CGpsTrack::~CGpsTrack() { Reset(); }

void CGpsTrack::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    ResetLocked();
}

void CGpsTrack::ResetLocked() {
    if (copy_) copy_->Close();
    copy_.reset();
    type_ = -1;
    start_ = end_ = 0;
    cursor_ = remaining_ = steps_ = step_ = 0;
    lastTime_ = -1;
    gop_.reset();
    table_.reset();
}

bool CGpsTrack::SameSource(const CSourceBase& candidate, int32_t type) const {
    if (!copy_ || type != type_) return false;
    return std::strcmp(candidate.DataPath(), copy_->DataPath()) == 0 &&
           std::strcmp(candidate.TimeIndexPath(), copy_->TimeIndexPath()) == 0;
}

bool CGpsTrack::Begin(CSourceDispatcher& source, uint32_t start, uint32_t end) {
    int32_t type = -1;
    std::unique_ptr<CSourceBase> copy = source.CloneOpenSource(&type);
    if (!copy) {
        ResetLocked();
        return false;
    }
    if (SameSource(*copy, type) && start == start_ && end == end_ && step_ < steps_) return true;

    ResetLocked();
    if (copy->Reopen() != 0) {
        copy->Close();
        return false;
    }
    idxHd header{};
    const uint32_t units = copy->ReadTimeIndexHeader(&header) ? UnitCount(header.firstUnit, header.lastUnit) : 0;
    gop_.reset(new (std::nothrow) uint8_t[kGopBufferSize]);
    table_.reset(new (std::nothrow) fmData);
    if (units == 0 || !gop_ || !table_) {
        copy->Close();
        gop_.reset();
        table_.reset();
        return false;
    }
    copy_ = std::move(copy);
    type_ = type;
    start_ = start;
    end_ = end;
    cursor_ = header.firstUnit;
    remaining_ = units;
    steps_ = GpsTrackSteps(end - start);
    step_ = 0;
    lastTime_ = -1;
    return true;
}

bool CGpsTrack::Next(CSourceDispatcher& source, uint32_t start, uint32_t end, char* latitude, char* longitude) {
    if (latitude == nullptr || longitude == nullptr) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (start >= end) {
        ResetLocked();
        return false;
    }
    if (!Begin(source, start, end)) return false;

    // The first unit at or after this step's time, past the last one given;
    // the last step takes the range's last unit with a GOP (the end unit
    // itself, or the one before it when the end is the index's closing unit).
    const bool lastStep = step_ + 1 >= steps_;
    const int64_t stepTime = std::min<int64_t>(int64_t{start} + int64_t{kGpsTrackStepSeconds} * step_, end);
    const int64_t want = std::max<int64_t>(stepTime, lastTime_ + 1);
    // A unit whose offset lies outside the data (the closing unit of a file
    // pair, a unit of overwritten ring data) has no GOP to read: skipped.
    const int64_t total = copy_->GetTotalLength();
    idxData unit{};
    bool found = false;
    while (remaining_ > 0) {
        const uint32_t n = cursor_;
        cursor_ = UnitNext(cursor_);
        --remaining_;
        idxData next{};
        if (!copy_->ReadTimeIndexUnit(n, &next)) continue;
        if (next.time > end) break;
        if (next.gopOffset >= static_cast<uint64_t>(total)) continue;
        if (int64_t{next.time} >= (lastStep ? lastTime_ + 1 : want)) {
            unit = next;
            found = true;
            if (!lastStep) break;
        }
    }
    if (!found) {
        ResetLocked();
        return false;
    }

    std::memset(latitude, 0, kGpsLatitudeChars);
    std::memset(longitude, 0, kGpsLongitudeChars);
    int64_t len = kGopBufferSize;
    if (copy_->Seek(static_cast<int64_t>(unit.gopOffset)) == 0 &&
        copy_->ReadNextGop(gop_.get(), len) == kSourceOk && len > 0 && len <= int64_t{kGopBufferSize}) {
        fmData& t = *table_;
        std::memset(&t, 0, sizeof t);
        ResetFrameTable(&t, false);
        if (parser_.WalkGop(gop_.get(), static_cast<uint32_t>(len), &t, false) >= 0 && t.gpsCount > 0) {
            std::memcpy(latitude, t.gps[0].latitude, kGpsLatitudeChars);
            std::memcpy(longitude, t.gps[0].longitude, kGpsLongitudeChars);
        }
    }
    lastTime_ = unit.time;
    // The drawing has had all its steps: the next call starts over.
    if (++step_ >= steps_) ResetLocked();
    return true;
}

}  // namespace dunmoro
