// Where a channel of a GOP is drawn on the screen grid, by the full-screen
// channel and the 8-channel split of the screen layout.
#pragma once

#include <cstdint>

namespace dunmoro {

// Which cell of which grid channel c of a GOP with n channels is drawn in;
// false when the channel is not shown.
inline bool ChooseCell(int32_t c, int32_t n, int32_t fullScreen, int32_t split, int32_t* layout, int32_t* cell) {
    if (fullScreen > 0) {
        if (c != fullScreen - 1) return false;
        *layout = 1;
        *cell = c;
        return true;
    }
    if (n != 8) {
        *layout = n;
        *cell = c;
        return true;
    }
    if (split == 1) {
        if (c > 3) return false;
        *layout = 4;
        *cell = c;
        return true;
    }
    if (split == 2) {
        if (c < 4) return false;
        *layout = 4;
        *cell = c - 4;
        return true;
    }
    *layout = 9;
    *cell = c;
    return true;
}

}  // namespace dunmoro
