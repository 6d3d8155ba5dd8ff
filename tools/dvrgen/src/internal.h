// Private helpers of the generator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dvrgen/dvrgen.h"

namespace dvrgen::detail {

// Little-endian byte writer; the only way the generator lays out binary records.
class LeWriter {
public:
    explicit LeWriter(std::vector<uint8_t>& out) : out_(out) {}
    void U8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void Bytes(const std::vector<uint8_t>& v) { Bytes(v.data(), v.size()); }
    // Fixed-width text, NUL padded (or cut) to n bytes.
    void Text(const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i) U8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    size_t Size() const { return out_.size(); }

private:
    std::vector<uint8_t>& out_;
};

inline void PutU32At(std::vector<uint8_t>& buf, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) buf[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint64_t RoundUpSector(uint64_t n) { return (n + kSectorSize - 1) / kSectorSize * kSectorSize; }

// Text escaping for manifest values: bytes outside 0x21..0x7E and '%', '=' as %XX.
std::string Escape(const std::string& s);
std::string Unescape(const std::string& s);
// "tag k=v k=v" -> tag and map
bool SplitRecord(const std::string& line, std::string* tag, std::map<std::string, std::string>* kv);
// Tag of the manifest line that holds a recording's recipe (RecipeText).
inline const std::string kRecipeTag = "recipe";

// Picture drawing (coded picture, YUV 4:2:0, planes with strides).
void DrawPicture(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int codedWidth,
                 int codedHeight, int channel, int frameIndex, int gopMark);
// A moving scene with noise under the same marks; `time` counts pictures
// across GOP variants so that every variant shows another moment. `detail`
// (percent) scales the scene's texture and noise.
void DrawMovingPicture(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int codedWidth,
                       int codedHeight, int channel, int frameIndex, int gopMark, int time, int detail = 100);

// Encoded pictures of one channel for one GOP variant (payload per frame, Annex B).
struct EncodedGop {
    std::vector<std::vector<uint8_t>> frames;
};
// kbps 0: the still marks at `crf`; above 0: the moving scene at that bit
// rate, or the pictures of `pictureFile` when it is named.
bool EncodeGopVariant(int codedWidth, int codedHeight, int fps, int frames, int channel, int gopMark, int crf,
                      int kbps, int detail, const std::string& pictureFile, EncodedGop* out, std::string* error);

// Audio block content.
std::vector<uint8_t> PcmBlock(const Recipe& s, int gopIndex, int rate, int bits, int channels, uint64_t firstSample,
                              uint32_t samples);
std::vector<uint8_t> UlawChannelPayload(const Recipe& s, int gopIndex, int audioChannel, uint64_t firstSample,
                                        uint32_t samples);

// Vehicle values for one GOP.
VehicleBlock MakeVehicle(const Recipe& s, int gopIndex, int records);
std::vector<uint8_t> VehicleBytes(const VehicleBlock& vb);

}  // namespace dvrgen::detail
