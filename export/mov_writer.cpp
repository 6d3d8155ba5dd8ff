// QuickTime movie per channel: the H.264 pictures copied (Annex B start
// codes turned into 4-byte lengths, parameter sets moved into avcC), the
// GOP's mu-law audio as one chunk per GOP. Samples stream into the movie as
// GOPs arrive; the sample tables go to side files and become the moov at the
// end. All numbers written here are big-endian.
#include <cerrno>
#include <cstring>

#include "codec/gop_format.h"
#include "export_file.h"
#include "gop_exporter.h"
#include "pcm_audio.h"

using telvask::MovFrame;
using telvask::MovSet;

namespace telvask {

namespace {
constexpr uint32_t kMacEpoch = 2082844800u;  // 1970 in seconds since 1904
constexpr uint32_t kFillerSamples = 8000;
constexpr uint8_t kUlawSilence = 0xFF;
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// Builds big-endian atoms in memory.
class Be {
public:
    void U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void Type(const char* t) { b.insert(b.end(), t, t + 4); }
    void Zeros(size_t n) { b.insert(b.end(), n, 0); }
    void Bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void Text(const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }
    void Head(uint32_t size, const char* type) {
        U32(size);
        Type(type);
    }
    void Matrix() {
        for (uint32_t m : kMatrix) U32(m);
    }
    // Track header; width and height in 16.16.
    void TrackHeader(uint32_t trackId, uint32_t duration, uint32_t volume, uint32_t width, uint32_t height) {
        Head(92, "tkhd");
        U32(15);
        U32(kMacEpoch);
        U32(kMacEpoch);
        U32(trackId);
        U32(0);
        U32(duration);
        Zeros(12);
        U16(volume);
        U16(0);
        Matrix();
        U32(width);
        U32(height);
    }
    void MediaHeader(uint32_t timeScale, uint32_t duration) {
        Head(32, "mdhd");
        U32(0);
        U32(kMacEpoch);
        U32(kMacEpoch);
        U32(timeScale);
        U32(duration);
        U32(0);
    }
    // Media handler; the name is 12 characters.
    void Handler(const char* type, const char* name) {
        Head(45, "hdlr");
        U32(0);
        Type("mhlr");
        Type(type);
        Zeros(12);
        U8(12);
        Text(name);
    }
    // Data in this file.
    void DataInformation() {
        Head(36, "dinf");
        Head(28, "dref");
        U32(0);
        U32(1);
        U32(12);
        Type("url ");
        U32(1);
    }
    std::vector<uint8_t> b;
};

// NAL units that are not part of a sample: SEI, SPS, PPS, AUD.
bool LeftOutOfSample(uint8_t nalHeader) {
    const uint8_t type = nalHeader & 0x1F;
    return type == 6 || type == 7 || type == 8 || type == 9;
}
}  // namespace

const char* MovFileSuffix(int kind) {
    static const char* const kNames[kMovFileKinds] = {"mov",   "ssa",   "vsttsA", "vsttsB", "vstss", "vstsc",
                                                      "vstsz", "vstco", "astts",  "astsc",  "astsz", "astco"};
    return kind >= 0 && kind < kMovFileKinds ? kNames[kind] : "";
}

void MovPictureSize(uint32_t resCode, uint32_t pal, uint32_t* width, uint32_t* height) {
    switch (resCode) {
        case 2: *width = 1280; *height = 720; break;
        case 3: *width = 960; *height = pal ? 576 : 480; break;
        case 4: *width = 704; *height = pal ? 576 : 480; break;
        case 5: *width = 704; *height = pal ? 288 : 240; break;
        default: *width = 352; *height = pal ? 288 : 240; break;
    }
}

std::vector<NalSpan> SplitNals(const uint8_t* p, uint32_t n) {
    std::vector<NalSpan> out;
    // Positions of start codes (3 bytes; a zero in front makes it 4).
    uint32_t i = 0;
    int64_t nalStart = -1;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (nalStart >= 0) {
                uint32_t end = i;
                if (end > static_cast<uint32_t>(nalStart) && p[end - 1] == 0) --end;  // 4-byte start code
                if (end > static_cast<uint32_t>(nalStart)) {
                    out.push_back({static_cast<uint32_t>(nalStart), end - static_cast<uint32_t>(nalStart)});
                }
            }
            i += 3;
            nalStart = i;
        } else {
            ++i;
        }
    }
    if (nalStart >= 0 && static_cast<uint32_t>(nalStart) < n) {
        out.push_back({static_cast<uint32_t>(nalStart), n - static_cast<uint32_t>(nalStart)});
    } else if (nalStart < 0 && n > 0) {
        out.push_back({0, n});  // no start code: the whole payload is one unit
    }
    return out;
}

