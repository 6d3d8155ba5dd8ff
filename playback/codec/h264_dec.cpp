/*
 * Decodes H.264 payloads with one libavcodec decoder and hands out 4:2:0 pictures with the top
 * kCropRows rows removed. DecodePacket is the only path into libavcodec: it sends one payload,
 * keeps the first picture in m_frame and drains any further ones through m_spare. DecodeTo and
 * Decode copy that frame through CutFrame into a caller buffer in Y, V, U order. DecodeCut only
 * returns pointers into m_frame, so its planes last only until the next decode or Close.
 * CopyPicture and CropPicture do the same cut in two steps on a packed buffer. Open must succeed
 * before any decode; Close frees the context and both frames, and the destructor also frees the
 * packet.
 */
#include "h264_dec.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace {

// The limited-range and full-range (JPEG) 4:2:0 formats share one plane layout, so either can be
// copied the same way.
bool IsPlanar420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Chroma planes of 4:2:0 are half size, rounded up: an odd width of 1281 gives 641 chroma columns.
int32_t ChromaExtent(int32_t n) { return (n + 1) / 2; }

// The frame really has these planes: a known 4:2:0 layout at least as big
// as the size asked for.
bool FrameHolds(const AVFrame* frame, int32_t width, int32_t height) {
    return frame && IsPlanar420(frame->format) && width > 0 && height > 0 && width <= frame->width &&
           height <= frame->height && frame->data[0] && frame->data[1] && frame->data[2];
}

// Source rows lie srcStride apart and the stride may exceed the row's bytes, while destination
// rows are packed with no gap between them.
void CopyPlane(uint8_t* dst, const uint8_t* src, int srcStride, int32_t bytesPerRow, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(dst, src, static_cast<size_t>(bytesPerRow));
        dst += bytesPerRow;
        src += srcStride;
    }
}

}  // namespace

// The packet is allocated once and reused by every decode; if the allocation fails, m_packet stays
// null and Open reports failure.
CH264Dec::CH264Dec() { m_packet = av_packet_alloc(); }

CH264Dec::~CH264Dec() {
    Close();
    av_packet_free(&m_packet);
}

// Close comes first so that reopening an open decoder starts from a fresh context instead of
// keeping the old one.
bool CH264Dec::Open() {
    Close();
    if (!m_packet) return false;
    m_codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!m_codec) return false;
    m_context = avcodec_alloc_context3(m_codec);
    if (!m_context) return false;
    // One thread per decoder: the bank already runs one render thread per
    // channel. Low delay gives every payload its picture at once; recorder
    // streams carry no reordered pictures, so the output stays the same.
    m_context->thread_count = 1;
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_frame = av_frame_alloc();
    m_spare = av_frame_alloc();
    // Any failed step goes through Close, which frees what was allocated so far and leaves IsOpen
    // false.
    if (!m_frame || !m_spare || avcodec_open2(m_context, m_codec, nullptr) < 0) {
        Close();
        return false;
    }
    return true;
}

// Each free call takes the pointer's address and nulls it, so Close can run twice, as Open and the
// destructor may do.
void CH264Dec::Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_frame_free(&m_spare);
    m_codec = nullptr;
}

