// The record display's arithmetic and the two windows' geometry and
// message tables, without any window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "dashboard_dlg.h"
#include "language_table.h"
#include "play_bar_dlg.h"
#include "record_info.h"
#include "skin_type_text.h"
#include "text_helpers.h"

using namespace kestrova;

namespace {

// Installs the default language once before the first test, so the Lang lookups in the play-bar
// tip check always resolve against the default table, whatever order the tests run in.
class LangEnv : public ::testing::Environment {
public:
    void SetUp() override { SetDefaultLanguage(); }
};
// A namespace-scope initializer registers the environment before main runs; gtest owns the pointer
// and calls SetUp once before any test.
const auto* const g_lang = ::testing::AddGlobalTestEnvironment(new LangEnv);

// A nonzero base time, because a pass treats time 0 as "no time"; tests build later or earlier
// seconds by adding to or subtracting from it.
constexpr uint32_t kT0 = 1446552000u;  // 2015-11-03 12:00:00 UTC

// Only the time is set; every other field keeps FrameInfo's default, and the "empty frame" case
// below relies on those defaults showing nothing.
FrameInfo Frame(uint32_t time) {
    FrameInfo f;
    f.time = time;
    return f;
}

// The gps field is fixed-width and unterminated: latitude 10 bytes at 0, longitude 11 at 10,
// altitude 7 at 21, so each argument must supply at least that many bytes.
void SetGps(FrameInfo& f, const char* lat10, const char* lon11, const char* alt7) {
    std::memcpy(f.gps, lat10, 10);
    std::memcpy(f.gps + 10, lon11, 11);
    std::memcpy(f.gps + 21, alt7, 7);
}

// A sample with valid time and acceleration; x defaults to 0.5 so tests that pass their own x can
// tell replaced slots from appended ones.
GSensorSample Sample(uint32_t t, float x = 0.5f) {
    GSensorSample s;
    s.time = GSensorTime::FromUtc(t);
    s.timeValid = 1;
    s.x = x;
    s.accValid = 1;
    return s;
}

}  // namespace

// ---- units ----------------------------------------------------------------------------------------

TEST(Units, SpeedShownInTheUnit) {
    // Unit code, speed in km/h, and the rounded figure the display should show.
    struct Case {
        int unit;
        double kmh;
        int shown;
    } cases[] = {
        {1, 100.0, 62}, {0, 57.5, 58}, {0, 57.4, 57}, {0, 0.0, 0}, {1, 0.0, 0}, {2, 80.0, 80},  // unknown unit: km/h
        {1, 57.0, 35},  // 35.454
    };
    // For unit 1 the forward conversion multiplies by 0.622, as in 100 × 0.622 = 62.2, shown as
    // 62; unit 0 only rounds, so 57.5 becomes 58 and 57.4 becomes 57.
    for (const Case& c : cases) EXPECT_EQ(RoundHalfAwayToInt(KmhToUnit(c.unit, c.kmh)), c.shown) << c.kmh;
    // Converting back multiplies by 1.608: 62.2 × 1.608 = 100.0176, so a round trip does not land
    // exactly on the start value.
    EXPECT_NEAR(UnitToKmh(1, 62.2), 100.0176, 1e-9);
    // Unit 0 returns the value untouched, so exact equality holds.
    EXPECT_EQ(UnitToKmh(0, 62.2), 62.2);
    EXPECT_EQ(GetSpeedUnitText(0), L"km/h");
    EXPECT_EQ(GetSpeedUnitText(1), L"mile/h");
    // Unknown unit codes fall back to the km/h text.
    EXPECT_EQ(GetSpeedUnitText(7), L"km/h");
}

// Fahrenheit rounds half away from zero: 37 → 98.6 → 99, 128 → 262.4 → 262, -127 → -196.6 → -197;
// -40 is the same in both units.
TEST(Units, TemperatureShownInTheUnit) {
    struct Case {
        int unit;
        double celsius;
        int shown;
    } cases[] = {{1, 37, 99}, {1, -40, -40}, {0, 23, 23}, {1, 0, 32}, {1, 128, 262}, {0, -127, -127}, {1, -127, -197}};
    for (const Case& c : cases) EXPECT_EQ(RoundHalfAwayToInt(CelsiusToUnit(c.unit, c.celsius)), c.shown) << c.celsius;
    // The inverse (212 - 32) × 5 / 9 gives exactly 100.
    EXPECT_DOUBLE_EQ(UnitToCelsius(1, 212), 100.0);
    EXPECT_DOUBLE_EQ(UnitToCelsius(0, 21), 21.0);
    EXPECT_EQ(GetTemperatureUnitText(0), L"\u2103");
    EXPECT_EQ(GetTemperatureUnitText(1), L"\u2109");
    // Any code other than 1, here 3, gets the Celsius sign.
    EXPECT_EQ(GetTemperatureUnitText(3), L"\u2103");
}

