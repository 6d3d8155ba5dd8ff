// H.264 pictures from libx264 through libavcodec (send/receive API).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <fstream>
#include <memory>

#include "internal.h"

namespace dvrgen::detail {

namespace {

// Deleters for unique_ptr. The library free functions take a pointer to the pointer, so each
// deleter passes the address of its own copy.
struct CodecCtxFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Looks for a three-byte start code 00 00 01 and compares the low five bits of the next byte, the
// H.264 NAL unit type. Four-byte start codes contain the same pattern, so they match too.
bool HasNal(const std::vector<uint8_t>& b, int type) {
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == type) return true;
    }
    return false;
}

}  // namespace

// Encodes one GOP of `frames` pictures for one channel and variant, storing one Annex B packet per
// picture in out->frames. It fails with error set if the packet count differs from frames, if the
// first packet lacks IDR, SPS or PPS, or if a later packet holds an IDR.
bool EncodeGopVariant(int codedWidth, int codedHeight, int fps, int frames, int channel, int gopMark, int crf,
                      int kbps, int detail, const std::string& pictureFile, EncodedGop* out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail("libx264 encoder not available in libavcodec");
    std::unique_ptr<AVCodecContext, CodecCtxFree> ctx(avcodec_alloc_context3(codec));
    if (!ctx) return fail("avcodec_alloc_context3 failed");
    ctx->width = codedWidth;
    ctx->height = codedHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    // A GOP length equal to the picture count and no B-frames give output in input order, one
    // packet per picture, with only the first as a keyframe.
    ctx->gop_size = frames;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;  // parallelism comes from encoding channels side by side
    const bool moving = kbps > 0;
    if (moving) {
        // What a recorder's encoder gives: baseline profile with the loop
        // filter on, the bit rate held over about a second.
        av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
        av_opt_set(ctx->priv_data, "profile", "baseline", 0);
        // rc_buffer_size is counted in bits, so setting it equal to bit_rate is what makes the
        // window one second, with the peak rate capped at the target.
        ctx->bit_rate = static_cast<int64_t>(kbps) * 1000;
        ctx->rc_max_rate = ctx->bit_rate;
        ctx->rc_buffer_size = static_cast<int>(ctx->bit_rate);
    } else {
        // With kbps of zero or less, crf sets a constant quality instead of a bit rate.
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "crf", std::to_string(crf).c_str(), 0);
    }
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    // Byte stream with SPS/PPS in front of every IDR, no scene cuts, quiet.
    std::string params = "keyint=" + std::to_string(frames) + ":min-keyint=1:scenecut=0:bframes=0:annexb=1:"
                         "repeat-headers=1:log=0";
    av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return fail("cannot open libx264 encoder");

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!frame || !pkt) return fail("out of memory");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = codedWidth;
    frame->height = codedHeight;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("av_frame_get_buffer failed");

    // Pictures from a file: whole pictures of the coded size, used in turn.
    std::ifstream pictures;
    // Size of a YUV 4:2:0 picture: full luma plus two quarter-size chroma planes. For example,
    // 704x480 takes 506880 bytes.
    const size_t pictureBytes = static_cast<size_t>(codedWidth) * codedHeight * 3 / 2;
    uint64_t pictureCount = 0;
    if (!pictureFile.empty()) {
        pictures.open(pictureFile, std::ios::binary | std::ios::ate);
        if (!pictures) return fail("cannot open the picture file " + pictureFile);
        // The file was opened at its end, so tellg gives its size; any trailing partial picture is
        // ignored.
        pictureCount = static_cast<uint64_t>(pictures.tellg()) / pictureBytes;
        if (pictureCount == 0) return fail("the picture file holds no whole picture");
    }
    // Wraps the index modulo the picture count so the file is reused in a loop. Rows are read one
    // at a time because linesize can exceed the plane width.
    auto readPicture = [&](uint64_t index) {
        pictures.seekg(static_cast<std::streamoff>(index % pictureCount * pictureBytes));
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane == 0 ? codedWidth : codedWidth / 2, h = plane == 0 ? codedHeight : codedHeight / 2;
            for (int r = 0; r < h; ++r)
                pictures.read(reinterpret_cast<char*>(frame->data[plane] + static_cast<ptrdiff_t>(r) * frame->linesize[plane]),
                              w);
        }
        return static_cast<bool>(pictures);
    };

    out->frames.clear();
    // Pulls every ready packet. EAGAIN (the encoder wants more input) and EOF (after the flush)
    // are both normal ends.
    auto drain = [&]() -> bool {
        for (;;) {
            int r = avcodec_receive_packet(ctx.get(), pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            out->frames.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt.get());
        }
    };
    for (int f = 0; f < frames; ++f) {
        // The encoder may still hold a reference to the previous picture's buffers, so the frame
        // must be made writable before drawing into it.
        if (av_frame_make_writable(frame.get()) < 0) return fail("av_frame_make_writable failed");
        if (!pictureFile.empty()) {
            // Channel c of variant v starts at picture (v+c)*frames, so channel 1 variant 0 and
            // channel 0 variant 1 read the same pictures.
            if (!readPicture(static_cast<uint64_t>(gopMark + channel) * frames + f))
                return fail("cannot read the picture file " + pictureFile);
        } else if (moving) {
            DrawMovingPicture(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                              frame->linesize[2], codedWidth, codedHeight, channel, f, gopMark, gopMark * frames + f,
                              detail);
        } else {
            DrawPicture(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                        frame->linesize[2], codedWidth, codedHeight, channel, f, gopMark);
        }
        frame->pts = f;
        // Only picture 0 is forced to I. With gop_size equal to frames, the encoder is expected to
        // place no other keyframe, and the IDR check below enforces this.
        frame->pict_type = f == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return fail("avcodec_send_frame failed");
        if (!drain()) return fail("avcodec_receive_packet failed");
    }
    // A null frame flushes the encoder so that buffered packets come out before the count check.
    if (avcodec_send_frame(ctx.get(), nullptr) < 0) return fail("flushing the encoder failed");
    if (!drain()) return fail("avcodec_receive_packet failed");
    if (static_cast<int>(out->frames.size()) != frames) return fail("encoder returned a different picture count");
    if (!HasNal(out->frames[0], 5) || !HasNal(out->frames[0], 7) || !HasNal(out->frames[0], 8))
        return fail("first picture is not an IDR with SPS/PPS");
    for (int f = 1; f < frames; ++f)
        if (HasNal(out->frames[f], 5)) return fail("unexpected IDR inside the GOP");
    return true;
}

}  // namespace dvrgen::detail
