#include "display/video_render.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <shared_mutex>
#include <unordered_map>

namespace {

constexpr uint32_t kCaptionColor = 0xFFFFFF;
constexpr uint32_t kCaptionBackground = 0x000000;
constexpr int kCaptionOffsetFromBottom = 20;
constexpr int32_t kMaxSide = 16384;
// Into a larger cell, swscale's fast bilinear path scales the planes: a
// cell's picture at a fraction of the cost of the exact filter, with no
// difference that shows at video cell sizes.
constexpr int kScaleFlags = SWS_FAST_BILINEAR;
// swscale's SIMD writers store whole blocks of pixels: every buffer it writes
// has rows padded to this many bytes and this many spare bytes behind them.
constexpr int32_t kSimdPad = 64;

int32_t PadRow(int32_t bytes) { return (bytes + kSimdPad - 1) / kSimdPad * kSimdPad + kSimdPad; }

struct AvFree {
    void operator()(uint8_t* p) const { av_free(p); }
};
// Besides its configure events, the window's size is asked of the X server
// at most this often while drawing (not with a round trip for every picture).
constexpr auto kWindowSizeRefresh = std::chrono::milliseconds(1000);

// X errors on our own connections are recorded instead of ending the process;
// errors on other connections (the host's) go to the handler that was there.
std::mutex g_xErrorLock;
std::unordered_map<Display*, int> g_xErrors;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_xOnce;

int OnXError(Display* dpy, XErrorEvent* ev) {
    {
        std::lock_guard<std::mutex> lock(g_xErrorLock);
        auto it = g_xErrors.find(dpy);
        if (it != g_xErrors.end()) {
            it->second = ev->error_code;
            return 0;
        }
    }
    return g_previousHandler ? g_previousHandler(dpy, ev) : 0;
}

void XProcessSetup() {
    std::call_once(g_xOnce, [] {
        XInitThreads();
        g_previousHandler = XSetErrorHandler(&OnXError);
    });
}

void TrackDisplay(Display* dpy, bool on) {
    std::lock_guard<std::mutex> lock(g_xErrorLock);
    if (on)
        g_xErrors[dpy] = 0;
    else
        g_xErrors.erase(dpy);
}

// Last recorded error on dpy, cleared by the read.
int TakeXError(Display* dpy) {
    std::lock_guard<std::mutex> lock(g_xErrorLock);
    auto it = g_xErrors.find(dpy);
    if (it == g_xErrors.end()) return 0;
    const int e = it->second;
    it->second = 0;
    return e;
}

void FillBlack(uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        p[0] = 0;
        p[1] = 0;
        p[2] = 0;
        p[3] = 0xFF;
    }
}

}  // namespace

struct CVideoRender::XState {
    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    bool shmUsable = false;
    XImage* shmImage = nullptr;
    XShmSegmentInfo shm{};
    bool shmAttached = false;
    XImage* image = nullptr;  // over memCanvas_ when shared memory is not used
    // The window's size as last asked, and when.
    int32_t sizeWidth = 0;
    int32_t sizeHeight = 0;
    std::chrono::steady_clock::time_point sizeAsked{};
    // Per cell, the request number of its last put not yet known to be done
    // (0: none).
    unsigned long putSerial[CVideoRender::kCells] = {};
};

struct CVideoRender::Cell {
    std::mutex lock;
    // How the picture reaches the cell, by library calls only, the last one
    // writing straight into the cell.
    // - A cell no larger than the picture: libyuv scales the planes down the
    //   picture only (two rows blended for each, at the picture's width),
    //   converts them to BGRA and scales those rows across into the cell
    //   (skipping a step the cell's size leaves nothing to do for). The
    //   colours are scaled across at full resolution, and the conversion and
    //   the scale across work on the cell's rows only: cheaper than scaling
    //   the planes both ways, or than converting the whole picture first
    //   (whose BGRA copy no longer fits the cache beside the other cells').
    // - A cell larger than the picture either way: swscale scales Y, U and V
    //   (fast bilinear) and libyuv converts them into the cell.
    enum class Path { Unprepared, Reduce, Enlarge };
    Path path = Path::Unprepared;
    SwsContext* scale = nullptr;                // Enlarge: the planes' scaler
    std::unique_ptr<uint8_t, AvFree> scratch;   // scaled planes, then BGRA rows
    uint8_t* scaledPlane[3] = {};
    int scaledStride[3] = {};
    bool scaleRows = false;     // Reduce: the planes are scaled down the picture first
    uint8_t* bgra = nullptr;    // Reduce: BGRA rows at the picture's width (null: converted into the cell)
    int bgraStride = 0;
    int32_t pictureWidth = 0;   // size of the last picture drawn
    int32_t pictureHeight = 0;
    int32_t targetWidth = 0;    // size of the cell on screen
    int32_t targetHeight = 0;
    std::vector<uint8_t> work;     // padded copy of pictures of odd size
    // The caption as last drawn (its line box, B, G, R, A), kept while the
    // text stays the same so the font does not draw it for every picture.
    std::string captionText;
    std::vector<uint8_t> captionBox;
    int32_t captionWidth = 0;
    int32_t captionHeight = 0;

