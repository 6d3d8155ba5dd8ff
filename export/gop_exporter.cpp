/*
 * Turns a stream of GOPs into the outputs one export job asks for: an AVI per channel, a mosaic
 * AVI of all channels, MOV movies with SSA subtitles, and a raw copy of the GOP bytes. Open checks
 * the whole parameter block, creates the temporary AVI files and opens every writer. Each Write
 * then prepares the GOP's sound and caption once, decodes each frame into a per-channel cell
 * buffer that both the channel's AVI and the mosaic read, appends the raw copy and feeds the
 * movies. Finish closes each output, moves finished files to free final names, records those names
 * in m_placed and resets the per-job state. Calls must go Open, any number of Write, then Finish,
 * all on the one instance that TheExporter returns.
 */
#include "gop_exporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <kestrova/gop_frames.h>

#include "codec/ulaw.h"
#include "export_file.h"
#include "pcm_audio.h"

namespace telvask {

// Gives a fixed text for each error code; the text after the switch covers values outside the
// enum.
const char* ExportErrorName(ExportError e) {
    switch (e) {
        case ExportError::kNone: return "ok";
        case ExportError::kAlreadyOpen: return "export job already open";
        case ExportError::kBadChannelCount: return "channel count not 4 or 8";
        case ExportError::kPathNotTerminated: return "path does not fit its field";
        case ExportError::kTempCreateFailed: return "temporary file cannot be created";
        case ExportError::kAviOpenFailed: return "AVI output cannot be opened";
        case ExportError::kBadPictureSize: return "picture size not usable";
        case ExportError::kRawOpenFailed: return "raw copy cannot be created";
        case ExportError::kNotOpen: return "no export job open";
        case ExportError::kBadType: return "not a GOP";
        case ExportError::kNullArgument: return "GOP or frame table missing";
        case ExportError::kGopMismatch: return "GOP does not fit the job";
        case ExportError::kRawWriteFailed: return "raw copy write failed";
        case ExportError::kMovOpenFailed: return "MOV output cannot be opened";
        case ExportError::kOutputFailed: return "output incomplete";
        case ExportError::kTargetExists: return "target file exists";
        case ExportError::kMoveFailed: return "finished file cannot be moved";
        case ExportError::kNoPicture: return "output received no picture";
    }
    return "unknown";
}

// Splits a GOP's sound into per-frame pieces of whole 16-bit samples, and the last frame takes
// whatever is left. For audioBytes 1000 and n 3, per is 333, rounded up to 334: the pieces are
// 334, 334 and 332. For audioBytes 3 and n 3, per becomes 2: frame 0 takes 2, frame 1 takes 0
// because only 1 byte remains, and frame 2 takes that 1.
void SliceAudio(int32_t audioBytes, int32_t n, AudioSlices* out) {
    *out = AudioSlices{};
    // Out-of-range frame counts or no sound leave every slice at zero length, so frames are
    // written without sound.
    if (n < 1 || n > kMaxFramesPerChannel || audioBytes <= 0) return;
    int32_t per = audioBytes / n;
    // Rounding up can use the sound up before the last frame. The loop then stops, and the
    // remaining slices keep the zero values set above.
    if (per % 2 != 0) ++per;  // whole 16-bit samples per frame
    int32_t pos = 0;
    int32_t remaining = audioBytes;
    for (int32_t f = 0; f < n && remaining > 0; ++f) {
        int32_t take = 0;
        if (f == n - 1) {
            take = remaining;
        } else if (remaining >= per) {
            take = per;
        }
        out->offset[f] = pos;
        out->length[f] = take;
        pos += take;
        remaining -= take;
    }
}

// Reads gopTime as seconds since the Unix epoch and prints it in UTC; a gopTime of 0 gives
// "1970-01-01 00:00:00".
void FormatTimeText(uint32_t gopTime, char (&timeText)[64]) {
    const time_t t = static_cast<time_t>(gopTime);
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    std::snprintf(timeText, sizeof timeText, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

// The vehicle id need not end in a zero within its field. strnlen and %.*s print at most
// FM_CARID_SIZE bytes of it, followed by two spaces and the time, cut to 127 characters.
void FormatOsdText(const char* carId, const char* timeText, char (&osdText)[128]) {
    const int idLen = carId ? static_cast<int>(strnlen(carId, FM_CARID_SIZE)) : 0;
    std::snprintf(osdText, sizeof osdText, "%.*s  %s", idLen, carId ? carId : "", timeText);
}

// Writes 16-bit samples into work and returns their byte count, or 0 when the GOP has no sound.
// Version 4 GOPs hold mu-law, which expands to 2 bytes per sample. The sample count is therefore
// capped at half of kAudioWorkBytes and at FM_AUDIO_BUF_SIZE.
int32_t PrepareAudio(const fmData& info, const int16_t* ulawTable, uint8_t* work, int32_t outRate, int32_t workBytes) {
    if (info.audioBuf == nullptr || info.audioLength <= 0) return 0;
    if (info.gopVersion == 4) {
        int32_t samples = info.audioLength;
        if (samples > FM_AUDIO_BUF_SIZE) samples = FM_AUDIO_BUF_SIZE;
        if (samples > kAudioWorkBytes / 2) samples = kAudioWorkBytes / 2;
        uint32_t count = 0;
        DecodeUlaw(ulawTable, reinterpret_cast<int16_t*>(work), &count, info.audioBuf, samples);
        return static_cast<int32_t>(count) * 2;
    }
    // Linear PCM: the walk kept one channel of an interleaved block and
    // reports the length of the whole block.
    const int32_t width = info.sampleBits == 8 ? 1 : info.sampleBits == 32 ? 4 : 2;
    // A channel count below 1 counts as 1, which keeps the divisions below from dividing by zero.
    const int32_t channels = info.audioChannels < 1 ? 1 : info.audioChannels;
    // Gives the bytes of one channel rounded down to whole samples. For audioLength 4000, 2
    // channels and 16-bit samples, kept is 4000 / 2 / 2 * 2 = 2000 bytes, or 1000 samples.
    const int64_t kept = std::min<int64_t>(info.audioLength / channels / width * width, FM_AUDIO_BUF_SIZE);
    const size_t maxOut = workBytes > 0 ? static_cast<size_t>(workBytes) / 2 : 0;
    std::vector<int16_t> samples(static_cast<size_t>(kept / width));
    const size_t n = PcmChannelTo16(info.audioBuf, static_cast<size_t>(kept), width * 8, 1, 0, samples.data(),
                                    samples.size());
    // Without resampling the result is cut to what fits in work. When the block's rate differs
    // from the GOP's, ResamplePcm16 converts straight into a maxOut-sized buffer, which then
    // replaces the samples.
    size_t out = std::min(n, maxOut);
    if (outRate > 0 && info.sampleRate > 0 && outRate != info.sampleRate) {
        std::vector<int16_t> resampled(maxOut);
        out = ResamplePcm16(samples.data(), n, info.sampleRate, outRate, resampled.data(), maxOut);
        samples.swap(resampled);
    }
    std::memcpy(work, samples.data(), out * 2);
    return static_cast<int32_t>(out * 2);
}

// Sets every picture's size to the cell size before handing over to ComposeMosaicSized. Unlike
// that function, it refuses a null picture for any channel instead of blanking that cell.
bool ComposeMosaic(const uint8_t* const pictures[FM_MAX_CHANNELS], int32_t channels, int32_t w, int32_t h,
                   uint8_t* out, uint32_t outCapacity, int32_t* size, int32_t* width, int32_t* height) {
    if (channels != 4 && channels != 8) return false;
    if (pictures == nullptr) return false;
    for (int32_t c = 0; c < channels; ++c) {
        if (pictures[c] == nullptr) return false;
    }
    // Every picture has the cell's own size.
    int32_t picW[FM_MAX_CHANNELS];
    int32_t picH[FM_MAX_CHANNELS];
    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        picW[c] = w;
        picH[c] = h;
    }
    return ComposeMosaicSized(pictures, picW, picH, channels, w, h, out, outCapacity, size, width, height);
}

// Builds one planar 4:2:0 picture: a Y plane of W by H, then two chroma planes of W/2 by H/2 at
// W*H and W*H*5/4. For 4 channels of 352x288 the grid is 2x2, W is 704, H is 576 and total is
// 608256 bytes. The chroma planes then start at 405504 and 506880.
bool ComposeMosaicSized(const uint8_t* const pictures[FM_MAX_CHANNELS], const int32_t picW[FM_MAX_CHANNELS],
                        const int32_t picH[FM_MAX_CHANNELS], int32_t channels, int32_t w, int32_t h, uint8_t* out,
                        uint32_t outCapacity, int32_t* size, int32_t* width, int32_t* height) {
    if (channels != 4 && channels != 8) return false;
    if (out == nullptr || pictures == nullptr || picW == nullptr || picH == nullptr) return false;
    // Even cell sizes make each chroma plane exactly half as wide and high, so no row or column is
    // lost.
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) return false;
    const int32_t k = channels == 4 ? 2 : 3;
    const uint64_t W = uint64_t(w) * k;
    const uint64_t H = uint64_t(h) * k;
    const uint64_t total = W * H * 3 / 2;
    // Nothing is written unless the whole picture fits; the sums are done in 64 bits so a large
    // cell cannot wrap.
    if (total > outCapacity) return false;
    const uint64_t planeOffsetOut[3] = {0, W * H, W * H * 5 / 4};
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t cw = plane == 0 ? w : w / 2;
        const int32_t ch = plane == 0 ? h : h / 2;
        const uint8_t blank = plane == 0 ? 16 : 128;  // black (zero chroma shows green)
        uint8_t* base = out + planeOffsetOut[plane];
        const uint64_t outStride = plane == 0 ? W : W / 2;
        for (int32_t cell = 0; cell < k * k; ++cell) {
            // Cells fill row by row: with k 3, cell 5 sits in column 2 of row 1. With 8 channels
            // the ninth cell has no picture and stays blank.
            const uint64_t x0 = uint64_t(cell % k) * cw;
            const uint64_t y0 = uint64_t(cell / k) * ch;
            const uint8_t* pic = cell < channels ? pictures[cell] : nullptr;
            int32_t pw = 0, ph = 0;
            if (pic != nullptr) {
                pw = picW[cell];
                ph = picH[cell];
                // A picture with an unusable size is treated as missing and its cell is blanked.
                if (pw <= 0 || ph <= 0 || pw % 2 != 0 || ph % 2 != 0) pic = nullptr;
            }
            const int32_t sw = plane == 0 ? pw : pw / 2;
            const int32_t sh = plane == 0 ? ph : ph / 2;
            // Each source picture uses the same plane layout at its own size pw by ph, and its
            // rows are sw bytes apart.
            const uint64_t inOffset = plane == 0 ? 0 : plane == 1 ? uint64_t(pw) * ph : uint64_t(pw) * ph * 5 / 4;
            // A picture wider than the cell is cropped on the right, and a narrower one is padded
            // with the blank value.
            const int32_t copyW = pic ? (sw < cw ? sw : cw) : 0;
            for (int32_t line = 0; line < ch; ++line) {
                uint8_t* dst = base + (y0 + line) * outStride + x0;
                // Rows below a shorter picture, and every row of a missing one, are filled with
                // the blank value.
                if (pic != nullptr && line < sh) {
                    std::memcpy(dst, pic + inOffset + uint64_t(line) * sw, static_cast<size_t>(copyW));
                    if (copyW < cw) std::memset(dst + copyW, blank, static_cast<size_t>(cw - copyW));
                } else {
                    std::memset(dst, blank, static_cast<size_t>(cw));
                }
            }
        }
    }
    *size = static_cast<int32_t>(total);
    *width = static_cast<int32_t>(W);
    *height = static_cast<int32_t>(H);
    return true;
}

}  // namespace telvask