MoovSizes ComputeMoovSizes(const uint32_t e[kMovFileKinds], uint32_t spsLength, uint32_t ppsLength) {
    MoovSizes s{};
    s.astts = e[kAstts] * 4 + 20;
    s.astsc = e[kAstsc] * 12 + 16;
    s.astsz = e[kAstsz] * 4 + 16;
    s.astco = e[kAstco] * 4 + 16;
    s.astsd = 52;
    s.astbl = s.astts + s.astsc + s.astsz + s.astco + s.astsd + 8;
    s.aminf = s.astbl + 60;
    s.amdia = s.aminf + 85;
    s.atrak = s.amdia + 100;
    s.vstsc = e[kVstsc] * 12 + 16;
    s.vstco = e[kVstco] * 4 + 16;
    s.vstsz = e[kVstsz] * 4 + 20;
    s.vstts = (e[kVsttsA] + e[kVsttsB]) * 4 + 16;
    s.vstss = e[kVstss] * 4 + 16;
    s.avcC = spsLength + ppsLength + 19;
    s.vstsd = s.avcC + 102;
    s.vstbl = s.vstco + s.vstsz + s.vstsc + s.vstts + s.vstss + s.vstsd + 8;
    s.vminf = s.vstbl + 64;
    s.vmdia = s.vminf + 85;
    s.vtrak = s.vmdia + 100;
    s.moov = s.vtrak + s.atrak + 116;
    return s;
}

}  // namespace telvask

using namespace telvask;

void CGopExporter::PutMov(MovSet& set, int kind, const void* data, size_t n) {
    if (set.failed || set.file[kind] == nullptr) return;
    if (n != 0 && std::fwrite(data, 1, n, set.file[kind]) != n) set.failed = true;
}

void CGopExporter::Put32(MovSet& set, int kind, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    PutMov(set, kind, b, 4);
    if (kind >= kVsttsA) ++set.entries[kind];
}

void CGopExporter::CloseMovFiles(MovSet& set) {
    for (FILE*& f : set.file) {
        if (f != nullptr) {
            if (std::fclose(f) != 0) set.failed = true;
            f = nullptr;
        }
    }
}

void CGopExporter::AbandonMovSet(MovSet& set) {
    CloseMovFiles(set);
    for (std::string& p : set.path) {
        RemoveQuietly(p);
        p.clear();
    }
    set.usable = false;
}

int32_t CGopExporter::OpenMovSet(int32_t c) {
    if (c < 0 || c >= FM_MAX_CHANNELS) return -1;
    MovSet& s = m_movSets[c];
    AbandonMovSet(s);
    s = MovSet{};
    s.wanted = true;
    const std::string base(m_param.movBasePath[c]);
    s.finalMov = base + ".mov";
    s.finalSsa = base + ".ssa";
    const std::string tag = "ch" + std::to_string(c + 1);
    for (int k = 0; k < kMovFileKinds; ++k) {
        s.path[k] = CreateTempBeside(s.finalMov, tag, std::string(".") + MovFileSuffix(k));
        if (s.path[k].empty()) {
            AbandonMovSet(s);
            return -1;
        }
        s.file[k] = std::fopen(s.path[k].c_str(), k < kVsttsA ? "wb" : "wb+");
        if (s.file[k] == nullptr) {
            AbandonMovSet(s);
            return -1;
        }
    }
    s.usable = true;
    m_ssaCounter = 0;
    return 0;
}

