// The generated pictures decode with FFmpeg's H.264 decoder and say which channel,
// frame and GOP they are.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "dvrgen/dvrgen.h"
#include "gen_util.h"

namespace {

// Wraps one FFmpeg H.264 decoder with its frame and packet. Copying is deleted because the
// destructor frees all three.
class Decoder {
public:
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return;
        ctx_ = avcodec_alloc_context3(codec);
        // A single thread and low delay make each sent packet give its picture at once, which is
        // why Decode receives exactly once per send.
        ctx_->thread_count = 1;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // If the codec is not found or fails to open, ctx_ is null and Ok() is false. The
        // destructor still frees whatever was allocated.
        if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    bool Ok() const { return ctx_ && frame_ && pkt_; }

    // One payload in, one picture out (no reordering in these streams).
    const AVFrame* Decode(const uint8_t* data, size_t len) {
        // The payload is copied into a new packet buffer and the packet is unreferenced right
        // after sending. The returned frame_ is reused, so a picture is only valid until the next
        // Decode; any failure returns nullptr.
        if (av_new_packet(pkt_, static_cast<int>(len)) < 0) return nullptr;
        std::memcpy(pkt_->data, data, len);
        int r = avcodec_send_packet(ctx_, pkt_);
        av_packet_unref(pkt_);
        if (r < 0) return nullptr;
        av_frame_unref(frame_);
        if (avcodec_receive_frame(ctx_, frame_) < 0) return nullptr;
        return frame_;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
};

// Cut the top 8 rows as the player does and identify the picture.
dvrgen::PictureId IdentifyCut(const AVFrame* f) {
    // Luma starts cut rows down and chroma cut / 2 rows down, since 4:2:0 chroma has half the
    // rows. The V plane (data[2]) is passed before U, and the height is reduced by the cut.
    const int cut = dvrgen::kCutRows;
    return dvrgen::IdentifyPicture(f->data[0] + cut * f->linesize[0], f->linesize[0],
                                   f->data[2] + cut / 2 * f->linesize[2], f->linesize[2],
                                   f->data[1] + cut / 2 * f->linesize[1], f->linesize[1], f->width,
                                   f->height - cut);
}

struct DecodeCase {
    const char* name;
    int version, channels, resCode, fps, gops, variants;
    std::vector<int> channelRes;
};

class GenDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(GenDecode, EveryPictureShowsItsChannelFrameAndGop) {
    const DecodeCase& c = GetParam();
    dvrgen::Recipe s;
    s.version = c.version;
    s.channels = c.channels;
    s.resCode = c.resCode;
    s.fps = c.fps;
    s.gops = c.gops;
    s.gopVariants = c.variants;
    s.channelResCodes = c.channelRes;
    gentest::TempDir dir;
    dvrgen::Manifest m;
    std::string err;
    ASSERT_TRUE(dvrgen::Generate(s, dir.File("rec"), &m, &err)) << err;
    const auto dvr = gentest::ReadFile(m.dvrPath);