using telvask::ExportError;

namespace {

// A fixed path field is usable only if it holds a zero byte; Usable also rejects an empty path.
bool Terminated(const char (&path)[kExtractPathBytes]) { return strnlen(path, kExtractPathBytes) < kExtractPathBytes; }
bool Usable(const char (&path)[kExtractPathBytes]) { return Terminated(path) && path[0] != '\0'; }

// The mosaic uses the slot after the last channel in m_avi, m_tempAvi, m_finalAvi and the pending
// and broken flags.
constexpr int kMosaic = FM_MAX_CHANNELS;

// The channel's pictures in this GOP: the ones it holds, whatever the frame
// rate field says (else an AVI would get no picture at all, or slices of
// sound for pictures that are not there).
int32_t FramesOf(const fmData& info, int32_t c) { return kestrova::HeldFrames(info, c); }

}  // namespace

// The decoders and the mu-law table are set up once and serve every job of the instance.
CGopExporter::CGopExporter() : m_audioWork(telvask::kPcmWorkBytes) {
    m_decoders.Open();
    m_ulawTable = BuildUlawTable();
}

// An open job is finished first, so its files are moved or removed before the decoders and the
// table go away.
CGopExporter::~CGopExporter() {
    if (m_open) Finish();
    m_decoders.Close();
    FreeUlawTable(m_ulawTable);
}

