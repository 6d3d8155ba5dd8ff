#include "gop_exporter.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "codec/ulaw.h"

namespace telvask {

const char* ExportErrorName(ExportError e) {
    switch (e) {
        case ExportError::kNone: return "ok";
        case ExportError::kAlreadyOpen: return "export job already open";
        case ExportError::kBadChannelCount: return "channel count not 4 or 8";
        case ExportError::kPathNotTerminated: return "path does not fit its field";
        case ExportError::kAviUnavailable: return "AVI output not available";
        case ExportError::kMovUnavailable: return "MOV output not available";
        case ExportError::kRawOpenFailed: return "raw copy cannot be created";
        case ExportError::kNotOpen: return "no export job open";
        case ExportError::kBadType: return "not a GOP";
        case ExportError::kNullArgument: return "GOP or frame table missing";
        case ExportError::kGopMismatch: return "GOP does not fit the job";
        case ExportError::kRawWriteFailed: return "raw copy write failed";
    }
    return "unknown";
}

void SliceAudio(int32_t audioBytes, int32_t n, AudioSlices* out) {
    *out = AudioSlices{};
    if (n < 1 || n > kMaxFramesPerChannel || audioBytes <= 0) return;
    int32_t per = audioBytes / n;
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

void FormatTimeText(uint32_t gopTime, char (&timeText)[64]) {
    const time_t t = static_cast<time_t>(gopTime);
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    std::snprintf(timeText, sizeof timeText, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

void FormatOsdText(const char* carId, const char* timeText, char (&osdText)[128]) {
    const int idLen = carId ? static_cast<int>(strnlen(carId, FM_CARID_SIZE)) : 0;
    std::snprintf(osdText, sizeof osdText, "%.*s  %s", idLen, carId ? carId : "", timeText);
}

int32_t PrepareAudio(const fmData& info, const int16_t* ulawTable, uint8_t* work) {
    if (info.audioBuf == nullptr || info.audioLength <= 0) return 0;
    if (info.gopVersion == 4) {
        int32_t samples = info.audioLength;
        if (samples > FM_AUDIO_BUF_SIZE) samples = FM_AUDIO_BUF_SIZE;
        if (samples > kAudioWorkBytes / 2) samples = kAudioWorkBytes / 2;
        uint32_t count = 0;
        DecodeUlaw(ulawTable, reinterpret_cast<int16_t*>(work), &count, info.audioBuf, samples);
        return static_cast<int32_t>(count) * 2;
    }
    // The walk keeps one channel of a two-channel GOP and reports both.
    int32_t bytes = info.audioLength / 2;
    if (bytes > FM_AUDIO_BUF_SIZE) bytes = FM_AUDIO_BUF_SIZE;
    if (bytes > kAudioWorkBytes) bytes = kAudioWorkBytes;
    std::memcpy(work, info.audioBuf, static_cast<size_t>(bytes));
    return bytes;
}

bool ComposeMosaic(const uint8_t* const pictures[FM_MAX_CHANNELS], int32_t channels, int32_t w, int32_t h,
                   uint8_t* out, uint32_t outCapacity, int32_t* size, int32_t* width, int32_t* height) {
    if (channels != 4 && channels != 8) return false;
    if (out == nullptr || pictures == nullptr) return false;
    for (int32_t c = 0; c < channels; ++c) {
        if (pictures[c] == nullptr) return false;
    }
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) return false;
    const int32_t k = channels == 4 ? 2 : 3;
    const uint64_t W = uint64_t(w) * k;
    const uint64_t H = uint64_t(h) * k;
    const uint64_t total = W * H * 3 / 2;
    if (total > outCapacity) return false;

    const uint64_t cellLuma = uint64_t(w) * h;
    const uint64_t planeOffsetIn[3] = {0, cellLuma, cellLuma * 5 / 4};
    const uint64_t planeOffsetOut[3] = {0, W * H, W * H * 5 / 4};
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t cw = plane == 0 ? w : w / 2;
        const int32_t ch = plane == 0 ? h : h / 2;
        // Black: Y 16, chroma 128 (zero chroma shows green).
        const uint8_t blank = plane == 0 ? 16 : 128;
        uint8_t* dst = out + planeOffsetOut[plane];
        for (int32_t r = 0; r < k; ++r) {
            for (int32_t line = 0; line < ch; ++line) {
                for (int32_t cell = r * k; cell < r * k + k; ++cell) {
                    if (cell < channels) {
                        std::memcpy(dst, pictures[cell] + planeOffsetIn[plane] + uint64_t(line) * cw,
                                    static_cast<size_t>(cw));
                    } else {
                        std::memset(dst, blank, static_cast<size_t>(cw));
                    }
                    dst += cw;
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

bool Terminated(const char (&path)[kExtractPathBytes]) { return strnlen(path, kExtractPathBytes) < kExtractPathBytes; }

}  // namespace

CGopExporter::CGopExporter() : m_audioWork(telvask::kAudioWorkBytes) {
    m_decoders.Open();
    m_ulawTable = BuildUlawTable();
}

CGopExporter::~CGopExporter() {
    if (m_open) Finish();
    m_decoders.Close();
    FreeUlawTable(m_ulawTable);
}

bool CGopExporter::Open(const EXTRACT_PARAM& param) {
    if (m_open) return Refuse(ExportError::kAlreadyOpen);
    if (param.channelCount != 4 && param.channelCount != 8) return Refuse(ExportError::kBadChannelCount);
    // Everything is checked before anything is created, so a refusal leaves
    // no file behind.
    const int32_t channels = param.channelCount;
    for (int32_t c = 0; c < channels; ++c) {
        if (param.aviWanted[c]) return Refuse(ExportError::kAviUnavailable);
    }
    if (param.mosaicWanted) return Refuse(ExportError::kAviUnavailable);
    for (int32_t c = 0; c < channels; ++c) {
        if (param.movWanted[c]) return Refuse(ExportError::kMovUnavailable);
    }
    if (param.rawWanted) {
        if (!Terminated(param.rawDataPath) || !Terminated(param.rawIndexPath)) {
            return Refuse(ExportError::kPathNotTerminated);
        }
    }

    m_param = EXTRACT_PARAM{};
    std::memcpy(&m_param, &param, kExtractParamReadBytes);

    if (m_param.rawWanted) {
        if (!m_rawCopy.Open(m_param.rawDataPath, m_param.rawIndexPath)) {
            m_param = EXTRACT_PARAM{};
            return Refuse(ExportError::kRawOpenFailed);
        }
        m_rawCopy.SetGopCounter(0);
    }
    m_open = 1;
    m_lastError = ExportError::kNone;
    return true;
}

int32_t CGopExporter::Write(int32_t type, const uint8_t* gop, uint32_t length, fmData* info) {
    if (!m_open) return RefuseWrite(ExportError::kNotOpen);
    if (type != 1) return RefuseWrite(ExportError::kBadType);
    if (gop == nullptr || info == nullptr) return RefuseWrite(ExportError::kNullArgument);
    if (info->channels != m_param.channelCount || info->lastWidth != m_param.width ||
        info->lastHeight != m_param.height) {
        return RefuseWrite(ExportError::kGopMismatch);
    }
    m_lastError = ExportError::kNone;

    // Audio slices and caption feed the AVI writers only.
    if (WantsPictures()) PrepareAudioAndCaption(*info);

    if (m_param.rawWanted) {
        const int32_t len = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
        if (!m_rawCopy.Append(gop, len)) m_lastError = ExportError::kRawWriteFailed;
    }
    return 0;
}

bool CGopExporter::WantsPictures() const {
    if (m_param.mosaicWanted) return true;
    for (int32_t c = 0; c < m_param.channelCount && c < FM_MAX_CHANNELS; ++c) {
        if (m_param.aviWanted[c]) return true;
    }
    return false;
}

void CGopExporter::PrepareAudioAndCaption(const fmData& info) {
    // Cut per frame for channel 0 and every channel with an AVI.
    m_audioBytes = telvask::PrepareAudio(info, m_ulawTable, m_audioWork.data());
    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        const bool wanted = c == 0 || (c < m_param.channelCount && m_param.aviWanted[c]);
        if (wanted) {
            telvask::SliceAudio(m_audioBytes, info.chFps[c], &m_slices[c]);
        } else {
            m_slices[c] = telvask::AudioSlices{};
        }
    }
    telvask::FormatTimeText(info.gopTime, m_timeText);
    telvask::FormatOsdText(info.carId, m_timeText, m_osdText);
}

void CGopExporter::Finish() {
    if (!m_open) return;
    if (m_param.rawWanted) m_rawCopy.Close();
    m_param = EXTRACT_PARAM{};
    m_open = 0;
}

CGopExporter& TheExporter() {
    static CGopExporter exporter;
    return exporter;
}
