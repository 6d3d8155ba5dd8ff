// Damage to the sound or vehicle block of one generated GOP, patched into the
// bytes of its recording: the kinds recorders have been seen to write. The
// frame records stay whole, so every kind keeps the GOP's pictures.
#pragma once

#include <dvrgen/dvrgen.h>

#include <cstdint>
#include <vector>

namespace gopdamage {

// What a damage kind leaves of the GOP besides its pictures.
enum class Leaves {
    kSilence,      // the sound block is damaged: no sound for the GOP
    kNoVehicle,    // the vehicle block is damaged: no vehicle data for the GOP
    kNoSoundAsIs,  // a sound length of 0: no sound, as the GOP says
    kEverything,   // nothing lost
};

inline bool KeepsSound(Leaves l) { return l == Leaves::kNoVehicle || l == Leaves::kEverything; }
inline bool KeepsVehicle(Leaves l) { return l != Leaves::kNoVehicle; }

struct Kind {
    const char* name;
    Leaves leaves;
    void (*apply)(uint8_t* gop, const dvrgen::GopEntry& g);
};

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Offset, within the GOP, of the header of vehicle group `bit` (present).
inline uint32_t GroupOffset(const dvrgen::GopEntry& g, int bit) {
    const dvrgen::VehicleBlock& v = g.vehicle;
    const uint32_t sizes[8] = {
        3 + 18 * static_cast<uint32_t>(v.status.size()),
        3 + 2 * static_cast<uint32_t>(v.speed.size()),
        3 + 34 * static_cast<uint32_t>(v.gps.size()),
        3 + 3 * static_cast<uint32_t>(v.gsensor.size()),
        8 + 4 * static_cast<uint32_t>(v.tyres.entries.size()),
        5,
        4,
        3 + 2 * static_cast<uint32_t>(v.voltage.size()),
    };
    uint32_t at = g.vehicleOffset + 4;
    for (int b = 0; b < bit; ++b) {
        if (v.groups & (1u << b)) at += sizes[b];
    }
    return at;
}

// A header word of every frame header (the GOP-wide fields are repeated in each).
inline void SetEveryHeaderWord(uint8_t* gop, const dvrgen::GopEntry& g, int word, uint32_t value) {
    for (const dvrgen::FrameEntry& f : g.frames) Put32(gop + f.headerOffset + 4 * word, value);
    if (g.frames.empty()) Put32(gop + 4 * word, value);
}

// The frame rate field of every frame header, which is also the number of
// vehicle rows the GOP keeps.
inline void SetFps(uint8_t* gop, const dvrgen::GopEntry& g, uint32_t fps) {
    for (const dvrgen::FrameEntry& f : g.frames) {
        uint8_t* w = gop + f.headerOffset + 28;
        const uint32_t word = (w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24);
        Put32(w, (word & ~(0x1Fu << 2)) | (fps << 2));
    }
}

// The kinds of damaged side blocks, a sound length of 0 and a frame rate
// field of 31 (as many vehicle rows). The
// mu-law kinds need a version-4 GOP with sound; the vehicle kinds need the
// status, GPS and tyre groups.
inline const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"sound_channels_3", Leaves::kSilence,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { Put16(gop + g.audioOffset + 12, 3); }},
        {"sound_channel_length_huge", Leaves::kSilence,
         [](uint8_t* gop, const dvrgen::GopEntry& g) {
             Put32(gop + g.audioOffset + 40, 0xFFFFFF00u);
             Put32(gop + g.audioOffset + 44, 0xFFFFFF00u);
         }},
        {"sound_data_offset_huge", Leaves::kSilence,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { Put32(gop + g.audioOffset + 8, 0xFFFFFF00u); }},
        {"sound_zero_frame", Leaves::kSilence,
         [](uint8_t* gop, const dvrgen::GopEntry& g) {
             Put16(gop + g.audioOffset + 16, 0);
             Put16(gop + g.audioOffset + 18, 0);
         }},
        {"sound_length_ffffffff", Leaves::kSilence,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { SetEveryHeaderWord(gop, g, 9, 0xFFFFFFFFu); }},
        {"tyres_200", Leaves::kNoVehicle,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { gop[GroupOffset(g, 4) + 3] = 200; }},
        {"vehicle_count_huge", Leaves::kNoVehicle,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { Put16(gop + GroupOffset(g, 0) + 1, 0xFFFF); }},
        {"vehicle_length_huge", Leaves::kNoVehicle,
         [](uint8_t* gop, const dvrgen::GopEntry& g) {
             for (const dvrgen::FrameEntry& f : g.frames) Put16(gop + f.headerOffset + 26, 0xFFFF);
         }},
        {"gps_rows_30", Leaves::kNoVehicle,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { Put16(gop + GroupOffset(g, 2) + 1, 30); }},
        // The last group (voltage) claims more rows than the block holds.
        {"vehicle_rows_30", Leaves::kNoVehicle,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { Put16(gop + GroupOffset(g, 7) + 1, 30); }},
        {"vehicle_rows_31", Leaves::kNoVehicle,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { Put16(gop + GroupOffset(g, 7) + 1, 31); }},
        // A frame rate of 31 asks for one vehicle row more than a table holds.
        {"frames_per_gop_31", Leaves::kEverything,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { SetFps(gop, g, 31); }},
        {"sound_length_0", Leaves::kNoSoundAsIs,
         [](uint8_t* gop, const dvrgen::GopEntry& g) { SetEveryHeaderWord(gop, g, 9, 0); }},
    };
    return kinds;
}

// A recording for the kinds: version 4, four channels of ten small pictures,
// two mu-law sound channels, every vehicle group.
inline dvrgen::Recipe Recipe(int gops) {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 4;
    s.resCode = 6;
    s.fps = 10;
    s.gops = gops;
    s.gopVariants = 1;
    s.crf = 40;
    s.threads = 2;
    return s;
}

}  // namespace gopdamage
