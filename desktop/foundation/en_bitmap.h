// A skin bitmap with the operations the skin needs: size, cutting a cell
// out of a grid of images, stretching with fixed borders, and the shape of
// its non-key pixels (used for hit tests).
#pragma once

#include <vector>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/region.h>

namespace kestrova::skin {

// Pixel work on plain images, so it can run (and be tested) without a
// display. Stretching picks the nearest source pixel (no smoothing), like
// a colour-on-colour stretch; nothing outside the source or the target is
// read or written.

// New image of w x h filled with black (what a fresh bitmap holds).
wxImage BlankImage(int w, int h);

// Copies a w x h block from src (sx, sy) to dst (dx, dy), clipped.
void Copy(wxImage& dst, int dx, int dy, int w, int h,
          const wxImage& src, int sx, int sy);

// Stretches src (sx, sy, sw, sh) into dst (dx, dy, dw, dh). A non-positive
// size on either side draws nothing.
void Stretch(wxImage& dst, int dx, int dy, int dw, int dh,
             const wxImage& src, int sx, int sy, int sw, int sh);

// The pixels that stretching the whole of src to `whole` gives inside `part`
// (clipped to 0, 0, whole), as an image of that clipped size: a repaint of a
// small area computes only that area. Invalid when nothing is left.
wxImage StretchedPart(const wxImage& src, const wxSize& whole, const wxRect& part);

// Cell (column, row), both counted from 1, of a columns x rows grid.
// Returns an invalid image for a grid or cell that does not exist.
wxImage CutCell(const wxImage& src, int column, int row, int columns, int rows);

// src grown (or shrunk) to rw x rh, keeping the parts left of column x and
// above row y at their size and repeating column x / row y over the gap.
// x or y 0 means no border in that direction. Returns an invalid image
// when the source is invalid or the target size is not positive.
wxImage StretchWithBorders(const wxImage& src, int rw, int rh, int x, int y);

// Row runs of non-key pixels: each (x0, y, x1 - x0, 1). A pixel is a key
// pixel when each of its components lies in key .. key + tolerance
// (capped at 255).
std::vector<wxRect> NonKeyRuns(const wxImage& src, const wxColour& key,
                               const wxColour& tolerance);

// The same as one region.
wxRegion NonKeyRegion(const wxImage& src, const wxColour& key,
                      const wxColour& tolerance);

}  // namespace kestrova::skin

// A bitmap loaded from a skin number or made by one of the operations.
// Holds the decoded image only (drawing converts the part it needs), so the
// pixel operations work on exact colours and a skin is kept in one form.
// Images loaded by number share the decoded skin instead of copying it.
class CEnBitmap {
public:
    CEnBitmap() = default;
    explicit CEnBitmap(const wxImage& image) { SetImage(image); }

    // Loads skin bitmap <number>; false leaves the object empty.
    bool LoadBitmap(int number);
    // Takes the image (its pixels are shared, never written); false for an
    // invalid image.
    bool SetImage(const wxImage& image);
    // Frees the image.
    void DeleteObject();
    bool IsLoaded() const { return m_image.IsOk(); }
    const wxImage& GetImage() const { return m_image; }

    int GetWidth() const { return m_image.IsOk() ? m_image.GetWidth() : 0; }
    int GetHeight() const { return m_image.IsOk() ? m_image.GetHeight() : 0; }
    wxRect GetRect() const { return wxRect(0, 0, GetWidth(), GetHeight()); }

    // Whole bitmap stretched into dest.
    bool Draw(wxDC& dc, const wxRect& dest) const;
    // A window's backdrop: the bitmap stretched over a client of `size`, or
    // black when nothing is loaded. Only the part inside `update` (a paint
    // event's update box) is drawn; an empty one means all. The stretch is
    // made once per size and kept, so a paint only copies.
    void DrawBackdrop(wxDC& dc, const wxSize& size, const wxRect& update = wxRect()) const;
    // How often the backdrop was stretched (a new size or a new image).
    int BackdropStretches() const { return m_backdropStretches; }
    // src (whole bitmap when null) stretched into dest; false when dest is
    // null or nothing is loaded.
    bool StretchDraw(wxDC& dc, const wxRect* dest, const wxRect* src = nullptr) const;
    // Like Draw, with every pixel of the key colour left out.
    bool TransparentDraw(wxDC& dc, const wxRect& dest, const wxColour& key) const;

    bool CutCell(CEnBitmap& target, int column, int row, int columns, int rows) const;
    bool StretchWithBorders(CEnBitmap& target, const wxRect& rect,
                            int hBorder, int vBorder) const;
    bool DrawWithBorders(wxDC& dc, const wxRect& rect, int hBorder, int vBorder) const;

    // Every pixel that is not a key pixel; empty when nothing is loaded.
    wxRegion BitmapToRegion(const wxColour& key = *wxBLACK,
                            const wxColour& tolerance = *wxBLACK) const;

private:
    wxImage m_image;
    // The backdrop at the size last painted; dropped with the image.
    mutable wxBitmap m_backdrop;
    mutable int m_backdropStretches = 0;
};
