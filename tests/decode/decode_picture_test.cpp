// Copy and cut of decoded pictures on synthetic frames.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/h264_dec.h"

namespace {

// Builds synthetic AVFrames with padded strides and checks CH264Dec's static picture helpers on
// them. PictureSize gives the byte count of a planar 4:2:0 picture. CopyPicture packs a frame's
// planes into one buffer as Y, V, U without stride padding. CropPicture drops the top eight luma
// rows and four chroma rows. Expected rebuilds these layouts independently from the frame, so each
// helper is compared byte for byte, and the refusal cases require that a failed call writes
// nothing.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A frame whose every sample tells its plane, row and column, with padded
// strides so that a copy that ignores the stride shows.
FramePtr MakeFrame(int w, int h, AVPixelFormat fmt = AV_PIX_FMT_YUV420P) {
    // av_frame_get_buffer with 64-byte alignment pads linesize past the width for widths such as
    // 35, so a copy that walks rows by width instead of stride reads the wrong bytes.
    FramePtr f(av_frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 64) < 0) return nullptr;
    // Chroma dimensions round up: 35x20 has 18x10 chroma samples per plane.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // A luma sample holds r*7+c truncated to a byte; for example, row 2, column 3 holds 17.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) f->data[0][r * f->linesize[0] + c] = static_cast<uint8_t>(r * 7 + c);
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            f->data[1][r * f->linesize[1] + c] = static_cast<uint8_t>(0x40 + r * 3 + c);  // U
            f->data[2][r * f->linesize[2] + c] = static_cast<uint8_t>(0xA0 + r * 5 + c);  // V
        }
    return f;
}

// Y, V, U of the frame as one buffer, rows from `firstRow` down.
std::vector<uint8_t> Expected(const AVFrame* f, int firstRow) {
    // Only width bytes of each luma row and cw bytes of each chroma row are taken, so stride
    // padding is skipped.
    std::vector<uint8_t> out;
    const int cw = (f->width + 1) / 2;
    const int ch = (f->height + 1) / 2;
    for (int r = firstRow; r < f->height; ++r)
        out.insert(out.end(), f->data[0] + r * f->linesize[0], f->data[0] + r * f->linesize[0] + f->width);
    // Chroma starts at firstRow/2, so cutting 8 luma rows drops 4 chroma rows. Plane 2 (V) is
    // appended before plane 1 (U).
    for (int plane : {2, 1})
        for (int r = firstRow / 2; r < ch; ++r)
            out.insert(out.end(), f->data[plane] + r * f->linesize[plane],
                       f->data[plane] + r * f->linesize[plane] + cw);
    return out;
}

// PictureSize is w*h plus two chroma planes of ceil(w/2)*ceil(h/2). For example, 7x5 gives 35 +
// 2*4*3 = 59, 1x1 gives 3, and a zero or negative dimension gives 0.
TEST(DecodePicture, PictureSizeOf420) {
    struct Case {
        int w, h;
        int64_t size;
    } cases[] = {
        {704, 480, 704 * 480 * 3 / 2}, {1280, 712, 1280 * 712 * 3 / 2}, {1920, 1080, 3110400},
        {2560, 1440, 5529600},         {7, 5, 35 + 2 * 4 * 3},          {1, 1, 3},
        {0, 10, 0},                    {10, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(CH264Dec::PictureSize(c.w, c.h), c.size);
    }
}

struct CopyCase {
    const char* name;
    int w, h;
};

class DecodeCopy : public ::testing::TestWithParam<CopyCase> {};

// The 16 spare bytes of 0xEE catch writes past the picture. For odd_both, 17x9 cuts to 17x1: 17
// luma bytes plus one chroma row of 9 bytes in each plane, 35 bytes in all, which is also
// PictureSize(17, 1).
TEST_P(DecodeCopy, CopyLaysOutYThenVThenUAndCutDropsTopRows) {
    const CopyCase& c = GetParam();
    FramePtr f = MakeFrame(c.w, c.h);
    ASSERT_TRUE(f);
    const int64_t need = CH264Dec::PictureSize(c.w, c.h);
    std::vector<uint8_t> buf(static_cast<size_t>(need) + 16, 0xEE);
    int32_t capacity = static_cast<int32_t>(buf.size());
    ASSERT_TRUE(CH264Dec::CopyPicture(f.get(), c.w, c.h, buf.data(), &capacity));
    // On success, capacity is overwritten with the number of bytes written.
    EXPECT_EQ(capacity, need);
    std::vector<uint8_t> full(buf.begin(), buf.begin() + need);
    EXPECT_EQ(full, Expected(f.get(), 0));
    EXPECT_EQ(buf[static_cast<size_t>(need)], 0xEE) << "wrote past the picture";

    const int64_t cutSize = CH264Dec::PictureSize(c.w, c.h - 8);
    std::vector<uint8_t> cut(static_cast<size_t>(cutSize) + 16, 0xEE);
    int32_t ow = 0, oh = 0;
    ASSERT_TRUE(CH264Dec::CropPicture(buf.data(), c.w, c.h, cut.data(), static_cast<int32_t>(cutSize), &ow, &oh));
    EXPECT_EQ(ow, c.w);
    EXPECT_EQ(oh, c.h - 8);
    EXPECT_EQ(std::vector<uint8_t>(cut.begin(), cut.begin() + cutSize), Expected(f.get(), 8));
    EXPECT_EQ(cut[static_cast<size_t>(cutSize)], 0xEE);

    // A cut in place gives the same bytes.
    ASSERT_TRUE(CH264Dec::CropPicture(buf.data(), c.w, c.h, buf.data(), capacity, &ow, &oh));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + cutSize), Expected(f.get(), 8));
}

