/*
 * Skin bitmaps are drawn from packed 24-bit RGB wxImages by plain byte copies: Copy moves pixels
 * one for one, Stretch maps each target pixel to its nearest source pixel, and StretchedPart,
 * CutCell and StretchWithBorders build on Stretch for partial repaints, grid cells and stretches
 * that keep their borders. NonKeyRuns turns the pixels outside a colour range into row runs for a
 * region. CEnBitmap holds one such image with alpha and mask removed, and caches its backdrop
 * stretched to the last size asked for until the image or that size changes.
 */
#include "en_bitmap.h"

#include <algorithm>
#include <cstring>

#include <wx/dcmemory.h>

#include "skin_resources.h"

namespace kestrova::skin {

// A non-positive size gives an invalid image, which every helper here refuses; otherwise the
// pixels start black.
wxImage BlankImage(int w, int h) {
    if (w <= 0 || h <= 0)
        return wxImage();
    wxImage img(w, h, /*clear=*/true);
    return img;
}

// Copies a w×h block without scaling; each row is one memcpy of 3·w bytes, since wxImage data is
// packed RGB rows.
void Copy(wxImage& dst, int dx, int dy, int w, int h,
          const wxImage& src, int sx, int sy) {
    if (!dst.IsOk() || !src.IsOk() || w <= 0 || h <= 0)
        return;
    // Clip against both images.
    if (sx < 0) { dx -= sx; w += sx; sx = 0; }
    if (sy < 0) { dy -= sy; h += sy; sy = 0; }
    if (dx < 0) { sx -= dx; w += dx; dx = 0; }
    if (dy < 0) { sy -= dy; h += dy; dy = 0; }
    // The block is then cut to what both images still hold from the clipped corners; a block lying
    // wholly outside leaves w or h at zero or less.
    w = std::min({w, src.GetWidth() - sx, dst.GetWidth() - dx});
    h = std::min({h, src.GetHeight() - sy, dst.GetHeight() - dy});
    if (w <= 0 || h <= 0)
        return;
    const unsigned char* s = src.GetData();
    unsigned char* d = dst.GetData();
    const int sw = src.GetWidth(), dw = dst.GetWidth();
    for (int r = 0; r < h; ++r)
        std::memcpy(d + 3 * ((dy + r) * dw + dx), s + 3 * ((sy + r) * sw + sx), 3 * w);
}

// Stretches a sw×sh source block onto a dw×dh target block, which may reach past dst on any side.
void Stretch(wxImage& dst, int dx, int dy, int dw, int dh,
             const wxImage& src, int sx, int sy, int sw, int sh) {
    if (!dst.IsOk() || !src.IsOk() || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    const int W = src.GetWidth(), H = src.GetHeight();
    const int DW = dst.GetWidth(), DH = dst.GetHeight();
    const unsigned char* s = src.GetData();
    unsigned char* d = dst.GetData();
    // Only the target rows and columns inside dst (a part of a larger stretch).
    const int j0 = std::max(0, -dy), j1 = std::min(dh, DH - dy);
    const int i0 = std::max(0, -dx), i1 = std::min(dw, DW - dx);
    for (int j = j0; j < j1; ++j) {
        const int ty = dy + j;
        // Source row is sy + j·sh/dh, computed in 64 bits so large sizes cannot overflow; sh = 2,
        // dh = 4 maps target rows 0 and 1 to source row 0, and rows 2 and 3 to row 1.
        const int syy = sy + static_cast<int>(static_cast<long long>(j) * sh / dh);
        // A source pixel off the image leaves its target pixel unchanged.
        if (syy < 0 || syy >= H)
            continue;
        for (int i = i0; i < i1; ++i) {
            const int tx = dx + i;
            const int sxx = sx + static_cast<int>(static_cast<long long>(i) * sw / dw);
            if (sxx < 0 || sxx >= W)
                continue;
            std::memcpy(d + 3 * (ty * DW + tx), s + 3 * (syy * W + sxx), 3);
        }
    }
}

// Returns only the part rectangle of src stretched to the size whole: shifting the target by
// -part.x, -part.y makes Stretch compute only the rows and columns that land in out. With whole
// 800×600 and part (100, 50, 200, 100), out is 200×100 and its first column is column 100 of the
// full stretch.
wxImage StretchedPart(const wxImage& src, const wxSize& whole, const wxRect& part) {
    if (!src.IsOk() || whole.x <= 0 || whole.y <= 0)
        return wxImage();
    const wxRect clipped = part.Intersect(wxRect(wxPoint(0, 0), whole));
    if (clipped.IsEmpty())
        return wxImage();
    wxImage out = BlankImage(clipped.width, clipped.height);
    Stretch(out, -clipped.x, -clipped.y, whole.x, whole.y, src, 0, 0, src.GetWidth(), src.GetHeight());
    return out;
}

wxImage CutCell(const wxImage& src, int column, int row, int columns, int rows) {
    // A zero grid would divide by zero and a cell outside the grid would
    // read outside the bitmap: both are refused.
    if (!src.IsOk() || columns <= 0 || rows <= 0 || column < 1 || row < 1 ||
        column > columns || row > rows)
        return wxImage();
    const int W = src.GetWidth(), H = src.GetHeight();
    // Cells are the floor of the image size over the grid, and cell starts are computed on their
    // own: with W = 100 and 3 columns each cell is 33 wide and column 3 starts at 66.
    const int cw = W / columns, ch = H / rows;
    if (cw <= 0 || ch <= 0)
        return wxImage();
    wxImage out = BlankImage(cw, ch);
    const int sx = static_cast<int>(static_cast<long long>(column - 1) * W / columns);
    const int sy = static_cast<int>(static_cast<long long>(row - 1) * H / rows);
    // A same-size Stretch, that is a clipped copy of the cell.
    Stretch(out, 0, 0, cw, ch, src, sx, sy, cw, ch);
    return out;
}

// Resizes to rw×rh keeping the parts left of column x and above row y at their size at the near
// edges and the parts from x and y on at their size at the far edges, stretching column x and row
// y across the gap. With W = 10, x = 3, rw = 30: columns 0–2 stay, source column 3 fills 3–22, and
// columns 3–9 land at 23–29.
wxImage StretchWithBorders(const wxImage& src, int rw, int rh, int x, int y) {
    if (!src.IsOk() || rw <= 0 || rh <= 0)
        return wxImage();
    const int W = src.GetWidth(), H = src.GetHeight();
    // A border past the last column or row would stretch pixels that do
    // not exist; keep it on the bitmap.
    x = std::clamp(x, 0, W - 1);
    y = std::clamp(y, 0, H - 1);
    wxImage out = BlankImage(rw, rh);
    const int gw = rw - W, gh = rh - H;          // gap to fill (may be < 0)
    const int rx = rw - (W - x), by = rh - (H - y);  // where right / bottom parts go
    if (x == 0 && y == 0) {
        Stretch(out, 0, 0, rw, rh, src, 0, 0, W, H);
    } else if (y == 0) {
        // With y at 0 only the columns split: the left and right parts are copied one for one,
        // clipped to the bitmap, and column x is stretched across the gap.
        Copy(out, 0, 0, x, rh, src, 0, 0);
        Stretch(out, x, 0, gw, rh, src, x, 0, 1, H);
        Copy(out, rx, 0, W - x, rh, src, x, 0);
    } else if (x == 0) {
        Copy(out, 0, 0, rw, y, src, 0, 0);
        Stretch(out, 0, y, W, gh, src, 0, y, W, 1);
        Copy(out, 0, by, W, H - y, src, 0, y);
    } else {
        // Nine parts: corners kept, edges stretched along one axis from column x or row y, and the
        // centre filled from pixel (x, y).
        Stretch(out, 0, 0, x, y, src, 0, 0, x, y);
        Stretch(out, x, 0, gw, y, src, x, 0, 1, y);
        Stretch(out, rx, 0, W - x, y, src, x, 0, W - x, y);
        Stretch(out, 0, y, x, gh, src, 0, y, x, 1);
        Stretch(out, x, y, gw, gh, src, x, y, 1, 1);
        Stretch(out, rx, y, W - x, gh, src, x, y, W - x, 1);
        Stretch(out, 0, by, x, H - y, src, 0, y, x, H - y);
        Stretch(out, x, by, gw, H - y, src, x, y, 1, H - y);
        Stretch(out, rx, by, W - x, H - y, src, x, y, W - x, H - y);
    }
    // A negative gap draws nothing; what it would have covered lies under
    // the right / bottom parts, which are placed to end at the far edge.
    return out;
}

std::vector<wxRect> NonKeyRuns(const wxImage& src, const wxColour& key,
                               const wxColour& tolerance) {
    std::vector<wxRect> runs;
    if (!src.IsOk())
        return runs;
    const int lr = key.Red(), lg = key.Green(), lb = key.Blue();
    // Per channel a pixel counts as key when it lies in [key, key + tolerance], the top capped at
    // 255; key (255, 0, 255) with tolerance (10, 10, 10) accepts red 255 only and green and blue
    // 0–10.
    const int hr = std::min(255, lr + tolerance.Red());
    const int hg = std::min(255, lg + tolerance.Green());
    const int hb = std::min(255, lb + tolerance.Blue());
    const int W = src.GetWidth(), H = src.GetHeight();
    const unsigned char* p = src.GetData();
    for (int yy = 0; yy < H; ++yy) {
        int x0 = -1;
        // xx runs one past the last column and counts as key there, so a run reaching the right
        // edge is still closed.
        for (int xx = 0; xx <= W; ++xx) {
            bool isKey = true;
            if (xx < W) {
                const unsigned char* c = p + 3 * (yy * W + xx);
                isKey = c[0] >= lr && c[0] <= hr && c[1] >= lg && c[1] <= hg &&
                        c[2] >= lb && c[2] <= hb;
            }
            if (!isKey && x0 < 0) {
                x0 = xx;
            } else if (isKey && x0 >= 0) {
                // Each run is a rectangle one pixel high; a row of key, other, other, key gives
                // (1, y, 2, 1).
                runs.emplace_back(x0, yy, xx - x0, 1);
                x0 = -1;
            }
        }
    }
    return runs;
}

// An invalid image or one with only key pixels gives an empty region.
wxRegion NonKeyRegion(const wxImage& src, const wxColour& key,
                      const wxColour& tolerance) {
    wxRegion region;
    for (const wxRect& r : NonKeyRuns(src, key, tolerance))
        region.Union(r);
    return region;
}

}  // namespace kestrova::skin

namespace sk = kestrova::skin;

namespace {

// Nearest-pixel scale of the whole image; the image itself when the size
// already matches.
wxImage ScaledTo(const wxImage& img, int w, int h) {
    // The returned image then shares the caller's data; TransparentDraw copies before setting a
    // mask on it.
    if (img.GetWidth() == w && img.GetHeight() == h)
        return img;
    wxImage out = sk::BlankImage(w, h);
    sk::Stretch(out, 0, 0, w, h, img, 0, 0, img.GetWidth(), img.GetHeight());
    return out;
}

}  // namespace

bool CEnBitmap::LoadBitmap(int number) {
    wxImage img;
    // A failure to get the skin image also unloads what was loaded before.
    if (!kestrova::SharedSkinImage(number, img)) {
        DeleteObject();
        return false;
    }
    return SetImage(img);
}

bool CEnBitmap::SetImage(const wxImage& image) {
    // An invalid or empty image unloads the bitmap, so a failed call never leaves an older
    // picture.
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) {
        DeleteObject();
        return false;
    }
    // Shares the pixels; dropping alpha or mask makes a private copy first.
    m_image = image;
    // The cached backdrop belongs to the old pixels; DrawBackdrop rebuilds it on its next call.
    m_backdrop = wxBitmap();
    if (m_image.HasAlpha())
        m_image.ClearAlpha();
    if (m_image.HasMask())
        m_image.SetMask(false);
    return true;
}

