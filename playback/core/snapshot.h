// JPEG snapshot of what the video window shows: a rectangle of the display
// canvas, the record time written into its top-left corner, encoded with
// TurboJPEG and written to a file.
#pragma once

#include <kestrova/dunmoro_api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/caption_font.h"

class CVideoRender;

namespace dunmoro {

// "YYYY-MM-DD hh:mm:ss" of a record time taken as UTC; empty for 0.
std::string SnapshotTimeText(uint32_t recordTime);
// The TurboJPEG quality (1..100) for a quality word: larger words give the
// best quality, 0 the lowest.
int JpegQualityFor(uint32_t quality);
// Copies the w x h rectangle at (left, top) of a BGRA canvas; pixels outside
// the canvas are black. False for an empty or oversized rectangle.
bool CopyCanvasRect(const uint8_t* canvas, int32_t canvasWidth, int32_t canvasHeight, int64_t left, int64_t top,
                    int32_t width, int32_t height, std::vector<uint8_t>* out);
// Scales a BGRA picture to outWidth x outHeight (a plain copy at the same size).
bool ScaleBgra(const std::vector<uint8_t>& in, int32_t width, int32_t height, int32_t outWidth,
               int32_t outHeight, std::vector<uint8_t>* out);
// Encodes a BGRA picture as a JPEG in memory.
bool EncodeJpeg(const uint8_t* bgra, int32_t width, int32_t height, int quality, std::vector<uint8_t>* jpeg);
// Writes the bytes to the UTF-8 path; true only when every byte reached the
// file. A file left incomplete is removed.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace dunmoro

class CSnapshot {
public:
    // The time mark's line is 30 pixels high: an em of 26 pixels gives
    // DejaVu Sans about that line height.
    static constexpr int kTimeFontPixels = 26;

    CSnapshot();
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;

    // Saves the screen rectangle of the display's window as a JPEG of
    // outWidth x outHeight at `path`, with the record time (0: none) in its
    // top-left corner. True only when the file was written.
    bool SaveJpeg(CVideoRender& display, const DunmoroRect& screenRect, const std::string& path, int32_t outWidth,
                  int32_t outHeight, uint32_t quality, uint32_t recordTime);

private:
    dunmoro::CCaptionFont font_;
};
