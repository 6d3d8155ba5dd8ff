// JPEG snapshots of the display canvas: the rectangle taken, its size, the
// record time mark, the file written, and the snapshot command.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "core/player_core.h"
#include "core/snapshot.h"
#include "display/video_render.h"

namespace fs = std::filesystem;

namespace {

// A decoded JPEG with 4 bytes per pixel in B, G, R, A order and rows packed at width * 4 bytes.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

// Reads the whole file, takes the size from the header, and then decodes it into BGRA with the
// accurate DCT. It returns false for an unreadable file, a file under 4 bytes, or a failed header
// or decode; out may be partly filled when only the decode fails.
bool DecodeJpegFile(const std::string& path, Picture* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 4) return false;
    tjhandle tj = tjInitDecompress();
    if (!tj) return false;
    int w = 0, h = 0, sub = 0, cs = 0;
    bool ok = tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &cs) == 0;
    if (ok) {
        out->width = w;
        out->height = h;
        // The buffer is sized from the header before decoding, and the pitch passed is w * 4.
        out->bgra.assign(static_cast<size_t>(w) * h * 4, 0);
        ok = tjDecompress2(tj, bytes.data(), bytes.size(), out->bgra.data(), w, w * 4, h, TJPF_BGRA,
                           TJFLAG_ACCURATEDCT) == 0;
    }
    // Reached on every path after the handle was created, so the handle is freed whether decoding
    // worked or not.
    tjDestroy(tj);
    return ok;
}

// Mean absolute difference per colour byte between a region of the picture
// and a region of the canvas.
double MeanDifference(const Picture& pic, int px, int py, const std::vector<uint8_t>& canvas, int canvasWidth,
                      int cx, int cy, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Nothing clips these offsets, so callers must keep both regions inside their images.
            const uint8_t* a = pic.bgra.data() + (static_cast<size_t>(py + y) * pic.width + px + x) * 4;
            const uint8_t* b = canvas.data() + (static_cast<size_t>(cy + y) * canvasWidth + cx + x) * 4;
            // Only B, G and R are compared; alpha is ignored.
            for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c]));
        }
    }
    // Divided by the number of colour bytes: a 2 x 2 region gives 12.
    return sum / (static_cast<double>(w) * h * 3);
}

// The average over the region of each pixel's mean of B, G and R, from 0 for black to 255 for
// white. Like MeanDifference, it expects the region inside the picture.
double MeanLevel(const Picture& pic, int x0, int y0, int w, int h) {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const uint8_t* p = pic.bgra.data() + (static_cast<size_t>(y) * pic.width + x) * 4;
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    }
    return sum / (static_cast<double>(w) * h);
}

// A picture of coloured blocks (Y, V, U planes), so that any shift shows.
std::vector<uint8_t> BlockPicture(int w, int h) {
    // The layout is planar 4:2:0: a full-size luma plane, then two quarter-size planes. For 352 x
    // 232 that is 81664 + 2 * 20416 = 122496 bytes.
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t chroma = static_cast<size_t>(w / 2) * (h / 2);
    std::vector<uint8_t> p(luma + 2 * chroma);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(40 + ((x / 32 + y / 32) % 6) * 35);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            // The first chroma plane changes every 16 columns and the second every 16 rows, each
            // taking one of 68, 128 and 188.
            p[luma + static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(128 + ((x / 16) % 3 - 1) * 60);
            p[luma + chroma + static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(128 + ((y / 16) % 3 - 1) * 60);
        }
    }
    return p;
}

