// Temperature readout: "<value> <unit>" in white on black.
#pragma once

#include <string>

#include "skin_paint.h"

namespace kestrova {
wxString TempText(int value, const std::wstring& suffix);
}

// Setters and painting belong to the UI thread.
class CSkinTemp : public kestrova::SkinControl {
public:
    CSkinTemp() = default;
    CSkinTemp(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    void SetValue(int value);
    // Stored only: the next paint shows it.
    void SetUnitSuffix(const std::wstring& suffix) { m_strUnit = suffix; }
    int GetValue() const { return m_nValue; }
    const std::wstring& GetUnitSuffix() const { return m_strUnit; }

    void Render(wxDC& dc, const wxSize& size) override;

private:
    int m_nValue = 0;
    std::wstring m_strUnit;
};
