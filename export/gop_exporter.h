// The export job: one at a time, opened from the parameter block, fed one GOP
// at a time, closed at the end. Runs on the caller's thread; no locks.
#pragma once

#include <kestrova/extract_param.h>
#include <kestrova/fm_data.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "export_errors.h"
#include "mov_format.h"
#include "mov_writer.h"
#include "codec/decoder_pool.h"
#include "raw_copy_writer.h"

namespace telvask {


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

// Room for the 16-bit samples of a whole audio buffer of 8-bit linear PCM.
inline constexpr int32_t kPcmWorkBytes = 2 * FM_AUDIO_BUF_SIZE;

// Brings the GOP's audio into `work` as 16-bit samples; the length in bytes,
// 0 without audio. Version 4: the mu-law expanded (at most kAudioWorkBytes).
// Versions 0 to 3: the channel the walk kept of the linear PCM, read at the
// width, channel count and rate of the GOP's codes, and brought to outRate
// when that is positive and differs (at most workBytes). Lengths from the
// frame table are bounded by the audio buffer and the work buffer.
int32_t PrepareAudio(const fmData& info, const int16_t* ulawTable, uint8_t* work, int32_t outRate = 0,
                     int32_t workBytes = kAudioWorkBytes);

// Puts k x k cells (k = 2 for 4 channels, 3 for 8) of w x h planar 4:2:0
// pictures side by side into `out`. A cell without a channel (the ninth of
// 3 x 3) is black. False when the channel count is not 4 or 8, a picture is
// missing, the size is odd or not positive, or the result exceeds outCapacity.
bool ComposeMosaic(const uint8_t* const pictures[FM_MAX_CHANNELS], int32_t channels, int32_t w, int32_t h,
                   uint8_t* out, uint32_t outCapacity, int32_t* size, int32_t* width, int32_t* height);
// The same with each picture's own size: a picture larger than the cell is
// cut, a smaller one padded with black; a null picture gives a black cell.
bool ComposeMosaicSized(const uint8_t* const pictures[FM_MAX_CHANNELS], const int32_t picW[FM_MAX_CHANNELS],
                        const int32_t picH[FM_MAX_CHANNELS], int32_t channels, int32_t w, int32_t h, uint8_t* out,
                        uint32_t outCapacity, int32_t* size, int32_t* width, int32_t* height);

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
    // Exports one GOP: 0 handled, 1 refused (a GOP of an open job that is
    // refused is counted, see RefusedGops). The GOP is only read.
    int32_t Write(int32_t type, const uint8_t* gop, uint32_t length, fmData* info);
    // Closes every output, moves the finished files to their final names
    // and ends the job. A final name that is taken is never replaced: the
    // file (the raw pair, a movie with its subtitles: the set) goes under
    // the first free numbered names. False when an output asked for could
    // not be made completely or not be moved (LastError tells the last such
    // failure; nothing of it is left); true otherwise, also when no job is
    // open.
    bool Finish();
    // The names the last Finish placed files under, in the order it placed
    // them (cleared when a job opens).
    const std::vector<std::string>& PlacedNames() const { return m_placed; }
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
    // Outputs that failed in the current (or last finished) job.
    int32_t FailedOutputs() const { return m_failedOutputs; }
    // GOPs of the current (or last finished) job that Write refused: none of
    // their pictures reached any output.
    uint32_t RefusedGops() const { return m_refusedGops; }
    // Temporary AVI path of channel 0..7 or the mosaic (8) of the open job.
    const std::string& TempAviPath(int i) const { return m_tempAvi[i]; }
    const CMovWriter& Mov(int channel) const { return m_movs[channel]; }
    const CAviWriter& Avi(int i) const { return m_avi[i]; }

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
    int32_t RefuseGop(telvask::ExportError e) {
        ++m_refusedGops;
        return RefuseWrite(e);
    }
    void OutputFailed(telvask::ExportError e) {
        m_lastError = e;
        ++m_failedOutputs;
    }
    bool OpenAvi(int i, int32_t w, int32_t h, int32_t fps);
    void WritePictures(const uint8_t* gop, uint32_t length, fmData* info);
    bool DecodeInto(int32_t c, int32_t f, const uint8_t* gop, uint32_t length, fmData* info);
    bool FinishAvi(int i);
    bool FinishRawCopy();
    // The walked GOP into every movie, then the subtitle events of all.
    void WriteMovGop(const uint8_t* gop, const fmData& info);
    void WriteSsaEvents(const fmData& info);

    CDecoderPool m_decoders;
    std::unique_ptr<uint8_t[]> m_mosaic;  // made when a mosaic job opens
    int16_t* m_ulawTable = nullptr;
    // The open job's block: its first kExtractParamReadBytes, the rest zero.
    EXTRACT_PARAM m_param{};
    CRawCopyWriter m_rawCopy;
    bool m_rawBroken = false;  // a GOP did not reach the raw copy: it is removed at the end
    uint8_t m_open = 0;

    CAviWriter m_avi[FM_MAX_CHANNELS + 1];        // per channel, 8 the mosaic
    bool m_aviPending[FM_MAX_CHANNELS + 1] = {};  // opens on the first GOP (size from the walk)
    bool m_aviBroken[FM_MAX_CHANNELS + 1] = {};   // asked for but failed: nothing to move
    std::string m_tempAvi[FM_MAX_CHANNELS + 1];
    std::string m_finalAvi[FM_MAX_CHANNELS + 1];
    uint32_t m_mosaicBytes = 0;
    // Last decoded picture of each channel (kept across GOPs: a frame that
    // does not decode leaves the previous picture in the mosaic).
    std::unique_ptr<uint8_t[]> m_cells[FM_MAX_CHANNELS];
    int32_t m_cellW[FM_MAX_CHANNELS] = {}, m_cellH[FM_MAX_CHANNELS] = {}, m_cellSize[FM_MAX_CHANNELS] = {};
    bool m_cellValid[FM_MAX_CHANNELS] = {};

    CMovWriter m_movs[FM_MAX_CHANNELS];
    telvask::MovGop m_movGop;  // walked once, written into every movie
    uint32_t m_ssaCounter = 0;
    int32_t m_failedOutputs = 0;
    uint32_t m_refusedGops = 0;
    std::vector<std::string> m_placed;

    std::vector<uint8_t> m_audioWork;
    telvask::AudioSlices m_slices[FM_MAX_CHANNELS];
    int32_t m_audioBytes = 0;
    char m_timeText[64] = {};
    char m_osdText[128] = {};
    telvask::ExportError m_lastError = telvask::ExportError::kNone;
};

// The exporter of the process (made on first use, destroyed at unload).
CGopExporter& TheExporter();
