// The QuickTime movie format as the MOV writer uses it: the side files of a
// movie, picture sizes, NAL units, atom sizes, and the walk of a GOP that
// every channel's movie is written from.
#pragma once

#include <kestrova/fm_data.h>

#include <cstdint>
#include <vector>

namespace telvask {

// Side files of a MOV set, by kind (the movie and subtitles are 0 and 1).
enum MovFileKind : int {
    kMovFile = 0,
    kSsaFile,
    kVsttsA,
    kVsttsB,
    kVstss,
    kVstsc,
    kVstsz,
    kVstco,
    kAstts,
    kAstsc,
    kAstsz,
    kAstco,
    kMovFileKinds
};
const char* MovFileSuffix(int kind);  // "mov", "ssa", "vsttsA", ...

// Picture size of a resolution code (MOV track and subtitle play size).
void MovPictureSize(uint32_t resCode, uint32_t pal, uint32_t* width, uint32_t* height);

// NAL units of an Annex B payload (3- or 4-byte start codes): offset and
// length of each within the payload, start codes left out.
struct NalSpan {
    uint32_t offset = 0;
    uint32_t length = 0;
};
std::vector<NalSpan> SplitNals(const uint8_t* payload, uint32_t length);

// Sizes of the moov's atoms from the entry counts of the side files.
struct MoovSizes {
    uint32_t astts, astsc, astsz, astco, astsd, astbl, aminf, amdia, atrak;
    uint32_t vstsc, vstco, vstsz, vstts, vstss, avcC, vstsd, vstbl, vminf, vmdia, vtrak;
    uint32_t moov;
};
MoovSizes ComputeMoovSizes(const uint32_t entries[kMovFileKinds], uint32_t spsLength, uint32_t ppsLength);

// What the MOV walk found in one GOP (nothing written yet).
struct MovFrame {
    int32_t channel = 0;
    bool key = false;
    uint32_t payload = 0;     // offset in the GOP
    uint32_t length = 0;
    std::vector<NalSpan> nals;  // relative to the payload
};
struct MovGop {
    uint32_t version = 0;
    uint32_t movChannels = 0;
    uint32_t audioRate = 0;
    uint32_t gopLen = 0, audioLen = 0, vehicleLen = 0;
    uint32_t bitsCode = 0;
    uint32_t rateCode = 0, audioChCode = 0;
    uint32_t time = 0;        // of the last frame header
    bool filler = false;      // the GOP has no sound: silence is written
    bool soundDamaged = false;  // its sound block does not hold together: silence as well
    std::vector<MovFrame> frames;
    // Per channel: where its mu-law samples lie (whole audio frames).
    uint32_t audioStart[FM_MAX_CHANNELS] = {};
    uint32_t audioBytes[FM_MAX_CHANNELS] = {};  // L
    uint32_t samples[FM_MAX_CHANNELS] = {};     // S
    uint32_t unit = 0, headerBytes = 0, payloadBytes = 0;
    // Linear PCM (before version 4): the kept channel encoded to mu-law, the
    // same for every movie.
    std::vector<uint8_t> pcmUlaw;
    uint32_t resCode[FM_MAX_CHANNELS] = {}, fps[FM_MAX_CHANNELS] = {}, pal[FM_MAX_CHANNELS] = {};
    bool seen[FM_MAX_CHANNELS] = {};
};

// Reads the GOP for the movies: its pictures are those of its walked frame
// table `info` (the frame headers and picture lengths the GOP walk checked),
// each checked again against the GOP; then the NAL units of every picture and
// the layout of the sound. Any version the walk takes (0 to 4) is read. A
// sound block that does not hold together gives silence for the GOP, never a
// read outside it. False (and no frames) when the GOP's first header is not
// usable or no picture of the GOP is.
bool ReadMovGop(const uint8_t* gop, uint32_t length, const fmData& info, MovGop* g);

}  // namespace telvask
