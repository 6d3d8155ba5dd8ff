/*
 * Writes one AVI file through FFmpeg. Open sets up the muxer, and AddStreams opens a video encoder
 * for the muxer's default codec (YUV 4:2:0) and a WMA 1 encoder, then creates the file and writes
 * the header. Each WriteFrame turns its audio into planar floats in a FIFO, encodes every whole
 * encoder frame, then copies the picture into the encoder's frame, burns in the caption and stamps
 * it from the samples that came before it. Close pads and flushes the audio, repeats the last
 * picture up to the end of the sound, drains both encoders and writes the trailer. Every failure
 * goes through Fail, and Release frees whatever exists, even after a partial Open.
 */
#include "avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/caption_font.h"
#include "export_file.h"

namespace {

constexpr int64_t kAudioBitRate = 192000;
constexpr int kGopSize = 12;
// Video-range black: luma 16 and neutral chroma 128. Used for padding and for the caption box.
constexpr uint8_t kBlackY = 16;
constexpr uint8_t kBlackC = 128;

// Byte width of one input sample. Any width other than 8 or 32 bits is read as 16-bit.
int BytesPerSample(int32_t bits) {
    switch (bits) {
        case 8: return 1;
        case 32: return 4;
        default: return 2;
    }
}

// One interleaved input sample as a float in -1..1.
float SampleToFloat(const uint8_t* p, int bytes) {
    // 8-bit samples are unsigned around 128 (0 gives -1.0, 255 gives 0.9921875). 16- and 32-bit
    // samples are signed and scaled by 2^15 and 2^31. memcpy avoids unaligned reads from the byte
    // stream.
    switch (bytes) {
        case 1: return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 4: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<float>(v / 2147483648.0);
        }
        default: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v / 32768.0f;
        }
    }
}

}  // namespace

// The FFmpeg encoder name for the AV_CODEC_ID_WMAV1 codec that AddStreams opens.
const char* CAviWriter::AudioCodecName() { return "wmav1"; }

CAviWriter::CAviWriter() = default;

// Close flushes and writes the trailer only while open. Release then frees anything left,
// including the remains of a failed Open, where m_open is false.
CAviWriter::~CAviWriter() {
    if (m_open) Close();
    Release();
}

// Always returns false, so callers can write `return Fail(...)`. A negative FFmpeg code adds
// av_strerror's text. Each call overwrites m_error, so the last failure is the one reported.
bool CAviWriter::Fail(const char* what, int err) {
    m_failed = true;
    m_error = what;
    if (err < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, buf, sizeof buf);
        m_error += ": ";
        m_error += buf;
    }
    return false;
}

// The FFmpeg free calls take a pointer to the field and null it. avformat_free_context does not
// close the I/O context, so pb is closed here first.
void CAviWriter::Release() {
    if (m_format) {
        if (m_format->pb) avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    avcodec_free_context(&m_videoEnc);
    avcodec_free_context(&m_audioEnc);
    av_frame_free(&m_picture);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
    }
    m_videoStream = m_audioStream = nullptr;
    m_font.reset();
    m_open = false;
}

