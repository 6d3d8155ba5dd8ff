// Track positions through zGetGPSData on generated recordings: one position
// for each ten seconds of a range between two unit times and one at its end
// (the range's last second is drawn too), in the GpsText form
// the recording holds, read on a copy so that the player's own position never
// moves; false when the range has no more units.
#include <gtest/gtest.h>

#include <kestrova/dunmoro_api.h>

#include <cstring>
#include <string>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "playback_util.h"

namespace {

using playtest::OnMessage;
using playtest::OnStatus;

constexpr uint32_t kT0 = 1700000000u;

struct Position {
    bool ok = false;
    std::string latitude, longitude;
};

// One call, with guard bytes around both buffers: exactly 10 and 11
// characters may change.
Position Ask(uint32_t start, uint32_t end) {
    char lat[10 + 2];
    char lon[11 + 2];
    std::memset(lat, '#', sizeof lat);
    std::memset(lon, '#', sizeof lon);
    Position p;
    p.ok = zGetGPSData(start, end, lat + 1, lon + 1);
    EXPECT_EQ(lat[0], '#');
    EXPECT_EQ(lat[11], '#');
    EXPECT_EQ(lon[0], '#');
    EXPECT_EQ(lon[12], '#');
    if (p.ok) {
        p.latitude.assign(lat + 1, 10);
        p.longitude.assign(lon + 1, 11);
    }
    return p;
}

class GpsTrack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dvrgen::Recipe s;
        s.version = 4;
        s.channels = 1;
        s.resCode = 6;
        s.gops = 60;  // one GOP a second, 60 units
        s.gopVariants = 2;
        s.startTime = kT0;
        s.tyres = 0;
        rec_ = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "gps_track_60");
        s.vehicleGroups = 0x01;  // status only: no positions
        s.gops = 30;
        noGps_ = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "gps_track_nogps");
    }
    void SetUp() override {
        ASSERT_EQ(rec_.gops.size(), 60u);
        ASSERT_TRUE(zInit(0, OnStatus, nullptr, nullptr, nullptr, nullptr, OnMessage));
    }
    void TearDown() override {
        playtest::Command(kCmdClose);  // the next test opens again
        zRelease();
    }
    static void Open(const dvrgen::Manifest& m) {
        ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    }
    // The recording's own first position of GOP g.
    static Position Expected(const dvrgen::Manifest& m, size_t g) {
        return {true, m.gops.at(g).vehicle.gps.at(0).lat, m.gops.at(g).vehicle.gps.at(0).lon};
    }
    static inline dvrgen::Manifest rec_, noGps_;
};

void ExpectSame(const Position& got, const Position& want, const std::string& what) {
    EXPECT_TRUE(got.ok) << what;
    EXPECT_EQ(got.latitude, want.latitude) << what;
    EXPECT_EQ(got.longitude, want.longitude) << what;
}

TEST_F(GpsTrack, APositionForEachTenSecondsOfTheRange) {
    Open(rec_);
    const uint64_t position = zTellp();
    // 42 s: 6 steps, at +5, +15, +25, +35, +45 and the end, +47.
    const uint32_t start = kT0 + 5, end = kT0 + 47;
    for (size_t k = 0; k < 5; ++k) ExpectSame(Ask(start, end), Expected(rec_, 5 + 10 * k), "step " + std::to_string(k));
    ExpectSame(Ask(start, end), Expected(rec_, 47), "the end");
    // A second drawing of the same range starts over.
    ExpectSame(Ask(start, end), Expected(rec_, 5), "again");
    // Another range starts at once; a whole number of steps ends on the end
    // once: +20, +30, +40.
    for (size_t g : {20, 30, 40}) ExpectSame(Ask(kT0 + 20, kT0 + 40), Expected(rec_, g), "other range " + std::to_string(g));
    ExpectSame(Ask(kT0 + 20, kT0 + 40), Expected(rec_, 20), "other range, over again");
    // The whole recording, +0 to +59: +0, +10 .. +50, then its last second.
    const uint32_t last = rec_.gops.back().time;
    ASSERT_EQ(last, kT0 + 59);
    for (size_t g : {0, 10, 20, 30, 40, 50, 59}) ExpectSame(Ask(kT0, last), Expected(rec_, g), "whole " + std::to_string(g));
    ExpectSame(Ask(kT0, last), Expected(rec_, 0), "whole, over again");
    // To the index's closing unit, +60, which has no GOP: the last step is
    // the last GOP's.
    ASSERT_EQ(rec_.units.back().time, kT0 + 60);
    for (size_t g : {0, 10, 20, 30, 40, 50, 59}) ExpectSame(Ask(kT0, kT0 + 60), Expected(rec_, g), "to the close " + std::to_string(g));
    // The player's own position never moved.
    EXPECT_EQ(zTellp(), position);
}

TEST_F(GpsTrack, FalseWhenTheRangeRunsOutOfUnits) {
    Open(rec_);
    // Units up to +59: the step at +60 finds none before the end.
    const uint32_t start = kT0 + 50, end = kT0 + 200;
    ExpectSame(Ask(start, end), Expected(rec_, 50), "first");
    EXPECT_FALSE(Ask(start, end).ok);
    // After the false, the range starts over.
    ExpectSame(Ask(start, end), Expected(rec_, 50), "again");
    // A range that holds no unit at all.
    EXPECT_FALSE(Ask(kT0 + 500, kT0 + 600).ok);
}

TEST_F(GpsTrack, GopsWithoutPositionsGiveEmptyTexts) {
    Open(noGps_);
    const Position p = Ask(kT0, kT0 + 20);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.latitude, std::string(10, '\0'));
    EXPECT_EQ(p.longitude, std::string(11, '\0'));
}

TEST_F(GpsTrack, RefusedCalls) {
    EXPECT_FALSE(Ask(kT0, kT0 + 20).ok);  // nothing open
    Open(rec_);
    EXPECT_FALSE(zGetGPSData(kT0, kT0 + 20, nullptr, nullptr));
    EXPECT_FALSE(Ask(kT0 + 20, kT0 + 20).ok);  // empty range
    EXPECT_FALSE(Ask(kT0 + 30, kT0 + 20).ok);  // reversed
    ExpectSame(Ask(kT0, kT0 + 20), Expected(rec_, 0), "after the refusals");
    // A range of the recording that was closed does not go on in the next one.
    ASSERT_EQ(playtest::Command(kCmdClose), 2 * kCmdClose + 5);
    EXPECT_FALSE(Ask(kT0, kT0 + 20).ok);
}

}  // namespace
