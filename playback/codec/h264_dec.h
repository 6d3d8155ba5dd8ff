// H.264 picture decoder: one FFmpeg decoder, pictures handed out as planar
// Y, V, U (YV12 plane order) without the top 8 rows of the coded picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "data_dec.h"

struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct AVPacket;

class CH264Dec : public CDataDec {
public:
    // Largest 4:2:0 picture a decoder hands out (1920 x 1080 x 2); bigger
    // pictures are refused, never grown for.
    static constexpr int32_t kPictureBufferSize = 4147200;
    // Rows dropped from the top of every picture.
    static constexpr int32_t kCropRows = 8;

    CH264Dec();
    ~CH264Dec() override;
    CH264Dec(const CH264Dec&) = delete;
    CH264Dec& operator=(const CH264Dec&) = delete;

    bool Open() override;
    void Close() override;
    // `picture` must hold kPictureBufferSize bytes (the cut picture is never
    // larger). A failed decode leaves it untouched.
    bool Decode(const uint8_t* data, int32_t length, uint8_t* picture, int32_t* pictureSize, int32_t* width,
                int32_t* height) override;

    // Decode with an explicit capacity of `picture`; refused (untouched)
    // when the cut picture would not fit.
    bool DecodeTo(const uint8_t* data, int32_t length, uint8_t* picture, int32_t capacity, int32_t* pictureSize,
                  int32_t* width, int32_t* height);

    // The cut picture in the decoder's own frame: Y, U, V planes (in that
    // order) without the top 8 rows, valid until the next decode or Close.
    struct CutPlanes {
        const uint8_t* plane[3] = {};
        int stride[3] = {};
        int32_t width = 0;
        int32_t height = 0;
    };
    // Decodes one payload and hands out its cut picture without copying it;
    // refused as Decode refuses (pictures above the largest of the bank).
    bool DecodeCut(const uint8_t* data, int32_t length, CutPlanes* out);

    // Sends one payload and takes the first picture it yields. Out: the
    // decoder's frame (valid until the next call or Close) and its size.
    bool DecodePacket(const uint8_t* data, int32_t length, AVFrame** frame, int32_t* width, int32_t* height);

    // Copies a decoded 4:2:0 frame of width x height into `buffer` as Y, V, U
    // planes. `capacity` in: bytes available; out: bytes used. Refuses pixel
    // formats other than YUV420P/YUVJ420P, sizes the frame does not have and
    // a capacity below the picture's size (nothing copied then).
    static bool CopyPicture(const AVFrame* frame, int32_t width, int32_t height, uint8_t* buffer,
                            int32_t* capacity);

    // Copies a Y, V, U picture of width x height (as CopyPicture lays it
    // out) without its top 8 rows into `picture`, which holds `capacity`
    // bytes. Out: width and height of the cut picture.
    static bool CropPicture(const uint8_t* source, int32_t width, int32_t height, uint8_t* picture,
                            int32_t capacity, int32_t* outWidth, int32_t* outHeight);

    // Bytes of a planar 4:2:0 picture of width x height (0 for sizes <= 0).
    static int64_t PictureSize(int32_t width, int32_t height);

    bool IsOpen() const { return m_context != nullptr; }
    // Payloads handed to the decoder since construction.
    uint64_t DecodeCalls() const { return m_decodeCalls.load(std::memory_order_relaxed); }

private:
    // Copies the frame straight into `picture` without its top rows (what
    // CopyPicture followed by CropPicture gives, without the middle copy).
    static bool CutFrame(const AVFrame* frame, int32_t width, int32_t height, uint8_t* picture, int32_t capacity,
                         int32_t* outWidth, int32_t* outHeight);

    AVCodecContext* m_context = nullptr;
    const AVCodec* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_spare = nullptr;  // drains pictures beyond the first of a payload
    AVPacket* m_packet = nullptr;
    std::atomic<uint64_t> m_decodeCalls{0};
};
