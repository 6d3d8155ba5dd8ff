/*
 * Painting helpers shared by the skin controls: a font fitted to a pixel cell, one-line drawing
 * with alignment and clipping, and wrapped text that shrinks to fit. SkinControl creates a
 * borderless control and routes paint events to Render, which each control overrides. See-through
 * controls paint directly and opaque ones through a buffer. RenderToImage calls the same Render
 * into a memory bitmap.
 */
#include "skin_paint.h"

#include <algorithm>
#include <cmath>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

namespace kestrova {

// Fits one step for the height, then one for the width. For example, height 20 with a measured
// line of 23 gives px = floor(20*20/23) = 17. Then avgWidth 10 against a char width of 12 gives
// floor(17*10/12) = 14. The width-scaled font is not measured again.
wxFont MakeSkinFont(wxDC& dc, int height, int avgWidth, wxFontWeight weight) {
    height = std::max(1, height);
    auto make = [weight](int px) {
        return wxFont(wxFontInfo(wxSize(0, std::max(1, px))).FaceName(wxS("DejaVu Sans"))
                          .Family(wxFONTFAMILY_SWISS).Weight(weight));
    };
    wxFont font = make(height);
    // Pixel sizes name the em; the line (ascent + descent) is taller. Shrink
    // until the line fits the requested cell height, then the width.
    const wxFont old = dc.GetFont();
    dc.SetFont(font);
    int lineH = dc.GetCharHeight();
    int px = height;
    if (lineH > height) {
        px = std::max(1, static_cast<int>(std::floor(static_cast<double>(height) * height / lineH)));
        font = make(px);
        dc.SetFont(font);
    }
    if (avgWidth > 0) {
        avgWidth = std::max(1, avgWidth);
        const int cw = dc.GetCharWidth();
        if (cw > avgWidth) {
            px = std::max(1, static_cast<int>(std::floor(static_cast<double>(px) * avgWidth / cw)));
            font = make(px);
        }
    }
    // Restores the DC's earlier font, since only the returned font is wanted.
    if (old.IsOk())
        dc.SetFont(old);
    return font;
}

// Text is clipped to rect. A line wider than rect is cut off at the right edge for Left alignment,
// and at both edges for Centre.
void DrawLine(wxDC& dc, const wxString& text, const wxRect& rect, TextAlign align, bool vcentre) {
    if (text.empty() || rect.width <= 0 || rect.height <= 0)
        return;
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(text, &tw, &th);
    int x = rect.x;
    if (align == TextAlign::Centre)
        x = rect.x + (rect.width - tw) / 2;
    else if (align == TextAlign::Right)
        x = rect.x + rect.width - tw;
    const int y = vcentre ? rect.y + (rect.height - th) / 2 : rect.y;
    wxDCClipper clip(dc, rect);
    dc.DrawText(text, x, y);
}

namespace {

// Greedy lines of at most `width` pixels: whole pieces after ", " first, a
// piece too wide for a line by its blank-separated words.
std::vector<wxString> WrapPieces(wxDC& dc, const wxString& text, int width) {
    // Each part keeps its separator at the end, so "a, b, c" becomes "a, ", "b, " and "c".
    auto split = [](const wxString& s, const wxString& after) {
        std::vector<wxString> parts;
        size_t from = 0;
        while (from < s.size()) {
            const size_t at = s.find(after, from);
            if (at == wxString::npos) {
                parts.push_back(s.substr(from));
                break;
            }
            parts.push_back(s.substr(from, at + after.size() - from));
            from = at + after.size();
        }
        return parts;
    };
    std::vector<wxString> pieces;
    for (const wxString& piece : split(text, wxS(", "))) {
        // A piece that fits stays whole; otherwise it is split into words and wrapped by word.
        if (dc.GetTextExtent(piece).x <= width) pieces.push_back(piece);
        else
            for (const wxString& word : split(piece, wxS(" "))) pieces.push_back(word);
    }
    std::vector<wxString> lines;
    wxString line;
    for (const wxString& piece : pieces) {
        const wxString joined = line + piece;
        // Trailing blanks are stripped before measuring, so a closing ", " does not force a break.
        // The first piece on a line is always taken, even when it is too wide.
        if (!line.empty() && dc.GetTextExtent(joined.Strip(wxString::trailing)).x > width) {
            lines.push_back(line.Strip(wxString::trailing));
            line = piece;
        } else {
            line = joined;
        }
    }
    if (!line.empty()) lines.push_back(line.Strip(wxString::trailing));
    return lines;
}

}  // namespace

FittedText DrawFittedText(wxDC& dc, const wxString& text, const wxRect& rect) {
    if (text.empty() || rect.width <= 0 || rect.height <= 0) return {};
    // Text that fits on one line is drawn as is, left-aligned and centred vertically, without
    // wrapping.
    if (dc.GetTextExtent(text).x <= rect.width) {
        DrawLine(dc, text, rect, TextAlign::Left, true);
        return {{text}, dc.GetFont()};
    }
    const wxFont base = dc.GetFont();
    std::vector<wxString> lines;
    int lineHeight = 0;
    // Down to half the size; the smallest is used whatever it takes.
    for (int step = 0; step <= 10; ++step) {
        wxFont f = base;
        if (step > 0 && base.IsOk()) f.SetFractionalPointSize(base.GetFractionalPointSize() * (1.0 - 0.05 * step));
        if (f.IsOk()) dc.SetFont(f);
        lines = WrapPieces(dc, text, rect.width);
        lineHeight = dc.GetCharHeight();
        int widest = 0;
        for (const wxString& l : lines) widest = std::max(widest, dc.GetTextExtent(l).x);
        if (widest <= rect.width && lineHeight * static_cast<int>(lines.size()) <= rect.height) break;
    }
    FittedText fitted{lines, dc.GetFont()};
    {
        wxDCClipper clip(dc, rect);
        // Centres the block vertically. When it is taller than rect, y starts above rect.y and the
        // clipper cuts off both ends.
        int y = rect.y + (rect.height - lineHeight * static_cast<int>(lines.size())) / 2;
        for (const wxString& l : lines) {
            dc.DrawText(l, rect.x, y);
            y += lineHeight;
        }
    }
    // Puts the caller's font back after the shrink steps.
    if (base.IsOk()) dc.SetFont(base);
    return fitted;
}

bool SkinControl::CreateSkin(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                             Background background) {
    // The check needs a created window: the parent stands in for this one.
    m_seeThrough = background == Background::SeeThrough;
    // The window does not exist yet, so the parent is asked whether transparent backgrounds are
    // supported.
    if (m_seeThrough && parent && parent->IsTransparentBackgroundSupported())
        SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    else
        SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxControl::Create(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
        return false;
    Bind(wxEVT_PAINT, &SkinControl::OnPaint, this);
    return true;
}

void SkinControl::Invalidate(bool erase) {
    // Counts each call before refreshing.
    ++m_invalidates;
    Refresh(erase);
}

void SkinControl::OnPaint(wxPaintEvent&) {
    const wxSize size = GetClientSize();
    if (m_seeThrough) {
        // Drawn straight on the window, so skipped pixels keep what the
        // parent painted there.
        wxPaintDC dc(this);
        Render(dc, size);
    } else {
        wxAutoBufferedPaintDC dc(this);
        Render(dc, size);
    }
}

// A default size means the client size, and an empty size gives an empty image. The 24-bit bitmap
// is pre-filled with `under`, so see-through pixels come out in that colour.
wxImage SkinControl::RenderToImage(wxSize size, const wxColour& under) {
    if (size == wxDefaultSize)
        size = GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return wxImage();
    wxBitmap bmp(size.x, size.y, 24);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(under));
        dc.Clear();
        Render(dc, size);
    }
    return bmp.ConvertToImage();
}

}  // namespace kestrova
