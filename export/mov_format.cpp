// The QuickTime movie format: side files, picture sizes, NAL units, atom
// sizes, and the walk of a GOP that the channels' movies are written from.
#include "mov_format.h"

#include <algorithm>
#include <cstring>

#include "codec/gop_format.h"
#include "pcm_audio.h"

namespace telvask {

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

namespace {

// The first header: magic, a version the walk knows, a length within the
// buffer.
bool CheckGopHeader(const uint8_t* gop, uint32_t length, MovGop& g) {
    g = MovGop{};
    if (gop == nullptr || length < FRMHD_SIZE) return false;
    const frmhd h = dunmoro::ReadFrameHeader(gop);
    if (h.magic != FRMHD_MAGIC) return false;
    g.version = dunmoro::frm::Version(h);
    if (g.version > GOP_MAX_VERSION) return false;
    g.rateCode = dunmoro::frm::RateCode(h);
    g.audioChCode = dunmoro::frm::AudioChCode(h);
    // Linear PCM is written as mu-law at the rate it was recorded with.
    g.audioRate = g.version == 4 ? 8000 : static_cast<uint32_t>(SampleRateFromCode(g.rateCode));
    g.gopLen = h.gopLen;
    g.audioLen = h.audioLen;
    g.vehicleLen = g.version == 0 ? 0 : dunmoro::frm::VehicleLen(h);  // version 0 has no vehicle block
    g.bitsCode = dunmoro::frm::BitsCode(h);
    return g.gopLen >= FRMHD_SIZE && g.gopLen <= length;
}

// The pictures of the frame table, in the order the GOP holds them, and the
// end of the frame records (where the walk finds the sound block). An entry
// whose header or payload does not lie within the GOP is passed over.
uint32_t TakeFrames(const uint8_t* gop, const fmData& info, MovGop& g) {
    uint32_t recordsEnd = FRMHD_SIZE;
    uint32_t lastHeader = 0;
    for (uint32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        for (int f = 0; f < FM_MAX_FRAMES; ++f) {
            const int32_t off = info.frameOffset[c][f];
            const int32_t len = info.frameLength[c][f];
            if (len <= 0 || off < static_cast<int32_t>(FRMHD_SIZE) || uint64_t(off) + uint64_t(len) > g.gopLen) {
                continue;
            }
            const uint32_t at = static_cast<uint32_t>(off) - FRMHD_SIZE;
            const frmhd h = dunmoro::ReadFrameHeader(gop + at);
            if (h.magic != FRMHD_MAGIC || dunmoro::frm::Channel(h) != c) continue;
            recordsEnd = std::max(recordsEnd, static_cast<uint32_t>(off + len));
            if (at >= lastHeader) {
                lastHeader = at;
                g.time = h.time;
            }
            if (c >= g.movChannels) continue;
            MovFrame frame;
            frame.channel = static_cast<int32_t>(c);
            frame.key = dunmoro::frm::FrameType(h) == 1;
            frame.payload = static_cast<uint32_t>(off);
            frame.length = static_cast<uint32_t>(len);
            frame.nals = SplitNals(gop + frame.payload, frame.length);
            g.frames.push_back(std::move(frame));
        }
    }
    std::sort(g.frames.begin(), g.frames.end(),
              [](const MovFrame& a, const MovFrame& b) { return a.payload < b.payload; });
    for (const MovFrame& frame : g.frames) {
        const uint32_t c = static_cast<uint32_t>(frame.channel);
        if (g.seen[c]) continue;
        const frmhd h = dunmoro::ReadFrameHeader(gop + frame.payload - FRMHD_SIZE);
        g.seen[c] = true;
        g.resCode[c] = dunmoro::frm::ResCode(h);
        g.fps[c] = dunmoro::frm::Fps(h);
        g.pal[c] = dunmoro::frm::PalFlag(h);
    }
    return recordsEnd;
}

// The block is raw interleaved PCM as the GOP's codes describe it: the kept
// channel goes to every movie, as G.711 at its own rate. False when it holds
// more than the walk keeps of a GOP's sound.
bool EncodePcm(const uint8_t* block, const fmData& info, MovGop& g) {
    const int32_t bits = SampleBitsFromCode(g.bitsCode);
    const int32_t channels = AudioChannelsFromCode(g.audioChCode);
    const uint32_t width = static_cast<uint32_t>(bits) / 8;
    const uint32_t kept = g.audioLen / width / static_cast<uint32_t>(channels);
    if (uint64_t(kept) * width > FM_AUDIO_BUF_SIZE || info.framesPerGop <= 0) return false;
    std::vector<int16_t> samples(kept);
    const size_t n =
        PcmChannelTo16(block, g.audioLen, bits, channels, KeptPcmChannel(channels), samples.data(), samples.size());
    g.pcmUlaw.resize(n);
    for (size_t i = 0; i < n; ++i) g.pcmUlaw[i] = LinearToUlaw(samples[i]);
    for (uint32_t c = 0; c < g.movChannels; ++c) {
        g.audioBytes[c] = static_cast<uint32_t>(n);
        g.samples[c] = static_cast<uint32_t>(n);
    }
    return true;
}

// The structured mu-law block: one or two channels of whole audio frames,
// each channel's data behind the channels before it. False when any part of
// it lies outside the block or cannot be read frame by frame.
bool LocateUlaw(const uint8_t* block, uint32_t blockStart, MovGop& g) {
    if (g.audioLen < sizeof(AudioHeader)) return false;
    AudioHeader ah;
    std::memcpy(&ah, block, sizeof ah);
    const uint32_t nch = ah.channelCount;
    if (nch == 0 || nch > 2 || sizeof(AudioHeader) + 4ull * nch > g.audioLen) return false;
    g.headerBytes = ah.frameHeaderLen;
    g.payloadBytes = ah.payloadLen;
    g.unit = g.headerBytes + g.payloadBytes;
    if (g.unit == 0) return false;  // frames that never advance
    uint32_t lens[2] = {};
    uint64_t starts[2] = {};
    uint64_t at = ah.dataOffset;
    for (uint32_t i = 0; i < nch; ++i) {
        lens[i] = dunmoro::LoadLe32(block + sizeof(AudioHeader) + 4 * i);
        starts[i] = at;
        at += lens[i];
        if (lens[i] == 0) continue;
        if (at > g.audioLen || g.payloadBytes == 0) return false;
        if (uint64_t(lens[i] / g.unit) * g.payloadBytes > FM_AUDIO_BUF_SIZE) return false;
    }
    // Channels beyond the recorded ones carry the first.
    for (uint32_t c = 0; c < g.movChannels; ++c) {
        const uint32_t src = c < nch ? c : 0;
        g.audioStart[c] = blockStart + static_cast<uint32_t>(starts[src]);
        g.audioBytes[c] = lens[src];
        g.samples[c] = lens[src] / g.unit * g.payloadBytes;
    }
    return true;
}

// The sound block lies where the frame records end, as the GOP walk finds
// it, before the vehicle block (unless the vehicle length cannot be right
// on its own); a sound block that does not fit there, or does not hold
// together, leaves the GOP silent.
void ReadSound(const uint8_t* gop, uint32_t start, const fmData& info, MovGop& g) {
    if (g.audioLen == 0) {
        g.filler = true;
        return;
    }
    const uint32_t behind = g.gopLen - start;
    const uint32_t vehicle = g.vehicleLen <= behind ? g.vehicleLen : 0;
    const bool fits = g.audioLen <= behind - vehicle;
    const bool ok = fits && (g.version < 4 ? EncodePcm(gop + start, info, g) : LocateUlaw(gop + start, start, g));
    if (!ok) {
        g.soundDamaged = true;
        g.pcmUlaw.clear();
        for (uint32_t c = 0; c < FM_MAX_CHANNELS; ++c) g.audioStart[c] = g.audioBytes[c] = g.samples[c] = 0;
    }
}

}  // namespace

bool ReadMovGop(const uint8_t* gop, uint32_t length, const fmData& info, MovGop* g) {
    if (!CheckGopHeader(gop, length, *g)) return false;
    g->movChannels = static_cast<uint32_t>(std::clamp(info.channels, 0, static_cast<int32_t>(FM_MAX_CHANNELS)));
    const uint32_t recordsEnd = TakeFrames(gop, info, *g);
    if (g->frames.empty()) {
        g->version = 0;
        return false;
    }
    ReadSound(gop, recordsEnd, info, *g);
    return true;
}

}  // namespace telvask