void CEnBitmap::DeleteObject() {
    m_image.Destroy();
    m_backdrop = wxBitmap();
}

// Paints the image stretched to size, limited to the update area, or all of it when update is
// empty; with no image or an empty size it paints black instead.
void CEnBitmap::DrawBackdrop(wxDC& dc, const wxSize& size, const wxRect& update) const {
    if (IsLoaded() && size.x > 0 && size.y > 0) {
        const wxRect all(wxPoint(0, 0), size);
        const wxRect area = update.IsEmpty() ? all : update.Intersect(all);
        if (area.IsEmpty())
            return;
        // The stretched whole is built once per size and kept as a 24-bit bitmap,
        // m_backdropStretches counting the rebuilds; a failed rebuild leaves the cache empty so
        // the next call tries again.
        if (!m_backdrop.IsOk() || m_backdrop.GetSize() != size) {
            m_backdrop = wxBitmap();
            const wxImage whole = sk::StretchedPart(m_image, size, all);
            if (!whole.IsOk())
                return;
            m_backdrop = wxBitmap(whole, 24);
            ++m_backdropStretches;
            if (!m_backdrop.IsOk())
                return;
        }
        wxMemoryDC source;
        source.SelectObjectAsSource(m_backdrop);
        // Only the update area is copied, at the same position in both.
        dc.Blit(area.x, area.y, area.width, area.height, &source, area.x, area.y);
    } else {
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
    }
}