std::string TempDir() {
    // Created once, on the first call. The process id keeps the folders of parallel runs apart.
    static const std::string dir = [] {
        fs::path p = fs::temp_directory_path() / ("snapshot_test_" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return dir;
}

class TempDirCleanup : public ::testing::Environment {
public:
    // gtest runs this after all tests have finished, removing the folder and every file written
    // into it.
    void TearDown() override { fs::remove_all(TempDir()); }
};
// Registered during static initialisation, before main runs the tests; gtest takes ownership of
// the environment.
[[maybe_unused]] ::testing::Environment* const g_cleanup = ::testing::AddGlobalTestEnvironment(new TempDirCleanup);

// ---- pure parts ------------------------------------------------------------------

TEST(SnapshotText, RecordTimeIsWrittenAsUtc) {
    // Time 0 means no record time and yields an empty text. The largest 32-bit value is formatted
    // without wrapping.
    EXPECT_EQ(dunmoro::SnapshotTimeText(0), "");
    EXPECT_EQ(dunmoro::SnapshotTimeText(1262304000u), "2010-01-01 00:00:00");
    EXPECT_EQ(dunmoro::SnapshotTimeText(1700000000u), "2023-11-14 22:13:20");
    EXPECT_EQ(dunmoro::SnapshotTimeText(0xFFFFFFFFu), "2106-02-07 06:28:15");
}

TEST(SnapshotQuality, CommandQualityIsTheBestTheEncoderHas) {
    // These cases show the quality clamped into 1..100.
    EXPECT_EQ(dunmoro::JpegQualityFor(200), 100);
    EXPECT_EQ(dunmoro::JpegQualityFor(100), 100);
    EXPECT_EQ(dunmoro::JpegQualityFor(75), 75);
    EXPECT_EQ(dunmoro::JpegQualityFor(0), 1);
}

TEST(SnapshotRect, CopyIsClippedToTheCanvasAndBlackOutside) {
    // 4 x 3 canvas whose pixel (x, y) has blue = 10 * y + x.
    std::vector<uint8_t> canvas(4 * 3 * 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = canvas.data() + (y * 4 + x) * 4;
            // The +1 keeps even pixel (0, 0) nonzero, so a canvas pixel is never mistaken for the
            // black fill outside.
            p[0] = static_cast<uint8_t>(10 * y + x + 1);
            p[1] = p[2] = 0;
            p[3] = 0xFF;
        }
    struct Case {
        const char* name;
        int64_t left, top;
        int w, h;
        int expectBlueAt00;  // blue of the copy's first pixel (0: outside)
    };
    // "beyond the right" starts at canvas (3, 2), so its first pixel is 10 * 2 + 3 + 1 = 24; all
    // its other 24 pixels fall outside and are black. "far negative" places left far below any
    // 32-bit int.
    const Case cases[] = {
        {"inside", 1, 1, 2, 2, 12},
        {"whole", 0, 0, 4, 3, 1},
        {"left of the canvas", -2, 0, 3, 1, 0},
        {"beyond the right", 3, 2, 5, 5, 24},
        {"entirely outside", 100, 100, 8, 8, 0},
        {"far negative", -5000000000LL, 0, 2, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        ASSERT_TRUE(dunmoro::CopyCanvasRect(canvas.data(), 4, 3, c.left, c.top, c.w, c.h, &out));
        ASSERT_EQ(out.size(), static_cast<size_t>(c.w) * c.h * 4);
        EXPECT_EQ(out[0], c.expectBlueAt00);
        // The first pixel is opaque both when it copies the canvas and when it is black fill.
        EXPECT_EQ(out[3], 0xFF);
        // Every pixel is either the canvas pixel under it or black.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int64_t cx = c.left + x, cy = c.top + y;
                const bool on = cx >= 0 && cx < 4 && cy >= 0 && cy < 3;
                EXPECT_EQ(out[(static_cast<size_t>(y) * c.w + x) * 4], on ? 10 * cy + cx + 1 : 0);
            }
    }
    std::vector<uint8_t> out;
    // A zero width or a negative height is refused.
    EXPECT_FALSE(dunmoro::CopyCanvasRect(canvas.data(), 4, 3, 0, 0, 0, 3, &out));
    EXPECT_FALSE(dunmoro::CopyCanvasRect(canvas.data(), 4, 3, 0, 0, 3, -1, &out));
    // A null canvas of size 0 x 0 is accepted, and the copy is all black.
    EXPECT_TRUE(dunmoro::CopyCanvasRect(nullptr, 0, 0, 0, 0, 2, 2, &out));  // nothing drawn: black
    EXPECT_EQ(out[0], 0);
}

// ---- the snapshot of a display ------------------------------------------------------

class SnapshotDisplay : public ::testing::Test {
protected:
    // dpy_ stays null without an X server; only the test that needs a window asserts on it.
    static void SetUpTestSuite() { dpy_ = XOpenDisplay(nullptr); }
    static void TearDownTestSuite() {
        if (dpy_) XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
    void TearDown() override {
        // The display's resources are released before the window it may draw into is destroyed.
        // XSync then waits until the server has handled the destroy.
        display_.ReleaseAll();
        if (dpy_ && win_) {
            XDestroyWindow(dpy_, win_);
            XSync(dpy_, False);
        }
    }

    // An unmanaged window at a known place on the screen.
    Window CreateAt(int x, int y, int w, int h) {
        // With override_redirect no window manager moves or decorates the window, so its origin
        // stays at x, y.
        XSetWindowAttributes attr{};
        attr.override_redirect = True;
        attr.background_pixel = 0x404040;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                             0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
        XSelectInput(dpy_, win_, StructureNotifyMask);
        XMapWindow(dpy_, win_);
        XEvent ev;
        // Waits for MapNotify, which StructureNotifyMask selects, so the window is on screen
        // before Init uses it.
        do {
            XNextEvent(dpy_, &ev);
        } while (ev.type != MapNotify);
        XSync(dpy_, False);
        return win_;
    }

    void DrawBlocks() {
        const std::vector<uint8_t> pic = BlockPicture(352, 232);
        // ReadCanvas then copies the canvas as drawn, so the snapshot can be compared with it.
        ASSERT_TRUE(display_.DrawFrame(1, 0, 0, pic.data(), 352, 232));
        ASSERT_TRUE(display_.ReadCanvas(&canvas_, &canvasWidth_, &canvasHeight_));
    }

    static inline Display* dpy_ = nullptr;
    Window win_ = 0;
    CVideoRender display_;
    CSnapshot snapshot_;
    std::vector<uint8_t> canvas_;
    int32_t canvasWidth_ = 0, canvasHeight_ = 0;
};

TEST_F(SnapshotDisplay, MemoryCanvasRectangleKeepsItsSizeAndContent) {
    // The memory size is set before Init; with window 0 the display draws only into memory.
    display_.SetMemorySize(800, 600);
    ASSERT_TRUE(display_.Init(0));
    DrawBlocks();
    ASSERT_EQ(canvasWidth_, 800);

    const std::string path = TempDir() + "/memory 704x480 ü.jpg";  // UTF-8 and a space in the name
    // The right and bottom edges give a 704 x 480 rectangle at (40, 30) inside the 800 x 600
    // canvas. Quality 200 is clamped to 100, and time 0 adds no mark.
    const DunmoroRect rect{40, 30, 744, 510};
    ASSERT_TRUE(snapshot_.SaveJpeg(display_, rect, path, 704, 480, 200, 0));
    Picture pic;
    ASSERT_TRUE(DecodeJpegFile(path, &pic));
    EXPECT_EQ(pic.width, 704);
    EXPECT_EQ(pic.height, 480);
    // Without a window the rectangle is in canvas coordinates.
    EXPECT_LT(MeanDifference(pic, 0, 0, canvas_, canvasWidth_, 40, 30, 704, 480), 3.0);
}

TEST_F(SnapshotDisplay, ScreenRectangleIsMappedThroughTheWindowsPlace) {
    ASSERT_NE(dpy_, nullptr) << "needs an X display (run under xvfb-run)";
    const Window w = CreateAt(120, 80, 640, 360);
    ASSERT_TRUE(display_.Init(w));
    ASSERT_TRUE(display_.HasXOutput());
    DrawBlocks();
    ASSERT_EQ(canvasWidth_, 640);
    ASSERT_EQ(canvasHeight_, 360);

    int32_t ox = -1, oy = -1;
    ASSERT_TRUE(display_.WindowOrigin(&ox, &oy));
    EXPECT_EQ(ox, 120);
    EXPECT_EQ(oy, 80);

    // A rectangle that starts inside the window and runs past its right and
    // bottom edges: the part off the canvas is black.
    const std::string path = TempDir() + "/screen.jpg";
    // The screen rectangle (320, 180)-(820, 480) maps to canvas (200, 100) with size 500 x 300.
    // The canvas holds only 440 x 260 of it. The content check covers 432 x 252, and the black
    // checks start at column 450 and row 270, so both stay short of that border.
    const DunmoroRect rect{120 + 200, 80 + 100, 120 + 200 + 500, 80 + 100 + 300};
    ASSERT_TRUE(snapshot_.SaveJpeg(display_, rect, path, 500, 300, 200, 0));
    Picture pic;
    ASSERT_TRUE(DecodeJpegFile(path, &pic));
    ASSERT_EQ(pic.width, 500);
    ASSERT_EQ(pic.height, 300);
    EXPECT_LT(MeanDifference(pic, 0, 0, canvas_, canvasWidth_, 200, 100, 432, 252), 3.0);
    EXPECT_LT(MeanLevel(pic, 450, 0, 50, 300), 2.0);   // right of the window
    EXPECT_LT(MeanLevel(pic, 0, 270, 400, 30), 2.0);   // below the window
}

TEST_F(SnapshotDisplay, RecordTimeMarksTheTopLeftCornerOnly) {
    display_.SetMemorySize(704, 480);
    ASSERT_TRUE(display_.Init(0));
    // A mid-grey picture: the mark's black box and white text both stand out.
    const size_t luma = 352u * 232u, chroma = 176u * 116u;
    // Chroma 128 and luma 126 give a near-neutral grey everywhere, so any black or white in the
    // corner comes from the mark.
    std::vector<uint8_t> grey(luma + 2 * chroma, 128);
    std::fill(grey.begin(), grey.begin() + luma, 126);
    ASSERT_TRUE(display_.DrawFrame(1, 0, 0, grey.data(), 352, 232));

    const DunmoroRect rect{0, 0, 704, 480};
    const std::string plain = TempDir() + "/plain.jpg";
    const std::string marked = TempDir() + "/marked.jpg";
    ASSERT_TRUE(snapshot_.SaveJpeg(display_, rect, plain, 704, 480, 200, 0));
    ASSERT_TRUE(snapshot_.SaveJpeg(display_, rect, marked, 704, 480, 200, 1262304000u));
    Picture a, b;
    ASSERT_TRUE(DecodeJpegFile(plain, &a));
    ASSERT_TRUE(DecodeJpegFile(marked, &b));

    // Record time 0: no text, the corner is the picture's grey.
    EXPECT_NEAR(MeanLevel(a, 0, 0, 200, 24), MeanLevel(a, 300, 300, 200, 24), 3.0);
    // With a time: a black box with white text in the corner.
    int white = 0, black = 0;
    // Counts the bright and dark pixels in the 200 x 24 top-left corner of the marked picture.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint8_t* p = b.bgra.data() + (static_cast<size_t>(y) * b.width + x) * 4;
            const int level = (p[0] + p[1] + p[2]) / 3;
            white += level > 200;
            black += level < 40;
        }
    EXPECT_GT(white, 200);
    EXPECT_GT(black, 1000);
    // The rest of the picture is untouched.
    EXPECT_NEAR(MeanLevel(b, 300, 100, 300, 300), MeanLevel(a, 300, 100, 300, 300), 1.0);
}

TEST_F(SnapshotDisplay, NothingDrawnGivesABlackPictureAndBadPathsWriteNothing) {
    // Nothing is drawn and no memory size is set, so the 64 x 48 picture is taken from an empty
    // canvas.
    ASSERT_TRUE(display_.Init(0));
    const DunmoroRect rect{0, 0, 64, 48};
    const std::string black = TempDir() + "/black.jpg";
    ASSERT_TRUE(snapshot_.SaveJpeg(display_, rect, black, 64, 48, 200, 0));
    Picture pic;
    ASSERT_TRUE(DecodeJpegFile(black, &pic));
    EXPECT_LT(MeanLevel(pic, 0, 0, 64, 48), 2.0);

    const std::string missingDir = TempDir() + "/no such folder/x.jpg";
    EXPECT_FALSE(snapshot_.SaveJpeg(display_, rect, missingDir, 64, 48, 200, 0));
    EXPECT_FALSE(fs::exists(missingDir));
    // TempDir is a folder, so no file can be opened at that path.
    EXPECT_FALSE(snapshot_.SaveJpeg(display_, rect, TempDir(), 64, 48, 200, 0));  // a folder
    EXPECT_FALSE(snapshot_.SaveJpeg(display_, rect, "", 64, 48, 200, 0));
    // left == right gives a zero-width rectangle, and the output width is 0 too.
    const DunmoroRect empty{10, 10, 10, 20};
    EXPECT_FALSE(snapshot_.SaveJpeg(display_, empty, black, 0, 10, 200, 0));
}

// ---- the snapshot command ---------------------------------------------------------------

std::mutex g_lock;
// These lists are separate from playtest's Recorder; g_lock guards both.
std::vector<uint32_t> g_status;
std::vector<uint32_t> g_messages;
void OnStatus(uint32_t code, uint32_t) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_status.push_back(code);
}
void OnMessage(uint32_t code, uint32_t, uint32_t) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_messages.push_back(code);
}