// Opens writer i on its temporary name, with the rate taken from the parameter block.
bool CGopExporter::OpenAvi(int i, int32_t w, int32_t h, int32_t fps) {
    // The writers get 16-bit samples at the block's rate whatever a GOP holds
    // (expanded mu-law, or linear PCM brought there).
    return m_avi[i].Open(m_tempAvi[i].c_str(), w, h, fps, m_param.sampleRate, 16, 1);
}

bool CGopExporter::Open(const EXTRACT_PARAM& param) {
    if (m_open) return Refuse(ExportError::kAlreadyOpen);
    if (param.channelCount != 4 && param.channelCount != 8) return Refuse(ExportError::kBadChannelCount);
    // Everything is checked before anything is created, so a refusal leaves
    // no file behind.
    const int32_t channels = param.channelCount;
    for (int32_t c = 0; c < channels; ++c) {
        if (param.aviWanted[c] && !Usable(param.aviPath[c])) return Refuse(ExportError::kPathNotTerminated);
        if (param.movWanted[c] && !Usable(param.movBasePath[c])) return Refuse(ExportError::kPathNotTerminated);
    }
    const int32_t k = channels == 4 ? 2 : 3;
    if (param.mosaicWanted) {
        if (!Usable(param.mosaicPath)) return Refuse(ExportError::kPathNotTerminated);
        // Computed in 64 bits so that large sizes cannot wrap before the compare. For 8 channels
        // of 352x288 it is 1056 * 864 * 3 / 2 = 1368576 bytes, which must fit kPictureBufferBytes.
        const int64_t bytes = int64_t(param.width) * k * param.height * k * 3 / 2;
        if (param.width <= 0 || param.height <= 0 || param.width % 2 != 0 || param.height % 2 != 0 ||
            bytes > int64_t(telvask::kPictureBufferBytes)) {
            return Refuse(ExportError::kBadPictureSize);
        }
    }
    if (param.rawWanted) {
        // Raw copy paths only have to be terminated; an empty one passes this check.
        if (!Terminated(param.rawDataPath) || !Terminated(param.rawIndexPath)) {
            return Refuse(ExportError::kPathNotTerminated);
        }
    }

    m_param = EXTRACT_PARAM{};
    // Only the first kExtractParamReadBytes of the caller's block are copied, and fields after
    // that stay zero.
    std::memcpy(&m_param, &param, kExtractParamReadBytes);
    m_failedOutputs = 0;
    m_refusedGops = 0;
    m_placed.clear();
    m_ssaCounter = 0;

    // Closes any AVI writer, removes every temporary AVI made so far and resets the movies, so a
    // failed Open leaves no temporary AVI behind. It returns Refuse's result, which Open passes to
    // its caller.
    auto undo = [&](ExportError e) {
        for (int i = 0; i <= kMosaic; ++i) {
            if (m_avi[i].IsOpen()) m_avi[i].Close();
            telvask::RemoveQuietly(m_tempAvi[i]);
            m_tempAvi[i].clear();
            m_finalAvi[i].clear();
            m_aviPending[i] = m_aviBroken[i] = false;
        }
        for (CMovWriter& mov : m_movs) mov.Reset();
        m_param = EXTRACT_PARAM{};
        m_failedOutputs = 0;
        return Refuse(e);
    };

    // AVI outputs: written under unique temporary names in their folders.
    for (int i = 0; i <= kMosaic; ++i) {
        const bool wanted = i == kMosaic ? m_param.mosaicWanted != 0 : (i < channels && m_param.aviWanted[i] != 0);
        if (!wanted) continue;
        m_finalAvi[i] = i == kMosaic ? m_param.mosaicPath : m_param.aviPath[i];
        m_tempAvi[i] = telvask::CreateTempBeside(m_finalAvi[i], i == kMosaic ? "all" : std::to_string(i + 1), ".avi");
        // If one temporary name fails, the ones created earlier in this loop are removed through
        // undo.
        if (m_tempAvi[i].empty()) return undo(ExportError::kTempCreateFailed);
    }
    for (int32_t c = 0; c < channels; ++c) {
        if (!m_param.aviWanted[c]) continue;
        // A channel the player has not drawn has no size in the block: the
        // writer opens on the first GOP with the walk's own size.
        if (m_param.chWidth[c] <= 0 || m_param.chHeight[c] <= 0) {
            m_aviPending[c] = true;
            continue;
        }
        if (!OpenAvi(c, m_param.chWidth[c], m_param.chHeight[c], m_param.chFps[c])) {
            return undo(ExportError::kAviOpenFailed);
        }
    }
    if (m_param.mosaicWanted) {
        // The mosaic stream is k times the cell size in each direction and always opens at 30
        // frames per second.
        if (!OpenAvi(kMosaic, m_param.width * k, m_param.height * k, 30)) return undo(ExportError::kAviOpenFailed);
        m_mosaicBytes = static_cast<uint32_t>(int64_t(m_param.width) * k * m_param.height * k * 3 / 2);
        m_mosaic.reset(new (std::nothrow) uint8_t[m_mosaicBytes]);
        if (!m_mosaic) return undo(ExportError::kAviOpenFailed);
    }
    int movFailed = 0;
    for (int32_t c = 0; c < channels; ++c) {
        if (!m_param.movWanted[c]) continue;
        // The job goes on without a movie that did not open; Finish reports it.
        if (!m_movs[c].Open(m_param.movBasePath[c], c)) ++movFailed;
    }
    if (m_param.rawWanted) {
        if (!m_rawCopy.Open(m_param.rawDataPath, m_param.rawIndexPath)) return undo(ExportError::kRawOpenFailed);
        m_rawCopy.SetGopCounter(0);
        m_rawBroken = false;
    }
    for (int32_t c = 0; c < channels; ++c) {
        const bool needed = m_param.mosaicWanted || m_param.aviWanted[c];
        m_cellValid[c] = false;
        // Any channel that feeds the channel's AVI or the mosaic gets a decode buffer; a failed
        // allocation throws, and the exported entry turns that into false.
        if (needed && !m_cells[c]) m_cells[c].reset(new uint8_t[CH264Dec::kPictureBufferSize]);
    }
    m_open = 1;
    m_lastError = ExportError::kNone;
    // The failed movies are reported only after the job is open, so Open still succeeds and Finish
    // reports them.
    for (int i = 0; i < movFailed; ++i) OutputFailed(ExportError::kMovOpenFailed);
    return true;
}