bool CEnBitmap::Draw(wxDC& dc, const wxRect& dest) const {
    return StretchDraw(dc, &dest, nullptr);
}

// A null dest or no image gives false; an empty dest or source block gives true without drawing,
// and a null src means the whole image.
bool CEnBitmap::StretchDraw(wxDC& dc, const wxRect* dest, const wxRect* src) const {
    if (dest == nullptr || !IsLoaded())
        return false;
    if (dest->width <= 0 || dest->height <= 0)
        return true;  // nothing to cover
    const wxRect whole = GetRect();
    const wxRect s = src ? *src : whole;
    if (s.width <= 0 || s.height <= 0)
        return true;
    wxImage part = sk::BlankImage(dest->width, dest->height);
    sk::Stretch(part, 0, 0, dest->width, dest->height, m_image, s.x, s.y, s.width, s.height);
    dc.DrawBitmap(wxBitmap(part, 24), dest->x, dest->y, false);
    return true;
}

bool CEnBitmap::TransparentDraw(wxDC& dc, const wxRect& dest, const wxColour& key) const {
    if (!IsLoaded())
        return false;
    if (dest.width <= 0 || dest.height <= 0)
        return true;
    // Scaled to dest and copied, so the mask colour is set on an image of its own; key-coloured
    // pixels are then left out when drawing.
    wxImage part = ScaledTo(m_image, dest.width, dest.height).Copy();
    part.SetMaskColour(key.Red(), key.Green(), key.Blue());
    dc.DrawBitmap(wxBitmap(part, 24), dest.x, dest.y, true);
    return true;
}

