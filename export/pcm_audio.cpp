/*
 * Turns interleaved linear PCM into signed 16-bit samples of one channel, resamples 16-bit samples
 * by linear interpolation, and converts between 16-bit samples and G.711 mu-law bytes.
 * ResampleUlaw chains the three: it decodes mu-law into a temporary vector, resamples that into a
 * second one and encodes the result.
 */
#include "pcm_audio.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvask {

size_t PcmChannelTo16(const uint8_t* pcm, size_t bytes, int32_t bits, int32_t channels, int32_t channel,
                      int16_t* out, size_t maxSamples) {
    const size_t width = bits == 8 ? 1 : bits == 32 ? 4 : 2;
    const size_t count = channels < 1 ? 1 : static_cast<size_t>(channels);
    if (pcm == nullptr || out == nullptr || channel < 0 || static_cast<size_t>(channel) >= count) return 0;
    const size_t group = width * count;
    // Only whole sample groups count: 10 bytes of 16-bit stereo (group 4) give 2 samples, and the
    // trailing 2 bytes are dropped.
    const size_t n = std::min(bytes / group, maxSamples);
    // p starts at the channel's bytes within the first group and moves one whole group per sample.
    const uint8_t* p = pcm + static_cast<size_t>(channel) * width;
    for (size_t i = 0; i < n; ++i, p += group) {
        switch (width) {
            // 8-bit samples are unsigned around 128: 0 gives -32768 and 255 gives 127 * 256 =
            // 32512.
            case 1: out[i] = static_cast<int16_t>((static_cast<int32_t>(p[0]) - 128) * 256); break;
            case 4: {
                int32_t v;
                std::memcpy(&v, p, 4);
                out[i] = static_cast<int16_t>(v >> 16);
                break;
            }
            // The memcpy reads take samples in the host's byte order and avoid unaligned access.
            default: std::memcpy(&out[i], p, 2); break;
        }
    }
    return n;
}

size_t ResamplePcm16(const int16_t* in, size_t n, int32_t inRate, int32_t outRate, int16_t* out, size_t maxOut) {
    if (in == nullptr || out == nullptr || n == 0 || inRate <= 0 || outRate <= 0) return 0;
    // The count is rounded to nearest: 160 samples from 8000 to 11025 give (1764000 + 4000) / 8000
    // = 221.
    const uint64_t want = (static_cast<uint64_t>(n) * static_cast<uint64_t>(outRate) + inRate / 2) / inRate;
    const size_t m = static_cast<size_t>(std::min<uint64_t>(want, maxOut));
    for (size_t k = 0; k < m; ++k) {
        const uint64_t at = static_cast<uint64_t>(k) * static_cast<uint64_t>(inRate);
        // Output k sits at input position k * inRate / outRate, with i its whole part and frac /
        // outRate its fraction. i is clamped so that the last outputs repeat in[n-1].
        const size_t i = std::min<size_t>(static_cast<size_t>(at / outRate), n - 1);
        const int64_t frac = static_cast<int64_t>(at % outRate);
        const int64_t a = in[i];
        const int64_t b = in[std::min(i + 1, n - 1)];
        // a + (b - a) * frac / outRate stays between a and b, so the result fits in int16.
        out[k] = static_cast<int16_t>(a + (b - a) * frac / outRate);
    }
    return m;
}

uint8_t LinearToUlaw(int16_t sample) {
    constexpr int32_t kBias = 0x84;   // on the 16-bit scale (33 on the 14-bit one)
    constexpr int32_t kClip = 32635;  // largest magnitude that stays below the top segment's end
    int32_t v = sample;
    const uint8_t sign = v < 0 ? 0x80 : 0x00;
    if (v < 0) v = -v;
    v = std::min(v, kClip) + kBias;
    // After the clip and the bias, v lies between 132 and 32767, so segment ends as the index of
    // v's highest set bit less 7. For sample 0, v = 132 gives segment 0 and mantissa 0, and so
    // 0xFF.
    int32_t segment = 7;
    while (segment > 0 && (v & (0x80 << segment)) == 0) --segment;
    // These are the four bits after the leading one: v = 1000 (top bit 9) gives segment 2 and
    // mantissa (1000 >> 5) & 15 = 15.
    const int32_t mantissa = (v >> (segment + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (segment << 4) | mantissa));
}

int16_t UlawToLinear(uint8_t code) {
    const int32_t u = static_cast<uint8_t>(~code);
    const int32_t segment = (u >> 4) & 0x07;
    // Code 0xFF gives u = 0 and magnitude (0x84 << 0) - 0x84 = 0.
    const int32_t magnitude = ((((u & 0x0F) << 3) + 0x84) << segment) - 0x84;
    return static_cast<int16_t>((u & 0x80) != 0 ? -magnitude : magnitude);
}

size_t ResampleUlaw(const uint8_t* in, size_t n, int32_t inRate, int32_t outRate, uint8_t* out, size_t maxOut) {
    if (in == nullptr || out == nullptr || n == 0) return 0;
    // When ResamplePcm16 rejects a rate it returns 0, and nothing is written to out.
    std::vector<int16_t> linear(n);
    for (size_t i = 0; i < n; ++i) linear[i] = UlawToLinear(in[i]);
    std::vector<int16_t> resampled(maxOut);
    const size_t m = ResamplePcm16(linear.data(), n, inRate, outRate, resampled.data(), maxOut);
    for (size_t i = 0; i < m; ++i) out[i] = LinearToUlaw(resampled[i]);
    return m;
}

}  // namespace telvask
