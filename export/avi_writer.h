// One AVI file: decoded pictures re-encoded with the caption burned in, and
// the GOP audio re-encoded, through FFmpeg (send/receive API).
//
// Timing: the audio stream counts samples (time base 1/sample rate); every
// picture is stamped with the audio samples given before it, converted to the
// video stream's frame rate, so picture and sound stay in step whatever the
// GOPs hold. Gaps between pictures become repeated frames in the AVI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct AVAudioFifo;

namespace dunmoro {
class CCaptionFont;
}

class CAviWriter {
public:
    // Audio codec asked for by the export (Windows Media Audio version 1).
    static const char* AudioCodecName();

    CAviWriter();
    ~CAviWriter();  // closes an open file (without moving it anywhere)
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Sets up muxer, streams and encoders on `utf8Path` (written as given,
    // no protocol prefix is interpreted) and writes the header. False when
    // already open, for sizes that are not positive and even, or when a step
    // fails (nothing stays open then). frameRate outside 1..120 is taken as 30.
    bool Open(const char* utf8Path, int32_t width, int32_t height, int32_t frameRate, int32_t sampleRate,
              int32_t sampleBits, int32_t channels);
    // The caption drawn on the following pictures (at most 127 bytes); null clears it.
    void SetCaption(const char* text);
    // Writes one picture with its share of the audio. The audio is 16-bit
    // samples for GOP version 4 (expanded mu-law), otherwise samples of the
    // width given at Open; a length that is not a whole number of samples
    // (or 0) is replaced by 1/picturesInGop second of silence. `picture` is
    // planar Y, V, U of width x height; it is cropped or padded with black to
    // the stream's size. A null picture writes the audio only (the previous
    // picture then lasts longer). 0 on success, 1 on failure.
    int32_t WriteFrame(const uint8_t* audio, int32_t audioLength, int32_t picturesInGop, const uint8_t* picture,
                       int32_t pictureSize, int32_t width, int32_t height, int32_t gopVersion);
    // Flushes the audio tail and both encoders, writes the trailer and closes
    // the file. False when not open or when anything failed since Open.
    bool Close();

    bool IsOpen() const { return m_open; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t FrameRate() const { return m_frameRate; }
    int32_t FontHeight() const { return m_fontHeight; }
    int64_t AudioSamples() const { return m_samplesIn; }
    int64_t PicturesWritten() const { return m_pictures; }
    bool Failed() const { return m_failed; }
    // Why the last Open or write failed (FFmpeg's text), empty otherwise.
    const std::string& LastError() const { return m_error; }

    // Bit rate the video encoder gets for a picture size (4 x w x h).
    static int64_t VideoBitRate(int32_t w, int32_t h) { return int64_t(4) * w * h; }
    // Caption font height in pixels for a picture size.
    static int32_t CaptionHeightFor(int32_t w, int32_t h) { return int64_t(w) * h > 81664 ? 25 : 15; }

private:
    bool Fail(const char* what, int err = 0);
    void Release();
    bool AddStreams(const char* path);
    bool PushAudio(const uint8_t* audio, int32_t length, int32_t bytesPerSample);
    bool EncodeAudioFrames(bool flush);
    bool Drain(AVCodecContext* enc, AVStream* st);
    bool FillPicture(const uint8_t* picture, int32_t pictureSize, int32_t w, int32_t h);
    void DrawCaption();

    bool m_open = false;
    bool m_failed = false;
    std::string m_error;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_videoEnc = nullptr;
    AVCodecContext* m_audioEnc = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    AVFrame* m_picture = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_packet = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    std::unique_ptr<dunmoro::CCaptionFont> m_font;
    std::unique_ptr<uint8_t[]> m_captionCanvas;
    char m_caption[128] = {};

    int32_t m_width = 0, m_height = 0, m_frameRate = 0;
    int32_t m_sampleRate = 0, m_sampleBits = 0, m_channels = 0;
    int32_t m_fontHeight = 0;
    int64_t m_samplesIn = 0;    // audio samples (per channel) given so far
    int64_t m_samplesSent = 0;  // of those, handed to the encoder
    int64_t m_lastVideoPts = -1;
    int64_t m_pictures = 0;
};
