// How many pictures of a channel a GOP holds, for every path that walks a
// GOP's frame table (playback, steps, export).
#pragma once

#include <cstdint>

#include <kestrova/fm_data.h>

namespace kestrova {

// Pictures of channel c in the walked GOP: up to its highest frame number.
// The frame rate field of the frame headers is not trusted for this: some
// recorders write 0 there, or a rate that disagrees with the pictures the GOP
// holds, and going by it would show one picture a second or look for
// pictures that are not there.
inline int32_t HeldFrames(const fmData& table, int32_t c) {
    if (c < 0 || c >= FM_MAX_CHANNELS) return 0;
    int32_t n = 0;
    for (int32_t f = 0; f < FM_MAX_FRAMES; ++f) {
        if (table.frameLength[c][f] > 0) n = f + 1;
    }
    return n;
}

// The most pictures any channel of the walked GOP holds.
inline int32_t LargestHeldFrames(const fmData& table) {
    int32_t n = 0;
    for (int32_t c = 0; c < FM_MAX_CHANNELS; ++c) {
        const int32_t held = HeldFrames(table, c);
        if (held > n) n = held;
    }
    return n;
}

}  // namespace kestrova
