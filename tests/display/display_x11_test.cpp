// Draws into a real X window (under Xvfb) and reads the window back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "display/video_render.h"
#include "yv12.h"

namespace {

class X11Window : public ::testing::TestWithParam<bool> {
protected:
    // One connection for the whole suite: were the client count to drop to
    // zero between tests, the server would reset and refuse the next client.
    static void SetUpTestSuite() { shared_ = XOpenDisplay(nullptr); }
    static void TearDownTestSuite() {
        if (shared_) XCloseDisplay(shared_);
        shared_ = nullptr;
    }
    void SetUp() override {
        dpy_ = shared_;
        ASSERT_NE(dpy_, nullptr) << "needs an X display (run under xvfb-run)";
    }
    void TearDown() override {
        if (dpy_ && win_) XDestroyWindow(dpy_, win_);
        if (dpy_) XSync(dpy_, False);
    }
    // A plain mapped window with a grey background (so undrawn areas show).
    Window Create(int w, int h) {
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, 0, 0x404040);
        XSelectInput(dpy_, win_, StructureNotifyMask);
        XMapWindow(dpy_, win_);
        XEvent ev;
        do {
            XNextEvent(dpy_, &ev);
        } while (ev.type != MapNotify);
        XSync(dpy_, False);
        return win_;
    }
    Rgb WindowPixel(int x, int y) {
        XImage* img = XGetImage(dpy_, win_, x, y, 1, 1, AllPlanes, ZPixmap);
        EXPECT_NE(img, nullptr);
        if (!img) return {-1, -1, -1};
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }

    static inline Display* shared_ = nullptr;
    Display* dpy_ = nullptr;
    Window win_ = 0;
};

const Rgb kColours[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                         {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {128, 64, 32}};

// Pictures of the first four colours, of the size of a four-cell grid's cell.
std::vector<std::vector<uint8_t>> FourCellPictures() {
    std::vector<std::vector<uint8_t>> pics;
    for (int c = 0; c < 4; ++c) pics.push_back(SolidPicture(352, 232, kColours[c]));
    return pics;
}

TEST_P(X11Window, NineCellGridOnTheWindow) {
    const Window w = Create(1000, 600);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    EXPECT_TRUE(r.HasXOutput());
    EXPECT_FALSE(r.UsesSharedMemory());  // no canvas before the first draw
    EXPECT_EQ(r.GetVideoWindow(), w);
    int32_t cw = 0, ch = 0;
    ASSERT_TRUE(r.GetClientSize(&cw, &ch));
    EXPECT_EQ(cw, 1000);
    EXPECT_EQ(ch, 600);

    for (int c = 0; c < 8; ++c) {
        const auto pic = SolidPicture(704, 472, kColours[c]);
        ASSERT_TRUE(r.DrawFrame(9, c, c, pic.data(), 704, 472)) << c;
    }
    EXPECT_EQ(r.UsesSharedMemory(), GetParam());
    for (int c = 0; c < 8; ++c) {
        CellRect rect{};
        CVideoRender::CellRectFor(9, c, 1000, 600, &rect);
        const Rgb got = WindowPixel(rect.left + rect.width / 2, rect.top + rect.height / 2);
        EXPECT_TRUE(Near(got, kColours[c])) << "cell " << c << ": " << got.r << "," << got.g << "," << got.b;
        // Cell edges: first and last pixel inside the cell.
        EXPECT_TRUE(Near(WindowPixel(rect.left, rect.top), kColours[c], 40)) << c;
        EXPECT_TRUE(Near(WindowPixel(rect.left + rect.width - 1, rect.top + rect.height - 1), kColours[c], 40)) << c;
    }
    // The ninth cell and the uncovered last column keep what the window shows.
    EXPECT_TRUE(Near(WindowPixel(833, 500), {0x40, 0x40, 0x40}, 0));
    EXPECT_TRUE(Near(WindowPixel(999, 100), {0x40, 0x40, 0x40}, 0));

    // The canvas holds what went to the window.
    std::vector<uint8_t> canvas;
    int32_t w2 = 0, h2 = 0;
    ASSERT_TRUE(r.ReadCanvas(&canvas, &w2, &h2));
    ASSERT_EQ(w2, 1000);
    ASSERT_EQ(h2, 600);
    EXPECT_TRUE(Near(PixelAt(canvas, w2, 500, 300), kColours[4]));
}

TEST_P(X11Window, CaptionPixelsReachTheWindow) {
    const Window w = Create(400, 300);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    r.SetOsd(1);
    ASSERT_TRUE(r.SetCaption(2, "CH3 D1 @25 fps", 704, 472));
    const auto grey = SolidPicture(704, 472, {128, 128, 128});
    ASSERT_TRUE(r.DrawFrame(1, 0, 2, grey.data(), 704, 472));
    XImage* img = XGetImage(dpy_, w, 0, 280, 160, 20, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    int white = 0, black = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 160; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            if ((p & 0xFFFFFF) == 0) ++black;
            if (((p >> 16) & 0xFF) > 230 && ((p >> 8) & 0xFF) > 230 && (p & 0xFF) > 230) ++white;
        }
    }
    XDestroyImage(img);
    EXPECT_GT(white, 20);
    EXPECT_GT(black, 200);
    EXPECT_TRUE(Near(WindowPixel(200, 100), {128, 128, 128}));

    // Switch off: the same draw leaves no caption.
    r.SetOsd(0);
    ASSERT_TRUE(r.DrawFrame(1, 0, 2, grey.data(), 704, 472));
    EXPECT_TRUE(Near(WindowPixel(5, 290), {128, 128, 128}));
}

