// Value-to-picture arithmetic of the dashboard controls, the wave chart and
// the sliders (no display needed).
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "gsensor_sample.h"
#include "skin_gps.h"
#include "skin_slider.h"
#include "skin_speed_dig.h"
#include "skin_speed_pic.h"
#include "skin_temp.h"
#include "skin_type.h"
#include "skin_type_text.h"
#include "skin_wave.h"

using namespace kestrova;

// The unit follows the number after one space, and negative values keep their sign.
TEST(SpeedReadout, TextIsValueSpaceUnit) {
    struct Case { int v; const wchar_t* unit; const char* want; };
    const Case cases[] = {{0, L"km/h", "0 km/h"}, {0, L"mile/h", "0 mile/h"},
                          {85, L"km/h", "85 km/h"}, {-3, L"km/h", "-3 km/h"}};
    for (const Case& c : cases)
        EXPECT_EQ(SpeedDigText(c.v, c.unit), wxString(c.want)) << c.want;
}

// Kind 0 reads the program-wide unit and other kinds get none. The setting is restored at the end
// because it stays shared with later tests in the process, which expect km/h.
TEST(SpeedReadout, UnitTextComesFromTheProgramWideSetting) {
    EXPECT_EQ(UnitTextForKind(0), L"km/h");
    SetSpeedUnitText(L"mile/h");
    EXPECT_EQ(UnitTextForKind(0), L"mile/h");
    EXPECT_EQ(UnitTextForKind(1), L"");
    SetSpeedUnitText(L"km/h");
}

TEST(SpeedReadout, TextRectangleAndFont) {
    // For 322 x 97, the text rectangle keeps 2 pixels on each side (322 - 4 = 318), and the font
    // height is the control height minus 2.
    const ReadoutMetrics m = ReadoutLayout(wxSize(322, 97));
    EXPECT_EQ(m.text, wxRect(2, 0, 318, 97));
    EXPECT_EQ(m.fontHeight, 95);
    EXPECT_EQ(m.fontWidth, 31);
    EXPECT_EQ(TempText(23, L"\u2103"), wxString(L"23 \u2103"));
}

// Only states 0 to 2 have pictures (1033 to 1035); every other state maps to 0, meaning no
// picture.
TEST(SpeedGauge, StateToPicture) {
    const int want[][2] = {{0, 1033}, {1, 1034}, {2, 1035}, {3, 0}, {-1, 0}, {1000, 0}};
    for (const auto& c : want)
        EXPECT_EQ(SpeedPicBitmapFor(c[0]), c[1]) << c[0];
}

// -1, meaning never set, is kept as it is, and 0 to 5 map to themselves. Every other value,
// negative or huge, falls back to slot 0.
TEST(TyreIcon, StateToPictureSlot) {
    const int want[][2] = {{-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                           {6, 0}, {-2, 0}, {std::numeric_limits<int>::max(), 0}};
    for (const auto& c : want)
        EXPECT_EQ(TyreIconSlot(c[0]), c[1]) << c[0];
}

// The temperature prints as an integer with its unit and no space. The pressure is truncated
// toward zero, NaN becomes 0, and values beyond the int32 range clamp to its limits. The record's
// number and state do not affect the lines.
TEST(TyreText, RecordToLines) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { int32_t temp; float pressure; const wchar_t* tu; const wchar_t* pu;
                  const wchar_t* l1; const wchar_t* l2; };
    const Case cases[] = {
        {27, 31.9f, L"\u2103", L"psi", L"27\u2103", L"31psi"},
        {-5, 220.5f, L"\u2103", L"kpa", L"-5\u2103", L"220kpa"},
        {80, -1.9f, L"\u2109", L"psi", L"80\u2109", L"-1psi"},   // toward zero
        {0, 0.f, L"", L"", L"0", L"0"},
        // Untrusted floats from a recording stay defined.
        {1, nan, L"", L"psi", L"1", L"0psi"},
        {1, 1e20f, L"", L"psi", L"1", L"2147483647psi"},
        {1, -1e20f, L"", L"psi", L"1", L"-2147483648psi"},
    };
    for (const Case& c : cases) {
        TyreRecord rec{};
        rec.number = 7;
        rec.temperature = c.temp;
        rec.pressure = c.pressure;
        rec.state = 1;
        const auto lines = TyreLines(rec, c.tu, c.pu);
        EXPECT_EQ(lines.first, c.l1);
        EXPECT_EQ(lines.second, c.l2);
    }
}

TEST(TyreText, FontFollowsTheFirstLine) {
    // The font height is half the control height because each of the two lines takes one half.
    EXPECT_EQ(TyreTextFontSize(wxSize(60, 40), L"27\u2103"), wxSize(12, 20));
    // An empty first line sizes the font as for two characters.
    EXPECT_EQ(TyreTextFontSize(wxSize(60, 40), L""), wxSize(30, 20));
}

