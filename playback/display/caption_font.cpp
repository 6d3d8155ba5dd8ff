/*
 * Lazily opens one FreeType face and draws one line of UTF-8 text into 32-bit BGRA pictures. Every
 * public call takes the font's lock and goes through LoadLocked, so the face is opened at most
 * once. Text is decoded into code points, and each glyph's advance moves a pen along the line.
 * DrawText can first fill the line box, then blends each glyph's gray coverage into the pixels
 * under it.
 */
#include "display/caption_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

namespace dunmoro {

namespace {

// UTF-8 to code points; a byte that does not start a valid sequence stands
// for itself (Latin-1), so any text draws.
std::vector<uint32_t> CodePoints(const char* text) {
    std::vector<uint32_t> out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // Lead bytes C2–DF, E0–EF and F0–F4 expect one to three continuation bytes; for example C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    while (*s) {
        const unsigned char c = *s;
        int extra = 0;
        uint32_t cp = c;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        }
        bool ok = extra > 0;
        // A terminating zero fails the continuation test, so a sequence cut short by the end of
        // the string never reads past it.
        for (int k = 1; ok && k <= extra; ++k) {
            if ((s[k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[k] & 0x3F);
        }
        if (ok) {
            out.push_back(cp);
            s += extra + 1;
        } else {
            // The byte stands for itself: a lone 0xE9 followed by 'x' is pushed as code point
            // 0xE9.
            out.push_back(c);
            ++s;
        }
    }
    return out;
}

void Blend(uint8_t* px, uint32_t color, unsigned alpha) {
    const unsigned r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    // Rounded blend of each channel: with px 0, channel 255 and alpha 128, (0 + 32640 + 127) / 255
    // gives 128.
    px[0] = static_cast<uint8_t>((px[0] * (255 - alpha) + b * alpha + 127) / 255);
    px[1] = static_cast<uint8_t>((px[1] * (255 - alpha) + g * alpha + 127) / 255);
    px[2] = static_cast<uint8_t>((px[2] * (255 - alpha) + r * alpha + 127) / 255);
    px[3] = 0xFF;
}

}  // namespace

CCaptionFont::CCaptionFont(int pixelHeight, std::string fontPath)
    : pixelHeight_(std::clamp(pixelHeight, 4, 512)), path_(std::move(fontPath)) {}

CCaptionFont::~CCaptionFont() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

std::string CCaptionFont::DefaultFontPath() {
#ifdef KESTROVA_FONT_PATH
    return KESTROVA_FONT_PATH;
#else
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
#endif
}

bool CCaptionFont::LoadLocked() {
    if (face_) return true;
    // A failed load is not retried: every later call answers false or 0.
    if (tried_) return false;
    tried_ = true;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path_.c_str(), 0, &face) != 0) {
        FT_Done_FreeType(lib);
        return false;
    }
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelHeight_)) != 0) {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return false;
    }
    library_ = lib;
    face_ = face;
    // The metrics are 26.6 fixed point, rounded up to whole pixels: an ascender of 960 gives 15
    // and one of 1000 gives 16; the descender is negative, so it is negated first.
    ascent_ = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    descent_ = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    return true;
}

bool CCaptionFont::Ok() {
    std::lock_guard<std::mutex> lock(lock_);
    return LoadLocked();
}

int CCaptionFont::LineHeight() {
    std::lock_guard<std::mutex> lock(lock_);
    return LoadLocked() ? ascent_ + descent_ : 0;
}

int CCaptionFont::TextWidth(const char* text) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!LoadLocked()) return 0;
    auto face = static_cast<FT_Face>(face_);
    int w = 0;
    for (uint32_t cp : CodePoints(text)) {
        // A character the face cannot load adds nothing to the width.
        if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) w += static_cast<int>(face->glyph->advance.x >> 6);
    }
    return w;
}

bool CCaptionFont::DrawText(uint8_t* bgra, int width, int height, int stride, int x, int y, const char* text,
                            uint32_t color, bool opaque, uint32_t background) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!LoadLocked()) return false;
    // Each row must hold width × 4 bytes, or the fills and blends below would run into the next
    // row.
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return false;
    auto face = static_cast<FT_Face>(face_);
    const std::vector<uint32_t> cps = CodePoints(text);

    if (opaque) {
        int w = 0;
        for (uint32_t cp : cps) {
            if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) w += static_cast<int>(face->glyph->advance.x >> 6);
        }
        // The box is the same advance sum as TextWidth, clipped to the picture.
        const int x0 = std::max(x, 0), x1 = std::min(x + w, width);
        const int y0 = std::max(y, 0), y1 = std::min(y + ascent_ + descent_, height);
        for (int row = y0; row < y1; ++row) {
            uint8_t* p = bgra + static_cast<size_t>(row) * stride + static_cast<size_t>(x0) * 4;
            for (int col = x0; col < x1; ++col, p += 4) {
                // 0xRRGGBB is stored as B, G, R bytes, plus an opaque alpha.
                p[0] = static_cast<uint8_t>(background);
                p[1] = static_cast<uint8_t>(background >> 8);
                p[2] = static_cast<uint8_t>(background >> 16);
                p[3] = 0xFF;
            }
        }
    }

    const int baseline = y + ascent_;
    int pen = x;
    for (uint32_t cp : cps) {
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        // Only 8-bit gray bitmaps are blended; a glyph in another mode still moves the pen.
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
            const int left = pen + g->bitmap_left;
            const int top = baseline - g->bitmap_top;
            for (int r = 0; r < static_cast<int>(bm.rows); ++r) {
                const int py = top + r;
                if (py < 0 || py >= height) continue;
                const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
                for (int c = 0; c < static_cast<int>(bm.width); ++c) {
                    const int px = left + c;
                    // Pixels with zero coverage are left as they were.
                    if (px < 0 || px >= width || src[c] == 0) continue;
                    Blend(bgra + static_cast<size_t>(py) * stride + static_cast<size_t>(px) * 4, color, src[c]);
                }
            }
        }
        pen += static_cast<int>(g->advance.x >> 6);
    }
    return true;
}

}  // namespace dunmoro