bool CH264Dec::DecodePacket(const uint8_t* data, int32_t length, AVFrame** frame, int32_t* width,
                            int32_t* height) {
    // The call counter counts only payloads that pass these checks.
    if (!m_context || !m_frame || !m_packet || !data || length <= 0) return false;
    m_decodeCalls.fetch_add(1, std::memory_order_relaxed);

    // The packet only points at the caller's payload; libavcodec copies it
    // into a padded buffer of its own.
    m_packet->data = const_cast<uint8_t*>(data);
    m_packet->size = length;
    int ret = avcodec_send_packet(m_context, m_packet);
    if (ret == AVERROR(EAGAIN)) {
        // Pictures of an earlier payload still queued: drop them.
        while (avcodec_receive_frame(m_context, m_spare) == 0) av_frame_unref(m_spare);
        ret = avcodec_send_packet(m_context, m_packet);
    }
    // Clearing the borrowed pointer keeps the reused packet from referring to the caller's buffer
    // after the call returns.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (ret < 0) return false;

    // Dropping the previous picture here ends the life of any frame pointer or CutPlanes handed
    // out by an earlier call.
    av_frame_unref(m_frame);
    // A payload that produces no picture yet fails here.
    if (avcodec_receive_frame(m_context, m_frame) != 0) return false;
    // A payload holding more than one picture: the first one counts.
    while (avcodec_receive_frame(m_context, m_spare) == 0) av_frame_unref(m_spare);
    // A context size of 0 x 0 means the decoder never settled on a stream size, so the picture is
    // dropped.
    if (m_frame->width <= 0 || m_frame->height <= 0 || (m_context->width == 0 && m_context->height == 0)) {
        av_frame_unref(m_frame);
        return false;
    }
    if (frame) *frame = m_frame;
    if (width) *width = m_frame->width;
    if (height) *height = m_frame->height;
    return true;
}

// Worked: 1920 x 1080 gives 2073600 luma bytes plus 2 x 960 x 540 = 1036800 chroma bytes, 3110400
// in all. The 64-bit math keeps large sizes read from the stream from overflowing.
int64_t CH264Dec::PictureSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t w = width;
    const int64_t h = height;
    return w * h + 2 * static_cast<int64_t>(ChromaExtent(width)) * ChromaExtent(height);
}

bool CH264Dec::CopyPicture(const AVFrame* frame, int32_t width, int32_t height, uint8_t* buffer,
                           int32_t* capacity) {
    if (!buffer || !capacity || !FrameHolds(frame, width, height)) return false;
    const int64_t need = PictureSize(width, height);
    // The size check comes before any write, so a refused copy leaves the buffer untouched.
    if (need > *capacity) return false;

    const int32_t cw = ChromaExtent(width);
    const int32_t ch = ChromaExtent(height);
    uint8_t* out = buffer;
    CopyPlane(out, frame->data[0], frame->linesize[0], width, height);
    out += static_cast<size_t>(width) * height;
    CopyPlane(out, frame->data[2], frame->linesize[2], cw, ch);  // V before U: YV12 order
    out += static_cast<size_t>(cw) * ch;
    CopyPlane(out, frame->data[1], frame->linesize[1], cw, ch);
    *capacity = static_cast<int32_t>(need);
    return true;
}

bool CH264Dec::CropPicture(const uint8_t* source, int32_t width, int32_t height, uint8_t* picture,
                           int32_t capacity, int32_t* outWidth, int32_t* outHeight) {
    // The height must exceed kCropRows so that at least one row remains after the cut.
    if (!source || !picture || width <= 0 || height <= kCropRows) return false;
    const int32_t outH = height - kCropRows;
    if (PictureSize(width, outH) > capacity) return false;

    const size_t w = static_cast<size_t>(width);
    const size_t cw = static_cast<size_t>(ChromaExtent(width));
    const size_t ch = static_cast<size_t>(ChromaExtent(height));
    // Chroma has half the rows, so cutting 8 luma rows drops 4 chroma rows. For width 1920, cw is
    // 960 and 3840 chroma bytes are skipped.
    const size_t skipChroma = cw * (kCropRows / 2);
    const size_t lumaOut = w * static_cast<size_t>(outH);
    // For height 1088, ch is 544, so each chroma plane keeps 960 x 540 bytes.
    const size_t chromaOut = cw * (ch - kCropRows / 2);
    // The source is laid out as Y, then V, then U, the order CopyPicture writes.
    const uint8_t* srcV = source + w * static_cast<size_t>(height);
    const uint8_t* srcU = srcV + cw * ch;

    // memmove: a cut in place (picture == source) stays correct.
    std::memmove(picture, source + w * kCropRows, lumaOut);
    std::memmove(picture + lumaOut, srcV + skipChroma, chromaOut);
    std::memmove(picture + lumaOut + chromaOut, srcU + skipChroma, chromaOut);
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = outH;
    return true;
}