    void FreeScaler() {
        if (scale) sws_freeContext(scale);
        scale = nullptr;
        scratch.reset();
        for (int i = 0; i < 3; ++i) {
            scaledPlane[i] = nullptr;
            scaledStride[i] = 0;
        }
        scaleRows = false;
        bgra = nullptr;
        bgraStride = 0;
        path = Path::Unprepared;
        pictureWidth = pictureHeight = 0;
        targetWidth = targetHeight = 0;
    }
    // Sets the path up for pictures of w x h into a cell of tw x th.
    bool Prepare(int32_t w, int32_t h, int32_t tw, int32_t th) {
        FreeScaler();
        const bool reduce = tw <= w && th <= h;
        // Planes of pw x th; swscale's SIMD writers want padded rows.
        const int32_t pw = reduce ? w : tw;
        const int32_t cw = (pw + 1) / 2, ch = (th + 1) / 2;
        const bool planes = reduce ? th < h : true;
        size_t luma = 0, chroma = 0, bgraBytes = 0;
        if (planes) {
            scaledStride[0] = PadRow(pw);
            scaledStride[1] = scaledStride[2] = PadRow(cw);
            luma = static_cast<size_t>(scaledStride[0]) * (th + 1);
            chroma = static_cast<size_t>(scaledStride[1]) * (ch + 1);
        }
        if (reduce && tw < w) {
            bgraStride = w * 4;
            bgraBytes = static_cast<size_t>(bgraStride) * th;
        }
        if (luma + bgraBytes > 0) {
            scratch.reset(static_cast<uint8_t*>(av_malloc(luma + 2 * chroma + bgraBytes + kSimdPad)));
            if (!scratch) return false;
        }
        if (planes) {
            scaledPlane[0] = scratch.get();
            scaledPlane[1] = scaledPlane[0] + luma;
            scaledPlane[2] = scaledPlane[1] + chroma;
        }
        if (bgraBytes > 0) bgra = scratch.get() + luma + 2 * chroma;
        if (reduce) {
            scaleRows = planes;
            path = Path::Reduce;
        } else {
            scale = sws_getContext(w, h, AV_PIX_FMT_YUV420P, tw, th, AV_PIX_FMT_YUV420P, kScaleFlags, nullptr,
                                   nullptr, nullptr);
            if (!scale) return false;
            path = Path::Enlarge;
        }
        pictureWidth = w;
        pictureHeight = h;
        targetWidth = tw;
        targetHeight = th;
        return true;
    }

    // Converts the planes (Y, U, V) into the cell at `origin` (rows `stride`
    // bytes apart); false when a library call refused.
    bool Convert(const uint8_t* const src[3], const int strides[3], uint8_t* origin, int stride) {
        const uint8_t* const* planes = src;
        const int* planeStrides = strides;
        if (path == Path::Enlarge) {
            if (sws_scale(scale, src, strides, 0, pictureHeight, scaledPlane, scaledStride) != targetHeight)
                return false;
            planes = scaledPlane;
            planeStrides = scaledStride;
        } else if (path != Path::Reduce) {
            return false;
        } else if (scaleRows) {
            if (libyuv::I420Scale(src[0], strides[0], src[1], strides[1], src[2], strides[2], pictureWidth,
                                  pictureHeight, scaledPlane[0], scaledStride[0], scaledPlane[1], scaledStride[1],
                                  scaledPlane[2], scaledStride[2], pictureWidth, targetHeight,
                                  libyuv::kFilterBilinear) != 0)
                return false;
            planes = scaledPlane;
            planeStrides = scaledStride;
        }
        if (!bgra) {
            return libyuv::I420ToARGB(planes[0], planeStrides[0], planes[1], planeStrides[1], planes[2],
                                      planeStrides[2], origin, stride, targetWidth, targetHeight) == 0;
        }
        return libyuv::I420ToARGB(planes[0], planeStrides[0], planes[1], planeStrides[1], planes[2], planeStrides[2],
                                  bgra, bgraStride, pictureWidth, targetHeight) == 0 &&
               libyuv::ARGBScale(bgra, bgraStride, pictureWidth, targetHeight, origin, stride, targetWidth,
                                 targetHeight, libyuv::kFilterBilinear) == 0;
    }

    void Release() {
        FreeScaler();
        std::vector<uint8_t>().swap(work);
        captionText.clear();
        std::vector<uint8_t>().swap(captionBox);
        captionWidth = captionHeight = 0;
    }
    ~Cell() { Release(); }
};