TEST(Units, PressureUnitTexts) {
    EXPECT_EQ(GetPressureUnitText(1), L"kpa");
    // Only code 1 gives kpa; the other codes tried, negative and large included, give psi.
    for (int u : {0, 2, -1, 100}) EXPECT_EQ(GetPressureUnitText(u), L"psi") << u;
}

TEST(Units, RoundHalfAway) {
    struct Case {
        double x, r;
    } cases[] = {{-0.5, -1}, {0.5, 1}, {-1.5, -2}, {1.5, 2}, {2.4999, 2}, {-2.4999, -2}, {0, 0}};
    // Halves move away from zero for both signs, so -0.5 → -1 and 1.5 → 2, while 2.4999 stays 2.
    for (const Case& c : cases) EXPECT_EQ(RoundHalfAway(c.x), c.r) << c.x;
    // Values from a recording that no int holds.
    EXPECT_EQ(RoundHalfAwayToInt(std::nan("")), 0);
    // Out-of-range values saturate at the int limits, infinity included, and NaN gives 0.
    EXPECT_EQ(RoundHalfAwayToInt(1e30), std::numeric_limits<int>::max());
    EXPECT_EQ(RoundHalfAwayToInt(-1e30), std::numeric_limits<int>::min());
    EXPECT_EQ(RoundHalfAwayToInt(std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
}

TEST(Units, GSensorInG) {
    struct Case {
        int32_t raw;
        float g;
    } cases[] = {{127, 2.0f}, {0, 0.0f}, {-127, -2.0f}, {-128, -256.0f / 127}, {64, 128.0f / 127}};
    // The conversion is raw × 2 / 127, so ±127 is ±2 g, 64 is 128/127 g, and -128 goes slightly
    // past -2 g without clamping.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(GSensorRawToG(c.raw), c.g) << c.raw;
}

TEST(Units, TyreLines) {
    struct Case {
        float pressure;
        int temperature;
        const wchar_t* pressureUnit;
        const wchar_t* line1;
        const wchar_t* line2;
    } cases[] = {
        {31.9f, 27, L"psi", L"27\u2103", L"31psi"},
        {-2.7f, -5, L"kpa", L"-5\u2103", L"-2kpa"},
        {std::nanf(""), 0, L"psi", L"0\u2103", L"0psi"},
    };
    // Pressure is cut toward zero, not rounded: 31.9 shows 31 and -2.7 shows -2, and NaN shows 0.
    // Temperature is written as given, followed by its unit text.
    for (const Case& c : cases) {
        // The first field is the tyre number and the second and third are pressure and
        // temperature; the fourth is 0 here.
        TyreRecord r{1, c.pressure, c.temperature, 0};
        const auto lines = TyreLines(r, GetTemperatureUnitText(0), c.pressureUnit);
        EXPECT_EQ(lines.first, c.line1);
        EXPECT_EQ(lines.second, c.line2);
    }
}

TEST(Units, TyreLayoutCode) {
    struct Case {
        int count, frameCode, code;
    } cases[] = {{10, 0, 4}, {8, 0, 3}, {6, 9, 2}, {4, 0, 1}, {12, 0, 0}, {12, 3, 3}, {2, 7, 7}, {14, 2, 2}};
    // Counts 4, 6, 8 and 10 map to codes 1 to 4 whatever the frame says (6 with frame code 9 gives
    // 2); other counts such as 2, 12 and 14 pass the frame code through.
    for (const Case& c : cases) EXPECT_EQ(TyreLayoutCode(c.count, c.frameCode), c.code) << c.count;
}

TEST(Units, AltitudeInFeet) {
    struct Case {
        const char* field;
        const char* feet;
    } cases[] = {
        {"  123.4", "  405"},  // 404.86
        {"123.4  ", "  405"},
        {"-10    ", "  -33"},
        {"abc    ", "    0"},
        {"       ", "    0"},
        {"1000   ", " 3281"},
    };
    // Blanks on either side are accepted, metres become feet at 3.28084 rounded half away from
    // zero, and the result is right-aligned in five columns: 1000 → 3280.84 → " 3281", -10 → -32.8
    // → "  -33". Text that does not parse, or is blank, gives 0.
    for (const Case& c : cases) EXPECT_EQ(AltitudeInFeet(c.field), c.feet) << c.field;
    // Only seven characters are read, terminated or not.
    const char noTerminator[9] = {'1', '0', '0', '0', '0', '0', '0', '5', '5'};
    // The field reads as 1000000 and the trailing 5s are ignored; the seven-digit result 3280840
    // is wider than five columns and comes out whole.
    EXPECT_EQ(AltitudeInFeet(noTerminator), "3280840");
}

TEST(Units, LabelTexts) {
    // Speed and temperature labels put one space between the number and the unit text.
    EXPECT_EQ(SpeedLabelText(62, L"mile/h"), L"62 mile/h");
    EXPECT_EQ(TemperatureLabelText(0, L"\u2103"), L"0 \u2103");
    // Voltage keeps one decimal with no space before V, so 12.34 shows 12.3.
    EXPECT_EQ(VoltageLabelText(12.34f), L"12.3V");
    EXPECT_EQ(VoltageLabelText(0.0f), L"0.0V");
    // The largest float has 39 integer digits, so with ".0V" the text runs past 40 characters.
    const std::wstring huge = VoltageLabelText(std::numeric_limits<float>::max());
    EXPECT_GT(huge.size(), 40u);  // all of it, not cut
    EXPECT_EQ(huge.back(), L'V');
}

// ---- history ------------------------------------------------------------------------------------

TEST(GSensorHistory, FirstSampleGoesToZeroWithoutTheChart) {
    // Append returns whether the chart must be redrawn; the first valid sample in an empty history
    // goes to slot 0 and returns false.
    GSensorHistory h;
    EXPECT_FALSE(h.Append(Sample(kT0)));
    EXPECT_EQ(h.Last(), 0);
    EXPECT_EQ(h.Record(0).timeValid, 1);
    // The same second replaces the newest; the chart is told.
    EXPECT_TRUE(h.Append(Sample(kT0, 1.5f)));
    EXPECT_EQ(h.Last(), 0);
    EXPECT_FLOAT_EQ(h.Record(0).x, 1.5f);
    // A later second is appended after the newest slot, and Last moves to it.
    EXPECT_TRUE(h.Append(Sample(kT0 + 1)));
    EXPECT_EQ(h.Last(), 1);
    // An earlier time replaces the newest as well.
    EXPECT_TRUE(h.Append(Sample(kT0 - 5, -1.0f)));
    // Slot 1, the newest, was overwritten; slot 0 is untouched.
    EXPECT_EQ(h.Last(), 1);
    EXPECT_FLOAT_EQ(h.Record(1).x, -1.0f);
}

// A sample whose timeValid is 0 is never stored: on an empty history slot 0 stays invalid, and
// after a valid sample Append returns false and Last stays put.
TEST(GSensorHistory, SampleWithoutTimeIsDropped) {
    GSensorHistory h;
    GSensorSample s = Sample(kT0);
    s.timeValid = 0;
    EXPECT_FALSE(h.Append(s));
    EXPECT_EQ(h.Record(0).timeValid, 0);
    h.Append(Sample(kT0));
    EXPECT_FALSE(h.Append(s));
    EXPECT_EQ(h.Last(), 0);
}

// The history holds 60 slots; once it is full, each later sample shifts everything down one slot
// and goes into slot 59.
TEST(GSensorHistory, SixtyFirstLaterSampleDropsTheOldest) {
    GSensorHistory h;
    for (uint32_t i = 0; i < 60; ++i) h.Append(Sample(kT0 + i, static_cast<float>(i)));
    EXPECT_EQ(h.Last(), 59);
    EXPECT_FLOAT_EQ(h.Record(0).x, 0.0f);
    EXPECT_TRUE(h.Append(Sample(kT0 + 60, 60.0f)));
    EXPECT_EQ(h.Last(), 59);
    // After 61 samples, slot 0 holds the second one (x = 1).
    EXPECT_FLOAT_EQ(h.Record(0).x, 1.0f);
    EXPECT_FLOAT_EQ(h.Record(58).x, 59.0f);
    EXPECT_FLOAT_EQ(h.Record(59).x, 60.0f);
    for (int i = 0; i < 100; ++i) h.Append(Sample(kT0 + 61 + static_cast<uint32_t>(i), 61.0f + static_cast<float>(i)));
    EXPECT_EQ(h.Last(), 59);
    EXPECT_FLOAT_EQ(h.Record(59).x, 160.0f);
    // After 100 more, slot 59 holds 160 and slot 0 holds 160 - 59 = 101.
    EXPECT_FLOAT_EQ(h.Record(0).x, 101.0f);
    h.Clear();
    EXPECT_EQ(h.Last(), 0);
    // Clear marks every slot invalid and resets Last to 0.
    for (int i = 0; i < kGSensorHistory; ++i) EXPECT_EQ(h.Record(i).timeValid, 0);
}

// ---- passes ---------------------------------------------------------------------------------------

TEST(RecordPasses, DisplayPassShowsTheFrame) {
    FrameInfo f = Frame(kT0);
    std::memcpy(f.carId, "KV-DASH", 7);
    SetGps(f, "2459.9952N", "12130.1625E", "  123.4");
    // With raw ±127 the x and z values come out as ±2 g.
    f.gsensor[0] = 127;
    f.gsensor[1] = 0;
    f.gsensor[2] = -127;
    // Shown in unit 1 as 100 × 0.622 → 62.
    f.speed = 100.0f;
    f.voltage = 12.34f;
    f.temperature = 37;
    f.alarms[0] = 1;
    f.alarms[2] = 2;  // on, but only a 1 writes a log line
    // Lamp 8 is on, and it writes the second log line.
    f.alarms[8] = 1;
    f.alarms[10] = 1;  // beyond the ten lamps
    // Ten tyres select layout 4 whatever tyreWords[0] holds.
    f.tyreCount = 10;
    // Tyres are numbered 1 to 10, with pressures 30 to 39 and temperatures 20 to 29.
    for (int i = 0; i < 10; ++i) f.tyres[i] = TyreRecord{i + 1, 30.0f + static_cast<float>(i), 20 + i, i % 6};

    // The passes object keeps state between calls: the last units, the g-sensor history and the
    // current sample.
    RecordInfoPasses p;
    // Speed unit 1 and temperature unit 1, as coded in the Units tests; with these units the
    // altitude comes out in feet.
    const RecordDisplay d = p.DisplayPass(f, PassUnits{1, 1, true});
    EXPECT_EQ(d.kind, RecordDisplay::Kind::Display);
    ASSERT_TRUE(d.hasTime);
    EXPECT_EQ(d.timeText, L"2015-11-03 12:00:00");
    ASSERT_TRUE(d.hasPlate);
    EXPECT_EQ(d.plate, L"KV-DASH");

    // The expected coordinates come from the same ParseGpsText the pass uses, called in longitude,
    // latitude, altitude order. The test therefore checks how the texts are wired into the
    // display, not the coordinate formatting itself.
    char lon[64] = {}, lat[64] = {}, alt[64] = {};
    ASSERT_TRUE(ParseGpsText(f.gps + 10, f.gps, f.gps + 21, lon, lat, alt));
    ASSERT_TRUE(d.hasGps);
    EXPECT_EQ(d.longitude, Utf8ToWide(lon));
    EXPECT_EQ(d.latitude, Utf8ToWide(lat));
    // timeSeconds is the raw frame time written as decimal text, which StoreRecordTexts later
    // keeps as the time.
    EXPECT_EQ(d.timeSeconds, L"1446552000");
    // The altitude part is the five-column feet text followed by " feet".
    EXPECT_EQ(d.gpsLine, L"Longitude : " + Utf8ToWide(lon) + L" , Latitude : " + Utf8ToWide(lat) +
                             L" , Altitude :   405 feet");

    ASSERT_TRUE(d.hasGSensor);
    EXPECT_FLOAT_EQ(d.gx, 2.0f);
    EXPECT_FLOAT_EQ(d.gy, 0.0f);
    EXPECT_FLOAT_EQ(d.gz, -2.0f);
    ASSERT_TRUE(d.hasSpeed);
    EXPECT_EQ(d.speed, 62);
    ASSERT_TRUE(d.hasVoltage);
    EXPECT_FLOAT_EQ(d.voltage, 12.34f);
    // The units differ from the thread's last ones (0) on the first pass: the
    // sample starts again and the chart is cleared, the temperature label
    // keeps its old value.
    EXPECT_TRUE(d.hasTemperature);
    EXPECT_FALSE(d.showTemperature);
    EXPECT_TRUE(d.chart);
    // A cleared chart is reported with historyLast 1, just as after ResetPass and SeekDonePass
    // below.
    EXPECT_EQ(d.historyLast, 1);

    // The ten lamps mirror alarms[0..9] being nonzero, so the value 2 at index 2 lights its lamp.
    const std::array<uint8_t, 10> lamps = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(d.lamps, lamps);
    // Log lines come only from alarms equal to 1, here index 0 and index 8, each stamped with
    // timeText.
    ASSERT_EQ(d.logLines.size(), 2u);
    EXPECT_EQ(d.logLines[0], L"You had Alarm1 Info :2015-11-03 12:00:00");
    EXPECT_EQ(d.logLines[1], L"You had Relay1 Info :2015-11-03 12:00:00");

    ASSERT_TRUE(d.hasTyres);
    EXPECT_EQ(d.tyreCount, 10);
    EXPECT_EQ(d.tyreWords[0], 4);  // 10 tyres: layout 4 whatever the frame says
    // Tyre records are copied through with their numbers.
    EXPECT_EQ(d.tyres[9].number, 10);

    // Same units again: the temperature is shown and goes into the sample.
    const RecordDisplay d2 = p.DisplayPass(f, PassUnits{1, 1, true});
    EXPECT_TRUE(d2.showTemperature);
    // 37 °C shows as 99 in unit 1.
    EXPECT_EQ(d2.temperature, 99);
    // The sample stores the displayed values in display units, so it holds 99 and 62 rather than
    // 37 and 100.
    EXPECT_EQ(p.Sample().tempValid, 1);
    EXPECT_FLOAT_EQ(p.Sample().temperature, 99.0f);
    EXPECT_EQ(p.Sample().speed, 62);
    EXPECT_EQ(p.Sample().accValid, 1);
}

TEST(RecordPasses, AltitudeInMetresWithKilometres) {
    FrameInfo f = Frame(kT0);
    SetGps(f, "2459.9952N", "12130.1625E", "  123.4");
    RecordInfoPasses p;
    // With these units the altitude field is copied verbatim, padding included, and followed by "
    // meter".
    const RecordDisplay d = p.DisplayPass(f, PassUnits{0, 0, false});
    ASSERT_TRUE(d.hasGps);
    // The test searches instead of comparing the whole line because the coordinate texts come from
    // the parser.
    EXPECT_NE(d.gpsLine.find(L"Altitude :   123.4 meter"), std::wstring::npos) << WideToUtf8(d.gpsLine);
}

// Speed must be a number at or above 0, voltage at or above 0, and temperature within -127 to 128;
// the g-sensor counts as present only by its x value, so setting y alone shows nothing.
TEST(RecordPasses, AbsentAndOutOfRangeValuesAreNotShown) {
    struct Case {
        const char* what;
        void (*set)(FrameInfo&);
        bool speed, voltage, temperature, gsensor;
    } cases[] = {
        {"empty frame", [](FrameInfo&) {}, false, false, false, false},
        {"speed NaN", [](FrameInfo& f) { f.speed = std::nanf(""); }, false, false, false, false},
        {"speed 0", [](FrameInfo& f) { f.speed = 0.0f; }, true, false, false, false},
        {"voltage -0.1", [](FrameInfo& f) { f.voltage = -0.1f; }, false, false, false, false},
        {"voltage 0", [](FrameInfo& f) { f.voltage = 0.0f; }, false, true, false, false},
        {"temperature 129", [](FrameInfo& f) { f.temperature = 129; }, false, false, false, false},
        {"temperature -128", [](FrameInfo& f) { f.temperature = -128; }, false, false, false, false},
        {"temperature 128", [](FrameInfo& f) { f.temperature = 128; }, false, false, true, false},
        {"temperature -127", [](FrameInfo& f) { f.temperature = -127; }, false, false, true, false},
        {"g-sensor y only", [](FrameInfo& f) { f.gsensor[1] = 10; }, false, false, false, false},
        {"g-sensor x", [](FrameInfo& f) { f.gsensor[0] = 0; }, false, false, false, true},
    };
    // Each case uses a fresh passes object with default units and no unit switch, so
    // showTemperature always equals hasTemperature.
    for (const Case& c : cases) {
        FrameInfo f = Frame(kT0);
        c.set(f);
        RecordInfoPasses p;
        const RecordDisplay d = p.DisplayPass(f, PassUnits{});
        EXPECT_EQ(d.hasSpeed, c.speed) << c.what;
        EXPECT_EQ(d.hasVoltage, c.voltage) << c.what;
        EXPECT_EQ(d.hasTemperature, c.temperature) << c.what;
        EXPECT_EQ(d.showTemperature, c.temperature) << c.what;
        EXPECT_EQ(d.hasGSensor, c.gsensor) << c.what;
    }
}

TEST(RecordPasses, TimeZeroShowsNoTimeAndSendsNoPoint) {
    RecordInfoPasses p;
    FrameInfo f = Frame(kT0);
    f.gsensor[0] = 10;
    p.DisplayPass(f, PassUnits{});
    // The first pass at kT0 with x set gives the sample a valid time.
    const GSensorTime before = p.Sample().time;
    FrameInfo g = Frame(0);
    SetGps(g, "2459.9952N", "12130.1625E", "  123.4");
    // At time 0 the time and the GPS line are dropped, but the coordinate texts are still filled.
    const RecordDisplay d = p.DisplayPass(g, PassUnits{});
    EXPECT_FALSE(d.hasTime);
    EXPECT_FALSE(d.hasGps);
    EXPECT_TRUE(d.hasPosition);  // the texts for the map still follow
    // The sample keeps its earlier time, and timeValid stays 1.
    EXPECT_EQ(p.Sample().time.tm_sec, before.tm_sec);
    EXPECT_EQ(p.Sample().time.tm_hour, before.tm_hour);
    EXPECT_EQ(p.Sample().timeValid, 1);
}

TEST(RecordPasses, MalformedGpsLeavesEverything) {
    RecordInfoPasses p;
    FrameInfo f = Frame(kT0);
    // A non-digit in the latitude makes parsing fail, so neither the GPS line nor the position is
    // set.
    SetGps(f, "24x9.9952N", "12130.1625E", "  123.4");
    RecordDisplay d = p.DisplayPass(f, PassUnits{});
    EXPECT_FALSE(d.hasGps);
    EXPECT_FALSE(d.hasPosition);
    FrameInfo g = Frame(kT0);
    // A latitude field of zero bytes also gives no position.
    const char noLatitude[10] = {};
    SetGps(g, noLatitude, "12130.1625E", "  123.4");
    d = p.DisplayPass(g, PassUnits{});
    EXPECT_FALSE(d.hasPosition);
}

TEST(RecordPasses, ChartGrowsAndUnitSwitchClearsIt) {
    RecordInfoPasses p;
    // Every frame from this helper has x present, a speed of 50 km/h and 20 °C, all within the
    // shown ranges.
    auto frame = [](uint32_t t) {
        FrameInfo f = Frame(t);
        f.gsensor[0] = 64;
        f.speed = 50.0f;
        f.temperature = 20;
        return f;
    };
    RecordDisplay d = p.DisplayPass(frame(kT0), PassUnits{});
    EXPECT_FALSE(d.chart);  // the first sample of an empty history
    // The next second is appended at slot 1 with the pass's speed, temperature and validity flags.
    d = p.DisplayPass(frame(kT0 + 1), PassUnits{});
    ASSERT_TRUE(d.chart);
    EXPECT_EQ(d.historyLast, 1);
    EXPECT_EQ(d.history[1].accValid, 1);
    EXPECT_EQ(d.history[1].speed, 50);
    EXPECT_EQ(d.history[1].speedValid, 1);
    EXPECT_FLOAT_EQ(d.history[1].temperature, 20.0f);

    // Miles: the chart starts again on this pass.
    d = p.DisplayPass(frame(kT0 + 2), PassUnits{1, 0, true});
    // 50 × 0.622 = 31.1 → 31; the unit change empties the history, so this pass's sample is not in
    // it.
    EXPECT_EQ(d.speed, 31);
    ASSERT_TRUE(d.chart);
    EXPECT_EQ(d.historyLast, 1);
    for (const GSensorSample& s : d.history) EXPECT_EQ(s.accValid, 0);
    EXPECT_EQ(p.History().Record(0).timeValid, 0);
    // Then it fills again.
    p.DisplayPass(frame(kT0 + 3), PassUnits{1, 0, true});
    d = p.DisplayPass(frame(kT0 + 4), PassUnits{1, 0, true});
    ASSERT_TRUE(d.chart);
    EXPECT_EQ(d.historyLast, 1);
    EXPECT_EQ(d.history[1].speed, 31);

    // Fahrenheit does the same.
    d = p.DisplayPass(frame(kT0 + 5), PassUnits{1, 1, true});
    EXPECT_TRUE(d.chart);
    EXPECT_FALSE(d.showTemperature);
    EXPECT_EQ(p.History().Record(0).timeValid, 0);
}

// Tyres are shown when the count is positive and the layout code from TyreLayoutCode is between 1
// and 4: 12 with code 0 and 5 with code -1 are hidden, while 14 with code 2 is shown.
TEST(RecordPasses, TyresByCountAndCode) {
    struct Case {
        int count, frameCode;
        bool shown;
        int code;
    } cases[] = {{10, 0, true, 4}, {12, 0, false, 0}, {12, 3, true, 3}, {6, 0, true, 2},
                 {14, 2, true, 2}, {0, 4, false, 0},  {-3, 4, false, 0}, {5, -1, false, 0}};
    for (const Case& c : cases) {
        FrameInfo f = Frame(kT0);
        f.tyreCount = c.count;
        f.tyreWords[0] = c.frameCode;
        // tyreWords[5] must reach the display unchanged.
        f.tyreWords[5] = 77;
        // All 36 tyre records are filled so the test can see which ones get copied.
        for (int i = 0; i < 36; ++i) f.tyres[i] = TyreRecord{i + 1, 1.0f, 2, 1};
        RecordInfoPasses p;
        const RecordDisplay d = p.DisplayPass(f, PassUnits{});
        EXPECT_EQ(d.hasTyres, c.shown) << c.count << "/" << c.frameCode;
        if (!c.shown) continue;
        EXPECT_EQ(d.tyreWords[0], c.code);
        EXPECT_EQ(d.tyreWords[5], 77);
        EXPECT_EQ(d.tyreCount, c.count);
        // Records past the count are zeroed, so tyre 12 keeps its number only when the count is 12
        // or more.
        EXPECT_EQ(d.tyres[11].number, c.count >= 12 ? 12 : 0);
    }
}

// ResetPass and SeekDonePass both clear the history and the sample, and differ only in kind.
TEST(RecordPasses, ResetAndSeekDoneClearTheChartAndTheSample) {
    RecordInfoPasses p;
    FrameInfo f = Frame(kT0);
    f.gsensor[0] = 1;
    p.DisplayPass(f, PassUnits{});
    ASSERT_EQ(p.Sample().timeValid, 1);
    // After a reset the sample has neither a valid time nor valid acceleration.
    RecordDisplay d = p.ResetPass();
    EXPECT_EQ(d.kind, RecordDisplay::Kind::Reset);
    EXPECT_TRUE(d.chart);
    EXPECT_EQ(d.historyLast, 1);
    EXPECT_EQ(p.Sample().timeValid, 0);
    EXPECT_EQ(p.Sample().accValid, 0);
    p.DisplayPass(f, PassUnits{});
    d = p.SeekDonePass();
    EXPECT_EQ(d.kind, RecordDisplay::Kind::SeekDone);
    EXPECT_TRUE(d.chart);
    EXPECT_EQ(p.History().Record(0).timeValid, 0);
}

// The record texts are process-wide, so the test clears them at the start and at the end. Each
// store copies the plate only when hasPlate is set, the coordinates only when hasPosition is set,
// and timeSeconds only when hasGps is set; fields that are not flagged keep their old values.
TEST(RecordTexts, StoredFromAPass) {
    ClearRecordTexts();
    RecordDisplay d;
    d.hasPlate = true;
    d.plate = L"KV-1";
    d.hasPosition = true;
    d.latitude = L"24.999920";
    d.longitude = L"121.502708";
    StoreRecordTexts(d);
    RecordTexts t = GetRecordTexts();
    EXPECT_EQ(t.plate, L"KV-1");
    EXPECT_EQ(t.latitude, L"24.999920");
    EXPECT_EQ(t.time, L"");  // no GPS line: the time text stays
    d.hasGps = true;
    d.timeSeconds = L"1446552000";
    d.hasPlate = false;
    StoreRecordTexts(d);
    t = GetRecordTexts();
    EXPECT_EQ(t.plate, L"KV-1");
    EXPECT_EQ(t.time, L"1446552000");
    ClearRecordTexts();
}

// ---- dashboard geometry -----------------------------------------------------------------------

TEST(DashboardLayout, LampsReadoutsAndChart) {
    // U 67, T 201; the right block runs from 144 to the edge: 195 wide, S 32.
    const DashboardGeometry g = DashboardLayout(339, 102, 4);
    // Lamps 0 to 3 and 4 to 7 form two rows of 32-pixel squares starting at x 144; lamps 8 and 9
    // sit after them at 144 + 4 × 32 = 272 and are twice as wide.
    EXPECT_EQ(g.lamps[0], wxRect(144, 0, 32, 32));
    EXPECT_EQ(g.lamps[3], wxRect(240, 0, 32, 32));
    EXPECT_EQ(g.lamps[8], wxRect(272, 0, 64, 32));
    EXPECT_EQ(g.lamps[4], wxRect(144, 32, 32, 32));
    EXPECT_EQ(g.lamps[7], wxRect(240, 32, 32, 32));
    EXPECT_EQ(g.lamps[9], wxRect(272, 32, 64, 32));
    // The chart strip is 28 tall at the bottom, 102 - 28 = 74; the g-sensor box takes 195 / 3 = 65
    // and the wave takes the remaining 130.
    EXPECT_EQ(g.gsensor, wxRect(144, 74, 65, 28));  // a third of the block, for readable numbers
    EXPECT_EQ(g.wave, wxRect(209, 74, 130, 28));
    // The speed and temperature labels are stacked 20 pixels apart on the left.
    EXPECT_EQ(g.speed, wxRect(10, 0, 128, 20));
    EXPECT_EQ(g.temperature, wxRect(10, 20, 128, 20));
}

TEST(DashboardLayout, TyresByLayoutCode) {
    // X 10, Y 40, w 25, h 20 for 339 x 102.
    struct Case {
        int code;
        int placed;
        std::vector<wxPoint> at;
    } cases[] = {
        {1, 4, {{10, 40}, {110, 40}, {10, 80}, {110, 80}}},
        {2, 6, {{10, 40}, {110, 40}, {10, 80}, {110, 80}, {35, 80}, {85, 80}}},
        {3, 8, {{10, 40}, {110, 40}, {10, 60}, {110, 60}, {10, 80}, {110, 80}, {35, 80}, {85, 80}}},
        {4, 10, {{10, 40}, {110, 40}, {10, 60}, {110, 60}, {35, 60}, {85, 60}, {10, 80}, {110, 80}, {35, 80}, {85, 80}}},
        {0, 10, {{10, 40}, {110, 40}, {10, 60}, {110, 60}, {35, 60}, {85, 60}, {10, 80}, {110, 80}, {35, 80}, {85, 80}}},
        {5, 0, {}},
        {-1, 0, {}},
    };
    // Columns are at X, X + w, 110 - w and 110; rows are at Y, Y + h and Y + 2h. Code 0 places ten
    // tyres like code 4, and codes 5 and -1 place none.
    for (const Case& c : cases) {
        const DashboardGeometry g = DashboardLayout(339, 102, c.code);
        EXPECT_EQ(g.tyresPlaced, c.placed) << c.code;
        for (int i = 0; i < 10; ++i) {
            const bool placed = i < c.placed;
            EXPECT_EQ(g.tyrePlaced[static_cast<size_t>(i)], placed) << c.code << " icon " << i + 1;
            // The rectangles of tyres that are not placed are left unchecked.
            if (!placed) continue;
            EXPECT_EQ(g.tyres[static_cast<size_t>(i)], wxRect(c.at[static_cast<size_t>(i)], wxSize(25, 20)))
                << c.code << " icon " << i + 1;
        }
    }
}

TEST(DashboardLayout, SpeedGaugeState) {
    struct Case {
        int unit, speed, current, state;
    } cases[] = {{0, 59, 2, 0}, {0, 60, 0, 1}, {0, 99, 0, 1}, {0, 100, 0, 2}, {0, 0, 2, 0},
                 {1, 34, 2, 0}, {1, 35, 0, 1}, {1, 59, 0, 1}, {1, 60, 0, 2}, {0, -1, 2, 2}, {1, -5, 1, 1}};
    // The thresholds are 60 and 100 in km/h and 35 and 60 in miles: below the first gives 0,
    // between gives 1, and at or above the second gives 2. A negative speed keeps the current
    // state, while a valid speed ignores it (59 with current 2 gives 0).
    for (const Case& c : cases) EXPECT_EQ(SpeedGaugeState(c.unit, c.speed, c.current), c.state) << c.unit << "/" << c.speed;
}

// ---- play bar --------------------------------------------------------------------------------------

TEST(PlayBar, EachButtonPostsItsMessage) {
    struct Case {
        int id;
        int message;
    } cases[] = {
        {10015, kWmUser + 127}, {10016, kWmUser + 120}, {10017, kWmUser + 128}, {10018, kWmUser + 126},
        {10019, kWmUser + 121}, {10030, kWmUser + 122}, {10020, kWmUser + 129}, {10021, kWmUser + 124},
        {10022, kWmUser + 125}, {10023, kWmUser + 123}, {10012, 0}, {10013, 0}, {10014, 0}, {11000, 0},
    };
    // Messages are offsets from kWmUser; ids without a message, 10012 to 10014 and 11000, give 0.
    for (const Case& c : cases) EXPECT_EQ(PlayBarMessageFor(c.id), c.message) << c.id;
    // Step forward is 10021 and step backward 10022, whatever their names say.
    EXPECT_EQ(PlayBarMessageFor(IDC_PB_STEPB), WM_STEP_FORWARD);
    EXPECT_EQ(PlayBarMessageFor(IDC_PB_STEPF), WM_STEP_BACKWARD);
}

TEST(PlayBar, ButtonTable) {
    struct Case {
        int id, bitmap;
        const wchar_t* tip;
    } cases[] = {
        {10015, 1024, L"fast backward"}, {10016, 1025, L"capture picture"}, {10017, 1026, L"extract"},
        {10018, 1027, L"fast forard"},   {10019, 1028, L"play"},            {10020, 1029, L"9/4"},
        {10021, 1031, L"step forward"},  {10022, 1030, L"step backward"},   {10023, 1032, L"stop"},
        {10030, 1070, L"pause"},
    };
    // The table is compared by position, so its order matters; tips are keys translated through
    // Lang in the default language.
    ASSERT_EQ(kPlayBarButtons.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(kPlayBarButtons[i].id, cases[i].id);
        EXPECT_EQ(kPlayBarButtons[i].bitmap, cases[i].bitmap);
        EXPECT_EQ(kestrova::Lang(kPlayBarButtons[i].tip), cases[i].tip);
    }
}

TEST(PlayBar, LayoutOf920Pixels) {
    // At width 920 the step is 85 and the buttons sit at multiples of it, export at 8 × 85 = 680.
    // In state 0 pause has zero size at play's position.
    const PlayBarGeometry g = PlayBarLayout(920, 0);
    EXPECT_EQ(g.step, 85);
    EXPECT_EQ(g.stop, wxRect(0, 5, 150, 150));
    EXPECT_EQ(g.stepBackward.x, 85);
    EXPECT_EQ(g.fastBackward.x, 170);
    EXPECT_EQ(g.play, wxRect(255, 3, 150, 150));
    EXPECT_EQ(g.pause, wxRect(255, 3, 0, 0));
    EXPECT_EQ(g.fastForward.x, 340);
    EXPECT_EQ(g.stepForward.x, 425);
    EXPECT_EQ(g.camera.x, 510);
    EXPECT_EQ(g.split.x, 595);
    EXPECT_EQ(g.exportBtn.x, 680);
    // The volume controls start at 9 × 85 = 765; the slider is 35 further on and 85 wide, and the
    // full-volume icon follows at 800 + 85 = 885.
    EXPECT_EQ(g.volumeOff, wxRect(765, 27, 200, 150));
    EXPECT_EQ(g.volume, wxRect(800, 32, 85, 15));
    EXPECT_EQ(g.volumeFull, wxRect(885, 27, 200, 150));
}

TEST(PlayBar, PlayPictureFollowsTheState) {
    struct Case {
        int state, bitmap;
    } cases[] = {{0, 1028}, {1, 1028}, {2, 1070}, {3, 1028}, {4, 1070}};
    // States 2 and 4 show the pause picture, and every other state shows the play picture.
    for (const Case& c : cases) EXPECT_EQ(PlayBarLayout(600, c.state).playBitmap, c.bitmap) << c.state;
    EXPECT_EQ(PlayBarLayout(100, 0).step, -6);  // a narrow bar: passed on as computed
}
