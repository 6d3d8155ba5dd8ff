/*
 * Computes the main window's geometry from a client size and panel state as plain values, with no
 * window involved. ComputeMainLayout places every control from a sixth of the width and the height
 * left below the title. MainFrameHitTest gives the frame hit code for a point. FullScreenChannelAt
 * divides the video box with GridCell to find the channel under a double click.
 */
#include "main_layout.h"

namespace kestrova {

MainLayout ComputeMainLayout(int W, int H, bool mapPanel, bool secondPanel) {
    MainLayout l;
    const int Q = W / 6;
    const int M = H - kMiddleTop;                 // height of the middle area
    // H / 6 is integer division done before the multiply: H = 605 gives 100, so R = 350.
    const int R = static_cast<int>((H / 6) * 3.5);  // bottom of the browser with the dashboard below it

    l.title = {0, 0, W, kTitleHeight};
    // Items are 120 wide on a 121 step from x 2, so there is one pixel between them.
    for (int i = 0; i < 5; ++i) l.menuItems[i] = {2 + 121 * i, 0, 120, 23};
    static constexpr int kButtonX[5] = {0, 65, 130, 198, 260};
    for (int i = 0; i < 5; ++i) l.buttons[i] = {kButtonX[i], 17, 60, 50};
    l.middle = {0, kMiddleTop, W + 5, M};

    if (mapPanel) {
        // For W = 1200, Q = 200: the video is 800 wide, and the browser starts at x 814 and is 386
        // wide.
        l.video = {3, 0, 4 * Q, M - 110};
        l.mapPanelButtonSkin = kSkinMapPanelHide;
        l.mapPanelButton = {4 * Q - 32, 0, 50, 300};
        l.gpsLine = {4 * Q + 14, 0, 2 * Q - 14, 30};
        l.browser = secondPanel ? LayoutRect{4 * Q + 14, 30, 2 * Q - 14, R - 30}
                                : LayoutRect{4 * Q + 14, 30, 2 * Q - 14, H - 130};
        if (secondPanel) {
            l.dashPanelButtonSkin = kSkinDashPanelHide;
            l.dashPanelButton = {W - 180, R - 72, 400, 80};
        } else {
            l.dashPanelButtonSkin = kSkinDashPanelShow;
            l.dashPanelButton = {W - 180, H - 170, 400, 80};
        }
    } else {
        l.video = {3, 0, W - 20, M - 110};
        l.gpsLine = {0, 0, 0, 0};
        // A zero size makes HasArea false, so the browser and the dash tab are hidden. Skin 0
        // leaves the tab's bitmap as it is.
        l.browser = {0, 30, 0, 0};
        l.mapPanelButtonSkin = kSkinMapPanelShow;
        l.mapPanelButton = {W - 50, 0, 50, 300};
        l.dashPanelButton = {10, 0, 0, 0};
        l.dashPanelButtonSkin = 0;
    }

    // The labels line up leftward from the slider's right end. W = 1200 with the map gives S =
    // 797, the time at x 657 and the plate at x 557.
    const int S = mapPanel ? 4 * Q - 3 : W - 33;
    l.slider = {3, M - 80, S, 10};
    l.status = {3, M - 110, 140, 18};
    l.time = {S - 140, M - 110, 140, 18};
    l.plate = {S - 240, M - 110, 80, 18};
    l.temperature = {S - 320, M - 110, 60, 18};
    l.speed = {S - 420, M - 110, 80, 18};
    l.voltage = {S - 480, M - 110, 40, 18};
    // Tall enough for the play bar's round buttons down to the window's edge.
    l.playBar = {3, H - 70, 4 * Q, kPlayBarHeight};
    l.dashboardShown = mapPanel && secondPanel;
    // For H = 600, R = 350, so the dashboard starts at y 438 and is 162 tall.
    if (l.dashboardShown) l.dashboard = {4 * Q + 5, R + 88, 2 * Q - 5, H - R - 88};

    // This is a box, not a rectangle: right is 3 plus the video width, and bottom works out to H -
    // 110.
    l.osd = {3, kMiddleTop, 3 + l.video.w, kMiddleTop + M - 110};
    return l;
}

FrameHit MainFrameHitTest(int x, int y, const LayoutBox& w) {
    // Corners are tested first with their 10-pixel band, so a point near a corner never counts as
    // an edge.
    if (x <= w.left + 10 && y <= w.top + 10) return FrameHit::TopLeft;
    if (x >= w.right - 10 && y <= w.top + 10) return FrameHit::TopRight;
    if (x <= w.left + 10 && y >= w.bottom - 10) return FrameHit::BottomLeft;
    if (x >= w.right - 10 && y >= w.bottom - 10) return FrameHit::BottomRight;
    if (x <= w.left + 3) return FrameHit::Left;
    if (x >= w.right - 3) return FrameHit::Right;
    if (y <= w.top + 3) return FrameHit::Top;
    if (y >= w.bottom - 3) return FrameHit::Bottom;
    return FrameHit::Client;
}

LayoutRect GridCell(const LayoutBox& a, int n, int i) {
    // Integer division leaves any remainder pixels on the right and bottom uncovered. Cells run
    // row by row, so in a 3 x 3 grid cell 5 is column 2, row 1.
    const int w = (a.right - a.left) / n;
    const int h = (a.bottom - a.top) / n;
    return {a.left + (i % n) * w, a.top + (i / n) * h, w, h};
}

int FullScreenChannelAt(uint32_t screenCount, int32_t divStatus, int x, int y, const LayoutBox& video) {
    const bool grid2 = screenCount == 4 || divStatus == 1 || divStatus == 2;
    const int n = grid2 ? 2 : 3;
    const int cells = grid2 ? 4 : 9;
    for (int i = 0; i < cells; ++i) {
        const LayoutRect c = GridCell(video, n, i);
        if (x < c.x || y < c.y || x >= c.x + c.w || y >= c.y + c.h) continue;
        // Split state 2 without four screens maps the cells to channels 5 to 8. There, the
        // bottom-left cell (i = 2) gives 7.
        if (grid2) return divStatus == 2 && screenCount != 4 ? i + 5 : i + 1;
        // In a 3 x 3 grid the ninth cell has no channel.
        return i < 8 ? i + 1 : 0;
    }
    return 0;
}

}  // namespace kestrova
