/*
 * Turns a screen rectangle of the video window into a JPEG file. SaveJpeg moves the rectangle into
 * canvas coordinates by the window origin, reads the canvas, copies the rectangle and stamps the
 * UTC record time on it, scales it with swscale, encodes it with TurboJPEG and writes the file.
 * Every step returns false on failure, and SaveJpeg stops at the first false. Pictures pass
 * between the steps as tightly packed 4-byte BGRA rows. The helpers keep no state; only the
 * CSnapshot's font persists between calls.
 */
#include "core/snapshot.h"

#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <platform/file64.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/video_render.h"

namespace dunmoro {

namespace {
// Largest side of a snapshot we make (the canvas never comes near it).
constexpr int32_t kMaxSide = 16384;
}  // namespace

std::string SnapshotTimeText(uint32_t recordTime) {
    // An empty result tells SaveJpeg to leave the picture unmarked.
    if (recordTime == 0) return {};
    const time_t t = static_cast<time_t>(recordTime);
    struct tm utc {};
    // A time gmtime_r cannot convert also yields empty text; for example, 86400 gives "1970-01-02
    // 00:00:00".
    if (gmtime_r(&t, &utc) == nullptr) return {};
    char datestr[64];
    std::snprintf(datestr, sizeof datestr, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return datestr;
}

int JpegQualityFor(uint32_t quality) {
    // The command asks for 200, above any encoder's scale: the best there is.
    if (quality < 1) return 1;
    if (quality > 100) return 100;
    return static_cast<int>(quality);
}

bool CopyCanvasRect(const uint8_t* canvas, int32_t canvasWidth, int32_t canvasHeight, int64_t left, int64_t top,
                    int32_t width, int32_t height, std::vector<uint8_t>* out) {
    // The side cap bounds the buffer at 16384 * 16384 * 4 = 1,073,741,824 bytes.
    if (out == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    out->assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 0xFF;  // opaque black
    // Without a canvas the call still succeeds and yields an all-black picture of the asked size.
    if (canvas == nullptr || canvasWidth < 1 || canvasHeight < 1) return true;

    // The part of the rectangle that lies on the canvas.
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    // Example: canvas 100x50, left -10, top 5, size 40x20 gives x0=0, x1=30, y0=5, y1=25, so 30
    // pixels per row are copied.
    const int64_t x1 = std::min<int64_t>(left + width, canvasWidth);
    const int64_t y1 = std::min<int64_t>(top + height, canvasHeight);
    // A rectangle wholly off the canvas stays black and still counts as success.
    if (x0 >= x1 || y0 >= y1) return true;
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * 4;
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* src = canvas + (static_cast<size_t>(y) * canvasWidth + static_cast<size_t>(x0)) * 4;
        // Subtracting left and top places the copied part at its offset inside the output. In the
        // example above, rows start at column 10 and row 0.
        uint8_t* dst = out->data() + (static_cast<size_t>(y - top) * width + static_cast<size_t>(x0 - left)) * 4;
        std::memcpy(dst, src, rowBytes);
    }
    return true;
}

bool ScaleBgra(const std::vector<uint8_t>& in, int32_t width, int32_t height, int32_t outWidth, int32_t outHeight,
               std::vector<uint8_t>* out) {
    if (out == nullptr || width < 1 || height < 1 || outWidth < 1 || outHeight < 1 || outWidth > kMaxSide ||
        outHeight > kMaxSide || in.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        return false;
    }
    // At equal sizes no scaler is created.
    if (width == outWidth && height == outHeight) {
        *out = in;
        return true;
    }
    // A scaler is made for each call and freed right after the scaling.
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, outWidth, outHeight, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws == nullptr) return false;
    out->assign(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight) * 4, 0);
    const uint8_t* srcPlanes[4] = {in.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {width * 4, 0, 0, 0};
    uint8_t* dstPlanes[4] = {out->data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {outWidth * 4, 0, 0, 0};
    const int rows = sws_scale(sws, srcPlanes, srcStrides, 0, height, dstPlanes, dstStrides);
    sws_freeContext(sws);
    // sws_scale returns the rows it wrote; fewer than outHeight counts as failure.
    return rows == outHeight;
}

bool EncodeJpeg(const uint8_t* bgra, int32_t width, int32_t height, int quality, std::vector<uint8_t>* jpeg) {
    if (bgra == nullptr || jpeg == nullptr || width < 1 || height < 1) return false;
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) return false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The stride is width * 4 because rows are packed. 4:4:4 sampling keeps full colour
    // resolution.
    const int rc = tjCompress2(tj, bgra, width, width * 4, height, TJPF_BGRA, &buffer, &size, TJSAMP_444,
                               std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    const bool ok = rc == 0 && buffer != nullptr && size > 0;
    if (ok) jpeg->assign(buffer, buffer + size);
    // The buffer started null, so TurboJPEG allocated it; its bytes are already copied into the
    // vector.
    tjFree(buffer);
    tjDestroy(tj);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path.empty()) return false;
    platform::File file;
    if (!file.Open(path, platform::File::Mode::CreateTruncate)) return false;
    const bool written = file.Write(bytes.data(), bytes.size());
    const bool closed = file.Close();
    // The write and the close must both succeed; otherwise the partial file is removed.
    if (written && closed) return true;
    std::remove(path.c_str());
    return false;
}

}  // namespace dunmoro