bool CGopExporter::CheckMovGopHeader(const uint8_t* gop, uint32_t length) {
    MovGop& g = m_movGop;
    g = MovGop{};
    if (gop == nullptr || length < FRMHD_SIZE) return false;
    const frmhd h = dunmoro::ReadFrameHeader(gop);
    if (h.magic != FRMHD_MAGIC) return false;
    g.version = dunmoro::frm::Version(h);
    g.rateCode = dunmoro::frm::RateCode(h);
    g.audioChCode = dunmoro::frm::AudioChCode(h);
    if (g.version == 3) {
        // Linear PCM, written as mu-law at the rate it was recorded with.
        g.audioRate = static_cast<uint32_t>(SampleRateFromCode(g.rateCode));
    } else if (g.version == 4) {
        g.audioRate = 8000;
    } else {
        return false;
    }
    g.gopLen = h.gopLen;
    g.audioLen = h.audioLen;
    g.vehicleLen = dunmoro::frm::VehicleLen(h);
    g.bitsCode = dunmoro::frm::BitsCode(h);
    g.movChannels = dunmoro::frm::ScreenCode(h) == 2 ? 4 : 8;
    if (g.gopLen > length || g.gopLen < FRMHD_SIZE) return false;
    if (uint64_t(g.audioLen) + g.vehicleLen > g.gopLen) return false;
    return true;
}

// Reads the whole GOP (frames, their NAL units, the audio layout) and checks
// every length against the GOP before anything is written, so a damaged GOP
// leaves every set as it was.
bool CGopExporter::WalkMovGop(const uint8_t* gop, uint32_t /*length*/) {
    MovGop& g = m_movGop;
    const uint32_t audioStart = g.gopLen - g.audioLen - g.vehicleLen;
    uint32_t p = 0;
    while (p < audioStart) {
        if (uint64_t(p) + FRMHD_SIZE > audioStart) return false;
        const frmhd h = dunmoro::ReadFrameHeader(gop + p);
        if (h.magic != FRMHD_MAGIC) return false;
        const uint32_t F = dunmoro::frm::FrameLen(h);
        const uint32_t ch = dunmoro::frm::Channel(h);
        if (ch >= FM_MAX_CHANNELS) return false;
        if (uint64_t(p) + FRMHD_SIZE + F > audioStart) return false;
        if (!g.seen[ch]) {
            g.seen[ch] = true;
            g.resCode[ch] = dunmoro::frm::ResCode(h);
            g.fps[ch] = dunmoro::frm::Fps(h);
            g.pal[ch] = dunmoro::frm::PalFlag(h);
        }
        MovFrame f;
        f.channel = static_cast<int32_t>(ch);
        f.key = dunmoro::frm::FrameType(h) == 1;
        f.payload = p + FRMHD_SIZE;
        f.length = F;
        f.nals = SplitNals(gop + f.payload, F);
        g.frames.push_back(std::move(f));
        g.time = h.time;
        p += FRMHD_SIZE + F;
    }
    if (g.frames.empty()) return false;

    if (g.audioLen == 0) {
        g.filler = true;
        return true;
    }
    if (g.version < 4) {
        EncodeMovPcm(gop + audioStart);
        return true;
    }
    if (g.audioLen < sizeof(AudioHeader)) return true;  // no usable audio: silence per channel
    AudioHeader ah;
    std::memcpy(&ah, gop + audioStart, sizeof ah);
    const uint32_t nch = ah.channelCount;
    g.headerBytes = ah.frameHeaderLen;
    g.payloadBytes = ah.payloadLen;
    g.unit = g.headerBytes + g.payloadBytes;
    if (g.payloadBytes == 0 || nch == 0 || nch > FM_MAX_CHANNELS ||
        sizeof(AudioHeader) + 4ull * nch > g.audioLen) {
        return true;
    }
    uint32_t lens[FM_MAX_CHANNELS] = {};
    for (uint32_t i = 0; i < nch; ++i) lens[i] = dunmoro::LoadLe32(gop + audioStart + sizeof(AudioHeader) + 4 * i);
    for (uint32_t c = 0; c < g.movChannels && c < FM_MAX_CHANNELS; ++c) {
        const uint32_t src = c < nch ? c : 0;
        uint64_t start = ah.dataOffset;
        for (uint32_t i = 0; i < src; ++i) start += lens[i];
        const uint32_t L = lens[src];
        if (start + L > g.audioLen) continue;  // outside the block: no audio for this channel
        g.audioStart[c] = audioStart + static_cast<uint32_t>(start);
        g.audioBytes[c] = L;
        g.samples[c] = (L / g.unit) * g.payloadBytes;
    }
    return true;
}