int32_t CGopExporter::Write(int32_t type, const uint8_t* gop, uint32_t length, fmData* info) {
    if (!m_open) return RefuseWrite(ExportError::kNotOpen);
    if (type != 1) return RefuseWrite(ExportError::kBadType);
    // From here on a GOP of the job is refused: it is left out of every output.
    if (gop == nullptr || info == nullptr) return RefuseGop(ExportError::kNullArgument);
    // A GOP must match the channel count and cell size given at Open, since the mosaic buffer was
    // sized from them.
    if (info->channels != m_param.channelCount || info->lastWidth != m_param.width ||
        info->lastHeight != m_param.height) {
        return RefuseGop(ExportError::kGopMismatch);
    }
    // An error left by an earlier refused GOP is cleared once a GOP is accepted, but only while no
    // output has failed.
    if (m_lastError != ExportError::kNone && m_failedOutputs == 0) m_lastError = ExportError::kNone;

    if (WantsPictures()) {
        PrepareAudioAndCaption(*info);
        WritePictures(gop, length, info);
    }

    if (m_param.rawWanted && !m_rawBroken) {
        // Append takes a 32-bit length, so a longer GOP is clamped to INT32_MAX.
        const int32_t len = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
        // A copy that misses a GOP is no copy: it fails once and for good.
        if (!m_rawCopy.Append(gop, len)) {
            m_rawBroken = true;
            OutputFailed(ExportError::kRawWriteFailed);
        }
    }

    bool anyMov = false;
    for (int32_t c = 0; c < m_param.channelCount; ++c) anyMov = anyMov || m_param.movWanted[c] != 0;
    // Movie data is parsed only when some movie is wanted; a GOP that ReadMovGop rejects adds
    // nothing to the movies or subtitles.
    if (anyMov && telvask::ReadMovGop(gop, length, *info, &m_movGop)) WriteMovGop(gop, *info);
    return 0;
}