// ---- the snapshot ---------------------------------------------------------------

CSnapshot::CSnapshot() : font_(kTimeFontPixels) {}

bool CSnapshot::SaveJpeg(CVideoRender& display, const DunmoroRect& screenRect, const std::string& path,
                         int32_t outWidth, int32_t outHeight, uint32_t quality, uint32_t recordTime) {
    // Widening before subtracting keeps extreme int32 edges from overflowing.
    const int64_t w = static_cast<int64_t>(screenRect.right) - screenRect.left;
    const int64_t h = static_cast<int64_t>(screenRect.bottom) - screenRect.top;
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || path.empty()) return false;

    // The canvas is the window's client area: its origin is the window's.
    int64_t left = screenRect.left;
    int64_t top = screenRect.top;
    int32_t originX = 0, originY = 0;
    // Without a known origin the rectangle is taken as canvas coordinates.
    if (display.WindowOrigin(&originX, &originY)) {
        left -= originX;
        top -= originY;
    }

    std::vector<uint8_t> canvas;
    int32_t canvasWidth = 0, canvasHeight = 0;
    // A failed read leaves a zero-size canvas, which CopyCanvasRect turns into a black picture.
    if (!display.ReadCanvas(&canvas, &canvasWidth, &canvasHeight)) {
        canvas.clear();  // nothing drawn yet: the window is black
        canvasWidth = canvasHeight = 0;
    }

    std::vector<uint8_t> picture;
    if (!dunmoro::CopyCanvasRect(canvas.empty() ? nullptr : canvas.data(), canvasWidth, canvasHeight, left, top,
                                 static_cast<int32_t>(w), static_cast<int32_t>(h), &picture)) {
        return false;
    }

    const std::string text = dunmoro::SnapshotTimeText(recordTime);
    if (!text.empty()) {
        // White on a black box; a missing font leaves the picture unmarked.
        font_.DrawText(picture.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w) * 4, 0, 0,
                       text.c_str(), 0xFFFFFF, true, 0x000000);
    }

    std::vector<uint8_t> scaled;
    if (!dunmoro::ScaleBgra(picture, static_cast<int32_t>(w), static_cast<int32_t>(h), outWidth, outHeight,
                            &scaled)) {
        return false;
    }
    std::vector<uint8_t> jpeg;
    // The picture is encoded at the scaled size, which matches the buffer ScaleBgra produced.
    if (!dunmoro::EncodeJpeg(scaled.data(), outWidth, outHeight, dunmoro::JpegQualityFor(quality), &jpeg)) {
        return false;
    }
    return dunmoro::WriteWholeFile(path, jpeg);
}
