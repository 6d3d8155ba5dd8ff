// Two-line tyre text: temperature above, pressure below, white on a fill
// colour.
#pragma once

#include <string>
#include <utility>

#include <kestrova/fm_data.h>

#include "skin_paint.h"

namespace kestrova {

// The two lines of one tyre record: "<temperature><unit>" and
// "<pressure truncated toward zero><unit>".
std::pair<std::wstring, std::wstring> TyreLines(const TyreRecord& rec, const std::wstring& tempUnit,
                                                const std::wstring& pressureUnit);

// Font size of a tyre text: height = client height / 2, average width =
// client width / (length of line 1 + 2).
wxSize TyreTextFontSize(const wxSize& client, const std::wstring& line1);

}  // namespace kestrova

// Setters and painting belong to the UI thread.
class CSkinTypeText : public kestrova::SkinControl {
public:
    CSkinTypeText() = default;
    CSkinTypeText(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Stored only.
    void SetFillColor(kestrova::ColorRef c) { m_crFill = c; }
    kestrova::ColorRef GetFillColor() const { return m_crFill; }
    // Stores and invalidates when either line differs; returns whether a
    // repaint was asked for.
    bool SetLines(const std::wstring& line1, const std::wstring& line2);
    const std::wstring& GetLine1() const { return m_strLine1; }
    const std::wstring& GetLine2() const { return m_strLine2; }

    void Render(wxDC& dc, const wxSize& size) override;

private:
    std::wstring m_strLine1;
    std::wstring m_strLine2;
    kestrova::ColorRef m_crFill = kestrova::MakeColorRef(0, 216, 255);
};