void CGopExporter::WriteMovGop(const uint8_t* gop, const fmData& info) {
    const telvask::MovGop& g = m_movGop;
    // Every channel the parsed GOP holds is handed over, up to FM_MAX_CHANNELS, whether or not its
    // movie is wanted.
    for (uint32_t c = 0; c < g.movChannels && c < FM_MAX_CHANNELS; ++c) {
        m_movs[c].WriteGop(g, gop, static_cast<int32_t>(c));
    }
    WriteSsaEvents(info);
}

// Every channel's events count, also those of movies not written.
void CGopExporter::WriteSsaEvents(const fmData& info) {
    const telvask::MovGop& g = m_movGop;
    const uint32_t channels = g.movChannels < FM_MAX_CHANNELS ? g.movChannels : FM_MAX_CHANNELS;
    // Only a movie that is writing and already holds a GOP gets subtitle lines.
    auto writes = [&](uint32_t c) { return m_movs[c].Writing() && m_movs[c].Gops() > 0; };
    std::string times[FM_MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c) {
        // All start times are read before any writing, from each movie's previous and current
        // audio position.
        times[c] = CSsaWriter::DialogueStart(m_movs[c].PreviousAudioPosition(), m_movs[c].AudioPosition(),
                                             m_movs[c].AudioRate());
    }
    // One event of a style per channel, with the line that follows it, if any.
    auto events = [&](const char* style, const std::string* line) {
        char piece[64];
        for (uint32_t c = 0; c < channels; ++c) {
            // The counter advances for skipped channels too, so event numbers do not depend on
            // which movies are wanted. With 4 channels, the first GOP's Time events are 1 to 4 and
            // its Log events are 5 to 8.
            ++m_ssaCounter;
            if (!writes(c)) continue;
            m_movs[c].WriteSubtitle(times[c]);
            std::snprintf(piece, sizeof piece, "*%s,%u,0000,0000,0000,,", style, m_ssaCounter);
            m_movs[c].WriteSubtitle(piece);
            if (line != nullptr) m_movs[c].WriteSubtitle(*line);
        }
    };
    const std::string dateTime = CSsaWriter::DateTimeLine(g.time);
    events("Time", &dateTime);
    // What the walk read of the vehicle block: nothing of a block that does
    // not hold together, as for a GOP without one.
    if (!CSsaWriter::HasVehicleData(info)) return;
    events("Log", nullptr);
    const std::string text = CSsaWriter::VehicleLogLine(info);
    // Each movie's subtitle stream gets its own time, style line and log text in that order,
    // because each writer keeps its own stream.
    for (uint32_t c = 0; c < channels; ++c) {
        if (writes(c)) m_movs[c].WriteSubtitle(text);
    }
}