bool CEnBitmap::CutCell(CEnBitmap& target, int column, int row, int columns, int rows) const {
    // A refused cell leaves target untouched; an accepted one goes through SetImage, which also
    // drops target's cached backdrop.
    wxImage cell = sk::CutCell(m_image, column, row, columns, rows);
    if (!cell.IsOk())
        return false;
    return target.SetImage(cell);
}

bool CEnBitmap::StretchWithBorders(CEnBitmap& target, const wxRect& rect,
                                   int hBorder, int vBorder) const {
    // hBorder and vBorder are the x and y of the border stretch; only rect's size is used.
    wxImage out = sk::StretchWithBorders(m_image, rect.width, rect.height, hBorder, vBorder);
    if (!out.IsOk())
        return false;
    return target.SetImage(out);
}

bool CEnBitmap::DrawWithBorders(wxDC& dc, const wxRect& rect, int hBorder, int vBorder) const {
    // The same image as StretchWithBorders, drawn at rect's corner instead of kept.
    wxImage out = sk::StretchWithBorders(m_image, rect.width, rect.height, hBorder, vBorder);
    if (!out.IsOk())
        return false;
    dc.DrawBitmap(wxBitmap(out, 24), rect.x, rect.y, false);
    return true;
}

wxRegion CEnBitmap::BitmapToRegion(const wxColour& key, const wxColour& tolerance) const {
    // Merges the one-pixel-high runs of non-key pixels into one region.
    return sk::NonKeyRegion(m_image, key, tolerance);
}
