// Push button drawn from a skin bitmap of two equal images side by side:
// left the normal image, right the image under the mouse or pressed.
// Black pixels are see-through and do not react to the mouse: the hit
// test against the image's shape stands in for a shaped window.
#pragma once

#include <wx/control.h>
#include <wx/region.h>

#include "en_bitmap.h"

namespace kestrova {

// Hover and press logic of a skin button, apart from any window, so the
// click sequences can be checked on their own.
class SkinButtonState {
public:
    struct Actions {
        bool repaint = false;
        bool capture = false;   // start capturing the mouse
        bool release = false;   // stop capturing the mouse
        bool focus = false;     // take the keyboard focus
        bool click = false;     // report a click to the parent
    };

    // The mouse moved; inside = the point lies on the button's shape.
    Actions MouseMove(bool inside);
    // Left button down; inside as above. A press off the shape is ignored.
    Actions LeftDown(bool inside);
    // Left button up (anywhere: the button holds the capture while pressed).
    Actions LeftUp();
    // The capture was taken away, or the button was disabled or hidden.
    Actions Reset();

    bool hover() const { return m_hover; }
    bool pressed() const { return m_pressed; }
    bool captured() const { return m_captured; }
    void SetHover(bool on) { m_hover = on; }

private:
    bool m_hover = false;
    bool m_pressed = false;
    bool m_captured = false;
};

}  // namespace kestrova

class CSkinButton : public wxControl {
public:
    CSkinButton() = default;
    CSkinButton(wxWindow* parent, wxWindowID id,
                const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, const wxString& label = wxString());
    bool Create(wxWindow* parent, wxWindowID id,
                const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, const wxString& label = wxString());
    ~CSkinButton() override;

    // Loads skin bitmap <number> (replacing any loaded one). The window is
    // kept within one image's size.
    bool LoadBitmap(int number);
    // Same from an image already in memory (two images side by side).
    bool SetSkinImage(const wxImage& image);
    void DeleteBitmap();
    bool IsLoaded() const { return m_skin.IsLoaded(); }
    const CEnBitmap& GetSkin() const { return m_skin; }

    // The key colour cut out of the shape: black, never changed.
    wxColour GetKeyColour() const { return m_key; }

    // Hover flag: the right image shows while it is set.
    bool GetHover() const { return m_state.hover(); }
    // Sets or clears the hover flag from outside and repaints.
    void SetHover(bool on);
    bool IsPressed() const { return m_state.pressed(); }

    // Size of one image (0 x 0 when nothing is loaded).
    wxSize GetImageSize() const;
    // The opaque part of the image now shown, in client coordinates.
    wxRegion GetShape() const;
    bool IsInShape(const wxPoint& pt) const;

    bool Enable(bool enable = true) override;
    bool Show(bool show = true) override;
    bool AcceptsFocusFromKeyboard() const override { return false; }

protected:
    wxSize DoGetBestSize() const override;
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent&) {}
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnFocus(wxFocusEvent&) {}  // no focus frame, no default handling

    void Apply(const kestrova::SkinButtonState::Actions& a);
    void RebuildCells();
    void FitToImage();

    wxColour m_key = *wxBLACK;
    bool m_autoSize = false;  // created without a size
    CEnBitmap m_skin;
    CEnBitmap m_cells[2];   // normal, hover/pressed
    wxRegion m_shapes[2];
    kestrova::SkinButtonState m_state;
};
