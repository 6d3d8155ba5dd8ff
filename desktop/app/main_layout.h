#pragma once
// Geometry of the main window, apart from any window: where every control
// goes for a client size and panel state, the frame hit test that makes the
// client area drag and size the window, and the cell under a double click in
// the video area. Pure functions, so they can be checked by table.
#include <cstdint>

namespace kestrova {

// (x, y, width, height); sizes may come out negative for a small window and
// are then passed on as computed.
struct LayoutRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const LayoutRect&) const = default;
};

// Whether the layout gives a control any area. A control it gives none is
// hidden: the toolkit does not apply a size of 0 to every widget (a web view
// keeps its last size), which would leave it drawn over its neighbours.
constexpr bool HasArea(const LayoutRect& r) { return r.w > 0 && r.h > 0; }

// Left, top, right, bottom.
struct LayoutBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const LayoutBox&) const = default;
};

// Skin numbers the layout gives the two panel buttons.
inline constexpr int kSkinMapPanelHide = 1100;  // map panel shown: the tab hides it
inline constexpr int kSkinMapPanelShow = 1016;  // map panel hidden: the tab shows it
inline constexpr int kSkinDashPanelHide = 1064;
inline constexpr int kSkinDashPanelShow = 1101;

// Height of the title strip and top of the middle area.
inline constexpr int kTitleHeight = 83;
inline constexpr int kMiddleTop = 73;

// The play bar lies along the window's bottom edge, as tall as its round
// buttons (65 pixels from y 3) need.
inline constexpr int kPlayBarHeight = 70;
// The smallest client area whose texts and buttons are whole: the play bar
// (4 sixths of the width) must take its nine round buttons of 65 pixels side
// by side beside the volume controls (155 pixels); the dashboard (below the
// map, some 5/12 of the height less 88 pixels) must leave the G-sensor
// numbers rows of a readable height below its lamps.
inline constexpr int kPlayBarButtonImage = 65;
inline constexpr int kMinClientWidth = 6 * ((9 * kPlayBarButtonImage + 155 + 3) / 4);
inline constexpr int kMinClientHeight = 540;

struct MainLayout {
    // In the dialog's client area.
    LayoutRect title;
    LayoutRect middle;
    LayoutRect playBar;
    LayoutRect dashboard;
    bool dashboardShown = false;
    // In the title strip.
    LayoutRect menuItems[5];
    LayoutRect buttons[5];  // File, HDD, SD, MAP, Setting
    // In the middle background.
    LayoutRect video;
    LayoutRect mapPanelButton;
    int mapPanelButtonSkin = 0;
    LayoutRect gpsLine;
    LayoutRect browser;
    LayoutRect dashPanelButton;
    int dashPanelButtonSkin = 0;  // 0: the bitmap is left as it is
    LayoutRect slider;
    LayoutRect status;
    LayoutRect time;
    LayoutRect plate;
    LayoutRect temperature;
    LayoutRect speed;
    LayoutRect voltage;
    // The video area in the dialog's client area: the mouse strictly inside it
    // shows the on-screen caption.
    LayoutBox osd;
};

// Client width W and height H; mapPanel: the browser beside the video;
// secondPanel: the dashboard below the browser.
MainLayout ComputeMainLayout(int W, int H, bool mapPanel, bool secondPanel);

// Frame hit codes of the window, as the sizing and moving code reads them.
enum class FrameHit {
    Client,  // the default answer for the client area: drags the window
    Left,
    Right,
    Top,
    TopLeft,
    TopRight,
    Bottom,
    BottomLeft,
    BottomRight,
};

// (x, y) against the window rectangle (L, T, R, B), all in screen coordinates:
// the corners within 10 pixels, then the edges within 3.
FrameHit MainFrameHitTest(int x, int y, const LayoutBox& window);

// The channel to show full size for a double click at (x, y) in the video
// area (L, T, R, B), given the library's screen count and split state: the
// index for the full-size call (1 to 8), or 0 when the point lies in no
// channel's cell (the ninth cell of a 3 x 3 grid, or the few pixels right of
// and below the last whole cell).
int FullScreenChannelAt(uint32_t screenCount, int32_t divStatus, int x, int y, const LayoutBox& video);

// Cell i of an n x n grid over the area.
LayoutRect GridCell(const LayoutBox& area, int n, int i);

}  // namespace kestrova
