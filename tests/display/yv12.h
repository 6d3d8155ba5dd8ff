// Synthetic pictures in the decoder's output layout: planar Y, then V, then U.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

struct Rgb {
    int r, g, b;
};

// Limited-range BT.601, as the scaler assumes for YV12 by default.
inline void RgbToYuv(Rgb c, uint8_t* y, uint8_t* u, uint8_t* v) {
    *y = static_cast<uint8_t>(16 + (65.738 * c.r + 129.057 * c.g + 25.064 * c.b) / 256 + 0.5);
    *u = static_cast<uint8_t>(128 + (-37.945 * c.r - 74.494 * c.g + 112.439 * c.b) / 256 + 0.5);
    *v = static_cast<uint8_t>(128 + (112.439 * c.r - 94.154 * c.g - 18.285 * c.b) / 256 + 0.5);
}

// Lays out the whole Y plane, then the V plane, then the U plane, each holding one value; chroma
// is halved both ways with odd sizes rounded down. For example, 704x472 gives 332288 luma bytes
// plus two planes of 83072, 498432 in all.
inline std::vector<uint8_t> SolidPicture(int w, int h, Rgb c) {
    uint8_t y, u, v;
    RgbToYuv(c, &y, &u, &v);
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
    std::vector<uint8_t> p(luma + 2 * chroma);
    std::fill(p.begin(), p.begin() + luma, y);
    std::fill(p.begin() + luma, p.begin() + luma + chroma, v);
    std::fill(p.begin() + luma + chroma, p.end(), u);
    return p;
}

// Each channel may differ by at most tol; a tol of 0 demands an exact match.
inline bool Near(Rgb a, Rgb b, int tol = 12) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Reads a tightly packed BGRA buffer whose row is width times four bytes, and swaps bytes 2 and 0
// to return red, green and blue in that order.
inline Rgb PixelAt(const std::vector<uint8_t>& bgra, int width, int x, int y) {
    const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    return Rgb{p[2], p[1], p[0]};
}
