// One-line text rasteriser on FreeType (DejaVu Sans), drawing into 32-bit
// BGRA pictures. Used for the video captions and the snapshot time mark.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace dunmoro {

class CCaptionFont {
public:
    // pixelHeight: the em size in pixels. The font file is opened lazily on
    // the first use; a missing font makes every draw answer false.
    explicit CCaptionFont(int pixelHeight = 16, std::string fontPath = DefaultFontPath());
    ~CCaptionFont();
    CCaptionFont(const CCaptionFont&) = delete;
    CCaptionFont& operator=(const CCaptionFont&) = delete;

    static std::string DefaultFontPath();

    bool Ok();
    int PixelHeight() const { return pixelHeight_; }
    // Line height (ascent + descent) in pixels, 0 without a font.
    int LineHeight();
    // Width in pixels of the text's advance.
    int TextWidth(const char* text);

    // Draws the text with its line box's top left at (x, y), clipped to the
    // picture. With `opaque` the line box (text width x line height) is first
    // filled with `background`. Colours are 0xRRGGBB. False without a font.
    bool DrawText(uint8_t* bgra, int width, int height, int stride, int x, int y, const char* text,
                  uint32_t color, bool opaque, uint32_t background);

private:
    bool LoadLocked();

    std::mutex lock_;
    int pixelHeight_;
    std::string path_;
    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    bool tried_ = false;
    int ascent_ = 0;
    int descent_ = 0;
};

}  // namespace dunmoro
