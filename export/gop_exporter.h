// The export job: one at a time, opened from the parameter block, fed one GOP
// at a time, closed at the end. Runs on the caller's thread; no locks.
#pragma once

#include <kestrova/extract_param.h>
#include <kestrova/fm_data.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/decoder_pool.h"
#include "raw_copy_writer.h"

namespace telvask {

// Why the last Open or Write was refused (kNone after a success).
enum class ExportError : int32_t {
    kNone = 0,
    kAlreadyOpen,         // a job is open
    kBadChannelCount,     // channel count not 4 or 8
    kPathNotTerminated,   // a path the job needs does not end within its 260 bytes
    kAviUnavailable,      // AVI of a channel or the mosaic asked for: no AVI writer in this build
    kMovUnavailable,      // MOV asked for: no MOV writer in this build
    kRawOpenFailed,       // raw copy files could not be created (see RawCopyError)
    kNotOpen,             // Write without a job
    kBadType,             // Write with a type other than 1 (index records)
    kNullArgument,        // Write without GOP or frame table
    kGopMismatch,         // GOP's channel count or picture size differs from the job's
    kRawWriteFailed,      // the GOP was handled but the raw copy could not take it (see RawCopyError)
};
const char* ExportErrorName(ExportError e);

inline constexpr int32_t kAudioWorkBytes = 102400;
inline constexpr int32_t kMaxFramesPerChannel = FM_MAX_FRAMES;
inline constexpr uint32_t kPictureBufferBytes = 12582912;

// Per-frame audio slices of one channel: offset and length in the audio.
struct AudioSlices {
    int32_t offset[kMaxFramesPerChannel] = {};
    int32_t length[kMaxFramesPerChannel] = {};
};

// Cuts audioBytes over n frames: each frame takes the even share (rounded
// down, then up to even), the last frame takes what remains; a frame for which
// not enough remains gets nothing. n outside 1..30 gives no slices.
void SliceAudio(int32_t audioBytes, int32_t n, AudioSlices* out);

// The caption burned into the pictures: "<car id>  YYYY-MM-DD hh:mm:ss" (UTC).
// carId is up to 16 bytes, not necessarily terminated.
void FormatTimeText(uint32_t gopTime, char (&timeText)[64]);
void FormatOsdText(const char* carId, const char* timeText, char (&osdText)[128]);

// Brings the GOP's audio into `work` (kAudioWorkBytes) as 16-bit samples for
// version 4 (mu-law expanded) or as the PCM bytes otherwise; the length in
// bytes, 0 without audio. Lengths from the frame table are bounded by the
// audio buffer and the work buffer.
int32_t PrepareAudio(const fmData& info, const int16_t* ulawTable, uint8_t* work);

// Puts k x k cells (k = 2 for 4 channels, 3 for 8) of w x h planar 4:2:0
// pictures side by side into `out`. A cell without a channel (the ninth of
// 3 x 3) is black. False when the channel count is not 4 or 8, a picture is
// missing, the size is odd or not positive, or the result exceeds outCapacity.
bool ComposeMosaic(const uint8_t* const pictures[FM_MAX_CHANNELS], int32_t channels, int32_t w, int32_t h,
                   uint8_t* out, uint32_t outCapacity, int32_t* size, int32_t* width, int32_t* height);

}  // namespace telvask

class CGopExporter {
public:
    CGopExporter();
    ~CGopExporter();
    CGopExporter(const CGopExporter&) = delete;
    CGopExporter& operator=(const CGopExporter&) = delete;

    // Opens every output the block asks for; false when a job is open or the
    // block is refused (nothing stays open then).
    bool Open(const EXTRACT_PARAM& param);
    // Exports one GOP: 0 handled, 1 refused. The GOP is only read.
    int32_t Write(int32_t type, const uint8_t* gop, uint32_t length, fmData* info);
    // Closes every output and ends the job; nothing when no job is open.
    void Finish();
    bool IsOpen() const { return m_open != 0; }

    // The audio of the GOP cut per frame and the caption, for the pictures
    // of this GOP (Write does it when the job has pictures to write).
    void PrepareAudioAndCaption(const fmData& info);

    telvask::ExportError LastError() const { return m_lastError; }
    const CRawCopyWriter& RawCopy() const { return m_rawCopy; }
    // Audio slices and caption of the last GOP written.
    const telvask::AudioSlices& Slices(int channel) const { return m_slices[channel]; }
    int32_t AudioBytes() const { return m_audioBytes; }
    const char* OsdText() const { return m_osdText; }

private:
    bool Refuse(telvask::ExportError e) {
        m_lastError = e;
        return false;
    }
    bool WantsPictures() const;
    int32_t RefuseWrite(telvask::ExportError e) {
        m_lastError = e;
        return 1;
    }

    CDecoderPool m_decoders;
    std::unique_ptr<uint8_t[]> m_mosaic;  // made when a mosaic job opens
    int16_t* m_ulawTable = nullptr;
    // The open job's block: its first kExtractParamReadBytes, the rest zero.
    EXTRACT_PARAM m_param{};
    CRawCopyWriter m_rawCopy;
    uint8_t m_open = 0;

    std::vector<uint8_t> m_audioWork;
    telvask::AudioSlices m_slices[FM_MAX_CHANNELS];
    int32_t m_audioBytes = 0;
    char m_timeText[64] = {};
    char m_osdText[128] = {};
    telvask::ExportError m_lastError = telvask::ExportError::kNone;
};

// The exporter of the process (made on first use, destroyed at unload).
CGopExporter& TheExporter();