// The block is raw interleaved PCM as the GOP's codes describe it: the kept
// channel goes to every movie, as G.711 at its own rate.
void CGopExporter::EncodeMovPcm(const uint8_t* block) {
    MovGop& g = m_movGop;
    const int32_t bits = SampleBitsFromCode(g.bitsCode);
    const int32_t channels = AudioChannelsFromCode(g.audioChCode);
    std::vector<int16_t> samples(g.audioLen / (static_cast<uint32_t>(bits) / 8) / static_cast<uint32_t>(channels));
    const size_t n =
        PcmChannelTo16(block, g.audioLen, bits, channels, KeptPcmChannel(channels), samples.data(), samples.size());
    g.pcmUlaw.resize(n);
    for (size_t i = 0; i < n; ++i) g.pcmUlaw[i] = LinearToUlaw(samples[i]);
    for (uint32_t c = 0; c < g.movChannels && c < FM_MAX_CHANNELS; ++c) {
        g.audioBytes[c] = static_cast<uint32_t>(n);
        g.samples[c] = static_cast<uint32_t>(n);
    }
}

int32_t CGopExporter::ReadMovParams(const uint8_t* gop, uint32_t length) {
    if (!CheckMovGopHeader(gop, length)) return -1;
    if (!WalkMovGop(gop, length)) {
        m_movGop.frames.clear();
        m_movGop.version = 0;
        return -1;
    }
    return 1;
}

int32_t CGopExporter::InsertFillerAudio(const uint8_t*, uint32_t) {
    // A GOP without audio gets silence in every movie; the GOP itself is
    // left as it is (it belongs to the caller).
    m_movGop.filler = m_movGop.version != 0 && m_movGop.audioLen == 0;
    return 0;
}

bool CGopExporter::CutParameterSets(const uint8_t* payload, const MovFrame& frame, MovSet& set) {
    bool found = false;
    for (const NalSpan& n : frame.nals) {
        const uint8_t type = payload[n.offset] & 0x1F;
        if ((type == 7 || type == 8) && n.length <= 0xFFFF) {
            (type == 7 ? set.sps : set.pps).assign(payload + n.offset, payload + n.offset + n.length);
            found = true;
        }
    }
    return found;
}

void CGopExporter::WriteMovHead(MovSet& set) {
    Be b;
    b.Head(20, "ftyp");
    b.Type("qt  ");
    b.U32(0x20050300);
    b.Type("qt  ");
    b.Head(8, "wide");
    b.Head(0, "mdat");
    PutMov(set, kMovFile, b.b.data(), b.b.size());
    set.running += b.b.size();
    set.headWritten = true;
}

