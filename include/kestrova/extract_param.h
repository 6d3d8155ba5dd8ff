#pragma once
// The export parameter block. The desktop program fills it and hands it to the
// export library by value (5,340 bytes); the library copies and reads only the
// first 5,080, so the target folder at the end stays the host's own.
// Little-endian, natural alignment. Paths are zero-terminated UTF-8 within
// their 260 bytes.
#include <cstddef>
#include <cstdint>

inline constexpr size_t kExtractPathBytes = 260;
inline constexpr size_t kExtractMaxChannels = 8;
inline constexpr size_t kExtractParamBytes = 5340;
// Bytes of the block the export library copies and reads.
inline constexpr size_t kExtractParamReadBytes = 5080;

struct EXTRACT_PARAM {
    int32_t channelCount;                             // 4 or 8
    int32_t sampleRate;                               // Hz
    int32_t sampleBits;
    uint8_t aviWanted[kExtractMaxChannels];              // non-zero: AVI of that channel
    uint8_t mosaicWanted;                             // AVI of all channels side by side
    uint8_t pad1[3];
    int32_t width;                                    // picture size of the recording (last frame)
    int32_t height;
    int32_t chWidth[kExtractMaxChannels];
    int32_t chHeight[kExtractMaxChannels];
    int32_t chFps[kExtractMaxChannels];
    uint8_t rawWanted;                                // raw copy (.dvr/.inx pair)
    char rawDataPath[kExtractPathBytes];
    char rawIndexPath[kExtractPathBytes];
    char aviPath[kExtractMaxChannels][kExtractPathBytes];
    char mosaicPath[kExtractPathBytes];
    char movBasePath[kExtractMaxChannels][kExtractPathBytes];  // without extension
    uint8_t movWanted[kExtractMaxChannels];
    char targetFolder[kExtractPathBytes];              // the host's; not read by the library
    uint8_t pad2[3];
};

static_assert(sizeof(EXTRACT_PARAM) == kExtractParamBytes, "EXTRACT_PARAM size");
static_assert(alignof(EXTRACT_PARAM) == 4, "EXTRACT_PARAM alignment");
static_assert(offsetof(EXTRACT_PARAM, channelCount) == 0);
static_assert(offsetof(EXTRACT_PARAM, sampleRate) == 4);
static_assert(offsetof(EXTRACT_PARAM, sampleBits) == 8);
static_assert(offsetof(EXTRACT_PARAM, aviWanted) == 12);
static_assert(offsetof(EXTRACT_PARAM, mosaicWanted) == 20);
static_assert(offsetof(EXTRACT_PARAM, pad1) == 21);
static_assert(offsetof(EXTRACT_PARAM, width) == 24);
static_assert(offsetof(EXTRACT_PARAM, height) == 28);
static_assert(offsetof(EXTRACT_PARAM, chWidth) == 32);
static_assert(offsetof(EXTRACT_PARAM, chHeight) == 64);
static_assert(offsetof(EXTRACT_PARAM, chFps) == 96);
static_assert(offsetof(EXTRACT_PARAM, rawWanted) == 128);
static_assert(offsetof(EXTRACT_PARAM, rawDataPath) == 129);
static_assert(offsetof(EXTRACT_PARAM, rawIndexPath) == 389);
static_assert(offsetof(EXTRACT_PARAM, aviPath) == 649);
static_assert(offsetof(EXTRACT_PARAM, mosaicPath) == 2729);
static_assert(offsetof(EXTRACT_PARAM, movBasePath) == 2989);
static_assert(offsetof(EXTRACT_PARAM, movWanted) == 5069);
static_assert(offsetof(EXTRACT_PARAM, targetFolder) == 5077);
static_assert(offsetof(EXTRACT_PARAM, pad2) == 5337);
// Everything the library reads lies before the cut; the target folder starts
// just before it.
static_assert(offsetof(EXTRACT_PARAM, movWanted) + kExtractMaxChannels <= kExtractParamReadBytes);
static_assert(offsetof(EXTRACT_PARAM, targetFolder) < kExtractParamReadBytes);
