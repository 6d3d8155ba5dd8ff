// The video cells of the host's window: per cell the decoded Y, V, U picture
// is scaled into the cell's rectangle of a BGRA canvas of the window's size,
// the caption is drawn on it and the cell is put on the X window from our own
// X connection. With no window or no X display the canvas is drawn only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/caption_font.h"

// The X11 window id of the host's video panel; 0 for none.
using VideoWindow = unsigned long;

struct CellRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

class CVideoRender {
public:
    static constexpr int kCells = 16;
    static constexpr int kCaptionChannels = 8;
    static constexpr size_t kCaptionLength = 64;           // with the terminator
    static constexpr size_t kPictureBufferBytes = 12582912;  // per channel

    CVideoRender();
    ~CVideoRender();
    CVideoRender(const CVideoRender&) = delete;
    CVideoRender& operator=(const CVideoRender&) = delete;

    // Binds the display to the window. Window 0, or no X display, binds to
    // memory only (true). False when the window is not usable.
    bool Init(VideoWindow window);
    // Releases the X resources and the per-cell scalers; waits for draws in
    // progress. The picture buffers, the captions and the window id stay.
    void ReleaseAll();
    // Draws a Y, V, U picture of width x height into a cell of a grid of
    // layout 1, 4 or 9 cells. The caption of captionChannel is written on it
    // when the caption switch is on.
    bool DrawFrame(int32_t layout, int32_t cell, int32_t captionChannel, const uint8_t* picture, int32_t width,
                   int32_t height);
    // The same from planes the caller holds: Y, U, V (in that order) with
    // their strides, chroma planes of (width + 1) / 2 x (height + 1) / 2.
    bool DrawPlanes(int32_t layout, int32_t cell, int32_t captionChannel, const uint8_t* const planes[3],
                    const int strides[3], int32_t width, int32_t height);
    // Channel 0 to 7; the text is cut at 63 characters. The sizes are unused.
    bool SetCaption(int32_t channel, const char* text, int32_t width, int32_t height);
    void SetOsd(uint8_t on);
    // The channel's picture buffer (kPictureBufferBytes), where the decoder
    // writes its pictures; pages become resident only when written. Null for a
    // channel outside 0 to 15.
    uint8_t* GetCellBuffer(int32_t channel);
    VideoWindow GetVideoWindow() const { return window_; }
    // Between these, cells are drawn in rounds by `drawers` threads (every
    // shown channel once, then again): a put is held back until the round's
    // last one, which sends them all and waits for the X server, so the
    // server wakes once a round, not once a cell. A drawer that is done
    // before the others says so (LeaveRounds) and the rounds shrink by one.
    // The end waits for the puts still open. Calls nest (the innermost
    // count holds).
    void BeginPutRounds(int32_t drawers);
    void LeaveRounds();
    void EndPutRounds();
    // Clears the canvas and has the window's area repainted by its owner.
    bool Redraw();
    // Counts the canvases: a new one (another size, a new binding) and a
    // cleared one each count one more.
    uint64_t CanvasGeneration() const { return canvasGeneration_.load(); }
    // Puts a cell on the window again as the canvas holds it, without drawing
    // into it. False when the canvas is no longer the one of `generation`
    // (cleared or replaced since) or no longer the window's size: the cell
    // must be drawn again then.
    bool PutCellAgain(int32_t layout, int32_t cell, uint64_t generation);

    // The cell's rectangle within a W x H area; false for the combinations
    // that a draw refuses (layout not 1, 4 or 9; cell < 0; layout 1 and cell
    // 8 or more; layouts 4 and 9 and cell >= layout).
    static bool CellRectFor(int32_t layout, int32_t cell, int32_t areaWidth, int32_t areaHeight, CellRect* out);

    // Size of the canvas when there is no window (memory only); default 1280 x 720.
    void SetMemorySize(int32_t width, int32_t height);
    // The window's client size (the memory size without a window).
    bool GetClientSize(int32_t* width, int32_t* height);
    // Copy of the canvas (B, G, R, A bytes per pixel, rows of width x 4 bytes).
    bool ReadCanvas(std::vector<uint8_t>* bgra, int32_t* width, int32_t* height);
    // Pixels of the canvas at the given points (0x00RRGGBB each, 0 outside
    // it); false without a canvas. Cheaper than a copy of it for probes.
    bool ReadCanvasPixels(const std::vector<std::pair<int32_t, int32_t>>& points, std::vector<uint32_t>* rgb);
    // The caption text of a channel (empty outside 0 to 7).
    std::string GetCaption(int32_t channel);
    // True when cells go to an X window (not memory only).
    bool HasXOutput();
    // Where the window's client area starts on the screen; false without an
    // X window or when the server refuses the query.
    bool WindowOrigin(int32_t* x, int32_t* y);
    // Shared memory with the X server is used where it works; off puts the
    // cells with plain XPutImage (takes effect at the next Init).
    void UseSharedMemory(bool on) { allowShm_ = on; }
    bool UsesSharedMemory();

