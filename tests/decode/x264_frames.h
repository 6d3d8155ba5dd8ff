// Encodes a few pictures with libx264 through libavcodec, one payload per
// picture, parameter sets in band before each key picture.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace decodetest {

// Holds one picture as separate 8-bit Y, U and V planes, each stored row after row with no
// padding; cw and ch are the width and height of each chroma plane.
struct Planes {
    int width = 0, height = 0, cw = 0, ch = 0;
    std::vector<uint8_t> y, u, v;
    // Sets the size and refills all three planes, luma with 0 and chroma with the neutral 128.
    // Chroma sizes round up, so a 353 x 241 picture gets 177 x 121 chroma planes.
    void Resize(int w, int h) {
        width = w;
        height = h;
        cw = (w + 1) / 2;
        ch = (h + 1) / 2;
        y.assign(static_cast<size_t>(w) * h, 0);
        u.assign(static_cast<size_t>(cw) * ch, 128);
        v.assign(static_cast<size_t>(cw) * ch, 128);
    }
};

struct EncodeOptions {
    // The default size with 4:2:0 planes gives 176 x 120 chroma planes.
    int width = 352, height = 240;
    int frames = 3;
    bool lossless = true;  // qp 0: the decoded picture equals the source planes
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
};

// Source picture i; the default fills distinct noise-like but smooth patterns.
using Painter = std::function<void(int index, Planes* planes)>;

// The pattern shifts with index, so consecutive pictures differ; luma at row 1, column 2 of
// picture 1 is 3 + 10 + 7 = 20. U stays within 40..89 and V within 170..219, so the two chroma
// planes never share a value and a swapped U and V shows up in any comparison.
inline void DefaultPainter(int index, Planes* p) {
    for (int r = 0; r < p->height; ++r)
        for (int c = 0; c < p->width; ++c)
            p->y[static_cast<size_t>(r) * p->width + c] = static_cast<uint8_t>((r * 3 + c * 5 + index * 7) & 0xFF);
    for (int r = 0; r < p->ch; ++r)
        for (int c = 0; c < p->cw; ++c) {
            p->u[static_cast<size_t>(r) * p->cw + c] = static_cast<uint8_t>(40 + ((r + 2 * c + index) % 50));
            p->v[static_cast<size_t>(r) * p->cw + c] = static_cast<uint8_t>(170 + ((2 * r + c + index) % 50));
        }
}

// Returns false with a reason; `payloads` gets one byte stream per picture
// and `sources` the planes that went in.
inline bool EncodeFrames(const EncodeOptions& o, std::vector<std::vector<uint8_t>>* payloads,
                         std::vector<Planes>* sources, std::string* error, Painter painter = DefaultPainter) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *error = "no libx264";
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = o.width;
    ctx->height = o.height;
    ctx->pix_fmt = o.format;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    // The key-picture interval equals the picture count and scene-cut detection is off, so no
    // second key picture falls within the run.
    ctx->gop_size = o.frames;
    // Without B pictures and with one thread, pictures come out in input order, so each send
    // normally yields its payload at once.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    // YUVJ420P is full range, so the context is told the range as well.
    if (o.format == AV_PIX_FMT_YUVJ420P) ctx->color_range = AVCOL_RANGE_JPEG;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    // annexb gives start-code byte streams, and repeat-headers writes the parameter sets in band.
    std::string params = "bframes=0:annexb=1:repeat-headers=1:scenecut=0";
    if (o.lossless) params += ":qp=0";
    av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        *error = "cannot open libx264";
        return false;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = o.format;
    frame->width = o.width;
    frame->height = o.height;
    // One buffer is allocated here and reused for every picture.
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    // For 4:2:2 the chroma planes keep the full height, so ch is widened below and both planes are
    // refilled before painting.
    const bool is422 = o.format == AV_PIX_FMT_YUV422P;
    // Copies the bytes of every packet the encoder has ready into payloads before the packet is
    // unreferenced for reuse.
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            payloads->emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < o.frames; ++i) {
        Planes p;
        p.Resize(o.width, o.height);
        if (is422) {
            p.ch = o.height;
            p.u.assign(static_cast<size_t>(p.cw) * p.ch, 100);
            p.v.assign(static_cast<size_t>(p.cw) * p.ch, 150);
        }
        painter(i, &p);
        // The encoder may still reference the previous picture's buffer, so the frame is made
        // writable before it is overwritten.
        av_frame_make_writable(frame);
        // Rows are copied one at a time because linesize may be larger than the width.
        for (int r = 0; r < o.height; ++r)
            std::copy_n(&p.y[static_cast<size_t>(r) * o.width], o.width, frame->data[0] + r * frame->linesize[0]);
        for (int r = 0; r < p.ch; ++r) {
            std::copy_n(&p.u[static_cast<size_t>(r) * p.cw], p.cw, frame->data[1] + r * frame->linesize[1]);
            std::copy_n(&p.v[static_cast<size_t>(r) * p.cw], p.cw, frame->data[2] + r * frame->linesize[2]);
        }
        frame->pts = i;
        // If a send fails, the loop stops and this picture is not added to sources; the payload
        // count check below then reports the shortfall.
        if (avcodec_send_frame(ctx, frame) < 0) break;
        drain();
        sources->push_back(std::move(p));
    }
    // Sending a null frame flushes the encoder, and the drain collects any payload it still held.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    // Exactly one payload per picture is required; with 3 pictures and 4 payloads, for example,
    // the error reads "encoder gave 4 payloads".
    if (payloads->size() != static_cast<size_t>(o.frames)) {
        *error = "encoder gave " + std::to_string(payloads->size()) + " payloads";
        return false;
    }
    return true;
}

// The cut picture the decoder should give for a lossless source: Y, V, U
// without the top 8 rows.
inline std::vector<uint8_t> ExpectedCut(const Planes& p) {
    // Skips 8 luma rows and 4 chroma rows, which are the same 8 picture rows in 4:2:0. For 352 x
    // 240 the result is 352 * 232 = 81664 luma bytes, then 116 * 176 = 20416 bytes each of V and
    // U, 122496 bytes in all.
    std::vector<uint8_t> out;
    const size_t cw = static_cast<size_t>(p.cw);
    out.insert(out.end(), p.y.begin() + static_cast<ptrdiff_t>(8 * p.width), p.y.end());
    out.insert(out.end(), p.v.begin() + static_cast<ptrdiff_t>(4 * cw), p.v.end());
    out.insert(out.end(), p.u.begin() + static_cast<ptrdiff_t>(4 * cw), p.u.end());
    return out;
}

}  // namespace decodetest