TEST(GSensorReadout, RowsLabelsAndValues) {
    // Three rows of (62 - 2) / 3 = 20 pixels start at y = 2. Values print with two decimals, so
    // 1.234 shows as "1.23".
    const GpsReadout g = GpsLayout(wxSize(92, 62), -0.5f, 1.234f, 0.f);
    EXPECT_EQ(g.rowHeight, 20);
    EXPECT_EQ(g.fontWidth, 10);
    EXPECT_EQ(g.rows[0].label, "Gx : ");
    EXPECT_EQ(g.rows[0].value, "-0.50");
    EXPECT_EQ(g.rows[0].rect, wxRect(2, 2, 86, 20));
    EXPECT_EQ(g.rows[0].colour, MakeColorRef(216, 0, 0));
    EXPECT_EQ(g.rows[1].label, "Gy : ");
    EXPECT_EQ(g.rows[1].value, "1.23");
    EXPECT_EQ(g.rows[1].rect, wxRect(2, 22, 86, 20));
    EXPECT_EQ(g.rows[2].label, "Gz : ");
    EXPECT_EQ(g.rows[2].value, "0.00");
    EXPECT_EQ(g.rows[2].rect, wxRect(2, 42, 86, 20));
    EXPECT_EQ(g.rows[2].colour, MakeColorRef(18, 124, 0));
}

TEST(GSensorSampleRecord, LayoutAndDefaults) {
    GSensorSample s;
    // The sample record is 60 bytes, and all four validity flags start at 0.
    EXPECT_EQ(sizeof(s), 60u);
    EXPECT_EQ(s.timeValid, 0);
    EXPECT_EQ(s.accValid, 0);
    EXPECT_EQ(s.speedValid, 0);
    EXPECT_EQ(s.tempValid, 0);
    // 1970 has 365 days, so 86400 * 365 reaches the first day of the next year, and 3661 s adds 1
    // h 1 min 1 s. tm_year counts from 1900 and tm_mon from 0.
    const GSensorTime t = GSensorTime::FromUtc(86400 * 365 + 3661);  // 1971-01-01 01:01:01
    EXPECT_EQ(t.tm_year, 71);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_min, 1);
    EXPECT_EQ(t.tm_sec, 1);
    EXPECT_EQ(t.ToTm().tm_year, 71);
}

namespace {
// Gives every history entry the same values and the same validity.
struct History {
    GSensorSample s[kGSensorHistory];
    History(float x, float y, float z, bool valid = true) {
        for (auto& e : s) {
            e.x = x;
            e.y = y;
            e.z = z;
            e.accValid = valid ? 1 : 0;
        }
    }
};
}  // namespace

TEST(WaveChart, Geometry) {
    // Spreading the range -2..2 over 100 pixels gives a scale of 25 pixels per unit; zero sits at
    // y0 = 50, the bottom row at 99 and the right edge at 487.
    const WaveGeometry g = WaveLayout(wxSize(488, 100), -2, 2);
    EXPECT_EQ(g.step, 8);
    EXPECT_EQ(g.q, 25);
    EXPECT_EQ(g.x0, 25);
    EXPECT_EQ(g.y0, 50);
    EXPECT_EQ(g.yb, 99);
    EXPECT_EQ(g.xr, 487);
    EXPECT_DOUBLE_EQ(g.scale, 25.0);
}

TEST(WaveChart, ValuesToPoints) {
    const WaveGeometry g = WaveLayout(wxSize(488, 100), -2, 2);
    struct Case { float v; int y; };
    // y = y0 - v * scale, truncated: 0.5 gives 50 - 12.5 = 37.5 → 37, -0.5 gives 62.5 → 62, 0.03
    // gives 49.25 → 49, and -0.03 gives 50.75 → 50.
    const Case cases[] = {{0.f, 50}, {1.f, 25}, {-2.f, 100}, {2.f, 0}, {0.5f, 37}, {-0.5f, 62},
                          {0.03f, 49}, {-0.03f, 50}};  // truncated toward zero
    for (const Case& c : cases) {
        History h(c.v, 0.f, 0.f);
        // Last index 59 gives 60 points with x stepping by 8 from x0; the final argument picks the
        // axis (0 is x here).
        const auto pts = WaveSeries(g, h.s, 59, 0);
        ASSERT_EQ(pts.size(), 60u);
        EXPECT_EQ(pts.front(), wxPoint(25, c.y)) << c.v;
        EXPECT_EQ(pts.back(), wxPoint(25 + 59 * 8, c.y)) << c.v;
    }
}

TEST(WaveChart, NewestSampleAtTheLeft) {
    const WaveGeometry g = WaveLayout(wxSize(488, 100), -2, 2);
    History h(0.f, 0.f, 0.f);
    h.s[9].y = 1.f;   // newest of ten
    h.s[0].y = -1.f;  // oldest
    // The newest sample, index 9, is drawn first at x0, where s[9].y = 1 gives y = 25; the oldest,
    // s[0].y = -1, lands 9 steps right at y = 75.
    const auto pts = WaveSeries(g, h.s, 9, 1);
    ASSERT_EQ(pts.size(), 10u);
    EXPECT_EQ(pts[0], wxPoint(25, 25));
    EXPECT_EQ(pts[9], wxPoint(25 + 9 * 8, 75));
}