// Each encoder is opened before its stream's parameters are copied from it, because opening fills
// in values such as the frame size and extradata. The file is created and the header written only
// after both streams exist. On failure, Open cleans up whatever this left half built.
bool CAviWriter::AddStreams(const char* path) {
    const AVOutputFormat* fmt = m_format->oformat;
    // Video: the muxer's own choice of codec.
    const AVCodec* vcodec = avcodec_find_encoder(fmt->video_codec);
    if (!vcodec) return Fail("no encoder for the AVI muxer's video codec");
    m_videoEnc = avcodec_alloc_context3(vcodec);
    if (!m_videoEnc) return Fail("out of memory");
    m_videoEnc->width = m_width;
    m_videoEnc->height = m_height;
    m_videoEnc->pix_fmt = AV_PIX_FMT_YUV420P;
    m_videoEnc->time_base = AVRational{1, m_frameRate};
    m_videoEnc->framerate = AVRational{m_frameRate, 1};
    m_videoEnc->bit_rate = VideoBitRate(m_width, m_height);
    m_videoEnc->gop_size = kGopSize;
    m_videoEnc->max_b_frames = 0;
    m_videoEnc->thread_count = 1;
    // With a global header the codec's setup data goes into the stream header and not into each
    // packet.
    if (fmt->flags & AVFMT_GLOBALHEADER) m_videoEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(m_videoEnc, vcodec, nullptr);
    if (r < 0) return Fail("cannot open the video encoder", r);
    m_videoStream = avformat_new_stream(m_format, nullptr);
    if (!m_videoStream) return Fail("cannot add the video stream");
    m_videoStream->id = 0;
    m_videoStream->time_base = m_videoEnc->time_base;
    r = avcodec_parameters_from_context(m_videoStream->codecpar, m_videoEnc);
    if (r < 0) return Fail("video parameters", r);

    // Audio: Windows Media Audio version 1, as the recordings' players expect.
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_WMAV1);
    if (!acodec) return Fail("no Windows Media Audio 1 encoder");
    m_audioEnc = avcodec_alloc_context3(acodec);
    if (!m_audioEnc) return Fail("out of memory");
    m_audioEnc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_audioEnc->sample_rate = m_sampleRate;
    av_channel_layout_default(&m_audioEnc->ch_layout, m_channels);
    m_audioEnc->bit_rate = kAudioBitRate;
    m_audioEnc->time_base = AVRational{1, m_sampleRate};
    if (fmt->flags & AVFMT_GLOBALHEADER) m_audioEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(m_audioEnc, acodec, nullptr);
    if (r < 0) return Fail("cannot open the audio encoder", r);
    // EncodeAudioFrames cuts the FIFO into chunks of this size, so it must be positive.
    if (m_audioEnc->frame_size <= 0) return Fail("audio encoder without a frame size");
    m_audioStream = avformat_new_stream(m_format, nullptr);
    if (!m_audioStream) return Fail("cannot add the audio stream");
    m_audioStream->id = 1;
    m_audioStream->time_base = m_audioEnc->time_base;
    r = avcodec_parameters_from_context(m_audioStream->codecpar, m_audioEnc);
    if (r < 0) return Fail("audio parameters", r);
    // Room for four encoder frames at first; av_audio_fifo_write grows the FIFO when more is
    // queued.
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_channels, m_audioEnc->frame_size * 4);
    if (!m_fifo) return Fail("out of memory");

    m_picture = av_frame_alloc();
    m_audioFrame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_picture || !m_audioFrame || !m_packet) return Fail("out of memory");
    m_picture->format = AV_PIX_FMT_YUV420P;
    m_picture->width = m_width;
    m_picture->height = m_height;
    // The planes get aligned line sizes that may exceed the width, so FillPicture and DrawCaption
    // step rows by linesize.
    r = av_frame_get_buffer(m_picture, 0);
    if (r < 0) return Fail("picture buffer", r);

    // "file:" keeps FFmpeg from reading a protocol out of the path.
    const std::string url = std::string("file:") + path;
    r = avio_open(&m_format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return Fail("cannot create the file", r);
    r = avformat_write_header(m_format, nullptr);
    if (r < 0) return Fail("cannot write the AVI header", r);
    return true;
}

bool CAviWriter::Open(const char* utf8Path, int32_t width, int32_t height, int32_t frameRate, int32_t sampleRate,
                      int32_t sampleBits, int32_t channels) {
    if (m_open) return false;
    m_failed = false;
    m_error.clear();
    if (utf8Path == nullptr || utf8Path[0] == '\0') return Fail("no path");
    // Even sizes, because the 4:2:0 chroma planes are half the width and height.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > 8192 || height > 8192) {
        return Fail("picture size not usable");
    }
    if (sampleRate <= 0 || sampleRate > 192000 || channels < 1 || channels > 2) return Fail("audio format not usable");
    m_width = width;
    m_height = height;
    m_frameRate = (frameRate >= 1 && frameRate <= 120) ? frameRate : 30;
    m_sampleRate = sampleRate;
    m_sampleBits = sampleBits;
    m_channels = channels;
    // Counters start fresh for each file; m_lastVideoPts of -1 lets the first picture take pts 0.
    m_samplesIn = m_samplesSent = 0;
    m_lastVideoPts = -1;
    m_pictures = 0;

    const AVOutputFormat* fmt = av_guess_format("avi", nullptr, nullptr);
    if (!fmt) return Fail("no AVI muxer");
    int r = avformat_alloc_output_context2(&m_format, fmt, nullptr, nullptr);
    if (r < 0 || !m_format) return Fail("cannot make the AVI context", r);
    // The reason from AddStreams is saved across Release, so LastError names the step that failed.
    if (!AddStreams(utf8Path)) {
        const std::string why = m_error;
        Release();
        m_error = why;
        return false;
    }
    m_fontHeight = CaptionHeightFor(width, height);
    m_font = std::make_unique<dunmoro::CCaptionFont>(m_fontHeight);
    m_open = true;
    m_failed = false;
    return true;
}