    // CPU time the draws spent per stage (thread CPU, nanoseconds), for
    // the benchmarks that show where playback's cost goes.
    struct StageCosts {
        std::atomic<uint64_t> scaleNs{0};    // colour conversion and scaling
        std::atomic<uint64_t> captionNs{0};  // captions
        std::atomic<uint64_t> putNs{0};      // image put to the X server and its wait
        std::atomic<uint64_t> puts{0};       // cells put on the window
        std::atomic<uint64_t> syncs{0};      // round trips that waited for them
    };
    const StageCosts& Costs() const { return costs_; }
    // CPU time of the calling thread in nanoseconds.
    static uint64_t ThreadCpuNs();

    struct XState;
    struct Cell;

private:
    bool EnsureBoundLocked();
    bool EnsureCanvasLocked(int32_t width, int32_t height);
    void ReleaseXLocked();
    // The window lost what it showed (covered, unmapped): the canvas is put
    // again while it holds pictures, in any state of the player.
    void StartExposeWatch();
    void StopExposeWatch();
    void ExposeWatch();
    void RepaintExposedLocked();
    // The area the cells are laid out in: the window's size, or the memory size.
    bool AreaSizeLocked(int32_t* width, int32_t* height);
    // Waits until the X server has read the cell's last put from the canvas.
    void AwaitPutLocked(int32_t cell);
    // Sends the puts held back and waits until the server has done them.
    void SyncPutsLocked();
    // Sends a rectangle of the canvas to the window, waiting for nothing.
    void SendRectLocked(const CellRect& r);
    // Sends the cell's rectangle to the window; waits for the server only
    // when no other draw is on its way.
    void PutRectLocked(int32_t cell, const CellRect& r);
    // Scales the planes into the cell, captions and puts it; the caller
    // holds the cell's lock.
    bool DrawCellLocked(Cell& cell, int32_t layout, int32_t index, int32_t captionChannel,
                        const uint8_t* const planes[3], const int strides[3], int32_t width, int32_t height);
    // Writes the caption's line box onto the cell's scaled picture at
    // `origin` (rows `stride` bytes apart, width x height pixels).
    void DrawCaption(Cell& cell, const char* text, uint8_t* origin, int stride, int32_t width, int32_t height);

    // The canvas's memory and size: shared by the draws while they write
    // their cells, held alone to replace, clear or read it (and around every
    // other use of the display lock). Taken before displayLock_.
    std::shared_mutex canvasLock_;
    std::mutex displayLock_;  // X connection, the window, the canvas's binding
    VideoWindow window_ = 0;
    bool bound_ = false;      // Init succeeded and nothing released since
    std::unique_ptr<XState> x_;
    // Draws between their start and their put (guarded by displayLock_):
    // the put that leaves none waits for the server, once for them all.
    int32_t drawsInFlight_ = 0;
    int32_t putRounds_ = 0;  // BeginPutRounds not yet ended (guarded by displayLock_)
    int32_t roundDrawers_ = 0;  // threads drawing in the rounds (guarded by displayLock_)
    int32_t heldPuts_ = 0;      // puts of the round not sent yet (guarded by displayLock_)
    bool roundsReadEvents_ = false;  // a draw of these rounds read the connection (guarded by displayLock_)
    std::vector<uint8_t> memCanvas_;  // canvas when not in shared memory
    uint8_t* canvas_ = nullptr;       // the canvas in use (shared memory or memCanvas_)
    int32_t canvasWidth_ = 0;
    int32_t canvasHeight_ = 0;
    int32_t memWidth_ = 1280;
    int32_t memHeight_ = 720;
    std::atomic<bool> allowShm_{true};
    std::unique_ptr<Cell> cells_[kCells];
    bool canvasHasPicture_ = false;  // something was drawn since the canvas was last cleared
    bool exposed_ = false;           // an expose seen by a draw, not repainted yet
    std::atomic<uint64_t> canvasGeneration_{1};  // raised under the canvas lock held alone

    std::mutex watchLock_;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::thread watch_;

    std::mutex captionLock_;
    char captions_[kCells][kCaptionLength]{};
    std::atomic<uint8_t> osd_{0};

    std::mutex bufferLock_;
    uint8_t* buffers_[kCells]{};

    dunmoro::CCaptionFont font_{16};
    StageCosts costs_;
};
