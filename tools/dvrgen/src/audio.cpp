// Test tones: linear PCM blocks and G.711 mu-law on its 14-bit scale.
#include <cmath>

#include "internal.h"

namespace dvrgen {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Returns a unit-amplitude sine for sample n of one channel at the frequency for this GOP. For a
// whole-number frequency, the wave repeats every second, so dropping whole seconds from n leaves
// the value unchanged. At rate 8000, n = 8005 gives t = 5/8000, the same as n = 5.
double Tone(const Recipe& s, int gopIndex, int audioChannel, uint64_t n, int rate) {
    // Phase from n modulo the rate keeps the argument small over long recordings.
    double f = GopToneFrequency(s, audioChannel, gopIndex);
    uint64_t period = static_cast<uint64_t>(rate);
    double t = static_cast<double>(n % period) / rate;
    return std::sin(2 * kPi * f * t);
}
}  // namespace

// Each channel gets its own multiple of 440 Hz: channel 0 plays 440, channel 1 plays 880 and
// channel 2 plays 1320.
double ToneFrequency(int audioChannel) { return 440.0 * (audioChannel + 1); }

double GopToneFrequency(const Recipe& s, int audioChannel, int gopIndex) {
    // Adds toneStepHz times (gopIndex mod 4), so the pitch cycles over four GOPs. With a step of
    // 10, channel 1 in GOP 6 plays 880 + 10*2 = 900 Hz.
    return ToneFrequency(audioChannel) + static_cast<double>(s.toneStepHz) * (gopIndex % 4);
}

// G.711 mu-law. The sign picks the XOR mask, then the magnitude is clipped, biased by 33 and
// placed in one of eight segments. The code holds the segment and four mantissa bits, then is
// XORed. For example, 100 becomes 133, which passes 63 and 127 but not 255, so seg is 2. Then
// (133>>3)&15 = 0 gives 0x20, and 0x20 XOR 0xFF = 0xDF.
uint8_t LinearToUlaw(int sample14) {
    static const int kSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    int mask;
    int pcm = sample14;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    } else {
        mask = 0xFF;
    }
    if (pcm > 8159) pcm = 8159;
    pcm += 33;
    int seg = 0;
    while (seg < 8 && pcm > kSegEnd[seg]) ++seg;
    // Only a clipped magnitude reaches this: 8159+33 = 8192 passes the last segment end 8191,
    // giving the largest magnitude code with the input's sign.
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int uval = (seg << 4) | ((pcm >> (seg + 1)) & 0xF);
    return static_cast<uint8_t>(uval ^ mask);
}

// Inverse of LinearToUlaw, staying on the same 14-bit scale rather than scaling to 16 bits. 0xDF
// inverts to 0x20, so e=2 and m=0, giving (33<<2)-33 = 99 for the 100 encoded above. The largest
// magnitude is (63<<7)-33 = 8031.
int16_t UlawToLinear(uint8_t b) {
    int u = static_cast<uint8_t>(~b);
    bool negative = (u & 0x80) != 0;
    u &= 0x7F;
    int e = (u >> 4) & 7;
    int m = u & 15;
    int magnitude = ((2 * m + 33) << e) - 33;
    return static_cast<int16_t>(negative ? -magnitude : magnitude);
}

namespace detail {

// Interleaves little-endian samples, writing every channel for sample j before sample j+1. 8-bit
// samples are unsigned around 128; 32-bit and 16-bit samples are signed full scale, and any other
// width is written as 16-bit. ExpectedChannelAudio rebuilds audio through this same function, so
// the altered first byte also shows up in the expected data.
std::vector<uint8_t> PcmBlock(const Recipe& s, int gopIndex, int rate, int bits, int channels, uint64_t firstSample,
                              uint32_t samples) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(samples) * channels * (bits / 8));
    LeWriter w(out);
    for (uint32_t j = 0; j < samples; ++j) {
        for (int c = 0; c < channels; ++c) {
            double v = kPcmToneLevel * Tone(s, gopIndex, c, firstSample + j, rate);
            if (bits == 8) {
                w.U8(static_cast<uint32_t>(128 + std::lround(v * 127)));
            } else if (bits == 32) {
                w.U32(static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 2147483647.0))));
            } else {
                w.U16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
            }
        }
    }
    // The frame walk takes a magic word behind a payload as another frame header.
    if (out.size() >= 4 && out[0] == 0xFF && out[1] == 0x01 && out[2] == 0x00 && out[3] == 0x00) out[0] = 0xFE;
    return out;
}