CVideoRender::CVideoRender() {
    for (auto& c : cells_) c = std::make_unique<Cell>();
}

CVideoRender::~CVideoRender() {
    ReleaseAll();
    std::lock_guard<std::mutex> lock(bufferLock_);
    for (auto& b : buffers_) {
        if (b) munmap(b, kPictureBufferBytes);
        b = nullptr;
    }
}

bool CVideoRender::Init(VideoWindow window) {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    window_ = window;
    bound_ = false;
    return EnsureBoundLocked();
}

bool CVideoRender::EnsureBoundLocked() {
    if (bound_) return true;
    ReleaseXLocked();
    if (window_ == 0) {
        bound_ = true;  // memory only
        return true;
    }
    XProcessSetup();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        bound_ = true;  // no X display: memory only
        return true;
    }
    TrackDisplay(dpy, true);
    XWindowAttributes attr{};
    const Status st = XGetWindowAttributes(dpy, static_cast<Window>(window_), &attr);
    if (st == 0 || TakeXError(dpy) != 0) {
        TrackDisplay(dpy, false);
        XCloseDisplay(dpy);
        return false;
    }
    // The canvas is B, G, R, X bytes: the window needs a 24- or 32-bit true
    // colour visual with that layout. Anything else is drawn into memory only.
    Visual* v = attr.visual;
    const bool visualOk = v && v->c_class == TrueColor && (attr.depth == 24 || attr.depth == 32) &&
                          v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
    if (!visualOk) {
        TrackDisplay(dpy, false);
        XCloseDisplay(dpy);
        bound_ = true;
        return true;
    }
    x_ = std::make_unique<XState>();
    x_->dpy = dpy;
    x_->win = static_cast<Window>(window_);
    x_->visual = v;
    x_->depth = attr.depth;
    // Only the window's structure and expose events are selected on our own
    // connection (to learn of resizes without asking, and of lost contents);
    // its input stays with the host.
    XSelectInput(dpy, x_->win, StructureNotifyMask | ExposureMask);
    x_->gc = XCreateGC(dpy, x_->win, 0, nullptr);
    x_->shmUsable = allowShm_.load() && XShmQueryExtension(dpy) && ImageByteOrder(dpy) == LSBFirst;
    XSync(dpy, False);
    if (TakeXError(dpy) != 0) {
        ReleaseXLocked();
        return false;
    }
    bound_ = true;
    StartExposeWatch();
    return true;
}

void CVideoRender::ReleaseXLocked() {
    // The watch never waits for the display lock, so it ends while we hold it.
    StopExposeWatch();
    if (x_) {
        Display* dpy = x_->dpy;
        if (x_->shmImage) {
            if (x_->shmAttached) {
                XShmDetach(dpy, &x_->shm);
                XSync(dpy, False);
            }
            x_->shmImage->data = nullptr;
            XDestroyImage(x_->shmImage);
            if (x_->shm.shmaddr && x_->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(x_->shm.shmaddr);
        }
        if (x_->image) {
            x_->image->data = nullptr;  // memCanvas_ owns the pixels
            XDestroyImage(x_->image);
        }
        if (x_->gc) XFreeGC(dpy, x_->gc);
        XSync(dpy, False);
        TrackDisplay(dpy, false);
        XCloseDisplay(dpy);
        x_.reset();
    }
    canvas_ = nullptr;
    canvasWidth_ = canvasHeight_ = 0;
    std::vector<uint8_t>().swap(memCanvas_);
}

bool CVideoRender::EnsureCanvasLocked(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    if (canvas_ && width == canvasWidth_ && height == canvasHeight_) return true;

    // Drop the old canvas (its contents belong to the old size).
    if (x_) {
        Display* dpy = x_->dpy;
        if (x_->shmImage) {
            if (x_->shmAttached) XShmDetach(dpy, &x_->shm);
            XSync(dpy, False);
            x_->shmImage->data = nullptr;
            XDestroyImage(x_->shmImage);
            shmdt(x_->shm.shmaddr);
            x_->shmImage = nullptr;
            x_->shmAttached = false;
            x_->shm = XShmSegmentInfo{};
        }
        if (x_->image) {
            x_->image->data = nullptr;
            XDestroyImage(x_->image);
            x_->image = nullptr;
        }
    }
    canvas_ = nullptr;
    canvasWidth_ = canvasHeight_ = 0;
    std::vector<uint8_t>().swap(memCanvas_);

    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (x_ && x_->shmUsable) {
        Display* dpy = x_->dpy;
        XImage* img = XShmCreateImage(dpy, x_->visual, static_cast<unsigned>(x_->depth), ZPixmap, nullptr, &x_->shm,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height));
        bool ok = img && img->bits_per_pixel == 32 && img->bytes_per_line == width * 4;
        int id = -1;
        if (ok) {
            id = shmget(IPC_PRIVATE, pixels * 4, IPC_CREAT | 0600);
            ok = id >= 0;
        }
        if (ok) {
            x_->shm.shmid = id;
            x_->shm.shmaddr = static_cast<char*>(shmat(id, nullptr, 0));
            x_->shm.readOnly = False;
            ok = x_->shm.shmaddr != reinterpret_cast<char*>(-1);
            if (!ok) x_->shm.shmaddr = nullptr;
        }
        if (ok) {
            img->data = x_->shm.shmaddr;
            TakeXError(dpy);
            ok = XShmAttach(dpy, &x_->shm) != 0;
            XSync(dpy, False);
            if (TakeXError(dpy) != 0) ok = false;
            x_->shmAttached = ok;
        }
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);  // freed once both sides detach
        if (ok) {
            x_->shmImage = img;
            canvas_ = reinterpret_cast<uint8_t*>(x_->shm.shmaddr);
        } else {
            // The server cannot share our memory (e.g. a remote display).
            if (img) {
                img->data = nullptr;
                XDestroyImage(img);
            }
            if (x_->shm.shmaddr) shmdt(x_->shm.shmaddr);
            x_->shm = XShmSegmentInfo{};
            x_->shmUsable = false;
        }
    }
    if (!canvas_) {
        try {
            memCanvas_.resize(pixels * 4);
        } catch (const std::bad_alloc&) {
            return false;
        }
        canvas_ = memCanvas_.data();
        if (x_) {
            x_->image = XCreateImage(x_->dpy, x_->visual, static_cast<unsigned>(x_->depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(canvas_), static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 32, width * 4);
            if (!x_->image) {
                canvas_ = nullptr;
                std::vector<uint8_t>().swap(memCanvas_);
                return false;
            }
            x_->image->byte_order = LSBFirst;
        }
    }
    canvasWidth_ = width;
    canvasHeight_ = height;
    FillBlack(canvas_, pixels);
    canvasHasPicture_ = false;
    canvasGeneration_.fetch_add(1);
    return true;
}