void CAviWriter::SetCaption(const char* text) {
    if (text == nullptr) {
        m_caption[0] = '\0';
        return;
    }
    // CleanRecordedText stops at 127 bytes and turns control bytes into '_'. The copy and its
    // terminator therefore fit the 128-byte buffer.
    const std::string clean = telvask::CleanRecordedText(text, sizeof m_caption - 1);
    std::memcpy(m_caption, clean.c_str(), clean.size() + 1);
}

// Takes every packet the encoder has ready. EAGAIN (it wants more input) and EOF (it is fully
// flushed) both end the loop as success.
bool CAviWriter::Drain(AVCodecContext* enc, AVStream* st) {
    for (;;) {
        int r = avcodec_receive_packet(enc, m_packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return Fail("encoding failed", r);
        if (enc == m_audioEnc && enc->initial_padding > 0) {
            // The encoder's priming makes its first stamps negative; the AVI
            // keeps no audio stamps, and shifting every stream would open a
            // gap in the pictures.
            if (m_packet->pts != AV_NOPTS_VALUE) m_packet->pts += enc->initial_padding;
            if (m_packet->dts != AV_NOPTS_VALUE) m_packet->dts += enc->initial_padding;
        }
        // Encoder stamps are converted to the stream's time base, which the muxer may have changed
        // while writing the header.
        av_packet_rescale_ts(m_packet, enc->time_base, st->time_base);
        m_packet->stream_index = st->index;
        // The muxer takes the packet's reference and leaves m_packet empty for the next receive.
        r = av_interleaved_write_frame(m_format, m_packet);  // takes the packet's data
        if (r < 0) return Fail("write failed", r);
    }
}

// Without flush only whole encoder frames leave the FIFO; with flush the remainder goes too.
// Example: frame size 2048 with 5000 queued gives two frames and keeps 904. On flush those 904 go
// out as a short frame if the codec allows it, otherwise padded with 1144 silent samples. The pts
// counts every sample sent, padding included.
bool CAviWriter::EncodeAudioFrames(bool flush) {
    const int frameSize = m_audioEnc->frame_size;
    const bool shortLast = (m_audioEnc->codec->capabilities &
                            (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
    for (;;) {
        const int have = av_audio_fifo_size(m_fifo);
        if (have <= 0) return true;
        if (have < frameSize && !flush) return true;
        const int take = std::min(have, frameSize);
        // A fresh buffer for each frame, because the encoder may still hold a reference to the
        // previous one.
        av_frame_unref(m_audioFrame);
        m_audioFrame->nb_samples = (take < frameSize && !shortLast) ? frameSize : take;
        m_audioFrame->format = m_audioEnc->sample_fmt;
        m_audioFrame->sample_rate = m_sampleRate;
        int r = av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioEnc->ch_layout);
        if (r < 0) return Fail("audio frame", r);
        r = av_frame_get_buffer(m_audioFrame, 0);
        if (r < 0) return Fail("audio frame", r);
        if (m_audioFrame->nb_samples > take) {
            // The tail, padded with silence to a whole encoder frame.
            av_samples_set_silence(m_audioFrame->extended_data, 0, m_audioFrame->nb_samples, m_channels,
                                   m_audioEnc->sample_fmt);
        }
        if (av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_audioFrame->extended_data), take) != take) {
            return Fail("audio FIFO read");
        }
        m_audioFrame->pts = m_samplesSent;
        m_samplesSent += m_audioFrame->nb_samples;
        r = avcodec_send_frame(m_audioEnc, m_audioFrame);
        if (r < 0) return Fail("audio encoding failed", r);
        if (!Drain(m_audioEnc, m_audioStream)) return false;
    }
}

// Deinterleaves whole sample frames into one float plane per channel; bytes that do not fill a
// frame are dropped. A null `audio` queues n frames of silence. The second plane pointer is read
// only for stereo.
bool CAviWriter::PushAudio(const uint8_t* audio, int32_t length, int32_t bytesPerSample) {
    const int32_t frameBytes = bytesPerSample * m_channels;
    const int32_t n = length / frameBytes;
    if (n <= 0) return true;
    std::vector<float> planes(static_cast<size_t>(n) * m_channels, 0.0f);
    void* ptrs[2] = {planes.data(), planes.data() + n};
    if (audio != nullptr) {
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t c = 0; c < m_channels; ++c) {
                planes[static_cast<size_t>(c) * n + i] =
                    SampleToFloat(audio + static_cast<size_t>(i) * frameBytes + c * bytesPerSample, bytesPerSample);
            }
        }
    }
    if (av_audio_fifo_write(m_fifo, ptrs, n) != n) return Fail("audio FIFO write");
    m_samplesIn += n;
    return EncodeAudioFrames(false);
}