// Clears the lists, posts the command straight to the core, then polls CommandsRun every 2 ms for
// up to 30 s. Messages are returned ahead of status codes, whatever order they arrived in. If the
// command never completes, whatever was collected is returned.
std::vector<uint32_t> RunCommand(uint32_t command, uintptr_t p1, uint32_t p2, const char* text) {
    CPlayerCore& p = ThePlayer();
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_status.clear();
        g_messages.clear();
    }
    // The counter is read before posting, so only this command's completion ends the wait.
    const uint64_t before = p.CommandsRun();
    p.PostCommand(command, p1, p2, 0, text);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.CommandsRun() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<uint32_t> out = g_messages;
    out.insert(out.end(), g_status.begin(), g_status.end());
    return out;
}

TEST(SnapshotCommand, WritesTheFileOfTheRectanglesSize) {
    dvrgen::Recipe recipe;
    recipe.version = 4;
    recipe.channels = 1;
    recipe.resCode = 6;
    recipe.fps = 4;
    recipe.gops = 3;
    recipe.audio = false;
    const dvrgen::Manifest m = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, "snapshot_cmd");

    CPlayerCore& p = ThePlayer();
    // The memory size is set before Init.
    p.ForTests().Display().SetMemorySize(704, 480);
    ASSERT_TRUE(p.Init(0, OnStatus, nullptr, nullptr, nullptr, nullptr, OnMessage));
    const DunmoroRect rect{0, 0, 704, 480};
    const std::string path = TempDir() + "/command.jpg";

    // Nothing open: the message, then the failed result; no file.
    EXPECT_EQ(RunCommand(kCmdSnapshot, reinterpret_cast<uintptr_t>(&rect), 0, path.c_str()),
              (std::vector<uint32_t>{kMessageSnapshotNothingOpen, kStatusSnapshotFailed}));
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(p.Open(0, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    const std::vector<uint8_t> pic = BlockPicture(352, 232);
    // Draws straight onto the core's display, so the snapshot has a picture without any playback.
    ASSERT_TRUE(p.ForTests().Display().DrawFrame(1, 0, 0, pic.data(), 352, 232));
    // A nonzero time in p2, where the first call passed 0, with the result expected to be a single
    // done code.
    EXPECT_EQ(RunCommand(kCmdSnapshot, reinterpret_cast<uintptr_t>(&rect), 1262304000u, path.c_str()),
              (std::vector<uint32_t>{kStatusSnapshotDone}));
    Picture out;
    ASSERT_TRUE(DecodeJpegFile(path, &out));
    EXPECT_EQ(out.width, 704);
    EXPECT_EQ(out.height, 480);

    // A file that cannot be written is a failure.
    const std::string bad = TempDir() + "/missing/command.jpg";
    EXPECT_EQ(RunCommand(kCmdSnapshot, reinterpret_cast<uintptr_t>(&rect), 0, bad.c_str()),
              (std::vector<uint32_t>{kStatusSnapshotFailed}));
    EXPECT_FALSE(fs::exists(bad));

    EXPECT_EQ(RunCommand(kCmdClose, 0, 0, nullptr), (std::vector<uint32_t>{kStatusCloseDone}));
    p.Release();
}

}  // namespace