TEST(WaveChart, InvalidSamplesAreSkippedWithoutBreakingTheLine) {
    const WaveGeometry g = WaveLayout(wxSize(488, 100), -2, 2);
    History h(0.f, 0.f, 1.f);
    h.s[58].accValid = 0;
    h.s[57].z = std::numeric_limits<float>::quiet_NaN();
    h.s[56].z = std::numeric_limits<float>::infinity();
    // Samples 58, 57 and 56 are dropped (invalid flag, NaN and infinity), which leaves 57 of 60.
    // Sample 55 is 4 samples older than 59, so it is drawn at x = 25 + 32.
    const auto pts = WaveSeries(g, h.s, 59, 2);
    ASSERT_EQ(pts.size(), 57u);
    EXPECT_EQ(pts[0].x, 25);
    EXPECT_EQ(pts[1].x, 25 + 4 * 8);  // the next valid sample keeps its place
    History none(1.f, 1.f, 1.f, false);
    EXPECT_TRUE(WaveSeries(g, none.s, 59, 0).empty());
}

TEST(WaveChart, LastIndexBeyondTheHistoryIsBounded) {
    const WaveGeometry g = WaveLayout(wxSize(488, 100), -2, 2);
    History h(1.f, 1.f, 1.f);
    // A last index past the end of the history is bounded to 60 points, while -1 and a null array
    // give none.
    EXPECT_EQ(WaveSeries(g, h.s, 500, 0).size(), 60u);
    EXPECT_TRUE(WaveSeries(g, h.s, -1, 0).empty());
    EXPECT_TRUE(WaveSeries(g, nullptr, 59, 0).empty());
    // A huge finite value stays a (far-off) point, not an overflow.
    h.s[59].x = 3e38f;
    // 3e38 * 25 is far beyond int range; the point's y is clamped to -1000000.
    EXPECT_EQ(WaveSeries(g, h.s, 59, 0).front().y, -1000000);
}

TEST(Slider, PositionUnderTheCursor) {
    // 300 x 20: travel 280, range 0..100.
    struct Case { int x; int pos; };
    // position = min + x * (max - min) / travel, truncated toward zero and then clamped: 279 gives
    // 99.6 → 99, 3 gives 1.07 → 1, and 300 gives 107 → 100.
    const Case cases[] = {{0, 0}, {140, 50}, {279, 99}, {280, 100}, {300, 100}, {100000, 100},
                          {-1, 0}, {-5, 0}, {-100000, 0}, {1, 0}, {3, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ClampSliderPosition(SliderPositionAt(c.x, 280, 0, 100)), c.pos) << c.x;
    // -5 gives -1.79, which truncates to -1; only the clamp turns it into 0.
    EXPECT_EQ(SliderPositionAt(-5, 280, 0, 100), -1);  // clamped only for the message
    EXPECT_EQ(SliderPositionAt(140, 280, 1, 100), 50);  // 1 + 49.5
    EXPECT_EQ(SliderPositionAt(140, 0, 1, 100), 1);    // no travel yet
    EXPECT_EQ(SliderPositionAt(140, -5, 0, 100), 0);
    // INT_MAX * 100000 exceeds int, yet the result is bounded at 2000000000.
    EXPECT_EQ(SliderPositionAt(std::numeric_limits<int>::max(), 1, 0, 100000), 2000000000);
}

TEST(Slider, ThumbPlace) {
    struct Case { int pos, min, max, w, h, x; };
    // The travel is the width minus the height, because the thumb is square, and x = travel * (pos
    // - min) / (max - min). So 50 gives 140 at 300 x 20, and 33 gives 70 * 33 / 100 = 23 at 85 x
    // 15. Positions out of range clamp to 0 or to the travel, and an empty range gives 0.
    const Case cases[] = {
        {0, 0, 100, 300, 20, 0},     {50, 0, 100, 300, 20, 140}, {100, 0, 100, 300, 20, 280},
        {150, 0, 100, 300, 20, 280}, {-10, 0, 100, 300, 20, 0},  {1, 1, 100, 300, 20, 0},
        {33, 0, 100, 85, 15, 23},    {5, 5, 5, 300, 20, 0},      // empty range
    };
    for (const Case& c : cases)
        EXPECT_EQ(SliderThumbX(c.pos, c.min, c.max, c.w, c.h), c.x) << c.pos << " " << c.w;
}

TEST(Slider, MessageCodes) {
    // The codes are offsets from 0x400, the Windows WM_USER value.
    EXPECT_EQ(WM_SLIDER_PRESSED, 0x400 + 100);
    EXPECT_EQ(WM_SLIDER_DRAGGED, 0x400 + 101);
    EXPECT_EQ(WM_SLIDER_RELEASED, 0x400 + 102);
    EXPECT_EQ(WM_SLIDER_MOVED, 0x400 + 104);
    EXPECT_EQ(WM_VOLUME_CHANGED, 0x400 + 113);
}