// Source planes are packed with no row padding: Y at 0, V at w*h, U at w*h*5/4. Example 352x288: V
// starts at 101376, U at 126720, total 152064 = w*h*3/2. src lists them in Y, U, V order to match
// the encoder's planes. Wrong sizes return false without Fail, so m_failed is unchanged.
bool CAviWriter::FillPicture(const uint8_t* picture, int32_t pictureSize, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) return false;
    if (int64_t(w) * h * 3 / 2 > pictureSize) return false;
    // Copies the frame to a new buffer if the encoder still references the one sent last.
    const int r = av_frame_make_writable(m_picture);
    if (r < 0) return Fail("picture buffer", r);
    const uint8_t* srcY = picture;
    const uint8_t* srcV = picture + int64_t(w) * h;
    const uint8_t* srcU = picture + int64_t(w) * h * 5 / 4;
    const uint8_t* src[3] = {srcY, srcU, srcV};
    for (int p = 0; p < 3; ++p) {
        const int pw = p == 0 ? m_width : m_width / 2;
        const int ph = p == 0 ? m_height : m_height / 2;
        const int sw = p == 0 ? w : w / 2;
        const int sh = p == 0 ? h : h / 2;
        const int copyW = std::min(pw, sw);
        const uint8_t blank = p == 0 ? kBlackY : kBlackC;
        for (int y = 0; y < ph; ++y) {
            uint8_t* dst = m_picture->data[p] + int64_t(y) * m_picture->linesize[p];
            if (y < sh) {
                std::memcpy(dst, src[p] + int64_t(y) * sw, static_cast<size_t>(copyW));
                // Source rows narrower than the stream are padded to the right with black; wider
                // ones are cropped by copyW.
                if (copyW < pw) std::memset(dst + copyW, blank, static_cast<size_t>(pw - copyW));
            } else {
                // Pictures shorter than the stream get black rows below.
                std::memset(dst, blank, static_cast<size_t>(pw));
            }
        }
    }
    return true;
}

// Renders the caption into a 4-byte-per-pixel canvas the size of the box at (2,2), clipped to the
// picture. Byte 1 of each pixel is taken as its grey level for the luma plane.
void CAviWriter::DrawCaption() {
    if (m_caption[0] == '\0' || !m_font || !m_font->Ok()) return;
    constexpr int kX = 2, kY = 2;
    const int boxW = std::min(m_font->TextWidth(m_caption), m_width - kX);
    const int boxH = std::min(m_font->LineHeight(), m_height - kY);
    if (boxW <= 0 || boxH <= 0) return;
    std::vector<uint8_t> canvas(static_cast<size_t>(boxW) * boxH * 4, 0);
    // White text on an opaque black box.
    m_font->DrawText(canvas.data(), boxW, boxH, boxW * 4, 0, 0, m_caption, 0xFFFFFF, true, 0x000000);
    for (int y = 0; y < boxH; ++y) {
        uint8_t* dst = m_picture->data[0] + int64_t(kY + y) * m_picture->linesize[0] + kX;
        const uint8_t* row = canvas.data() + static_cast<size_t>(y) * boxW * 4;
        for (int x = 0; x < boxW; ++x) {
            const int grey = row[x * 4 + 1];
            // Maps 0..255 to video range with rounding: 0 gives 16, 255 gives 235.
            dst[x] = static_cast<uint8_t>(kBlackY + (grey * 219 + 127) / 255);
        }
    }
    // The text is grey: neutral chroma under the whole box.
    const int cx0 = kX / 2, cy0 = kY / 2;
    // The chroma span covers every luma column of the box, rounding up. Example boxW 101: luma
    // 2..102 maps to chroma columns 1 to 51 (cx1 = 52).
    const int cx1 = std::min((kX + boxW + 1) / 2, m_width / 2);
    const int cy1 = std::min((kY + boxH + 1) / 2, m_height / 2);
    for (int p = 1; p < 3; ++p) {
        for (int y = cy0; y < cy1; ++y) {
            std::memset(m_picture->data[p] + int64_t(y) * m_picture->linesize[p] + cx0, kBlackC,
                        static_cast<size_t>(cx1 - cx0));
        }
    }
}

