// Positions of a recorded time range, one every ten seconds, for drawing the
// vehicle's track. Read through the time index on a private copy of the open
// source (as a range extraction does), so playback is never disturbed.
#pragma once

#include <kestrova/fm_data.h>
#include <kestrova/index_format.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "codec/gop_parser.h"
#include "source/source_base.h"

class CSourceDispatcher;

namespace dunmoro {

// Seconds between two positions of a track.
inline constexpr uint32_t kGpsTrackStepSeconds = 10;
// Positions of a range of that many seconds: one every ten seconds from its
// start, and one at its end.
constexpr uint32_t GpsTrackSteps(uint32_t seconds) {
    return seconds == 0 ? 0 : (seconds + kGpsTrackStepSeconds - 1) / kGpsTrackStepSeconds + 1;
}
// Sizes of the position texts handed out: GpsText's latitude and longitude.
inline constexpr size_t kGpsLatitudeChars = sizeof(GpsText::latitude);
inline constexpr size_t kGpsLongitudeChars = sizeof(GpsText::longitude);

class CGpsTrack {
public:
    CGpsTrack();
    ~CGpsTrack();
    CGpsTrack(const CGpsTrack&) = delete;
    CGpsTrack& operator=(const CGpsTrack&) = delete;

    // The next position of the range from unit time start to unit time end,
    // both included: step k gives the GPS text of the first unit at or after
    // start + 10 k seconds, the last step that of the range's last unit that
    // has a GOP (each after the unit of the step before). Writes exactly 10 latitude and 11
    // longitude characters, no terminators; zeros when that GOP holds no
    // position. False, with nothing written, when no unit of the range is
    // left, the range is empty, nothing is open or the copy of the source
    // cannot be read.
    //
    // A drawing asks GpsTrackSteps (end - start) times; after the last of
    // those, or after a false, the next call starts its range over, and so
    // does a call for another range or another open source.
    bool Next(CSourceDispatcher& source, uint32_t start, uint32_t end, char* latitude, char* longitude);

    // Forgets the range and closes the copy.
    void Reset();

private:
    bool Begin(CSourceDispatcher& source, uint32_t start, uint32_t end);
    bool SameSource(const CSourceBase& candidate, int32_t type) const;
    void ResetLocked();

    std::mutex lock_;
    std::unique_ptr<CSourceBase> copy_;
    int32_t type_ = -1;
    uint32_t start_ = 0;
    uint32_t end_ = 0;
    uint32_t cursor_ = 0;     // next unit to look at
    uint32_t remaining_ = 0;  // units left from the cursor to the index's last
    uint32_t steps_ = 0;      // positions a drawing asks for
    uint32_t step_ = 0;       // positions given
    int64_t lastTime_ = -1;   // unit time of the last position given
    std::unique_ptr<uint8_t[]> gop_;
    std::unique_ptr<fmData> table_;
    CGopParser parser_;       // walks only: no decoders needed
};

}  // namespace dunmoro
