// One text item of the main window's skinned menu bar: black with a light
// frame, orange while the mouse is over it; a click is reported to the
// parent as a button event with the item's id.
#pragma once

#include <string>

#include "skin_paint.h"

namespace kestrova {
constexpr ColorRef kMenuSeparator = MakeColorRef(34, 34, 34);
constexpr ColorRef kMenuFrame = MakeColorRef(225, 225, 225);
constexpr ColorRef kMenuHover = MakeColorRef(255, 124, 43);
}  // namespace kestrova

class CSkinMenuText : public kestrova::SkinControl {
public:
    CSkinMenuText() = default;
    CSkinMenuText(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
    ~CSkinMenuText() override;

    // Stores text and text colour; the third colour is not used. The caller
    // invalidates.
    void SetText(const std::wstring& text, kestrova::ColorRef textColour, kestrova::ColorRef unused = 0);
    const std::wstring& GetText() const { return m_strText; }
    kestrova::ColorRef GetTextColour() const { return m_crText; }
    bool GetHover() const { return m_bHover; }

    void Render(wxDC& dc, const wxSize& size) override;

private:
    void OnMotion(wxMouseEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent&);
    void RepaintNow();

    std::wstring m_strText;
    kestrova::ColorRef m_crText = 0xFFFFFF;
    bool m_bHover = false;
};