// Clears the frame's picture pointer first, so a frame that fails to decode shows as missing. The
// offset and length are checked against the GOP's length in 64 bits. A failed decode does not
// clear m_cellValid, so the mosaic still reads this channel's cell buffer.
bool CGopExporter::DecodeInto(int32_t c, int32_t f, const uint8_t* gop, uint32_t length, fmData* info) {
    info->framePicture[c][f] = nullptr;
    const int32_t off = info->frameOffset[c][f];
    const int32_t len = info->frameLength[c][f];
    if (off < 0 || len <= 0 || uint64_t(off) + uint64_t(len) > length || !m_cells[c]) return false;
    int32_t size = 0, w = 0, h = 0;
    if (!m_decoders.DecodeFrame(0, c + 1, gop + off, len, m_cells[c].get(), &size, &w, &h)) return false;
    m_cellW[c] = w;
    m_cellH[c] = h;
    m_cellSize[c] = size;
    m_cellValid[c] = true;
    info->framePicture[c][f] = m_cells[c].get();
    return true;
}

void CGopExporter::WritePictures(const uint8_t* gop, uint32_t length, fmData* info) {
    const int32_t channels = m_param.channelCount;
    for (int32_t c = 0; c < channels; ++c) {
        if (!m_aviPending[c]) continue;
        m_aviPending[c] = false;
        // Never below the pictures the GOP holds (a field of 0 or too small).
        const int32_t given = m_param.chFps[c] > 0 ? m_param.chFps[c] : info->chFps[c];
        const int32_t fps = std::max(given, FramesOf(*info, c));
        if (!OpenAvi(c, info->chWidth[c], info->chHeight[c], fps)) {
            // A broken AVI gets no more frames, and FinishAvi skips it without counting it twice.
            m_aviBroken[c] = true;
            telvask::RemoveQuietly(m_tempAvi[c]);
            OutputFailed(ExportError::kAviOpenFailed);
        }
    }
    for (int32_t c = 0; c < channels; ++c) {
        // A stream opened at a rate below the pictures the GOP holds (the
        // block's rate came from a frames-per-second field that is wrong)
        // would stretch them past their sound: it opens again at their
        // count while nothing is in it yet.
        CAviWriter& avi = m_avi[c];
        const int32_t held = FramesOf(*info, c);
        if (!m_param.aviWanted[c] || !avi.IsOpen() || held <= avi.FrameRate()) continue;
        if (avi.PicturesWritten() != 0 || avi.AudioSamples() != 0) continue;
        const int32_t w = avi.Width(), h = avi.Height();
        if (!avi.Close() || !OpenAvi(c, w, h, held)) {
            m_aviBroken[c] = true;
            telvask::RemoveQuietly(m_tempAvi[c]);
            OutputFailed(ExportError::kAviOpenFailed);
        }
    }
    const bool mosaic = m_param.mosaicWanted && m_avi[kMosaic].IsOpen();
    // Gives the most frames any output needs in this GOP; the mosaic follows channel 0's picture
    // count.
    int32_t maxFrames = mosaic ? FramesOf(*info, 0) : 0;
    for (int32_t c = 0; c < channels; ++c) {
        if (m_param.aviWanted[c] && FramesOf(*info, c) > maxFrames) maxFrames = FramesOf(*info, c);
    }
    const int32_t version = info->gopVersion;
    for (int32_t f = 0; f < maxFrames; ++f) {
        const bool mosaicFrame = mosaic && f < FramesOf(*info, 0);
        for (int32_t c = 0; c < channels; ++c) {
            const bool forAvi = m_param.aviWanted[c] && m_avi[c].IsOpen() && f < FramesOf(*info, c);
            const bool forMosaic = mosaicFrame && f < FramesOf(*info, c);
            if (!forAvi && !forMosaic) continue;
            // Each channel's frame is decoded once and serves both its AVI and the mosaic.
            const bool decoded = DecodeInto(c, f, gop, length, info);
            if (!forAvi) continue;
            const telvask::AudioSlices& sl = m_slices[c];
            // Each AVI frame carries that channel's slice of the shared sound buffer.
            m_avi[c].SetCaption(m_osdText);
            // A frame that does not decode still carries its sound.
            m_avi[c].WriteFrame(m_audioWork.data() + sl.offset[f], sl.length[f], FramesOf(*info, c),
                                decoded ? m_cells[c].get() : nullptr, m_cellSize[c], m_cellW[c], m_cellH[c], version);
        }
        if (!mosaicFrame) continue;
        const uint8_t* pictures[FM_MAX_CHANNELS] = {};
        // A channel whose cell has never decoded in this job leaves a blank cell.
        for (int32_t c = 0; c < channels; ++c) pictures[c] = m_cellValid[c] ? m_cells[c].get() : nullptr;
        int32_t size = 0, W = 0, H = 0;
        // If the mosaic cannot be composed, that mosaic frame and its sound slice are skipped.
        if (telvask::ComposeMosaicSized(pictures, m_cellW, m_cellH, channels, m_param.width, m_param.height,
                                        m_mosaic.get(), m_mosaicBytes, &size, &W, &H)) {
            // The mosaic carries channel 0's sound slices.
            const telvask::AudioSlices& sl = m_slices[0];
            m_avi[kMosaic].SetCaption(m_osdText);
            m_avi[kMosaic].WriteFrame(m_audioWork.data() + sl.offset[f], sl.length[f], FramesOf(*info, 0),
                                      m_mosaic.get(), size, W, H, version);
        }
    }
}

