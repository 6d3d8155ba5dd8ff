// Skinned label: an optional background picture stretched over the
// control, and one line of text on a fill colour from a left inset on.
#pragma once

#include <string>

#include "en_bitmap.h"
#include "skin_paint.h"

// Setters and painting belong to the UI thread.
class CSkinStatic : public kestrova::SkinControl {
public:
    CSkinStatic() = default;
    CSkinStatic(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Loads skin <number> as the background picture.
    bool SetBitmap(int number);
    // Stores all four; the caller invalidates when this says they changed.
    bool SetText(const std::wstring& text, int leftInset, kestrova::ColorRef textColour,
                 kestrova::ColorRef fillColour);
    const std::wstring& GetText() const { return m_strText; }
    // The filled text area for a control of `size` (empty without text).
    wxRect TextRect(const wxSize& size) const;

    void Render(wxDC& dc, const wxSize& size) override;

private:
    CEnBitmap m_bmpBack;
    std::wstring m_strText;
    int m_nInset = 0;
    kestrova::ColorRef m_crText = 0xFFFFFF;
    kestrova::ColorRef m_crFill = 0;
};
