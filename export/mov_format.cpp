// The QuickTime movie format: side files, picture sizes, NAL units, atom
// sizes, and the walk of a GOP that the channels' movies are written from.
#include "mov_format.h"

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

bool CheckGopHeader(const uint8_t* gop, uint32_t length, MovGop& g) {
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

// The block is raw interleaved PCM as the GOP's codes describe it: the kept
// channel goes to every movie, as G.711 at its own rate.
void EncodePcm(const uint8_t* block, MovGop& g) {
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


// Reads the whole GOP (frames, their NAL units, the audio layout) and checks
// every length against the GOP before anything is written, so a damaged GOP
// leaves every set as it was.
bool WalkGop(const uint8_t* gop, MovGop& g) {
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
        EncodePcm(gop + audioStart, g);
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

}  // namespace

bool ReadMovGop(const uint8_t* gop, uint32_t length, MovGop* g) {
    if (!CheckGopHeader(gop, length, *g)) return false;
    if (!WalkGop(gop, *g)) {
        g->frames.clear();
        g->version = 0;
        return false;
    }
    // A GOP without audio gets silence in every movie.
    g->filler = g->audioLen == 0;
    return true;
}

}  // namespace telvask