void CGopExporter::WriteMovSamples(int32_t c, const uint8_t* gop) {
    MovSet& s = m_movSets[c];
    const MovGop& g = m_movGop;
    if (!s.headWritten) WriteMovHead(s);
    if (s.timeScale == 0) {
        const uint32_t fps = g.seen[c] && g.fps[c] > 0 ? g.fps[c] : 25;
        s.timeScale = fps * 100;
        MovPictureSize(g.seen[c] ? g.resCode[c] : 0, g.pal[c], &s.width, &s.height);
    }
    // The sound description's sample size: 16, or what the first GOP says.
    s.sampleBits = 16;
    if (s.gops == 0 && g.version == 4) s.sampleBits = g.bitsCode == 1 ? 8 : g.bitsCode == 2 ? 32 : 16;
    s.audioRate = g.audioRate;

    uint32_t n = 0;
    for (const MovFrame& f : g.frames) {
        if (f.channel != c) continue;
        const uint8_t* payload = gop + f.payload;
        if (f.key) CutParameterSets(payload, f, s);
        uint64_t sample = 0;
        for (const NalSpan& nal : f.nals) {
            if (LeftOutOfSample(payload[nal.offset])) continue;
            sample += 4ull + nal.length;
        }
        if (s.running + sample > 0xFFFFFFFFull) {
            s.failed = true;  // beyond 32-bit chunk offsets
            return;
        }
        Put32(s, kVstco, static_cast<uint32_t>(s.running));
        ++s.videoSample;
        if (f.key) Put32(s, kVstss, s.videoSample);
        Put32(s, kVstsz, static_cast<uint32_t>(sample));
        for (const NalSpan& nal : f.nals) {
            if (LeftOutOfSample(payload[nal.offset])) continue;
            Put32(s, kMovFile, nal.length);
            PutMov(s, kMovFile, payload + nal.offset, nal.length);
        }
        s.running += sample;
        ++n;
    }

    // Audio: the channel's samples, or silence when it has none here.
    uint32_t S = g.samples[c];
    if (S == 0) S = g.filler ? kFillerSamples : g.audioRate;
    if (s.running + S > 0xFFFFFFFFull) {
        s.failed = true;
        return;
    }
    s.prevAudioPos = s.audioPos;
    s.audioPos += S;
    Put32(s, kAstco, static_cast<uint32_t>(s.running));
    if (g.samples[c] != 0 && !g.pcmUlaw.empty()) {
        PutMov(s, kMovFile, g.pcmUlaw.data(), g.pcmUlaw.size());
    } else if (g.samples[c] != 0) {
        for (uint32_t k = 0; k < g.audioBytes[c] / g.unit; ++k) {
            PutMov(s, kMovFile, gop + g.audioStart[c] + k * g.unit + g.headerBytes, g.payloadBytes);
        }
    } else {
        m_copyBuffer.assign(S, kUlawSilence);
        PutMov(s, kMovFile, m_copyBuffer.data(), S);
    }
    s.running += S;
    Put32(s, kAstsc, S);
    // Every picture of the GOP lasts the same: together they last as long as
    // the GOP's audio.
    if (n > 0) {
        const uint32_t D = static_cast<uint32_t>(uint64_t(S) * s.timeScale / (uint64_t(g.audioRate) * n));
        Put32(s, kVsttsA, 1);
        Put32(s, kVsttsB, D);
        if (n > 1) {
            Put32(s, kVsttsA, n - 1);
            Put32(s, kVsttsB, D);
        }
        s.videoDuration += uint64_t(n) * D;
    }
    ++s.gops;
}

int32_t CGopExporter::WriteMovGop(const uint8_t* gop, uint32_t /*length*/) {
    const MovGop& g = m_movGop;
    if (g.version == 0 || g.frames.empty()) return -1;
    for (uint32_t c = 0; c < g.movChannels && c < FM_MAX_CHANNELS; ++c) {
        MovSet& s = m_movSets[c];
        if (!s.wanted || !s.usable || s.failed) continue;
        if (!s.ssaHeaderWritten) {
            if (s.timeScale == 0) MovPictureSize(g.seen[c] ? g.resCode[c] : 0, g.pal[c], &s.width, &s.height);
            WriteSsaHeader(static_cast<int32_t>(c));
        }
        WriteMovSamples(static_cast<int32_t>(c), gop);
    }
    WriteSsaEvents(gop);
    return 0;
}