    // Frames of all channels are interleaved, but each channel is a stream of its own. One decoder
    // per channel therefore keeps its references across GOPs.
    std::vector<std::unique_ptr<Decoder>> dec;
    for (int ch = 0; ch < s.channels; ++ch) {
        dec.push_back(std::make_unique<Decoder>());
        ASSERT_TRUE(dec.back()->Ok());
    }
    for (const auto& g : m.gops) {
        for (const auto& fe : g.frames) {
            SCOPED_TRACE("gop " + std::to_string(g.index) + " ch " + std::to_string(fe.channel) + " frame " +
                         std::to_string(fe.frameNo));
            const AVFrame* f = dec[fe.channel]->Decode(&dvr[g.fileOffset + fe.payloadOffset], fe.length);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(f->width, fe.width);
            // The decoded picture is kCutRows taller than the manifest says. For example, 240
            // coded rows against a manifest height of 232.
            EXPECT_EQ(f->height - dvrgen::kCutRows, fe.height);
            // Only frame 1 of each GOP may be a key frame.
            EXPECT_EQ(f->key_frame != 0, fe.frameNo == 1);
            auto id = IdentifyCut(f);
            EXPECT_TRUE(id.ok) << "dist " << id.colourDistance << " code ch " << id.codeChannel << " square "
                               << id.squareFrame;
            EXPECT_EQ(id.channel, fe.channel);
            // frameNo counts from 1, while the drawn frame index and square count from 0.
            EXPECT_EQ(id.frameIndex, fe.frameNo - 1);
            EXPECT_EQ(id.squareFrame, fe.frameNo - 1);
            EXPECT_EQ(id.gopMark, g.variant);
            // Variants cycle by GOP index, so 5 GOPs with 3 variants give 0, 1, 2, 0, 1.
            EXPECT_EQ(g.variant, g.index % c.variants);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GenDecode,
    ::testing::Values(DecodeCase{"v4_4ch_cif", 4, 4, 6, 15, 5, 3, {}},
                      DecodeCase{"v2_8ch", 2, 8, 6, 0, 2, 2, {}},
                      DecodeCase{"v0_res5", 0, 4, 5, 0, 2, 2, {}},
                      DecodeCase{"v3_1ch_31fps", 3, 1, 6, 31, 2, 2, {}},
                      DecodeCase{"v4_mixed_res", 4, 4, 4, 3, 2, 2, {2, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenDecode, EachGopStartsDecodingOnItsOwn) {
    // A reader that seeks decodes a GOP with a fresh decoder: the first picture must carry SPS/PPS.
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 1;
    s.resCode = 6;
    s.fps = 4;
    s.gops = 4;
    s.gopVariants = 4;
    gentest::TempDir dir;
    dvrgen::Manifest m;
    std::string err;
    ASSERT_TRUE(dvrgen::Generate(s, dir.File("rec"), &m, &err)) << err;
    const auto dvr = gentest::ReadFile(m.dvrPath);
    for (const auto& g : m.gops) {
        // A fresh decoder per GOP fails on the first picture unless that GOP carries its own
        // parameter sets.
        Decoder d;
        for (const auto& fe : g.frames) {
            const AVFrame* f = d.Decode(&dvr[g.fileOffset + fe.payloadOffset], fe.length);
            ASSERT_NE(f, nullptr) << "gop " << g.index << " frame " << fe.frameNo;
            auto id = IdentifyCut(f);
            EXPECT_TRUE(id.ok);
            EXPECT_EQ(id.frameIndex, fe.frameNo - 1);
            // With 4 variants over 4 GOPs, variant = index % 4 equals the index itself.
            EXPECT_EQ(id.gopMark, g.index);
        }
    }
}

// Pictures from a file: channel c's GOP variant v shows the file's pictures
// from (v + c) x frames on, wrapping at its end, in place of the drawn scene.
TEST(GenDecode, PicturesFromAFileInTurn) {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 4;
    s.resCode = 6;  // 352 x 240 coded
    s.fps = 3;
    s.gops = 3;
    s.gopVariants = 3;
    s.kbps = 300;
    s.audio = false;
    gentest::TempDir dir;
    // Five flat pictures, each a grey of its own (the count does not divide
    // the GOPs' pictures, so the file wraps inside a GOP).
    const int w = 352, h = 240, count = 5;
    std::vector<uint8_t> file;
    for (int k = 0; k < count; ++k) {
        // Each picture is w * h luma bytes of its grey (40, 80, 120, 160, 200), then w * h / 2
        // bytes of neutral chroma for the two quarter-size planes.
        file.insert(file.end(), static_cast<size_t>(w) * h, static_cast<uint8_t>(40 + 40 * k));
        file.insert(file.end(), static_cast<size_t>(w) * h / 2, 128);
    }
    s.pictureFile = dir.File("pictures.yuv");
    {
        std::ofstream out(s.pictureFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        ASSERT_TRUE(out.good());
    }
    dvrgen::Manifest m;
    std::string err;
    ASSERT_TRUE(dvrgen::Generate(s, dir.File("rec"), &m, &err)) << err;
    const auto dvr = gentest::ReadFile(m.dvrPath);
    std::vector<std::unique_ptr<Decoder>> dec;
    for (int ch = 0; ch < s.channels; ++ch) dec.push_back(std::make_unique<Decoder>());
    for (const auto& g : m.gops)
        for (const auto& fe : g.frames) {
            const AVFrame* f = dec[fe.channel]->Decode(&dvr[g.fileOffset + fe.payloadOffset], fe.length);
            ASSERT_NE(f, nullptr);
            // The expected picture is ((variant + channel) * fps + frameNo - 1) % 5. Variant 1,
            // channel 2, frame 2 gives (3 * 3 + 1) % 5 = 0, which is grey 40.
            const int picture = ((g.variant + fe.channel) * s.fps + fe.frameNo - 1) % count;
            // The pictures are flat, so one centre luma sample tells which grey it is, within 6
            // for coding loss.
            const int centre = f->data[0][(h / 2) * f->linesize[0] + w / 2];
            EXPECT_NEAR(centre, 40 + 40 * picture, 6)
                << "gop " << g.index << " ch " << fe.channel << " frame " << fe.frameNo;
        }
    // The same recipe with a bit rate of 0 must be refused.
    s.kbps = 0;
    EXPECT_FALSE(dvrgen::ValidateRecipe(s, &err));
}

TEST(GenDecode, HelperNoticesAPictureThatWasNotCut) {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 1;
    s.resCode = 6;
    s.fps = 2;
    s.gops = 1;
    gentest::TempDir dir;
    dvrgen::Manifest m;
    std::string err;
    ASSERT_TRUE(dvrgen::Generate(s, dir.File("rec"), &m, &err)) << err;
    const auto dvr = gentest::ReadFile(m.dvrPath);
    Decoder d;
    const auto& fe = m.gops[0].frames[0];
    // The first GOP starts at offset 0 in the file, so payloadOffset alone addresses its first
    // frame.
    const AVFrame* f = d.Decode(&dvr[fe.payloadOffset], fe.length);
    ASSERT_NE(f, nullptr);
    auto whole = dvrgen::IdentifyPicture(f->data[0], f->linesize[0], f->data[2], f->linesize[2], f->data[1],
                                         f->linesize[1], f->width, f->height);
    // Read uncut, the picture must fail to identify; after the cut it must succeed.
    EXPECT_FALSE(whole.ok);
    EXPECT_TRUE(IdentifyCut(f).ok);

    // The contiguous YV12 form gives the same answer.
    const int w = f->width, h = f->height - dvrgen::kCutRows;
    // YV12 is one block holding w * h luma bytes, then the V plane, then the U plane, each of (w /
    // 2) * (h / 2) bytes.
    std::vector<uint8_t> yv12(static_cast<size_t>(w) * h * 3 / 2);
    // Copying skips the 8 cut luma rows and the matching 4 chroma rows, and drops any line padding
    // beyond w.
    for (int r = 0; r < h; ++r) std::memcpy(&yv12[r * w], f->data[0] + (r + 8) * f->linesize[0], w);
    uint8_t* v = &yv12[w * h];
    uint8_t* u = v + (w / 2) * (h / 2);
    for (int r = 0; r < h / 2; ++r) {
        std::memcpy(v + r * (w / 2), f->data[2] + (r + 4) * f->linesize[2], w / 2);
        std::memcpy(u + r * (w / 2), f->data[1] + (r + 4) * f->linesize[1], w / 2);
    }
    auto id = dvrgen::IdentifyYv12(yv12.data(), w, h);
    EXPECT_TRUE(id.ok);
    EXPECT_EQ(id.channel, 0);
    EXPECT_EQ(id.frameIndex, 0);
}

TEST(GenDecode, ChannelColoursAreWellApart) {
    const auto& c = dvrgen::ChannelColours();
    for (size_t i = 0; i < c.size(); ++i) {
        // Channel lumas stay between 40 and 150, so the white and black marks remain
        // distinguishable from every channel colour.
        EXPECT_GE(c[i].y, 40);
        EXPECT_LE(c[i].y, 150);  // marks are white and black
        for (size_t j = i + 1; j < c.size(); ++j) {
            // Every pair of channel colours must be more than 50 apart in Y, U, V distance.
            const double d = std::sqrt(double((c[i].y - c[j].y) * (c[i].y - c[j].y)) +
                                       (c[i].u - c[j].u) * (c[i].u - c[j].u) + (c[i].v - c[j].v) * (c[i].v - c[j].v));
            EXPECT_GT(d, 50) << i << " vs " << j;
        }
    }
}

}  // namespace