int32_t CAviWriter::WriteFrame(const uint8_t* audio, int32_t audioLength, int32_t picturesInGop,
                               const uint8_t* picture, int32_t pictureSize, int32_t width, int32_t height,
                               int32_t gopVersion) {
    if (!m_open) return 1;
    // Taken before this picture's audio is queued, so the picture is stamped with the time at
    // which its sound begins.
    const int64_t samplesBefore = m_samplesIn;
    const int32_t bytesPerSample = gopVersion == 4 ? 2 : BytesPerSample(m_sampleBits);
    const int32_t frameBytes = bytesPerSample * m_channels;
    bool ok;
    // Example for silence: 8000 Hz with 25 pictures in the GOP queues 320 samples for this
    // picture.
    if (audio != nullptr && audioLength > 0 && audioLength % frameBytes == 0) {
        ok = PushAudio(audio, audioLength, bytesPerSample);
    } else {
        // No usable audio for this picture: its share of a second of silence.
        const int32_t n = picturesInGop > 0 ? picturesInGop : 1;
        const int32_t samples = m_sampleRate / n;
        ok = PushAudio(nullptr, samples * frameBytes, bytesPerSample);
    }
    if (!ok) return 1;
    if (picture == nullptr) return 1;
    if (!FillPicture(picture, pictureSize, width, height)) return 1;
    DrawCaption();

    // Stamped with the audio before it, in frames of the stream.
    int64_t pts = (samplesBefore * m_frameRate + m_sampleRate / 2) / m_sampleRate;
    // Two pictures falling in one frame slot are moved to the next slot, so the stamps given to
    // the encoder keep rising.
    if (pts <= m_lastVideoPts) pts = m_lastVideoPts + 1;
    m_lastVideoPts = pts;
    m_picture->pts = pts;
    const int r = avcodec_send_frame(m_videoEnc, m_picture);
    if (r < 0) {
        Fail("video encoding failed", r);
        return 1;
    }
    if (!Drain(m_videoEnc, m_videoStream)) return 1;
    ++m_pictures;
    return 0;
}

bool CAviWriter::Close() {
    if (!m_open) return false;
    // A failure since Open makes Close false, but the file is still finished as far as it can be.
    bool ok = !m_failed;
    // The encoder holds back its priming delay: silence behind the last
    // samples brings them all out.
    if (m_audioEnc->initial_padding > 0) {
        // Appends initial_padding silent samples per channel, so the encoder's delay releases the
        // real tail.
        const int32_t n = m_audioEnc->initial_padding;
        std::vector<float> zeros(static_cast<size_t>(n) * m_channels, 0.0f);
        void* ptrs[2] = {zeros.data(), zeros.data() + n};
        if (av_audio_fifo_write(m_fifo, ptrs, n) != n) ok = Fail("audio FIFO write");
    }
    // EncodeAudioFrames comes first in the expression so it runs even when ok is already false.
    ok = EncodeAudioFrames(true) && ok;
    // The last picture lasts until the sound ends: where the stream's frame
    // rate is above the pictures' own, it is given once more at the end.
    const int64_t endPts = (m_samplesIn * m_frameRate + m_sampleRate / 2) / m_sampleRate;
    if (ok && m_pictures > 0 && endPts - 1 > m_lastVideoPts) {
        m_picture->pts = endPts - 1;
        m_lastVideoPts = endPts - 1;
        const int rr = avcodec_send_frame(m_videoEnc, m_picture);
        if (rr < 0) ok = Fail("video encoding failed", rr);
        ok = ok && Drain(m_videoEnc, m_videoStream);
    }
    // A null frame starts draining. EOF means the encoder is already draining and is not counted
    // as a failure.
    int r = avcodec_send_frame(m_audioEnc, nullptr);
    if (r < 0 && r != AVERROR_EOF) ok = Fail("audio flush", r);
    ok = Drain(m_audioEnc, m_audioStream) && ok;
    r = avcodec_send_frame(m_videoEnc, nullptr);
    if (r < 0 && r != AVERROR_EOF) ok = Fail("video flush", r);
    ok = Drain(m_videoEnc, m_videoStream) && ok;
    r = av_write_trailer(m_format);
    if (r < 0) ok = Fail("cannot write the AVI trailer", r);
    // Write errors held in pb's buffer only show after the flush, so they are checked before the
    // file is closed.
    if (m_format->pb) {
        avio_flush(m_format->pb);
        if (m_format->pb->error < 0) ok = Fail("write failed", m_format->pb->error);
        r = avio_closep(&m_format->pb);
        if (r < 0) ok = Fail("cannot close the file", r);
    }
    // Frees everything and clears m_open, so the writer can Open again.
    Release();
    return ok;
}
