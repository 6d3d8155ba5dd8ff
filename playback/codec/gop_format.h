// GOP format: header fields, code tables, version table and the decoding of
// single vehicle records. Nothing here walks a GOP (see gop_parser.h).
#pragma once

#include <kestrova/frame_header.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Code tables of the frame header; codes outside a table give its default.
int32_t SampleRateFromCode(uint32_t code);    // Hz, default 22050
int32_t SampleBitsFromCode(uint32_t code);    // bits, default 16
int32_t AudioChannelsFromCode(uint32_t code); // channels, default 1
int32_t ScreenCountFromCode(uint32_t code);   // screens, default 0

namespace dunmoro {

inline uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Copies a frame header out of a GOP (headers are not aligned there).
inline frmhd ReadFrameHeader(const uint8_t* p) {
    static_assert(std::endian::native == std::endian::little, "GOP words are little-endian");
    frmhd h;
    std::memcpy(&h, p, sizeof h);
    return h;
}

// Field accessors of a frame header.
namespace frm {
constexpr uint32_t Field(uint32_t word, uint32_t shift, uint32_t mask) { return (word >> shift) & mask; }
constexpr uint32_t Version(const frmhd& h) { return Field(h.verFrame, FRMHD_VERSION_SHIFT, FRMHD_VERSION_MASK); }
constexpr uint32_t FrameNo(const frmhd& h) { return Field(h.verFrame, FRMHD_FRAMENO_SHIFT, FRMHD_FRAMENO_MASK); }
constexpr uint32_t Channel(const frmhd& h) { return Field(h.chanCodes, FRMHD_CHANNEL_SHIFT, FRMHD_CHANNEL_MASK); }
constexpr uint32_t ScreenCode(const frmhd& h) { return Field(h.chanCodes, FRMHD_SCREEN_SHIFT, FRMHD_SCREEN_MASK); }
constexpr uint32_t ResCode(const frmhd& h) { return Field(h.chanCodes, FRMHD_RES_SHIFT, FRMHD_RES_MASK); }
constexpr uint32_t Time(const frmhd& h) { return h.time; }
constexpr uint32_t PrevLen(const frmhd& h) { return Field(h.prevPal, FRMHD_PREVLEN_SHIFT, FRMHD_PREVLEN_MASK); }
constexpr uint32_t PalFlag(const frmhd& h) { return Field(h.prevPal, FRMHD_PAL_SHIFT, FRMHD_PAL_MASK); }
constexpr uint32_t FrameLen(const frmhd& h) { return Field(h.lenAudio, FRMHD_FRAMELEN_SHIFT, FRMHD_FRAMELEN_MASK); }
constexpr uint32_t BitsCode(const frmhd& h) { return Field(h.lenAudio, FRMHD_BITS_SHIFT, FRMHD_BITS_MASK); }
constexpr uint32_t RateCode(const frmhd& h) { return Field(h.lenAudio, FRMHD_RATE_SHIFT, FRMHD_RATE_MASK); }
constexpr uint32_t AudioChCode(const frmhd& h) { return Field(h.lenAudio, FRMHD_AUDIOCH_SHIFT, FRMHD_AUDIOCH_MASK); }
constexpr uint32_t VehicleLen(const frmhd& h) { return Field(h.vehicle, FRMHD_VEHICLE_SHIFT, FRMHD_VEHICLE_MASK); }
constexpr uint32_t FrameType(const frmhd& h) { return Field(h.typeFps, FRMHD_FRAMETYPE_SHIFT, FRMHD_FRAMETYPE_MASK); }
constexpr uint32_t Fps(const frmhd& h) { return Field(h.typeFps, FRMHD_FPS_SHIFT, FRMHD_FPS_MASK); }
constexpr uint32_t GopLen(const frmhd& h) { return h.gopLen; }
constexpr uint32_t AudioLen(const frmhd& h) { return h.audioLen; }
}  // namespace frm

// Picture size recorded for a resolution code (top 8 rows already cut);
// false for codes without a size.
bool ResolutionFromCode(uint32_t resCode, int32_t* width, int32_t* height);

// What the GOP version says about the whole GOP.
struct GopVersionInfo {
    int32_t framesPerGop;   // frames a channel holds, also vehicle rows kept
    int32_t channels;
    int32_t displayFps;
    int32_t displayChannels;
    int32_t headerFrameRate; // frame rate value of the header summary
    bool hasVehicleData;
};

// Valid for versions 0..4 only; fps and screenCode come from the first header.
GopVersionInfo VersionInfo(uint32_t version, uint32_t fps, uint32_t screenCode);

// Speed and voltage words: whole units in bits 0-11, tenths in bits 12-15
// (a tenths nibble above 9 is taken as it stands).
float DecodeTenths(uint16_t v);

// Tyre entry temperature: 0..205 as is, above that 205 - v.
int32_t TyreTemperature(uint8_t v);

// Tyre state 0..5 from the entry's status bits.
int32_t TyreState(uint8_t status);

// Link state 0..2 of unit k (0..2) from the link bits of tpms_truck.
int32_t TruckLinkState(uint8_t linkBits, int unit);

// Layout codes in range and their tyres adding up to the tyre count.
bool TyreGroupConsistent(const tpms_truck& truck, uint32_t tyreCount);

}  // namespace dunmoro
