// Linear PCM of the older GOPs (interleaved 8-bit unsigned, 16- or 32-bit
// signed samples) brought to the forms the exports write: 16-bit samples of
// one channel, at another rate, or G.711 mu-law.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvask {

// The channel of an interleaved block the exports keep: the second of two or
// more, the only one of one.
inline int32_t KeptPcmChannel(int32_t channels) { return channels >= 2 ? 1 : 0; }

// Channel `channel` of `bytes` bytes of interleaved PCM as signed 16-bit
// samples (whole sample groups only, at most maxSamples). A width other than
// 8, 16 or 32 bits is taken as 16; fewer than one channel as one. Returns the
// samples written; 0 for a channel outside the block.
size_t PcmChannelTo16(const uint8_t* pcm, size_t bytes, int32_t bits, int32_t channels, int32_t channel,
                      int16_t* out, size_t maxSamples);

// n samples at inRate to outRate by linear interpolation (n x outRate / inRate
// samples, rounded, at most maxOut). 0 for a rate that is not positive.
size_t ResamplePcm16(const int16_t* in, size_t n, int32_t inRate, int32_t outRate, int16_t* out, size_t maxOut);

// G.711 mu-law of a 16-bit sample (its top 14 bits); 0 gives 0xFF.
uint8_t LinearToUlaw(int16_t sample);
// The 16-bit sample of a G.711 mu-law byte.
int16_t UlawToLinear(uint8_t code);
// n mu-law bytes at inRate as mu-law at outRate (at most maxOut bytes); the
// count written, 0 for a rate that is not positive.
size_t ResampleUlaw(const uint8_t* in, size_t n, int32_t inRate, int32_t outRate, uint8_t* out, size_t maxOut);

}  // namespace telvask
