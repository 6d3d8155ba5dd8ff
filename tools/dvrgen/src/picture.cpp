// What each picture shows, and how to read it back from a decoded picture.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "internal.h"

namespace dvrgen {

namespace {

// Draws synthetic YUV 4:2:0 test pictures and reads their marks back from a decoded picture. A
// channel colour fills the background; a row of white or black cells codes the frame index and
// channel, a second row codes a GOP mark, and a white square's position repeats the frame index.
// DrawPicture uses a flat background, while DrawMovingPicture uses a panning, noisy texture with
// moving rectangles, and both end with DrawMarks. The marks are drawn kCutRows lower than
// IdentifyPicture reads them, so reading assumes the top kCutRows rows have been removed.
// IdentifyPicture sets ok only when the background colour, cell codes, square and top rows agree.
constexpr YuvColour kWhite{235, 128, 128};
constexpr YuvColour kBlack{16, 128, 128};
// Cells are 16 pixels square, placed every 32 pixels from x = 16; the row constants are counted in
// the picture after its cut.
constexpr int kCell = 16;
constexpr int kCellPitch = 32;
constexpr int kSquareRow = 8;   // cut rows
constexpr int kRowA = 40;
constexpr int kRowB = 72;
// The background is sampled from this row down, below all marks.
constexpr int kColourTop = 104;

// Luma is filled at full size and chroma at half size, rounding the range outward: x0 = 3, w = 4
// covers chroma columns 1..3. There is no clipping, so callers keep the rectangle inside the
// planes.
void FillRect(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int x0, int y0, int w,
              int h, YuvColour c) {
    for (int r = y0; r < y0 + h; ++r)
        for (int x = x0; x < x0 + w; ++x) y[r * yStride + x] = c.y;
    for (int r = y0 / 2; r < (y0 + h + 1) / 2; ++r) {
        for (int x = x0 / 2; x < (x0 + w + 1) / 2; ++x) {
            u[r * uStride + x] = c.u;
            v[r * vStride + x] = c.v;
        }
    }
}

// An empty rectangle gives 0 rather than dividing by zero.
double MeanRect(const uint8_t* p, int stride, int x0, int y0, int w, int h) {
    double sum = 0;
    for (int r = y0; r < y0 + h; ++r)
        for (int x = x0; x < x0 + w; ++x) sum += p[r * stride + x];
    return w > 0 && h > 0 ? sum / (w * h) : 0;
}

}  // namespace

// Drawing picks entry channel & 7; identification picks the entry nearest the measured background.
const std::array<YuvColour, 8>& ChannelColours() {
    static const std::array<YuvColour, 8> kColours{{
        {81, 90, 240},    // red
        {145, 54, 34},    // green
        {41, 240, 110},   // blue
        {150, 40, 160},   // yellow
        {110, 190, 50},   // azure
        {100, 200, 200},  // magenta
        {125, 70, 200},   // orange
        {128, 128, 128},  // grey
    }};
    return kColours;
}

// Spreads frame indexes 0..31 across the width. Example: width 704 gives step 21, so frame 31
// starts at x = 667 and ends at 682.
int SquareX(int frameIndex, int width) {
    int step = (width - 48) / 31;
    return 16 + frameIndex * step;
}

namespace detail {

namespace {

// The marks a decoded picture is identified by, over whatever background.
void DrawMarks(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int codedWidth,
               int channel, int frameIndex, int gopMark) {
    // The player cuts these rows away; black makes a missing cut visible.
    FillRect(y, yStride, u, uStride, v, vStride, 0, 0, codedWidth, kCutRows, kBlack);
    FillRect(y, yStride, u, uStride, v, vStride, SquareX(frameIndex, codedWidth), kCutRows + kSquareRow, kCell,
             kCell, kWhite);
    for (int i = 0; i < 8; ++i) {
        // Row A holds frameIndex bits 0..4 in cells 0..4 and channel bits 0..2 in cells 5..7; row
        // B holds gopMark bits 0..7.
        int bitA = i < 5 ? (frameIndex >> i) & 1 : (channel >> (i - 5)) & 1;
        int bitB = (gopMark >> i) & 1;
        int x = 16 + kCellPitch * i;
        FillRect(y, yStride, u, uStride, v, vStride, x, kCutRows + kRowA, kCell, kCell, bitA ? kWhite : kBlack);
        FillRect(y, yStride, u, uStride, v, vStride, x, kCutRows + kRowB, kCell, kCell, bitB ? kWhite : kBlack);
    }
}

// Small deterministic generator for the scene's noise.
struct XorShift {
    // A state of zero would stay zero forever, so the seed must be nonzero.
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void DrawPicture(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int codedWidth,
                 int codedHeight, int channel, int frameIndex, int gopMark) {
    const YuvColour bg = ChannelColours()[channel & 7];
    FillRect(y, yStride, u, uStride, v, vStride, 0, 0, codedWidth, codedHeight, bg);
    DrawMarks(y, yStride, u, uStride, v, vStride, codedWidth, channel, frameIndex, gopMark);
}

// detail scales rowWave and the noise, so detail 0 leaves the luma at the plain tint, while the
// chroma still follows colWave.
void DrawMovingPicture(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int codedWidth,
                       int codedHeight, int channel, int frameIndex, int gopMark, int time, int detail) {
    // A textured backdrop panning like a road seen from a moving car, a few
    // objects crossing it at their own speeds, and sensor noise on top.
    const YuvColour tint = ChannelColours()[channel & 7];
    std::vector<int> rowWave(static_cast<size_t>(codedHeight)), colWave(static_cast<size_t>(codedWidth));
    for (int r = 0; r < codedHeight; ++r)
        rowWave[r] = static_cast<int>((40 * std::sin((r + 2.0 * time) / 11.0) + 20 * std::sin(r / 3.7 + time * 0.3)) *
                                      detail / 100);
    for (int x = 0; x < codedWidth; ++x)
        colWave[x] = static_cast<int>(40 * std::cos((x + 5.0 * time) / 17.0) + 15 * std::cos(x / 2.9 - time * 0.2));
    // The seed depends only on channel and time, so a given picture is redrawn exactly.
    XorShift noise{0x9E3779B9u ^ static_cast<uint32_t>(channel * 7919 + time * 104729 + 1)};
    for (int r = 0; r < codedHeight; ++r) {
        uint8_t* row = y + static_cast<ptrdiff_t>(r) * yStride;
        for (int x = 0; x < codedWidth; ++x) {
            const int n = (static_cast<int>(noise.Next() & 15) - 8) * detail / 100;
            row[x] = Clamp8(tint.y + (rowWave[r] * colWave[x]) / 40 + n);
        }
    }
    // Chroma takes the waves at the even luma row and column of each 2x2 block; U and V move in
    // opposite directions.
    for (int r = 0; r < codedHeight / 2; ++r)
        for (int x = 0; x < codedWidth / 2; ++x) {
            const int wave = (rowWave[2 * r] + colWave[2 * x]) / 8;
            u[r * uStride + x] = Clamp8(tint.u + wave);
            v[r * vStride + x] = Clamp8(tint.v - wave);
        }
    for (int k = 0; k < 6; ++k) {
        const int w = 48 + 24 * k, h = 32 + 12 * k;
        const int spanX = std::max(codedWidth - w, 1), spanY = std::max(codedHeight - h - kColourTop, 1);
        // Each rectangle bounces: its position runs over 2 * span and folds back. Example: spanX
        // 100, px 130 gives x0 = 70. Vertically it stays at or below kColourTop, and the min clips
        // it at the right and bottom edges.
        const int px = (k * 97 + time * (3 + 2 * k)) % (2 * spanX);
        const int py = (k * 53 + time * (1 + k)) % (2 * spanY);
        const int x0 = px < spanX ? px : 2 * spanX - px;
        const int y0 = kColourTop + (py < spanY ? py : 2 * spanY - py);
        const YuvColour c{static_cast<uint8_t>(40 + 35 * k), static_cast<uint8_t>(90 + 17 * k),
                          static_cast<uint8_t>(170 - 15 * k)};
        FillRect(y, yStride, u, uStride, v, vStride, x0, y0, std::min(w, codedWidth - x0),
                 std::min(h, codedHeight - y0), c);
    }
    // The marks come last so that the scene never covers them.
    DrawMarks(y, yStride, u, uStride, v, vStride, codedWidth, channel, frameIndex, gopMark);
}

}  // namespace detail

// V is passed before U, matching the plane order of IdentifyYv12. A null plane or too small a
// picture returns the default PictureId without any measurement.
PictureId IdentifyPicture(const uint8_t* y, int yStride, const uint8_t* v, int vStride, const uint8_t* u,
                          int uStride, int width, int height) {
    PictureId id;
    if (!y || !u || !v || width < kMinPictureWidth || height < kMinPictureHeight) return id;

    // Background colour below the marks.
    const int cx0 = 16, cx1 = width - 16, cy0 = kColourTop, cy1 = height - 8;
    double my = MeanRect(y, yStride, cx0, cy0, cx1 - cx0, cy1 - cy0);
    double mu = MeanRect(u, uStride, cx0 / 2, cy0 / 2, (cx1 - cx0) / 2, (cy1 - cy0) / 2);
    double mv = MeanRect(v, vStride, cx0 / 2, cy0 / 2, (cx1 - cx0) / 2, (cy1 - cy0) / 2);
    const auto& colours = ChannelColours();
    // Keeps the channel whose colour is nearest in YUV by Euclidean distance, below the starting
    // value of colourDistance.
    for (int c = 0; c < 8; ++c) {
        double d = std::sqrt((my - colours[c].y) * (my - colours[c].y) + (mu - colours[c].u) * (mu - colours[c].u) +
                             (mv - colours[c].v) * (mv - colours[c].v));
        if (d < id.colourDistance) {
            id.colourDistance = d;
            id.channel = c;
        }
    }

    // Cell codes.
    bool cellsClear = true;
    // Reads a cell's inner 8x8 pixels so that blurred edges do not count. A mean between 65 and
    // 185 clears cellsClear and reads as 0.
    auto readCell = [&](int x0, int y0) {
        double m = MeanRect(y, yStride, x0 + 4, y0 + 4, 8, 8);
        if (m > 185) return 1;
        if (m < 65) return 0;
        cellsClear = false;
        return 0;
    };
    int codeA = 0, codeB = 0;
    for (int i = 0; i < 8; ++i) {
        int x = 16 + kCellPitch * i;
        codeA |= readCell(x, kRowA) << i;
        codeB |= readCell(x, kRowB) << i;
    }
    // Undoes DrawMarks: the low 5 bits of row A give the frame index, the top 3 give the channel,
    // and row B gives the GOP mark.
    id.frameIndex = codeA & 31;
    id.codeChannel = (codeA >> 5) & 7;
    id.gopMark = codeB;

    // Square: columns whose luma is bright across the square's middle rows.
    int first = -1, last = -1;
    // Collects columns whose mean luma over rows kSquareRow+4..+11 exceeds 200; other bright marks
    // in those rows would widen the span.
    for (int x = 0; x < width; ++x) {
        if (MeanRect(y, yStride, x, kSquareRow + 4, 1, 8) > 200) {
            if (first < 0) first = x;
            last = x;
        }
    }
    if (first >= 0) {
        int step = (width - 48) / 31;
        // Undoes SquareX from the span's midpoint. Example: width 704 and a square over columns
        // 37..52 give midpoint 44.5, left 37, and (37 - 16) / 21 = 1.
        double left = (first + last) / 2.0 - (kCell - 1) / 2.0;
        id.squareFrame = static_cast<int>(std::lround((left - 16) / step));
    }

    // The rows just below the cut must already be background, not the black strip.
    double topY = MeanRect(y, yStride, 16, 2, width - 32, 4);
    double topU = MeanRect(u, uStride, 8, 1, width / 2 - 16, 2);
    double topV = MeanRect(v, vStride, 8, 1, width / 2 - 16, 2);
    bool topOk = false;
    if (id.channel >= 0) {
        const auto& c = colours[id.channel];
        double d = std::sqrt((topY - c.y) * (topY - c.y) + (topU - c.u) * (topU - c.u) + (topV - c.v) * (topV - c.v));
        topOk = d < 30;
    }

    id.ok = id.colourDistance < 30 && cellsClear && topOk && id.codeChannel == id.channel &&
            id.squareFrame == id.frameIndex;
    return id;
}

// Takes a tightly packed buffer: the Y plane, then a V plane, then a U plane, each chroma plane
// width/2 by height/2.
PictureId IdentifyYv12(const uint8_t* buf, int width, int height) {
    if (!buf) return PictureId{};
    const uint8_t* y = buf;
    const uint8_t* v = buf + static_cast<size_t>(width) * height;
    const uint8_t* u = v + static_cast<size_t>(width / 2) * (height / 2);
    return IdentifyPicture(y, width, v, width / 2, u, width / 2, width, height);
}

}  // namespace dvrgen