TEST_P(X11Window, ConcurrentDrawsReleaseAndResize) {
    const Window w = Create(600, 400);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    const std::vector<std::vector<uint8_t>> pics = FourCellPictures();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                if (!r.DrawFrame(4, c, c, pics[c].data(), 352, 232)) ++failures;
            }
        });
    }
    // A release in the middle waits for the draws; later draws bind again.
    r.ReleaseAll();
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(r.DrawFrame(4, 3, 3, pics[3].data(), 352, 232));
    EXPECT_TRUE(Near(WindowPixel(450, 300), kColours[3]));

    // The window grows: the next draw uses the new area.
    XResizeWindow(dpy_, w, 800, 600);
    XSync(dpy_, False);
    ASSERT_TRUE(r.DrawFrame(4, 3, 3, pics[3].data(), 352, 232));
    EXPECT_TRUE(Near(WindowPixel(600, 450), kColours[3]));
    EXPECT_TRUE(r.Redraw());
    std::vector<uint8_t> canvas;
    int32_t cw = 0, ch = 0;
    ASSERT_TRUE(r.ReadCanvas(&canvas, &cw, &ch));
    EXPECT_TRUE(Near(PixelAt(canvas, cw, 600, 450), {0, 0, 0}, 0));  // cleared
}

// Drawn in rounds, the shared-memory puts of a round reach the window
// together once its last drawer has put its cell, or once a drawer leaves
// the rounds (plain puts carry their pixels and go out as they are made).
TEST_P(X11Window, PutsOfARoundGoTogether) {
    const Window w = Create(600, 400);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    const std::vector<std::vector<uint8_t>> pics = FourCellPictures();
    auto centre = [&](int cell) {
        CellRect rc{};
        CVideoRender::CellRectFor(4, cell, 600, 400, &rc);
        return WindowPixel(rc.left + rc.width / 2, rc.top + rc.height / 2);
    };
    const Rgb background{0x40, 0x40, 0x40};

    r.BeginPutRounds(2);
    ASSERT_TRUE(r.DrawFrame(4, 0, -1, pics[0].data(), 352, 232));
    if (GetParam()) {
        EXPECT_TRUE(Near(centre(0), background, 0));  // held back
    }
    ASSERT_TRUE(r.DrawFrame(4, 1, -1, pics[1].data(), 352, 232));
    EXPECT_TRUE(Near(centre(0), kColours[0]));
    EXPECT_TRUE(Near(centre(1), kColours[1]));
    r.EndPutRounds();

    r.BeginPutRounds(3);
    ASSERT_TRUE(r.DrawFrame(4, 2, -1, pics[2].data(), 352, 232));
    ASSERT_TRUE(r.DrawFrame(4, 3, -1, pics[3].data(), 352, 232));
    if (GetParam()) {
        EXPECT_TRUE(Near(centre(2), background, 0));
    }
    r.LeaveRounds();  // the third drawer is done: the round is complete
    EXPECT_TRUE(Near(centre(2), kColours[2]));
    EXPECT_TRUE(Near(centre(3), kColours[3]));
    r.EndPutRounds();
}