bool CH264Dec::CutFrame(const AVFrame* frame, int32_t width, int32_t height, uint8_t* picture,
                        int32_t capacity, int32_t* outWidth, int32_t* outHeight) {
    if (!picture || height <= kCropRows || !FrameHolds(frame, width, height)) return false;
    const int32_t outH = height - kCropRows;
    if (PictureSize(width, outH) > capacity) return false;

    const int32_t cw = ChromaExtent(width);
    // chOut equals ChromaExtent(outH) because kCropRows is even: height 1088 gives 544 - 4 = 540.
    const int32_t chOut = ChromaExtent(height) - kCropRows / 2;
    uint8_t* out = picture;
    // Starting kCropRows strides into the source skips the top rows without reading them.
    CopyPlane(out, frame->data[0] + static_cast<ptrdiff_t>(frame->linesize[0]) * kCropRows, frame->linesize[0],
              width, outH);
    out += static_cast<size_t>(width) * outH;
    CopyPlane(out, frame->data[2] + static_cast<ptrdiff_t>(frame->linesize[2]) * (kCropRows / 2),
              frame->linesize[2], cw, chOut);
    out += static_cast<size_t>(cw) * chOut;
    CopyPlane(out, frame->data[1] + static_cast<ptrdiff_t>(frame->linesize[1]) * (kCropRows / 2),
              frame->linesize[1], cw, chOut);
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = outH;
    return true;
}

bool CH264Dec::DecodeTo(const uint8_t* data, int32_t length, uint8_t* picture, int32_t capacity,
                        int32_t* pictureSize, int32_t* width, int32_t* height) {
    if (!picture || capacity <= 0) return false;
    AVFrame* frame = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    if (!DecodePacket(data, length, &frame, &w, &h)) return false;
    // Sizes come from the stream: anything above the largest picture of the
    // bank is refused, like a copy into the bank's picture buffer would be.
    if (PictureSize(w, h) > kPictureBufferSize) return false;
    int32_t outW = 0;
    int32_t outH = 0;
    // CutFrame compares capacity with the cut size, so capacity may be smaller than the full frame
    // needs.
    if (!CutFrame(frame, w, h, picture, capacity, &outW, &outH)) return false;
    // Worked: a 1920 x 1088 frame gives a 1920 x 1080 cut of 3110400 bytes.
    if (pictureSize) *pictureSize = static_cast<int32_t>(PictureSize(outW, outH));
    if (width) *width = outW;
    if (height) *height = outH;
    return true;
}

bool CH264Dec::DecodeCut(const uint8_t* data, int32_t length, CutPlanes* out) {
    if (!out) return false;
    AVFrame* frame = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    if (!DecodePacket(data, length, &frame, &w, &h)) return false;
    // The same refusals as DecodeTo apply, but there is no capacity to check because nothing is
    // copied.
    if (PictureSize(w, h) > kPictureBufferSize || h <= kCropRows || !FrameHolds(frame, w, h)) return false;
    // Plane 0 is Y and skips 8 rows; planes 1 and 2 are U and V and skip 4 rows each, using their
    // own strides.
    for (int i = 0; i < 3; ++i) {
        const int rows = i == 0 ? kCropRows : kCropRows / 2;
        out->plane[i] = frame->data[i] + static_cast<ptrdiff_t>(frame->linesize[i]) * rows;
        out->stride[i] = frame->linesize[i];
    }
    out->width = w;
    out->height = h - kCropRows;
    return true;
}

bool CH264Dec::Decode(const uint8_t* data, int32_t length, uint8_t* picture, int32_t* pictureSize,
                      int32_t* width, int32_t* height) {
    // The fixed capacity holds because DecodeTo refuses any frame above kPictureBufferSize before
    // cutting.
    return DecodeTo(data, length, picture, kPictureBufferSize, pictureSize, width, height);
}