// Sound and captions are prepared only when this returns true, that is, when some AVI or the
// mosaic is wanted.
bool CGopExporter::WantsPictures() const {
    if (m_param.mosaicWanted) return true;
    for (int32_t c = 0; c < m_param.channelCount && c < FM_MAX_CHANNELS; ++c) {
        if (m_param.aviWanted[c]) return true;
    }
    return false;
}

// Decodes the GOP's sound once into m_audioWork and cuts it per frame for each channel that needs
// slices. Slices of other channels are zeroed, so stale offsets from an earlier GOP are never
// used. It then builds the time text and the caption shown on each frame.
void CGopExporter::PrepareAudioAndCaption(const fmData& info) {
    // Cut per frame for channel 0 and every channel with an AVI.
    m_audioBytes = telvask::PrepareAudio(info, m_ulawTable, m_audioWork.data(), m_param.sampleRate,
                                         static_cast<int32_t>(m_audioWork.size()));
    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        const bool wanted = c == 0 || (c < m_param.channelCount && m_param.aviWanted[c]);
        if (wanted) {
            telvask::SliceAudio(m_audioBytes, FramesOf(info, c), &m_slices[c]);
        } else {
            m_slices[c] = telvask::AudioSlices{};
        }
    }
    telvask::FormatTimeText(info.gopTime, m_timeText);
    telvask::FormatOsdText(info.carId, m_timeText, m_osdText);
}