TEST_P(X11Window, MissingWindowIsRefusedNotFatal) {
    Create(64, 64);
    const Window gone = win_;
    XDestroyWindow(dpy_, win_);
    XSync(dpy_, False);
    win_ = 0;
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    EXPECT_FALSE(r.Init(gone));
    const auto pic = SolidPicture(16, 16, {255, 0, 0});
    EXPECT_FALSE(r.DrawFrame(1, 0, 0, pic.data(), 16, 16));
}

TEST_P(X11Window, WindowDestroyedWhileBound) {
    const Window w = Create(200, 200);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    const auto pic = SolidPicture(16, 16, {255, 0, 0});
    ASSERT_TRUE(r.DrawFrame(1, 0, 0, pic.data(), 16, 16));
    XDestroyWindow(dpy_, win_);
    XSync(dpy_, False);
    win_ = 0;
    EXPECT_FALSE(r.DrawFrame(1, 0, 0, pic.data(), 16, 16));
    r.ReleaseAll();
}

// The window loses what it showed (cleared by its owner, unmapped behind a
// menu or dialog and mapped again): the picture comes back from the canvas
// without a new draw.
TEST_P(X11Window, ExposedWindowIsRepaintedFromTheCanvas) {
    const Window w = Create(400, 300);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    const auto pic = SolidPicture(352, 232, kColours[1]);
    ASSERT_TRUE(r.DrawFrame(1, 0, 0, pic.data(), 352, 232));
    ASSERT_TRUE(Near(WindowPixel(200, 150), kColours[1]));
    auto repainted = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (Near(WindowPixel(200, 150), kColours[1]) && Near(WindowPixel(10, 10), kColours[1])) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    struct Loss {
        const char* name;
        void (*lose)(Display*, Window);
    };
    const Loss losses[] = {
        {"cleared", [](Display* d, Window win) { XClearArea(d, win, 0, 0, 0, 0, True); }},
        {"unmapped and mapped",
         [](Display* d, Window win) {
             XUnmapWindow(d, win);
             XMapWindow(d, win);
             XEvent ev;
             do {
                 XNextEvent(d, &ev);
             } while (ev.type != MapNotify);
         }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        loss.lose(dpy_, w);
        XSync(dpy_, False);
        EXPECT_TRUE(repainted());
    }
}

// A redraw of a paused picture: the cell goes to the window again as the
// canvas holds it, until the canvas is cleared or replaced.
TEST_P(X11Window, CellIsPutAgainFromTheCanvasUntilTheCanvasChanges) {
    const Window w = Create(400, 300);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    const auto pic = SolidPicture(352, 232, kColours[2]);
    const uint64_t before = r.CanvasGeneration();
    ASSERT_TRUE(r.DrawFrame(4, 3, 3, pic.data(), 352, 232));
    const uint64_t generation = r.CanvasGeneration();
    EXPECT_NE(generation, before);  // the first draw made the canvas
    auto lose = [&] {
        XClearArea(dpy_, w, 0, 0, 0, 0, False);  // no expose: only a put brings it back
        XSync(dpy_, False);
        return Near(WindowPixel(300, 225), {0x40, 0x40, 0x40}, 0);
    };
    ASSERT_TRUE(lose());
    const uint64_t puts = r.Costs().puts.load();
    ASSERT_TRUE(r.PutCellAgain(4, 3, generation));
    EXPECT_EQ(r.Costs().puts.load(), puts + 1);
    EXPECT_TRUE(Near(WindowPixel(300, 225), kColours[2]));
    EXPECT_TRUE(Near(PixelAt([&] {
                                 std::vector<uint8_t> c;
                                 r.ReadCanvas(&c, nullptr, nullptr);
                                 return c;
                             }(), 400, 300, 225), kColours[2]));

    EXPECT_FALSE(r.PutCellAgain(4, 4, generation));  // no such cell
    EXPECT_FALSE(r.PutCellAgain(4, 3, generation + 1));
    // Cleared: the cell must be drawn again.
    ASSERT_TRUE(r.Redraw());
    EXPECT_NE(r.CanvasGeneration(), generation);
    EXPECT_FALSE(r.PutCellAgain(4, 3, generation));
    ASSERT_TRUE(r.DrawFrame(4, 3, 3, pic.data(), 352, 232));
    const uint64_t drawn = r.CanvasGeneration();
    ASSERT_TRUE(r.PutCellAgain(4, 3, drawn));
    // Another size: the canvas is replaced at the next draw, nothing is put
    // before, also by the first put of a round (it reads the new size).
    XResizeWindow(dpy_, w, 500, 400);
    XSync(dpy_, False);
    r.BeginPutRounds(1);
    EXPECT_FALSE(r.PutCellAgain(4, 3, drawn));
    r.EndPutRounds();
    EXPECT_FALSE(r.PutCellAgain(4, 3, drawn));
    ASSERT_TRUE(r.DrawFrame(4, 3, 3, pic.data(), 352, 232));
    EXPECT_NE(r.CanvasGeneration(), drawn);
    EXPECT_TRUE(Near(WindowPixel(375, 300), kColours[2]));
}

// Exposes while every cell is being drawn: the watch puts the canvas only
// when no draw writes into it, and the window ends up showing the last
// pictures drawn.
TEST_P(X11Window, ExposesWhileCellsAreDrawn) {
    const Window w = Create(400, 300);
    CVideoRender r;
    r.UseSharedMemory(GetParam());
    ASSERT_TRUE(r.Init(w));
    std::vector<std::vector<uint8_t>> pics;
    for (int i = 0; i < 2; ++i) pics.push_back(SolidPicture(352, 232, kColours[i]));
    std::atomic<bool> drawing{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    constexpr int kDraws = 60;
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < kDraws; ++i) {
                // Ends on colour 1 in every cell.
                if (!r.DrawFrame(4, c, c, pics[(kDraws - i) % 2].data(), 352, 232)) ++failures;
            }
        });
    }
    std::thread exposer([&] {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) return;
        while (drawing.load()) {
            XClearArea(d, w, 0, 0, 0, 0, True);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        XCloseDisplay(d);
    });
    for (auto& t : threads) t.join();
    drawing.store(false);
    exposer.join();
    EXPECT_EQ(failures.load(), 0);
    XClearArea(dpy_, w, 0, 0, 0, 0, True);
    XSync(dpy_, False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool whole = false;
    while (!whole && std::chrono::steady_clock::now() < until) {
        whole = true;
        for (int c = 0; c < 4 && whole; ++c) {
            CellRect rect{};
            CVideoRender::CellRectFor(4, c, 400, 300, &rect);
            whole = Near(WindowPixel(rect.left + rect.width / 2, rect.top + rect.height / 2), kColours[1]);
        }
        if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(whole);
}

INSTANTIATE_TEST_SUITE_P(PutImage, X11Window, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Shm" : "Plain"; });

}  // namespace
