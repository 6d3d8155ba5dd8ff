// The main window's geometry, hit tests and slider arithmetic, without a window.
#include <gtest/gtest.h>

#include <map>

#include "main_layout.h"
#include "skin_gps.h"
#include "dashboard_dlg.h"
#include "play_bar_dlg.h"
#include "slider_math.h"

using namespace kestrova;

namespace {

// Each row gives the expected geometry for one window size and panel choice. LayoutRect values are
// compared whole with ==.
struct LayoutCase {
    const char* name;
    int W, H;
    bool mapPanel, secondPanel;
    LayoutRect video, mapButton, gps, browser, dashButton;
    int mapSkin, dashSkin;
    LayoutRect slider, status, time, plate, temperature, speed, voltage, playBar;
    bool dashboardShown;
    LayoutRect dashboard;
    LayoutBox osd;
};

// For W 1000 and H 640, W / 6 = 166, so the video is 4 x 166 = 664 wide and the browser 2 x 166 -
// 14 = 318. The video is 640 - 73 - 110 = 457 high, with the slider 30 below it at 487. The time
// box sits at slider width minus 140 (661 - 140 = 521), and plate, temperature, speed and voltage
// chain leftwards by 100, 80, 100 and 60. The dashboard runs from 459 down to 459 + 181 = 640, the
// bottom edge.
const LayoutCase kLayouts[] = {
    // W 1000, H 640: Q 166, M 567, R 371.
    {"1000x640 map+dashboard", 1000, 640, true, true,
     {3, 0, 664, 457}, {632, 0, 50, 300}, {678, 0, 318, 30}, {678, 30, 318, 341}, {820, 299, 400, 80},
     1100, 1064,
     {3, 487, 661, 10}, {3, 457, 140, 18}, {521, 457, 140, 18}, {421, 457, 80, 18}, {341, 457, 60, 18},
     {241, 457, 80, 18}, {181, 457, 40, 18}, {3, 570, 664, 70},
     true, {669, 459, 327, 181}, {3, 73, 667, 530}},
    {"1000x640 no map", 1000, 640, false, true,
     {3, 0, 980, 457}, {950, 0, 50, 300}, {0, 0, 0, 0}, {0, 30, 0, 0}, {10, 0, 0, 0},
     1016, 0,
     {3, 487, 967, 10}, {3, 457, 140, 18}, {827, 457, 140, 18}, {727, 457, 80, 18}, {647, 457, 60, 18},
     {547, 457, 80, 18}, {487, 457, 40, 18}, {3, 570, 664, 70},
     false, {}, {3, 73, 983, 530}},
    // W 1600, H 900: Q 266, M 827, R 525.
    {"1600x900 map without dashboard", 1600, 900, true, false,
     {3, 0, 1064, 717}, {1032, 0, 50, 300}, {1078, 0, 518, 30}, {1078, 30, 518, 770}, {1420, 730, 400, 80},
     1100, 1101,
     {3, 747, 1061, 10}, {3, 717, 140, 18}, {921, 717, 140, 18}, {821, 717, 80, 18}, {741, 717, 60, 18},
     {641, 717, 80, 18}, {581, 717, 40, 18}, {3, 830, 1064, 70},
     false, {}, {3, 73, 1067, 790}},
    {"1600x900 no map", 1600, 900, false, false,
     {3, 0, 1580, 717}, {1550, 0, 50, 300}, {0, 0, 0, 0}, {0, 30, 0, 0}, {10, 0, 0, 0},
     1016, 0,
     {3, 747, 1567, 10}, {3, 717, 140, 18}, {1427, 717, 140, 18}, {1327, 717, 80, 18}, {1247, 717, 60, 18},
     {1147, 717, 80, 18}, {1087, 717, 40, 18}, {3, 830, 1064, 70},
     false, {}, {3, 73, 1583, 790}},
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

// The rectangles that are the same in every case, such as the title, the middle area, the menu
// items and the fourth button, are checked first, then every control from the table. The dashboard
// is compared only when it is shown, because hidden rows hold an empty rect.
TEST_P(LayoutTable, PlacesEveryControl) {
    const LayoutCase& c = GetParam();
    const MainLayout l = ComputeMainLayout(c.W, c.H, c.mapPanel, c.secondPanel);
    EXPECT_EQ(l.title, (LayoutRect{0, 0, c.W, 83}));
    EXPECT_EQ(l.middle, (LayoutRect{0, 73, c.W + 5, c.H - 73}));
    // Menu items are 120 wide on a 121 pitch, so they start at 2, 123, 244, 365 and 486 with a
    // one-pixel gap between them.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l.menuItems[i], (LayoutRect{2 + 121 * i, 0, 120, 23}));
    EXPECT_EQ(l.buttons[3], (LayoutRect{198, 17, 60, 50}));
    EXPECT_EQ(l.video, c.video);
    EXPECT_EQ(l.mapPanelButton, c.mapButton);
    EXPECT_EQ(l.mapPanelButtonSkin, c.mapSkin);
    EXPECT_EQ(l.gpsLine, c.gps);
    EXPECT_EQ(l.browser, c.browser);
    EXPECT_EQ(l.dashPanelButton, c.dashButton);
    EXPECT_EQ(l.dashPanelButtonSkin, c.dashSkin);
    EXPECT_EQ(l.slider, c.slider);
    EXPECT_EQ(l.status, c.status);
    EXPECT_EQ(l.time, c.time);
    EXPECT_EQ(l.plate, c.plate);
    EXPECT_EQ(l.temperature, c.temperature);
    EXPECT_EQ(l.speed, c.speed);
    EXPECT_EQ(l.voltage, c.voltage);
    EXPECT_EQ(l.playBar, c.playBar);
    EXPECT_EQ(l.dashboardShown, c.dashboardShown);
    if (c.dashboardShown) {
        EXPECT_EQ(l.dashboard, c.dashboard);
    }
    EXPECT_EQ(l.osd, c.osd);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTable, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(Layout, SmallWindowGivesNegativeSizesAsComputed) {
    const MainLayout l = ComputeMainLayout(40, 150, true, true);
    // The layout is not clamped. With H 150 the video is 150 - 73 - 110 = -33 high, and with W 40
    // the browser is 2 x 6 - 14 = -2 wide.
    EXPECT_EQ(l.video.h, 150 - 73 - 110);  // below 0 when H < 183
    EXPECT_LT(l.video.h, 0);
    EXPECT_EQ(l.browser.w, 2 * (40 / 6) - 14);  // below 0 when W < 42
    EXPECT_LT(l.browser.w, 0);
}

TEST(FrameHitTest, CornersThenEdgesThenClient) {
    // In these cases the right and bottom edges lie at 500 and 400. A corner zone reaches 10
    // pixels in (110,110 is TopLeft, 111,102 is Top), and an edge band is 4 pixels wide (103 is
    // Left, 104 is Client, 497 is Right).
    const LayoutBox w{100, 100, 500, 400};
    struct Case {
        int x, y;
        FrameHit hit;
    } cases[] = {
        {100, 100, FrameHit::TopLeft},   {110, 110, FrameHit::TopLeft},     {111, 102, FrameHit::Top},
        {490, 105, FrameHit::TopRight},  {105, 395, FrameHit::BottomLeft},  {495, 395, FrameHit::BottomRight},
        {103, 200, FrameHit::Left},      {104, 200, FrameHit::Client},      {497, 200, FrameHit::Right},
        {300, 103, FrameHit::Top},       {300, 397, FrameHit::Bottom},      {300, 250, FrameHit::Client},
    };
    for (const Case& c : cases) EXPECT_EQ(MainFrameHitTest(c.x, c.y, w), c.hit) << c.x << "," << c.y;
}

TEST(FullScreenCell, GridsByScreenCountAndSplit) {
    // Channels are numbered from 1, and 0 means none. With 8 screens and div 0 the grid is 3 x 3,
    // so 410,110 is column 2 of row 1, which gives 3 + 2 + 1 = 6. The ninth cell has no channel. A
    // div of 1 or 2 selects the first or second 2 x 2 group, so channels 5 to 8 appear for div 2.
    // With one screen, x 600 lies in the leftover column past 2 x 300.
    const LayoutBox v{0, 0, 601, 301};  // 2 x 2: 300 x 150 cells; 3 x 3: 200 x 100; one pixel left over
    struct Case {
        uint32_t screens;
        int32_t div;
        int x, y;
        int channel;
    } cases[] = {
        {4, 0, 10, 10, 1},    {4, 0, 310, 10, 2},  {4, 0, 10, 160, 3},  {4, 0, 599, 299, 4},
        {8, 1, 310, 160, 4},  {8, 2, 10, 10, 5},   {8, 2, 310, 160, 8}, {4, 2, 10, 10, 1},
        {8, 0, 10, 10, 1},    {8, 0, 410, 110, 6}, {8, 0, 210, 210, 8}, {8, 0, 410, 210, 0},  // ninth cell
        {1, 0, 600, 10, 0},   // right of the last whole cell
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullScreenChannelAt(c.screens, c.div, c.x, c.y, v), c.channel)
            << c.screens << "/" << c.div << " at " << c.x << "," << c.y;
}

// ---- slider arithmetic over a made-up time index ---------------------------------------------

struct FakeIndex {
    // FakeIndex keeps units in a map and hands them out through TimeIndexAccess callbacks. header
    // reports first and last with kIndexMagic, and unit fails for any number not in the map.
    uint32_t first = 1, last = 1;
    std::map<uint32_t, idxData> units;
    uint32_t beg = 0, end = 0;
    TimeIndexAccess Access() {
        TimeIndexAccess a;
        // The callbacks capture this, so an Access result must not outlive its FakeIndex, and it
        // sees any later edits to units, beg or end.
        a.header = [this](idxHd* hd) {
            *hd = idxHd{kIndexMagic, first, last, 0};
            return true;
        };
        a.unit = [this](uint32_t n, idxData* d) {
            auto it = units.find(n);
            if (it == units.end()) return false;
            *d = it->second;
            return true;
        };
        a.begTime = [this] { return beg; };
        a.endTime = [this] { return end; };
        return a;
    }
    // Units first..last (ring), one per second and 100,000 bytes apart.
    void Fill(uint32_t f, uint32_t l, uint32_t t0) {
        first = f;
        last = l;
        uint32_t n = f, i = 0;
        for (;;) {
            // Unit number i in ring order gets time t0 + i and offset 1000 + 100000 x i. The
            // middle field stays 0.
            units[n] = idxData{t0 + i, 0, 1000 + 100000ull * i};
            if (n == l) break;
            // Because Fill steps with NextIndexUnit, it follows the ring across the wrap. l must
            // be reachable from f, or the loop never ends.
            n = NextIndexUnit(n);
            ++i;
        }
    }
};

TEST(SliderSeek, EndsGoToFirstAndLastUnit) {
    // Positions 0 and 100 on the 0..100 range must give exactly the first and last units' offsets,
    // for short and long indexes alike.
    for (uint32_t count : {2u, 50u, 1000u}) {
        FakeIndex ix;
        ix.Fill(1, count, 1446552000);
        uint64_t t = 0;
        ASSERT_TRUE(SliderSeekTarget(0, 0, 100, ix.Access(), &t));
        EXPECT_EQ(t, ix.units[1].gopOffset);
        ASSERT_TRUE(SliderSeekTarget(100, 0, 100, ix.Access(), &t));
        EXPECT_EQ(t, ix.units[count].gopOffset);
    }
}

TEST(SliderSeek, ShortIndexStepsInPartsOfTheDistance) {
    FakeIndex ix;
    ix.Fill(1, 50, 1446552000);  // span 49
    uint64_t t = 0;
    // p 30: u = 0.3 x 49 + 1 = 15.7: unit 15, frac 0.7; step 0.49 x 100000 = 49000;
    // goal = base + 70000: the last step point below it is base + 49000.
    ASSERT_TRUE(SliderSeekTarget(30, 0, 100, ix.Access(), &t));
    const uint64_t base = ix.units[15].gopOffset;
    EXPECT_EQ(t, base + 49000);
    EXPECT_EQ((t - base) % 49000, 0u);
}

TEST(SliderSeek, LongIndexSeeksToWholeUnits) {
    FakeIndex ix;
    ix.Fill(1, 1000, 1446552000);
    uint64_t t = 0;
    // For 1000 units the fraction is dropped: 370.63 selects unit 370's offset as it is.
    ASSERT_TRUE(SliderSeekTarget(37, 0, 100, ix.Access(), &t));  // 0.37 x 999 + 1 = 370.63
    EXPECT_EQ(t, ix.units[370].gopOffset);
}

TEST(SliderSeek, WrappedIndexMapsAcrossTheWrap) {
    FakeIndex ix;
    // 0xFFFFF - 99 is 1048476. The units run 1048476..1048575 and then 1..300, since NextIndexUnit
    // skips 0, which makes 400 units and a span of 399.
    ix.Fill(0xFFFFF - 99, 300, 1446552000);  // 100 units before the wrap, 300 after: span 399
    uint64_t t = 0;
    ASSERT_TRUE(SliderSeekTarget(50, 0, 100, ix.Access(), &t));
    // u = 0.5 x 399 + 1048476 = 1048675.5, less 1048575: unit 100.
    EXPECT_EQ(t, ix.units[100].gopOffset);
}

TEST(SliderSeek, NoIndexOrMissingUnitGivesNoSeek) {
    FakeIndex ix;
    ix.Fill(1, 50, 1446552000);
    ix.units.erase(16);
    uint64_t t = 0;
    // Position 30 lies between units 15 and 16 and needs both, so a missing unit fails rather than
    // giving a guessed offset. Callbacks that were never set, or a position above the maximum,
    // also fail.
    EXPECT_FALSE(SliderSeekTarget(30, 0, 100, ix.Access(), &t));  // needs unit 16
    TimeIndexAccess none;
    EXPECT_FALSE(SliderSeekTarget(30, 0, 100, none, &t));
    EXPECT_FALSE(SliderSeekTarget(105, 0, 100, ix.Access(), &t));  // above the range
}

TEST(SliderTip, EndTimeAtTheRightEnd) {
    FakeIndex ix;
    ix.Fill(1, 10, 1446552000);
    ix.beg = 1446552000;
    ix.end = 1446552010;  // 2015-11-03 12:00:10
    // At the right end the tip shows endTime, which here is one second past unit 10's time of
    // 1446552009.
    EXPECT_EQ(SliderTimeTip(100, ix.Access()), L"2015-11-03 12:00:10");
}

TEST(SliderTip, RangeWithPercentBetweenUnitsOfAShortRecording) {
    FakeIndex ix;
    ix.Fill(1, 6, 1446552000);  // 6 units 1 s apart; make them 5 s apart
    for (auto& [n, d] : ix.units) d.time = 1446552000 + 5 * (n - 1);
    // p 40: u = 0.4 x 5 + 1 = 3.0 -> frac 0 (float): unit 3's time alone.
    EXPECT_EQ(SliderTimeTip(40, ix.Access()), L"2015-11-03 12:00:10");
    // p 50: u = 3.5: units 3 (12:00:10) and 4 (12:00:15); step 5 x 0.05 = 0.25 -> 0 -> 1 s;
    // goal 12.5 -> 12; t1 runs to 11, t2 = 12.
    EXPECT_EQ(SliderTimeTip(50, ix.Access()), L"2015-11-03 12:00:11 ~ 2015-11-03 12:00:12 (50%)");
}

TEST(SliderTip, ClockSteppingBackEndsWithThePlainRange) {
    FakeIndex ix;
    ix.Fill(1, 6, 1446552000);
    ix.units[4].time = 1446551000;  // earlier than unit 3
    const std::wstring tip = SliderTimeTip(50, ix.Access());
    // Unit 4's time is earlier than unit 3's, so the tip shows the two unit times as they stand,
    // 12:00:02 then 11:43:20, with the percentage.
    EXPECT_EQ(tip, L"2015-11-03 12:00:02 ~ 2015-11-03 11:43:20 (50%)");
}

TEST(SliderTip, OutsideTheUnitsGivesNothing) {
    FakeIndex ix;
    ix.Fill(1, 6, 1446552000);
    ix.units.clear();
    // With no units, or with callbacks that were never set, the tip is empty.
    EXPECT_EQ(SliderTimeTip(50, ix.Access()), L"");
    TimeIndexAccess none;
    EXPECT_EQ(SliderTimeTip(50, none), L"");
}

TEST(UnitRing, NextSpanAndRange) {
    // Units run from 1 to 0xFFFFF, and the next unit after the last is 1, so 0 is never used. From
    // 0xFFFF6 there are 9 steps to 0xFFFFF and 5 more to unit 5, which makes a span of 14. A
    // wrapped range includes 3, but not 6 or 0xFFFEF.
    EXPECT_EQ(NextIndexUnit(1), 2u);
    EXPECT_EQ(NextIndexUnit(0xFFFFF), 1u);
    EXPECT_EQ(IndexUnitSpan(1, 50), 49u);
    EXPECT_EQ(IndexUnitSpan(0xFFFFF - 9, 5), 14u);
    EXPECT_EQ(IndexUnitSpan(7, 7), 0u);
    EXPECT_TRUE(IndexUnitInRange(3, 0xFFFF0, 5));
    EXPECT_FALSE(IndexUnitInRange(6, 0xFFFF0, 5));
    EXPECT_FALSE(IndexUnitInRange(0xFFFEF, 0xFFFF0, 5));
}

}  // namespace

namespace {

// From the window's smallest size up, the play bar's nine round buttons lie
// side by side without covering each other, whole within the bar, which
// reaches the window's bottom edge; the dashboard's G-sensor numbers get a
// readable size.
TEST(MainLayout, PlayBarButtonsAndGSensorNumbersWholeFromTheSmallestWindow) {
    // The first size is the smallest client area the window allows, and the other two are common
    // larger sizes.
    for (const auto& [W, H] : {std::pair{kMinClientWidth, kMinClientHeight}, std::pair{1280, 720},
                               std::pair{1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << W << "x" << H);
        const MainLayout l = ComputeMainLayout(W, H, true, true);
        EXPECT_EQ(l.playBar.y + l.playBar.h, H);
        const PlayBarGeometry g = PlayBarLayout(l.playBar.w, 0);
        const wxRect buttons[9] = {g.stop, g.stepBackward, g.fastBackward, g.play,  g.fastForward,
                                   g.stepForward, g.camera, g.split, g.exportBtn};
        // Each button image must fit within the bar's height. Each button must start at least one
        // image width after the one before, so no two overlap.
        for (int i = 0; i < 9; ++i) {
            EXPECT_LE(buttons[i].y + kPlayBarButtonImage, l.playBar.h) << i;
            if (i > 0) {
                EXPECT_GE(buttons[i].x, buttons[i - 1].x + kPlayBarButtonImage) << i;
            }
        }
        EXPECT_LE(g.volume.x + g.volume.width, l.playBar.w);

        // Code 4 is one of the dashboard variants. The readout font must be at least 6 pixels wide
        // and its rows at least 12 high.
        const DashboardGeometry d = DashboardLayout(l.dashboard.w, l.dashboard.h, 4);
        const GpsReadout r = GpsLayout(d.gsensor.GetSize(), -2.0f, -2.0f, -2.0f);
        EXPECT_GE(r.fontWidth, 6);
        EXPECT_GE(r.rowHeight, 12);
    }
}

}  // namespace

namespace {

// From the smallest window up, the dashboard and the play bar lie inside the
// client area and each of their controls inside them: the relay lamps (R1,
// R2) and the G-sensor chart at the dashboard's right edge, the full-volume
// button at the play bar's (its image 35 wide).
TEST(MainLayout, DashboardAndPlayBarControlsWholeFromTheSmallestWindow) {
    constexpr int kVolumeButtonImage = 35;
    // A second height of 638 at the minimum width tests one more small window.
    for (const auto& [W, H] : {std::pair{kMinClientWidth, kMinClientHeight}, std::pair{kMinClientWidth, 638},
                               std::pair{1600, 900}, std::pair{1923, 1081}}) {
        SCOPED_TRACE(testing::Message() << W << "x" << H);
        const MainLayout l = ComputeMainLayout(W, H, true, true);
        const wxRect client(0, 0, W, H);
        const wxRect board(l.dashboard.x, l.dashboard.y, l.dashboard.w, l.dashboard.h);
        ASSERT_TRUE(l.dashboardShown);
        EXPECT_TRUE(client.Contains(board));
        // inside uses the dashboard's own coordinates, because DashboardLayout places controls
        // relative to the board's origin.
        const wxRect inside(0, 0, board.width, board.height);
        // Each of the four codes is checked. Only the first tyresPlaced tyre rectangles are
        // checked, because the rest are not placed.
        for (int code : {1, 2, 3, 4}) {
            const DashboardGeometry d = DashboardLayout(board.width, board.height, code);
            for (int i = 0; i < kDashboardLamps; ++i) {
                EXPECT_TRUE(inside.Contains(d.lamps[static_cast<size_t>(i)])) << "lamp " << i;
            }
            EXPECT_TRUE(inside.Contains(d.gsensor));
            EXPECT_TRUE(inside.Contains(d.wave));
            EXPECT_TRUE(inside.Contains(d.speed));
            EXPECT_TRUE(inside.Contains(d.temperature));
            for (int i = 0; i < d.tyresPlaced; ++i) {
                EXPECT_TRUE(inside.Contains(d.tyres[static_cast<size_t>(i)])) << "tyre " << i << " code " << code;
            }
        }
        // The relay lamps are twice as wide as an alarm lamp, side by side
        // with them.
        const DashboardGeometry d = DashboardLayout(board.width, board.height, 4);
        // wxRect::GetRight is x + width - 1, so lamp 8 begins in the pixel right after lamp 3 and
        // is twice its width.
        EXPECT_EQ(d.lamps[8].x, d.lamps[3].GetRight() + 1);
        EXPECT_EQ(d.lamps[8].width, 2 * d.lamps[3].width);

        EXPECT_TRUE(client.Contains(wxRect(l.playBar.x, l.playBar.y, l.playBar.w, l.playBar.h)));
        const PlayBarGeometry g = PlayBarLayout(l.playBar.w, 0);
        // The full-volume button's 35-pixel image must end within the play bar's width.
        EXPECT_LE(g.volumeFull.x + kVolumeButtonImage, l.playBar.w);
    }
}

}  // namespace
