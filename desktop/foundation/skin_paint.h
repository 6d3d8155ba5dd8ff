// Drawing helpers shared by the self-painted dashboard controls: colours
// given as 0x00BBGGRR words, fonts sized by cell height and average glyph
// width, and single-line text placed in a rectangle.
#pragma once
#include <vector>

#include <cstdint>

#include <wx/control.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

namespace kestrova {

// A colour word as the skin tables write it: red in the low byte.
using ColorRef = uint32_t;

constexpr ColorRef MakeColorRef(int r, int g, int b) {
    return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline wxColour ToColour(ColorRef c) {
    return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// A font whose lines are at most `height` pixels high and whose average
// glyph is at most `avgWidth` pixels wide (0: no width limit). The face is
// DejaVu Sans (what we draw for Arial). Both sizes are at least 1.
wxFont MakeSkinFont(wxDC& dc, int height, int avgWidth, wxFontWeight weight = wxFONTWEIGHT_NORMAL);

// Horizontal placement of a single line.
enum class TextAlign { Left, Centre, Right };

// One line of text in `rect`, clipped to it. vcentre: centred vertically,
// else at the top.
void DrawLine(wxDC& dc, const wxString& text, const wxRect& rect, TextAlign align, bool vcentre);
// Draws text left-aligned and centred vertically in rect, whole: on one line
// when it fits, otherwise broken after ", " (or else at blanks) onto as many
// lines as the height takes, in a smaller size of the DC's font where even
// that does not fit. The DC keeps its font. Returns the lines drawn and the
// font they were drawn in.
struct FittedText {
    std::vector<wxString> lines;
    wxFont font;
};
FittedText DrawFittedText(wxDC& dc, const wxString& text, const wxRect& rect);

// Base of the dashboard controls: a borderless control that paints its
// whole client area from its stored values through Render(). See-through
// controls let the parent's drawing show where they draw nothing.
class SkinControl : public wxControl {
public:
    enum class Background { Opaque, SeeThrough };

    // Paints the control as it would look at `size` into `dc`.
    virtual void Render(wxDC& dc, const wxSize& size) = 0;
    // Renders into an image of `size` (the client size when omitted) laid
    // over `under` (what the parent shows below a see-through control).
    wxImage RenderToImage(wxSize size = wxDefaultSize, const wxColour& under = *wxBLACK);

    // How many repaints the setters asked for (a repaint a setter skipped
    // leaves it unchanged).
    int GetInvalidateCount() const { return m_invalidates; }

protected:
    SkinControl() = default;
    bool CreateSkin(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                    Background background);
    // Asks for a repaint; erase is kept for the callers' intent only (the
    // whole area is painted anyway).
    void Invalidate(bool erase);
    wxSize DoGetBestSize() const override { return wxSize(40, 20); }

private:
    void OnPaint(wxPaintEvent&);
    bool m_seeThrough = false;
    int m_invalidates = 0;
};

}  // namespace kestrova