// The odd sizes exercise the rounded-up chroma; nine_rows leaves a single luma row and a single
// chroma row after the cut.
INSTANTIATE_TEST_SUITE_P(Sizes, DecodeCopy,
                         ::testing::Values(CopyCase{"d1", 704, 480}, CopyCase{"cif", 352, 240},
                                           CopyCase{"odd_width", 35, 20}, CopyCase{"odd_height", 32, 19},
                                           CopyCase{"odd_both", 17, 9}, CopyCase{"nine_rows", 2, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every refused call must leave capacity as passed and the 0x5A fill intact. A width of 65 or a
// height of 49 is refused even with twice the needed capacity, so the frame's own dimensions bound
// the copy as well as the buffer.
TEST(DecodePicture, CopyRefusesWhatItCannotHold) {
    FramePtr f = MakeFrame(64, 48);
    ASSERT_TRUE(f);
    const int32_t need = static_cast<int32_t>(CH264Dec::PictureSize(64, 48));
    std::vector<uint8_t> buf(static_cast<size_t>(need), 0x5A);

    struct Case {
        const char* name;
        int w, h, capacity;
    } cases[] = {
        {"capacity one short", 64, 48, need - 1},
        {"zero capacity", 64, 48, 0},
        {"wider than frame", 65, 48, need * 2},
        {"taller than frame", 64, 49, need * 2},
        {"zero width", 0, 48, need},
        {"negative height", 64, -2, need},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t capacity = c.capacity;
        EXPECT_FALSE(CH264Dec::CopyPicture(f.get(), c.w, c.h, buf.data(), &capacity));
        EXPECT_EQ(capacity, c.capacity);
        for (uint8_t b : buf) ASSERT_EQ(b, 0x5A) << "touched the buffer";
    }
    // A null frame, buffer or capacity pointer is each refused on its own.
    int32_t capacity = need;
    EXPECT_FALSE(CH264Dec::CopyPicture(nullptr, 64, 48, buf.data(), &capacity));
    EXPECT_FALSE(CH264Dec::CopyPicture(f.get(), 64, 48, nullptr, &capacity));
    EXPECT_FALSE(CH264Dec::CopyPicture(f.get(), 64, 48, buf.data(), nullptr));
}

// Only YUV420P and full-range YUVJ420P are accepted; 4:2:2, 4:4:4, semi-planar NV12 and 10-bit
// 4:2:0 are refused. The buffer is four bytes per pixel, so capacity never decides the outcome.
// Samples stay uninitialised because only the return value is checked.
TEST(DecodePicture, CopyAcceptsOnlyPlanar420) {
    struct Case {
        AVPixelFormat fmt;
        bool ok;
    } cases[] = {{AV_PIX_FMT_YUV420P, true},
                 {AV_PIX_FMT_YUVJ420P, true},
                 {AV_PIX_FMT_YUV422P, false},
                 {AV_PIX_FMT_YUV444P, false},
                 {AV_PIX_FMT_NV12, false},
                 {AV_PIX_FMT_YUV420P10LE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.fmt));
        FramePtr f(av_frame_alloc());
        f->format = c.fmt;
        f->width = 32;
        f->height = 24;
        ASSERT_GE(av_frame_get_buffer(f.get(), 0), 0);
        std::vector<uint8_t> buf(32 * 24 * 4);
        int32_t capacity = static_cast<int32_t>(buf.size());
        EXPECT_EQ(CH264Dec::CopyPicture(f.get(), 32, 24, buf.data(), &capacity), c.ok);
    }
}

// The source contents do not matter here. A picture of eight rows or fewer is refused because
// nothing would remain after the cut. Zero width and a capacity one byte short of PictureSize(64,
// 40) = 3840 are refused too, and ow staying -1 shows no output was set.
TEST(DecodePicture, CropRefusesShortPicturesAndSmallBuffers) {
    std::vector<uint8_t> src(static_cast<size_t>(CH264Dec::PictureSize(64, 48)), 1);
    const int32_t cutSize = static_cast<int32_t>(CH264Dec::PictureSize(64, 40));
    std::vector<uint8_t> out(static_cast<size_t>(cutSize), 0x77);
    struct Case {
        const char* name;
        int w, h, capacity;
    } cases[] = {
        {"capacity one short", 64, 48, cutSize - 1},
        {"eight rows only", 64, 8, cutSize},
        {"fewer than eight rows", 64, 3, cutSize},
        {"zero width", 0, 48, cutSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t ow = -1, oh = -1;
        EXPECT_FALSE(CH264Dec::CropPicture(src.data(), c.w, c.h, out.data(), c.capacity, &ow, &oh));
        EXPECT_EQ(ow, -1);
        for (uint8_t b : out) ASSERT_EQ(b, 0x77);
    }
    int32_t ow = 0, oh = 0;
    EXPECT_FALSE(CH264Dec::CropPicture(nullptr, 64, 48, out.data(), cutSize, &ow, &oh));
    EXPECT_FALSE(CH264Dec::CropPicture(src.data(), 64, 48, nullptr, cutSize, &ow, &oh));
    EXPECT_TRUE(CH264Dec::CropPicture(src.data(), 64, 48, out.data(), cutSize, &ow, &oh));
}

}  // namespace
