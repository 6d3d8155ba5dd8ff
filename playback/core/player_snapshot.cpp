// JPEG snapshot of the video (command 9): the display canvas under the
// screen rectangle, with the record time in its corner.
#include "core/player_core.h"

bool CPlayerCore::TakeSnapshot(const DunmoroRect& rect, const std::string& path, int32_t width, int32_t height,
                               uint32_t quality, uint32_t recordTime) {
    return snapshot_.SaveJpeg(display_, rect, path, width, height, quality, recordTime);
}
