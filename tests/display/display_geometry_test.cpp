/*
 * Checks how CVideoRender splits a drawing area into the cells of a 1-, 4- or 9-cell grid, and
 * what it draws into an in-memory canvas. CellRectFor gives a cell's rectangle for an area size.
 * Render tests call Init(0), set the canvas size with SetMemorySize, draw YUV pictures into cells
 * with DrawFrame, and read the RGB result back with ReadCanvas. The pixels are compared through
 * the PixelAt, Near, SolidPicture and RgbToYuv helpers. Separate tests cover what is refused
 * (layouts, cells, sizes, caption channels), caption text limits, the lazily reserved per-channel
 * picture buffers, and whether the caption line is drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "display/video_render.h"
#include "yv12.h"

namespace {

// One expectation: the grid layout, the cell index, the area width and height, and the rectangle
// CellRectFor must return.
struct GeometryCase {
    int32_t layout, cell, w, h;
    CellRect rect;
};

TEST(DisplayGeometry, CellsOfTheGrids) {
    // Cells are the area divided by the grid's columns and rows, rounded down. For 801x601 with
    // layout 4 that is 400x300. For 1000x600 with layout 9 it is 333x200, and cell 5, column 2 of
    // row 1, starts at (666, 200).
    const GeometryCase cases[] = {
        {1, 0, 1000, 600, {0, 0, 1000, 600}},
        {1, 7, 1000, 600, {0, 0, 1000, 600}},  // a channel alone takes the whole area
        {4, 0, 801, 601, {0, 0, 400, 300}},
        {4, 1, 801, 601, {400, 0, 400, 300}},
        {4, 3, 801, 601, {400, 300, 400, 300}},  // last column and row stay uncovered
        {9, 0, 1000, 600, {0, 0, 333, 200}},
        {9, 4, 1000, 600, {333, 200, 333, 200}},  // (333, 200) to (666, 400)
        {9, 5, 1000, 600, {666, 200, 333, 200}},
        {9, 8, 1000, 600, {666, 400, 333, 200}},  // (666, 400) to (999, 600)
    };
    for (const auto& c : cases) {
        // Every field starts at -1, so a field CellRectFor leaves unwritten fails the comparison.
        CellRect r{-1, -1, -1, -1};
        ASSERT_TRUE(CVideoRender::CellRectFor(c.layout, c.cell, c.w, c.h, &r)) << c.layout << "/" << c.cell;
        EXPECT_EQ(r.left, c.rect.left) << c.layout << "/" << c.cell;
        EXPECT_EQ(r.top, c.rect.top) << c.layout << "/" << c.cell;
        EXPECT_EQ(r.width, c.rect.width) << c.layout << "/" << c.cell;
        EXPECT_EQ(r.height, c.rect.height) << c.layout << "/" << c.cell;
    }
}

TEST(DisplayGeometry, RefusedLayoutsAndCells) {
    // Layouts 16, 8 and 0 are refused, as are negative cells and cells at or past the grid's
    // count. Layout 1 still takes cells up to 7, as the previous test shows.
    const std::pair<int32_t, int32_t> refused[] = {{16, 0}, {8, 0}, {0, 0}, {1, 8}, {4, 4}, {9, 9}, {4, -1}, {1, -1}};
    CVideoRender r;
    ASSERT_TRUE(r.Init(0));
    const auto pic = SolidPicture(16, 16, {255, 0, 0});
    for (auto [layout, cell] : refused) {
        // A null output pointer is passed only for inputs that must be refused.
        EXPECT_FALSE(CVideoRender::CellRectFor(layout, cell, 100, 100, nullptr)) << layout << "/" << cell;
        EXPECT_FALSE(r.DrawFrame(layout, cell, 0, pic.data(), 16, 16)) << layout << "/" << cell;
    }
    // A zero width and a negative height are refused even in a valid cell.
    EXPECT_FALSE(r.DrawFrame(1, 0, 0, pic.data(), 0, 16));
    EXPECT_FALSE(r.DrawFrame(1, 0, 0, pic.data(), 16, -1));
    // Larger than a channel's picture buffer can hold.
    EXPECT_FALSE(r.DrawFrame(1, 0, 0, pic.data(), 4096, 4096));
}

TEST(DisplayGeometry, CaptionRules) {
    CVideoRender r;
    // Captions are kept for channels 0 to 7. Text longer than 63 characters is cut to 63.
    EXPECT_TRUE(r.SetCaption(0, "CH1 D1 @25 fps", 704, 472));
    EXPECT_EQ(r.GetCaption(0), "CH1 D1 @25 fps");
    EXPECT_TRUE(r.SetCaption(7, "C8", 0, 0));
    EXPECT_FALSE(r.SetCaption(8, "CH9", 704, 472));
    EXPECT_FALSE(r.SetCaption(-1, "x", 704, 472));
    const std::string longText(100, 'A');
    EXPECT_TRUE(r.SetCaption(1, longText.c_str(), 0, 0));
    EXPECT_EQ(r.GetCaption(1), std::string(63, 'A'));
    EXPECT_TRUE(r.SetCaption(2, "%s%n%d", 0, 0));  // text, never a format
    EXPECT_EQ(r.GetCaption(2), "%s%n%d");
}

TEST(DisplayMemory, WindowZeroDrawsIntoMemory) {
    CVideoRender r;
    ASSERT_TRUE(r.Init(0));
    // Init(0) gives no X output and a window of 0, so Redraw fails while drawing still goes to the
    // memory canvas.
    EXPECT_FALSE(r.HasXOutput());
    EXPECT_EQ(r.GetVideoWindow(), 0u);
    EXPECT_FALSE(r.Redraw());  // no window
    // A 320x240 canvas in layout 4 has 160x120 cells. The centre of cell 0 is (80, 60) and that of
    // cell 3 is (240, 180). Cell 1 at (240, 60) is never drawn, so it must be exactly black.
    r.SetMemorySize(320, 240);
    const auto red = SolidPicture(64, 48, {255, 0, 0});
    const auto blue = SolidPicture(64, 48, {0, 0, 255});
    ASSERT_TRUE(r.DrawFrame(4, 0, 0, red.data(), 64, 48));
    ASSERT_TRUE(r.DrawFrame(4, 3, 3, blue.data(), 64, 48));
    std::vector<uint8_t> canvas;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(r.ReadCanvas(&canvas, &w, &h));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    EXPECT_TRUE(Near(PixelAt(canvas, w, 80, 60), {255, 0, 0}));
    EXPECT_TRUE(Near(PixelAt(canvas, w, 240, 180), {0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(canvas, w, 240, 60), {0, 0, 0}, 0));  // not drawn
}

TEST(DisplayMemory, OddAndChangingPictureSizes) {
    CVideoRender r;
    ASSERT_TRUE(r.Init(0));
    r.SetMemorySize(200, 100);
    struct Size {
        int w, h;
    } sizes[] = {{1280, 712}, {704, 472}, {33, 17}, {1, 1}, {2, 1}, {704, 472}};
    for (const Size& s : sizes) {
        const auto pic = SolidPicture(s.w, s.h, {0, 255, 0});
        ASSERT_TRUE(r.DrawFrame(1, 0, 0, pic.data(), s.w, s.h)) << s.w << "x" << s.h;
        std::vector<uint8_t> canvas;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(r.ReadCanvas(&canvas, &w, &h));
        if (s.w > 1 && s.h > 1) {  // a one-row picture has no chroma rows
            // (100, 50) is the centre of the 200x100 canvas, which layout 1 fills with one cell.
            const Rgb p = PixelAt(canvas, w, 100, 50);
            EXPECT_TRUE(Near(p, {0, 255, 0}, 16)) << s.w << "x" << s.h << ": " << p.r << "," << p.g << "," << p.b;
        }
    }
    // No picture: drawn as zero bytes, not refused.
    EXPECT_TRUE(r.DrawFrame(1, 0, 0, nullptr, 64, 64));
}

TEST(DisplayMemory, PictureBuffersAreReservedLazily) {
    CVideoRender r;
    // Valid indices are 0 to 15, and anything outside gives null. A repeated call returns the same
    // pointer, so a buffer is reserved once and then reused.
    EXPECT_EQ(r.GetCellBuffer(-1), nullptr);
    EXPECT_EQ(r.GetCellBuffer(16), nullptr);
    uint8_t* b0 = r.GetCellBuffer(0);
    uint8_t* b15 = r.GetCellBuffer(15);
    ASSERT_NE(b0, nullptr);
    ASSERT_NE(b15, nullptr);
    EXPECT_EQ(r.GetCellBuffer(0), b0);
    b0[0] = 1;
    b0[CVideoRender::kPictureBufferBytes - 1] = 2;  // the whole buffer is usable
    EXPECT_EQ(b0[CVideoRender::kPictureBufferBytes - 1], 2);
}

TEST(DisplayMemory, CaptionIsDrawnOnlyWithTheSwitchAndText) {
    const auto grey = SolidPicture(352, 240, {128, 128, 128});
    struct Case {
        uint8_t osd;
        const char* caption;
        bool drawn;
    } cases[] = {{1, "CH1 CIF @25 fps", true}, {0, "CH1 CIF @25 fps", false}, {1, "", false}};
    for (const Case& c : cases) {
        CVideoRender r;
        ASSERT_TRUE(r.Init(0));
        r.SetMemorySize(400, 300);
        r.SetOsd(c.osd);
        r.SetCaption(0, c.caption, 352, 240);
        ASSERT_TRUE(r.DrawFrame(1, 0, 0, grey.data(), 352, 240));
        std::vector<uint8_t> canvas;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(r.ReadCanvas(&canvas, &w, &h));
        int white = 0, black = 0;
        // The caption is looked for in the bottom 20 rows and left 160 columns. Grey 128 counts as
        // neither white nor black, so only caption pixels raise the counts.
        for (int y = h - 20; y < h; ++y) {
            for (int x = 0; x < 160; ++x) {
                const Rgb p = PixelAt(canvas, w, x, y);
                if (p.r > 230 && p.g > 230 && p.b > 230) ++white;
                if (p.r < 10 && p.g < 10 && p.b < 10) ++black;
            }
        }
        EXPECT_EQ(white > 20 && black > 200, c.drawn) << white << " " << black;
        // Above the caption line the picture is untouched.
        EXPECT_TRUE(Near(PixelAt(canvas, w, 10, h - 30), {128, 128, 128}));
    }
}

// Cells of odd widths, grids with columns and rows left over: each picture
// stays inside its own cell.
TEST(DisplayMemory, DrawsStayInsideTheirCell) {
    struct Area {
        int w, h;
    } areas[] = {{1280, 720}, {1920, 1080}, {1000, 600}, {1283, 721}};
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    const auto redPicture = SolidPicture(704, 472, red);
    const auto bluePicture = SolidPicture(704, 472, blue);
    for (const Area& a : areas) {
        for (const int layout : {4, 9}) {
            CVideoRender r;
            ASSERT_TRUE(r.Init(0));
            r.SetMemorySize(a.w, a.h);
            // All cells are first filled red, last to first. Then each is redrawn blue in turn,
            // and every cell after it must still be red along its first column and first row,
            // sampled every 7 pixels.
            for (int cell = layout - 1; cell >= 0; --cell)
                ASSERT_TRUE(r.DrawFrame(layout, cell, cell, redPicture.data(), 704, 472));
            for (int cell = 0; cell < layout; ++cell) {
                ASSERT_TRUE(r.DrawFrame(layout, cell, cell, bluePicture.data(), 704, 472));
                std::vector<uint8_t> canvas;
                int32_t w = 0, h = 0;
                ASSERT_TRUE(r.ReadCanvas(&canvas, &w, &h));
                for (int other = cell + 1; other < layout; ++other) {
                    CellRect o{};
                    ASSERT_TRUE(CVideoRender::CellRectFor(layout, other, w, h, &o));
                    // The first column and the first row of each cell not yet redrawn.
                    for (int y = o.top; y < o.top + o.height; y += 7)
                        ASSERT_TRUE(Near(PixelAt(canvas, w, o.left, y), red, 40))
                            << a.w << "x" << a.h << " layout " << layout << ": cell " << cell << " wrote into cell "
                            << other << " at " << o.left << "," << y;
                    for (int x = o.left; x < o.left + o.width; x += 7)
                        ASSERT_TRUE(Near(PixelAt(canvas, w, x, o.top), red, 40))
                            << a.w << "x" << a.h << " layout " << layout << ": cell " << cell << " wrote into cell "
                            << other << " at " << x << "," << o.top;
                }
                CellRect self{};
                ASSERT_TRUE(CVideoRender::CellRectFor(layout, cell, w, h, &self));
                // The cell's own bottom-right pixel must be blue, which shows the draw reaches the
                // cell's last column and row.
                EXPECT_TRUE(Near(PixelAt(canvas, w, self.left + self.width - 1, self.top + self.height - 1), blue, 40));
            }
            // Beyond the grid (the columns and rows a division leaves over) stays black.
            std::vector<uint8_t> canvas;
            int32_t w = 0, h = 0;
            ASSERT_TRUE(r.ReadCanvas(&canvas, &w, &h));
            CellRect last{};
            ASSERT_TRUE(CVideoRender::CellRectFor(layout, layout - 1, w, h, &last));
            // For 1283 wide with layout 9, the cells are 427 wide and end at 1281, so columns 1281
            // and 1282 must stay exactly black.
            for (int x = last.left + last.width; x < w; ++x)
                EXPECT_TRUE(Near(PixelAt(canvas, w, x, last.top), {0, 0, 0}, 0)) << a.w << "x" << a.h << " " << x;
        }
    }
}

// A picture whose grey rises from left to right: every column of a cell,
// the last ones too, shows the grey of its place in the picture, whether the
// cell is smaller, larger or as large as the picture, and nothing is written
// beside the cell or past the canvas.
TEST(DisplayMemory, EveryColumnOfTheCellShowsItsPlace) {
    struct Case {
        int areaW, areaH, layout, cell;
        int picW, picH;
    } cases[] = {
        {1280, 720, 9, 8, 704, 472},  // 426 x 240: smaller
        {1283, 721, 9, 8, 704, 472},  // 427 x 240: smaller, odd
        {1920, 1080, 9, 5, 704, 472}, // 640 x 360
        {30, 20, 9, 8, 20, 12},       // 10 x 6
        {47, 20, 9, 8, 30, 12},       // 15 x 6: odd
        {426, 240, 1, 0, 426, 240},   // the picture's own size
        {641, 481, 1, 0, 641, 481},   // the picture's own size, odd
        {1283, 721, 4, 3, 352, 232},  // 641 x 360: larger, odd
        {600, 600, 1, 0, 704, 472},   // narrower but taller
        {1280, 720, 1, 0, 704, 472},  // larger
        {601, 472, 1, 0, 704, 472},   // narrower only, odd
        {704, 301, 1, 0, 704, 472},   // lower only, odd
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.areaW << "x" << c.areaH << " layout " << c.layout << " cell " << c.cell
                                        << " picture " << c.picW << "x" << c.picH);
        // Chroma is set to a neutral 128. Luma rises from 16 in the first column to 235 in the
        // last, which needs picW above 1.
        std::vector<uint8_t> pic(static_cast<size_t>(c.picW) * c.picH * 3 / 2, 128);
        for (int y = 0; y < c.picH; ++y)
            for (int x = 0; x < c.picW; ++x) pic[static_cast<size_t>(y) * c.picW + x] = static_cast<uint8_t>(16 + 219 * x / (c.picW - 1));
        CVideoRender r;
        ASSERT_TRUE(r.Init(0));
        r.SetMemorySize(c.areaW, c.areaH);
        // The cell's rectangle is fetched from CellRectFor after the draw, so the check follows
        // whatever size the renderer gives the cell.
        ASSERT_TRUE(r.DrawFrame(c.layout, c.cell, -1, pic.data(), c.picW, c.picH));
        std::vector<uint8_t> canvas;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(r.ReadCanvas(&canvas, &w, &h));
        CellRect cell{};
        ASSERT_TRUE(CVideoRender::CellRectFor(c.layout, c.cell, w, h, &cell));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb p = PixelAt(canvas, w, x, y);
                const bool inside = x >= cell.left && x < cell.left + cell.width && y >= cell.top &&
                                    y < cell.top + cell.height;
                if (!inside) {
                    ASSERT_TRUE(Near(p, {0, 0, 0}, 0)) << "written beside the cell at " << x << "," << y;
                    continue;
                }
                // Full-range grey of the picture columns this pixel comes
                // from: its place in the picture, give or take a step of
                // the scale and the filter's reach.
                const double step = static_cast<double>(c.picW) / cell.width;
                const double at = (x - cell.left + 0.5) * step;
                auto grey = [&](double col) {
                    // Maps a picture column to the full-range grey that its 16 to 235 luma should
                    // give, clamped to the picture's columns.
                    return static_cast<int>(255.0 * std::clamp(col, 0.0, c.picW - 1.0) / (c.picW - 1));
                };
                const int lo = grey(at - 1.5 * step - 2) - 6, hi = grey(at + 1.5 * step + 2) + 6;
                ASSERT_TRUE(p.r >= lo && p.r <= hi && std::abs(p.g - p.r) <= 6 && std::abs(p.b - p.r) <= 6)
                    << "at " << x << "," << y << ": " << p.r << "," << p.g << "," << p.b << " for " << lo << ".." << hi;
            }
    }
}

// Four colours in the picture's quarters reach the cell's quarters in their
// colours (Y, V, U planes in that order), whichever way the picture is
// scaled to its cell.
TEST(DisplayMemory, QuartersKeepTheirColoursAndPlaces) {
    // The colours are red, green, blue and yellow, for the top-left, top-right, bottom-left and
    // bottom-right quarters.
    const Rgb quarters[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    struct Case {
        int areaW, areaH, layout, picW, picH;
    } cases[] = {
        {1280, 720, 9, 704, 472},  // smaller
        {704, 472, 1, 704, 472},   // the same size
        {1920, 1080, 4, 704, 472}, // larger
        {500, 700, 1, 704, 472},   // narrower, taller
        {301, 181, 1, 97, 63},     // larger, odd sizes
        {601, 472, 1, 704, 472},   // narrower only
        {704, 301, 1, 704, 472},   // lower only
        {211, 121, 1, 331, 241},   // smaller, odd sizes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.areaW << "x" << c.areaH << " layout " << c.layout << " picture " << c.picW
                                        << "x" << c.picH);
        const size_t luma = static_cast<size_t>(c.picW) * c.picH;
        // The chroma planes are half size, rounded down. The V plane comes straight after the luma
        // and U after V.
        const int cw = c.picW / 2, ch = c.picH / 2;
        std::vector<uint8_t> pic(luma + 2 * static_cast<size_t>(cw) * ch);
        uint8_t* v = pic.data() + luma;
        uint8_t* u = v + static_cast<size_t>(cw) * ch;
        for (int y = 0; y < c.picH; ++y)
            for (int x = 0; x < c.picW; ++x) {
                // q is 0 to 3: bit 0 is set for the right half and bit 1 for the lower half.
                const int q = (y * 2 >= c.picH ? 2 : 0) + (x * 2 >= c.picW ? 1 : 0);
                uint8_t py, pu, pv;
                RgbToYuv(quarters[q], &py, &pu, &pv);
                pic[static_cast<size_t>(y) * c.picW + x] = py;
                // For odd sizes, the last luma row or column has no chroma sample of its own.
                if (y / 2 < ch && x / 2 < cw) {
                    u[static_cast<size_t>(y / 2) * cw + x / 2] = pu;
                    v[static_cast<size_t>(y / 2) * cw + x / 2] = pv;
                }
            }
        CVideoRender r;
        ASSERT_TRUE(r.Init(0));
        r.SetMemorySize(c.areaW, c.areaH);
        ASSERT_TRUE(r.DrawFrame(c.layout, 0, -1, pic.data(), c.picW, c.picH));
        std::vector<uint8_t> canvas;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(r.ReadCanvas(&canvas, &w, &h));
        CellRect cell{};
        ASSERT_TRUE(CVideoRender::CellRectFor(c.layout, 0, w, h, &cell));
        for (int q = 0; q < 4; ++q) {
            // Each quarter is sampled at its centre, a quarter or three quarters of the cell's
            // size. For a 426x240 cell, quarter 1 is sampled at (319, 60).
            const int x = cell.left + cell.width * (1 + 2 * (q & 1)) / 4;
            const int y = cell.top + cell.height * (1 + 2 * (q >> 1)) / 4;
            const Rgb p = PixelAt(canvas, w, x, y);
            EXPECT_TRUE(Near(p, quarters[q])) << "quarter " << q << ": " << p.r << "," << p.g << "," << p.b;
        }
    }
}

}  // namespace