void CVideoRender::StartExposeWatch() {
    if (watch_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(watchLock_);
        watchStop_ = false;
    }
    try {
        watch_ = std::thread([this] { ExposeWatch(); });
    } catch (const std::system_error&) {
        // Without the watch a covered window waits for the next picture.
    }
}

void CVideoRender::StopExposeWatch() {
    if (!watch_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(watchLock_);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    watch_.join();
}

void CVideoRender::ExposeWatch() {
    constexpr auto kExposeCheck = std::chrono::milliseconds(40);
    std::unique_lock<std::mutex> wait(watchLock_);
    while (!watchStop_) {
        watchWake_.wait_for(wait, kExposeCheck, [this] { return watchStop_; });
        if (watchStop_) break;
        wait.unlock();
        {
            // The whole canvas is read: only while no draw writes into it.
            // Draws hold the lock while playing and put their cells
            // themselves; an expose they see is kept for the next check.
            std::unique_lock<std::shared_mutex> canvas(canvasLock_, std::try_to_lock);
            if (canvas.owns_lock()) {
                std::unique_lock<std::mutex> lock(displayLock_, std::try_to_lock);
                if (lock.owns_lock()) RepaintExposedLocked();
            }
        }
        wait.lock();
    }
}

void CVideoRender::RepaintExposedLocked() {
    if (!x_) return;
    bool exposed = exposed_;
    for (XEvent ev; XCheckWindowEvent(x_->dpy, x_->win, StructureNotifyMask | ExposureMask, &ev);) {
        if (ev.type == Expose) exposed = true;
        if (ev.type == ConfigureNotify) {
            x_->sizeWidth = ev.xconfigure.width;
            x_->sizeHeight = ev.xconfigure.height;
        }
    }
    exposed_ = false;
    // A cleared canvas is not put: the window's owner paints it then.
    if (!exposed || !canvas_ || !canvasHasPicture_) return;
    SendRectLocked(CellRect{0, 0, canvasWidth_, canvasHeight_});
    // Rare: waited for at once, which answers for every put still on its way.
    XSync(x_->dpy, False);
    for (auto& serial : x_->putSerial) serial = 0;
    TakeXError(x_->dpy);
}

void CVideoRender::ReleaseAll() {
    // Waits for draws in progress: cell locks first, then the canvas and the
    // display lock, the same order as a draw takes them.
    std::unique_lock<std::mutex> cellLocks[kCells];
    for (int i = 0; i < kCells; ++i) cellLocks[i] = std::unique_lock<std::mutex>(cells_[i]->lock);
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    for (auto& c : cells_) c->Release();
    ReleaseXLocked();
    bound_ = false;
}

bool CVideoRender::CellRectFor(int32_t layout, int32_t cell, int32_t w, int32_t h, CellRect* out) {
    if (layout != 1 && layout != 4 && layout != 9) return false;
    if (cell < 0) return false;
    if (layout == 1 ? cell >= 8 : cell >= layout) return false;
    if (w < 0 || h < 0) return false;
    CellRect r{};
    if (layout == 1) {
        r = CellRect{0, 0, w, h};
    } else if (layout == 4) {
        const int32_t cw = w >> 1, ch = h >> 1;
        r = CellRect{(cell & 1) * cw, (cell >> 1) * ch, cw, ch};
    } else {
        const int32_t cw = w / 3, ch = h / 3;
        r = CellRect{(cell % 3) * cw, (cell / 3) * ch, cw, ch};
    }
    if (out) *out = r;
    return true;
}

bool CVideoRender::GetClientSize(int32_t* width, int32_t* height) {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    if (!EnsureBoundLocked()) return false;
    int32_t w = memWidth_, h = memHeight_;
    if (x_) {
        XWindowAttributes attr{};
        if (XGetWindowAttributes(x_->dpy, x_->win, &attr) == 0 || TakeXError(x_->dpy) != 0) return false;
        w = attr.width;
        h = attr.height;
    }
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

bool CVideoRender::DrawFrame(int32_t layout, int32_t cell, int32_t captionChannel, const uint8_t* picture,
                             int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    if (!CellRectFor(layout, cell, 0, 0, nullptr)) return false;
    const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t cw = static_cast<size_t>(width / 2), ch = static_cast<size_t>(height / 2);
    // The picture is read as width x height x 3 / 2 bytes: never more than a
    // channel's picture buffer holds.
    if (lumaBytes + 2 * cw * ch > kPictureBufferBytes) return false;

    Cell& c = *cells_[cell];
    std::lock_guard<std::mutex> cellLock(c.lock);

    // Source planes: Y, then V, then U, each chroma plane (width/2) x (height/2).
    const uint8_t* y = picture;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int strides[3] = {width, width / 2, width / 2};
    const bool odd = (width & 1) || (height & 1);
    if (!picture || odd) {
        // Our own copy with chroma planes of the rounded-up size that the
        // scaler reads; edges repeated, no picture drawn as zero bytes.
        const size_t pcw = static_cast<size_t>((width + 1) / 2), pch = static_cast<size_t>((height + 1) / 2);
        c.work.assign(lumaBytes + 2 * pcw * pch, 0);
        uint8_t* wy = c.work.data();
        uint8_t* wu = wy + lumaBytes;
        uint8_t* wv = wu + pcw * pch;
        if (picture) {
            std::memcpy(wy, picture, lumaBytes);
            const uint8_t* sv = picture + lumaBytes;
            const uint8_t* su = sv + cw * ch;
            for (size_t r = 0; r < pch; ++r) {
                for (size_t k = 0; k < pcw; ++k) {
                    if (cw == 0 || ch == 0) {
                        wu[r * pcw + k] = 128;
                        wv[r * pcw + k] = 128;
                    } else {
                        const size_t sr = std::min(r, ch - 1), sk = std::min(k, cw - 1);
                        wu[r * pcw + k] = su[sr * cw + sk];
                        wv[r * pcw + k] = sv[sr * cw + sk];
                    }
                }
            }
        }
        y = wy;
        u = wu;
        v = wv;
        strides[1] = strides[2] = static_cast<int>(pcw);
    } else {
        v = picture + lumaBytes;
        u = v + cw * ch;
    }

    const uint8_t* const src[3] = {y, u, v};
    return DrawCellLocked(c, layout, cell, captionChannel, src, strides, width, height);
}

bool CVideoRender::DrawPlanes(int32_t layout, int32_t cell, int32_t captionChannel, const uint8_t* const planes[3],
                              const int strides[3], int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || planes == nullptr) return false;
    if (!planes[0] || !planes[1] || !planes[2] || !CellRectFor(layout, cell, 0, 0, nullptr)) return false;
    Cell& c = *cells_[cell];
    std::lock_guard<std::mutex> cellLock(c.lock);
    return DrawCellLocked(c, layout, cell, captionChannel, planes, strides, width, height);
}

bool CVideoRender::AreaSizeLocked(int32_t* width, int32_t* height) {
    int32_t areaW = memWidth_, areaH = memHeight_;
    if (x_) {
        // A resize arrives as a configure event. While drawing in rounds only
        // the events already read are looked at (the round trip of every
        // round reads them): looking for more would cost each draw a read on
        // the connection. A draw alone, and the first draw of the rounds,
        // reads the connection for them.
        const bool read = putRounds_ == 0 || !roundsReadEvents_;
        roundsReadEvents_ = true;
        for (XEvent ev; (read || XEventsQueued(x_->dpy, QueuedAlready) > 0) &&
                        XCheckWindowEvent(x_->dpy, x_->win, StructureNotifyMask | ExposureMask, &ev);) {
            if (ev.type == Expose) exposed_ = true;
            if (ev.type == ConfigureNotify) {
                x_->sizeWidth = ev.xconfigure.width;
                x_->sizeHeight = ev.xconfigure.height;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (x_->sizeWidth < 1 || now - x_->sizeAsked >= kWindowSizeRefresh) {
            XWindowAttributes attr{};
            if (XGetWindowAttributes(x_->dpy, x_->win, &attr) == 0 || TakeXError(x_->dpy) != 0) return false;
            x_->sizeWidth = attr.width;
            x_->sizeHeight = attr.height;
            x_->sizeAsked = now;
        }
        areaW = x_->sizeWidth;
        areaH = x_->sizeHeight;
    }
    *width = areaW;
    *height = areaH;
    return true;
}

void CVideoRender::AwaitPutLocked(int32_t cell) {
    if (!x_ || x_->putSerial[cell] == 0) return;
    // The server may still be reading the cell's last put from the canvas
    // (or the put is still held back). One round trip answers for every put
    // made before it; in rounds the round's last put has waited already.
    const unsigned long processed = LastKnownRequestProcessed(x_->dpy);
    if (static_cast<long>(x_->putSerial[cell] - processed) > 0) {
        SyncPutsLocked();
        return;
    }
    x_->putSerial[cell] = 0;
}

bool CVideoRender::DrawCellLocked(Cell& c, int32_t layout, int32_t cell, int32_t captionChannel,
                                  const uint8_t* const src[3], const int strides[3], int32_t width, int32_t height) {
    // The canvas stays put while its lock is shared: the picture is converted
    // into its cell without the display lock, so the cells convert side by
    // side; the lock is taken alone to bind, to learn the window's size and
    // to put the cell.
    std::shared_lock<std::shared_mutex> canvas(canvasLock_, std::defer_lock);
    CellRect target{};
    for (int attempt = 0;; ++attempt) {
        canvas.lock();
        {
            std::lock_guard<std::mutex> lock(displayLock_);
            int32_t areaW = 0, areaH = 0;
            if (bound_ && canvas_) {
                if (!AreaSizeLocked(&areaW, &areaH)) return false;
                if (areaW == canvasWidth_ && areaH == canvasHeight_) {
                    CellRectFor(layout, cell, areaW, areaH, &target);
                    if (target.width < 1 || target.height < 1) return false;
                    const uint64_t cpu = ThreadCpuNs();
                    AwaitPutLocked(cell);
                    costs_.putNs.fetch_add(ThreadCpuNs() - cpu);
                    ++drawsInFlight_;
                    break;
                }
            }
        }
        canvas.unlock();
        if (attempt == 2) return false;  // the window keeps changing its size
        std::unique_lock<std::shared_mutex> exclusive(canvasLock_);
        std::lock_guard<std::mutex> lock(displayLock_);
        int32_t areaW = 0, areaH = 0;
        if (!EnsureBoundLocked() || !AreaSizeLocked(&areaW, &areaH) || !EnsureCanvasLocked(areaW, areaH))
            return false;
    }

    if (c.pictureWidth != width || c.pictureHeight != height || c.targetWidth != target.width ||
        c.targetHeight != target.height || c.path == Cell::Path::Unprepared) {
        if (!c.Prepare(width, height, target.width, target.height)) {
            c.FreeScaler();
            std::lock_guard<std::mutex> lock(displayLock_);
            --drawsInFlight_;
            return false;
        }
    }
    const int canvasStride = canvasWidth_ * 4;
    uint8_t* const cellOrigin =
        canvas_ + (static_cast<size_t>(target.top) * static_cast<size_t>(canvasWidth_) + target.left) * 4;
    uint64_t cpu = ThreadCpuNs();
    if (!c.Convert(src, strides, cellOrigin, canvasStride)) {
        std::lock_guard<std::mutex> lock(displayLock_);
        --drawsInFlight_;
        return false;
    }
    uint64_t now = ThreadCpuNs();
    costs_.scaleNs.fetch_add(now - cpu);
    cpu = now;

    // Caption at the bottom left, white on a black box.
    if (osd_.load() && captionChannel >= 0 && captionChannel < kCells) {
        char text[kCaptionLength];
        {
            std::lock_guard<std::mutex> captionLock(captionLock_);
            std::memcpy(text, captions_[captionChannel], kCaptionLength);
        }
        text[kCaptionLength - 1] = '\0';
        if (text[0] != '\0') DrawCaption(c, text, cellOrigin, canvasStride, target.width, target.height);
        now = ThreadCpuNs();
        costs_.captionNs.fetch_add(now - cpu);
        cpu = now;
    }

    std::lock_guard<std::mutex> lock(displayLock_);
    --drawsInFlight_;
    PutRectLocked(cell, target);
    canvasHasPicture_ = true;
    costs_.putNs.fetch_add(ThreadCpuNs() - cpu);
    return !x_ || TakeXError(x_->dpy) == 0;
}

void CVideoRender::DrawCaption(Cell& c, const char* text, uint8_t* origin, int stride, int32_t width,
                               int32_t height) {
    if (c.captionText != text || c.captionBox.empty()) {
        c.captionText = text;
        c.captionWidth = std::max(font_.TextWidth(text), 0);
        c.captionHeight = std::max(font_.LineHeight(), 0);
        c.captionBox.assign(static_cast<size_t>(c.captionWidth) * c.captionHeight * 4, 0);
        if (c.captionBox.empty() || !font_.DrawText(c.captionBox.data(), c.captionWidth, c.captionHeight,
                                                    c.captionWidth * 4, 0, 0, text, kCaptionColor, true,
                                                    kCaptionBackground)) {
            c.captionBox.clear();
            return;
        }
    }
    // The line box at the bottom left of the cell, clipped to it.
    const int32_t top = height - kCaptionOffsetFromBottom;
    const int32_t cols = std::min(c.captionWidth, width);
    if (cols <= 0) return;
    for (int32_t r = std::max(0, -top); r < c.captionHeight && top + r < height; ++r) {
        std::memcpy(origin + static_cast<size_t>(top + r) * static_cast<size_t>(stride),
                    c.captionBox.data() + static_cast<size_t>(r) * c.captionWidth * 4, static_cast<size_t>(cols) * 4);
    }
}

void CVideoRender::SendRectLocked(const CellRect& r) {
    if (x_->shmImage) {
        XShmPutImage(x_->dpy, x_->win, x_->gc, x_->shmImage, r.left, r.top, r.left, r.top,
                     static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), False);
    } else if (x_->image) {
        XPutImage(x_->dpy, x_->win, x_->gc, x_->image, r.left, r.top, r.left, r.top, static_cast<unsigned>(r.width),
                  static_cast<unsigned>(r.height));
    }
    costs_.puts.fetch_add(1);
}

void CVideoRender::PutRectLocked(int32_t cell, const CellRect& r) {
    if (!x_ || r.width < 1 || r.height < 1) return;
    const unsigned long serial = NextRequest(x_->dpy);
    SendRectLocked(r);
    if (drawsInFlight_ == 0 && putRounds_ == 0) {
        // A draw alone: the picture is on the window and an error is known
        // when the draw returns.
        SyncPutsLocked();
    } else if (putRounds_ > 0) {
        // Drawn in rounds: the round's last put sends them all and waits,
        // one wake-up of the server for the round. Until then the cell's
        // next draw waits for it (AwaitPutLocked) before it writes the
        // canvas again.
        x_->putSerial[cell] = serial;
        if (++heldPuts_ >= roundDrawers_) SyncPutsLocked();
    } else {
        // Other cells are on their way: sent, not waited for.
        x_->putSerial[cell] = serial;
        XFlush(x_->dpy);
    }
}

void CVideoRender::SyncPutsLocked() {
    XSync(x_->dpy, False);
    costs_.syncs.fetch_add(1);
    for (auto& s : x_->putSerial) s = 0;
    heldPuts_ = 0;
}

void CVideoRender::BeginPutRounds(int32_t drawers) {
    std::lock_guard<std::mutex> lock(displayLock_);
    if (putRounds_++ == 0) roundsReadEvents_ = false;
    roundDrawers_ = std::max(drawers, 1);
}

void CVideoRender::LeaveRounds() {
    std::lock_guard<std::mutex> lock(displayLock_);
    if (putRounds_ == 0 || roundDrawers_ <= 1) return;
    --roundDrawers_;
    if (x_ && heldPuts_ > 0 && heldPuts_ >= roundDrawers_) SyncPutsLocked();
}

void CVideoRender::EndPutRounds() {
    std::lock_guard<std::mutex> lock(displayLock_);
    if (putRounds_ > 0) --putRounds_;
    if (putRounds_ != 0) return;
    roundDrawers_ = 0;
    heldPuts_ = 0;
    if (!x_) return;
    bool pending = false;
    for (auto& serial : x_->putSerial) {
        pending = pending || serial != 0;
        serial = 0;
    }
    if (pending) {
        XSync(x_->dpy, False);
        costs_.syncs.fetch_add(1);
    }
}

bool CVideoRender::SetCaption(int32_t channel, const char* text, int32_t, int32_t) {
    if (channel < 0 || channel >= kCaptionChannels) return false;
    std::lock_guard<std::mutex> lock(captionLock_);
    std::snprintf(captions_[channel], kCaptionLength, "%s", text ? text : "");
    return true;
}

std::string CVideoRender::GetCaption(int32_t channel) {
    if (channel < 0 || channel >= kCaptionChannels) return {};
    std::lock_guard<std::mutex> lock(captionLock_);
    return std::string(captions_[channel]);
}

void CVideoRender::SetOsd(uint8_t on) { osd_.store(on); }

uint8_t* CVideoRender::GetCellBuffer(int32_t channel) {
    if (channel < 0 || channel >= kCells) return nullptr;
    std::lock_guard<std::mutex> lock(bufferLock_);
    if (!buffers_[channel]) {
        // Reserved, not committed: only the pages a picture writes become resident.
        void* p = mmap(nullptr, kPictureBufferBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        buffers_[channel] = static_cast<uint8_t*>(p);
    }
    return buffers_[channel];
}

bool CVideoRender::Redraw() {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    if (window_ == 0) return false;
    if (x_) {
        XSync(x_->dpy, False);  // no put still reads the canvas
        for (auto& serial : x_->putSerial) serial = 0;
    }
    if (canvas_) FillBlack(canvas_, static_cast<size_t>(canvasWidth_) * static_cast<size_t>(canvasHeight_));
    canvasHasPicture_ = false;
    canvasGeneration_.fetch_add(1);
    if (x_) {
        // Exposes the whole area, so its owner repaints it.
        XClearArea(x_->dpy, x_->win, 0, 0, 0, 0, True);
        XSync(x_->dpy, False);
        TakeXError(x_->dpy);
    }
    return true;
}

bool CVideoRender::PutCellAgain(int32_t layout, int32_t cell, uint64_t generation) {
    if (!CellRectFor(layout, cell, 0, 0, nullptr)) return false;
    // As a draw's own put: only this cell's part of the canvas is read, and
    // no draw writes it while its lock is held.
    std::lock_guard<std::mutex> cellLock(cells_[cell]->lock);
    std::shared_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    int32_t areaW = 0, areaH = 0;
    if (!bound_ || !canvas_ || generation != canvasGeneration_.load() || !AreaSizeLocked(&areaW, &areaH) ||
        areaW != canvasWidth_ || areaH != canvasHeight_) {
        return false;
    }
    CellRect target{};
    CellRectFor(layout, cell, areaW, areaH, &target);
    if (target.width < 1 || target.height < 1) return false;
    PutRectLocked(cell, target);
    return !x_ || TakeXError(x_->dpy) == 0;
}

void CVideoRender::SetMemorySize(int32_t width, int32_t height) {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    memWidth_ = std::clamp(width, 1, 8192);
    memHeight_ = std::clamp(height, 1, 8192);
}

bool CVideoRender::ReadCanvas(std::vector<uint8_t>* bgra, int32_t* width, int32_t* height) {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    if (!canvas_ || !bgra) return false;
    bgra->assign(canvas_, canvas_ + static_cast<size_t>(canvasWidth_) * canvasHeight_ * 4);
    if (width) *width = canvasWidth_;
    if (height) *height = canvasHeight_;
    return true;
}

bool CVideoRender::ReadCanvasPixels(const std::vector<std::pair<int32_t, int32_t>>& points,
                                    std::vector<uint32_t>* rgb) {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    if (!canvas_ || !rgb) return false;
    rgb->clear();
    for (const auto& [x, y] : points) {
        if (x < 0 || y < 0 || x >= canvasWidth_ || y >= canvasHeight_) {
            rgb->push_back(0);
            continue;
        }
        const uint8_t* p = canvas_ + (static_cast<size_t>(y) * static_cast<size_t>(canvasWidth_) + x) * 4;
        rgb->push_back(static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0]);
    }
    return true;
}

uint64_t CVideoRender::ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool CVideoRender::HasXOutput() {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    return x_ != nullptr;
}

bool CVideoRender::WindowOrigin(int32_t* x, int32_t* y) {
    if (x == nullptr || y == nullptr) return false;
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    if (!x_ || window_ == 0) return false;
    Display* dpy = x_->dpy;
    const Window win = static_cast<Window>(window_);
    Window root = 0, child = 0;
    int gx = 0, gy = 0, sx = 0, sy = 0;
    unsigned int gw = 0, gh = 0, border = 0, depth = 0;
    TakeXError(dpy);
    bool ok = XGetGeometry(dpy, win, &root, &gx, &gy, &gw, &gh, &border, &depth) != 0;
    XSync(dpy, False);
    ok = ok && TakeXError(dpy) == 0;
    if (ok) {
        ok = XTranslateCoordinates(dpy, win, root, 0, 0, &sx, &sy, &child) != 0;
        XSync(dpy, False);
        ok = ok && TakeXError(dpy) == 0;
    }
    if (!ok) return false;
    *x = sx;
    *y = sy;
    return true;
}

bool CVideoRender::UsesSharedMemory() {
    std::unique_lock<std::shared_mutex> canvas(canvasLock_);
    std::lock_guard<std::mutex> lock(displayLock_);
    return x_ && x_->shmImage;
}