void CGopExporter::WriteMoov(MovSet& s) {
    const MoovSizes z = ComputeMoovSizes(s.entries, static_cast<uint32_t>(s.sps.size()),
                                         static_cast<uint32_t>(s.pps.size()));
    const uint32_t ts = s.timeScale ? s.timeScale : 2500;
    const uint32_t rate = s.audioRate ? s.audioRate : 8000;
    const uint32_t vdur = static_cast<uint32_t>(std::min<uint64_t>(s.videoDuration, 0xFFFFFFFFu));
    const uint32_t A = static_cast<uint32_t>(std::min<uint64_t>(s.audioPos, 0xFFFFFFFFu));
    const uint32_t adurMovie = static_cast<uint32_t>(std::min<uint64_t>(s.audioPos * ts / rate, 0xFFFFFFFFu));

    Be b;
    auto flushBe = [&]() {
        PutMov(s, kMovFile, b.b.data(), b.b.size());
        s.running += b.b.size();
        b.b.clear();
    };
    // Copies a side file's entries into the movie.
    auto copySide = [&](int kind) {
        FILE* f = s.file[kind];
        if (f == nullptr || s.failed) return;
        if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
            s.failed = true;
            return;
        }
        m_copyBuffer.resize(65536);
        uint64_t left = uint64_t(s.entries[kind]) * 4;
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, m_copyBuffer.size()));
            if (std::fread(m_copyBuffer.data(), 1, want, f) != want) {
                s.failed = true;
                return;
            }
            PutMov(s, kMovFile, m_copyBuffer.data(), want);
            s.running += want;
            left -= want;
        }
    };
    auto readEntry = [&](int kind) -> uint32_t {
        uint8_t v[4] = {};
        if (s.file[kind] == nullptr || std::fread(v, 1, 4, s.file[kind]) != 4) s.failed = true;
        return uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    };
    auto rewind = [&](int kind) {
        if (s.file[kind] == nullptr || std::fflush(s.file[kind]) != 0 || std::fseek(s.file[kind], 0, SEEK_SET) != 0)
            s.failed = true;
    };
    // A table's atom head, version and entry count, written out before its entries.
    auto tableHead = [&](uint32_t size, const char* type, uint32_t count) {
        b.Head(size, type);
        b.U32(0);
        b.U32(count);
        flushBe();
    };
    // Sample-to-chunk: chunk k holds the side file's k-th count.
    auto chunkTable = [&](uint32_t size, int kind) {
        tableHead(size, "stsc", s.entries[kind]);
        rewind(kind);
        for (uint32_t k = 1; k <= s.entries[kind] && !s.failed; ++k) {
            b.U32(k);
            b.U32(readEntry(kind));
            b.U32(1);
            if (b.b.size() >= 65536) flushBe();
        }
    };
    b.Head(z.moov, "moov");
    b.Head(108, "mvhd");
    b.U32(0);
    b.U32(kMacEpoch);
    b.U32(kMacEpoch);
    b.U32(ts);
    b.U32(vdur);
    b.U32(0x00010000);
    b.U16(0x0100);
    b.Zeros(10);
    b.Matrix();
    b.Zeros(24);
    b.U32(3);

    // Video track.
    b.Head(z.vtrak, "trak");
    b.TrackHeader(1, vdur, 0, s.width << 16, s.height << 16);
    b.Head(z.vmdia, "mdia");
    b.MediaHeader(ts, vdur);
    b.Handler("vide", "VideoHandler");
    b.Head(z.vminf, "minf");
    b.Head(20, "vmhd");
    b.U32(1);
    b.Zeros(8);
    b.DataInformation();
    b.Head(z.vstbl, "stbl");
    b.Head(z.vstsd, "stsd");
    b.U32(0);
    b.U32(1);
    b.U32(z.vstsd - 16);
    b.Type("avc1");
    b.Zeros(6);
    b.U16(1);
    b.U32(0);
    b.Type("QIRV");
    b.U32(512);
    b.U32(512);
    b.U16(s.width);
    b.U16(s.height);
    b.U32(0x00480000);
    b.U32(0x00480000);
    b.U32(0);
    b.U16(1);
    b.Zeros(32);
    b.U16(24);
    b.U16(0xFFFF);
    b.Head(z.avcC, "avcC");
    b.U8(1);
    // Profile, compatibility and level as the stream's own SPS says.
    b.U8(s.sps.size() >= 4 ? s.sps[1] : 0x42);
    b.U8(s.sps.size() >= 4 ? s.sps[2] : 0);
    b.U8(s.sps.size() >= 4 ? s.sps[3] : 0x1E);
    b.U8(0xFF);
    b.U8(0xE1);
    b.U16(static_cast<uint32_t>(s.sps.size()));
    b.Bytes(s.sps);
    b.U8(1);
    b.U16(static_cast<uint32_t>(s.pps.size()));
    b.Bytes(s.pps);
    // stts: counts and durations side by side.
    tableHead(z.vstts, "stts", s.entries[kVsttsA]);
    rewind(kVsttsA);
    rewind(kVsttsB);
    for (uint32_t i = 0; i < s.entries[kVsttsA] && !s.failed; ++i) {
        b.U32(readEntry(kVsttsA));
        b.U32(i < s.entries[kVsttsB] ? readEntry(kVsttsB) : 0);
        if (b.b.size() >= 65536) flushBe();
    }
    tableHead(z.vstss, "stss", s.entries[kVstss]);
    copySide(kVstss);
    chunkTable(z.vstsc, kVstsc);
    b.Head(z.vstsz, "stsz");
    b.U32(0);
    b.U32(0);
    b.U32(s.entries[kVstsz]);
    flushBe();
    copySide(kVstsz);
    tableHead(z.vstco, "stco", s.entries[kVstco]);
    copySide(kVstco);

    // Sound track.
    b.Head(z.atrak, "trak");
    b.TrackHeader(2, adurMovie, 0x0100, 0, 0);
    b.Head(z.amdia, "mdia");
    b.MediaHeader(rate, A);
    b.Handler("soun", "SoundHandler");
    b.Head(z.aminf, "minf");
    b.Head(16, "smhd");
    b.Zeros(8);
    b.DataInformation();
    b.Head(z.astbl, "stbl");
    b.Head(52, "stsd");
    b.U32(0);
    b.U32(1);
    b.U32(36);
    b.Type("ulaw");
    b.Zeros(6);
    b.U16(1);
    b.Zeros(8);
    b.U16(1);
    b.U16(s.sampleBits);
    b.U16(0xFFFE);
    b.U16(0);
    b.U16(rate);
    b.U16(0);
    tableHead(z.astts, "stts", s.entries[kAstts]);
    rewind(kAstts);
    for (uint32_t i = 0; i < s.entries[kAstts] && !s.failed; ++i) {
        b.U32(readEntry(kAstts));
        b.U32(1);
    }
    chunkTable(z.astsc, kAstsc);
    b.Head(z.astsz, "stsz");
    b.U32(0);
    b.U32(1);
    flushBe();
    copySide(kAstsz);
    tableHead(z.astco, "stco", s.entries[kAstco]);
    copySide(kAstco);
}