// Closes the AVI and moves it to its final name or, if that name is taken, to a free numbered name
// such as clip_2.avi. The name actually used goes into m_placed. Each way this can fail removes
// the temporary file and counts one failed output.
bool CGopExporter::FinishAvi(int i) {
    if (m_aviBroken[i]) return false;  // counted when it failed
    if (m_aviPending[i]) {
        // No GOP ever arrived: no file, and nothing the user asked for.
        telvask::RemoveQuietly(m_tempAvi[i]);
        OutputFailed(ExportError::kNoPicture);
        return false;
    }
    // A file without a single picture is no export of the range.
    const bool pictures = m_avi[i].PicturesWritten() > 0;
    if (!m_avi[i].Close() || !pictures) {
        telvask::RemoveQuietly(m_tempAvi[i]);
        OutputFailed(pictures ? ExportError::kOutputFailed : ExportError::kNoPicture);
        return false;
    }
    int err = 0;
    std::vector<std::string> used;
    const telvask::MoveResult r = telvask::MoveToFreeNames({m_tempAvi[i]}, {m_finalAvi[i]}, &used, &err);
    if (r == telvask::MoveResult::kMoved) {
        m_placed.push_back(used[0]);
        return true;
    }
    // Temporary names are for the time of writing only.
    telvask::RemoveQuietly(m_tempAvi[i]);
    OutputFailed(r == telvask::MoveResult::kTargetExists ? ExportError::kTargetExists : ExportError::kMoveFailed);
    return false;
}

bool CGopExporter::FinishRawCopy() {
    // A broken copy is removed here; it was counted when it broke.
    if (m_rawBroken) {
        m_rawCopy.Abandon();
        return false;
    }
    // On success both the data and index names go into m_placed.
    if (m_rawCopy.Close()) {
        m_placed.push_back(m_rawCopy.UsedDataPath());
        m_placed.push_back(m_rawCopy.UsedIndexPath());
        return true;
    }
    // Maps the raw copy's close error to the export error it reports.
    switch (m_rawCopy.LastError()) {
        case telvask::RawCopyError::kRawTargetExists: OutputFailed(ExportError::kTargetExists); break;
        case telvask::RawCopyError::kRawMoveFailed: OutputFailed(ExportError::kMoveFailed); break;
        default: OutputFailed(ExportError::kOutputFailed); break;
    }
    return false;
}

// Returns true when no job is open. Otherwise it finishes each output and returns true only if no
// output failed during the whole job, counting failures from Open. m_placed is kept so the placed
// names can be read after the job, and the next Open clears it.
bool CGopExporter::Finish() {
    if (!m_open) return true;
    const int32_t channels = m_param.channelCount;
    for (int32_t c = 0; c < channels; ++c) {
        if (m_param.aviWanted[c]) FinishAvi(c);
        // The callback lets the movie report each failure through OutputFailed; on success its
        // movie and subtitle names are recorded.
        if (m_param.movWanted[c] && m_movs[c].Finish([this](ExportError e) { OutputFailed(e); })) {
            m_placed.push_back(m_movs[c].UsedMovPath());
            m_placed.push_back(m_movs[c].UsedSsaPath());
        }
    }
    if (m_param.mosaicWanted) FinishAvi(kMosaic);
    if (m_param.rawWanted) FinishRawCopy();
    for (int i = 0; i <= kMosaic; ++i) {
        m_aviPending[i] = m_aviBroken[i] = false;
        m_tempAvi[i].clear();
        m_finalAvi[i].clear();
    }
    // Cell and mosaic buffers are freed after each job and created again by the next Open.
    for (auto& cell : m_cells) cell.reset();
    for (bool& v : m_cellValid) v = false;
    m_mosaic.reset();
    m_mosaicBytes = 0;
    m_param = EXTRACT_PARAM{};
    m_open = 0;
    return m_failedOutputs == 0;
}

// A function-local static: built on first call and shared by every exported entry. Its destructor
// runs at program exit and finishes a job left open.
CGopExporter& TheExporter() {
    static CGopExporter exporter;
    return exporter;
}