std::vector<uint8_t> UlawChannelPayload(const Recipe& s, int gopIndex, int audioChannel, uint64_t firstSample,
                                        uint32_t samples) {
    std::vector<uint8_t> out(samples);
    for (uint32_t j = 0; j < samples; ++j)
        out[j] = LinearToUlaw(
            static_cast<int>(std::lround(kUlawTonePeak * Tone(s, gopIndex, audioChannel, firstSample + j, 8000))));
    return out;
}

}  // namespace detail

std::vector<uint8_t> ExpectedChannelAudio(const Manifest& m, int gopIndex, int audioChannel) {
    // Returns an empty vector for an out-of-range GOP or channel, or for an audio kind other than
    // 1 (PCM) or 2 (mu-law).
    if (gopIndex < 0 || gopIndex >= static_cast<int>(m.gops.size())) return {};
    if (audioChannel < 0 || audioChannel >= m.audioChannels) return {};
    const GopEntry& g = m.gops[gopIndex];
    if (m.audioKind == 2)
        return detail::UlawChannelPayload(m.recipe, gopIndex, audioChannel, g.audioFirstSample, g.audioSamples);
    if (m.audioKind != 1) return {};
    std::vector<uint8_t> block =
        detail::PcmBlock(m.recipe, gopIndex, m.sampleRate, m.sampleBits, m.audioChannels, g.audioFirstSample,
                         g.audioSamples);
    // Rebuilds the whole interleaved block and keeps b bytes from each group. For 16-bit stereo,
    // group is 4 and channel 1 takes bytes 2-3 of each group.
    const size_t b = static_cast<size_t>(m.sampleBits / 8);
    const size_t group = b * m.audioChannels;
    std::vector<uint8_t> out;
    out.reserve(g.audioSamples * b);
    for (size_t j = 0; j + group <= block.size(); j += group)
        out.insert(out.end(), block.begin() + j + audioChannel * b, block.begin() + j + (audioChannel + 1) * b);
    return out;
}

// Mu-law values stay on the 14-bit scale. 8-bit samples are recentred and scaled, so 255 gives
// 127*256 = 32512. 32-bit samples keep their upper 16 bits through an arithmetic shift.
std::vector<int16_t> ExpectedChannelPcm16(const Manifest& m, int gopIndex, int audioChannel) {
    std::vector<uint8_t> raw = ExpectedChannelAudio(m, gopIndex, audioChannel);
    std::vector<int16_t> out;
    if (m.audioKind == 2) {
        out.reserve(raw.size());
        for (uint8_t c : raw) out.push_back(UlawToLinear(c));
        return out;
    }
    const size_t b = static_cast<size_t>(m.sampleBits / 8);
    if (b == 0) return out;
    for (size_t i = 0; i + b <= raw.size(); i += b) {
        if (b == 1) {
            out.push_back(static_cast<int16_t>((raw[i] - 128) * 256));
        } else if (b == 2) {
            out.push_back(static_cast<int16_t>(raw[i] | (raw[i + 1] << 8)));
        } else {
            uint32_t v = raw[i] | (raw[i + 1] << 8) | (raw[i + 2] << 16) | (static_cast<uint32_t>(raw[i + 3]) << 24);
            out.push_back(static_cast<int16_t>(static_cast<int32_t>(v) >> 16));
        }
    }
    return out;
}

}  // namespace dvrgen