int32_t CGopExporter::FinishMovSet(int32_t c) {
    if (c < 0 || c >= FM_MAX_CHANNELS) return -1;
    MovSet& s = m_movSets[c];
    if (!s.wanted) return 0;
    if (!s.usable) return -1;  // counted when it did not open
    if (!s.failed) {
        if (!s.headWritten) WriteMovHead(s);  // a movie without samples is still a movie
        const uint64_t mdat = s.running - 28;
        Put32(s, kVstsc, 1);
        Put32(s, kAstts, static_cast<uint32_t>(std::min<uint64_t>(s.audioPos, 0xFFFFFFFFu)));
        Put32(s, kAstsz, static_cast<uint32_t>(std::min<uint64_t>(s.audioPos, 0xFFFFFFFFu)));
        WriteMoov(s);
        if (!s.failed) {
            const uint8_t b[4] = {static_cast<uint8_t>(mdat >> 24), static_cast<uint8_t>(mdat >> 16),
                                  static_cast<uint8_t>(mdat >> 8), static_cast<uint8_t>(mdat)};
            if (std::fseek(s.file[kMovFile], 28, SEEK_SET) != 0) s.failed = true;
            PutMov(s, kMovFile, b, 4);
        }
    }
    CloseMovFiles(s);
    for (int k = kVsttsA; k < kMovFileKinds; ++k) {
        RemoveQuietly(s.path[k]);
        s.path[k].clear();
    }
    if (s.failed) {
        RemoveQuietly(s.path[kMovFile]);
        RemoveQuietly(s.path[kSsaFile]);
        s.path[kMovFile].clear();
        s.path[kSsaFile].clear();
        s.usable = false;
        OutputFailed(ExportError::kOutputFailed);
        return -1;
    }
    bool ok = Transfer(s, s.path[kMovFile], s.finalMov);
    ok = Transfer(s, s.path[kSsaFile], s.finalSsa) && ok;
    // Moved, or kept whole under the temporary name: a later abandon of
    // this set must not remove it.
    s.path[kMovFile].clear();
    s.path[kSsaFile].clear();
    s.usable = false;
    return ok ? 0 : -1;
}

bool CGopExporter::Transfer(MovSet&, const std::string& from, const std::string& to) {
    int err = 0;
    switch (MoveNoReplace(from, to, &err)) {
        case MoveResult::kMoved: return true;
        case MoveResult::kTargetExists: OutputFailed(ExportError::kTargetExists); return false;
        case MoveResult::kFailed: OutputFailed(ExportError::kMoveFailed); return false;
    }
    return false;
}
