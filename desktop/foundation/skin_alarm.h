// Alarm or relay lamp: an off and an on picture, stretched over the
// control; RGB (25, 25, 25) pixels are see-through. The owner loads both
// pictures and writes the on flag (then invalidates, or uses SetOn).
#pragma once

#include <cstdint>

#include "en_bitmap.h"
#include "skin_paint.h"

class CSkinAlarm : public kestrova::SkinControl {
public:
    CSkinAlarm() = default;
    CSkinAlarm(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Loads the off (index 0) and on (index 1) pictures.
    bool LoadBitmaps(int offNumber, int onNumber);
    // Stores the flag and invalidates when it changed.
    void SetOn(bool on);
    bool IsOn() const { return m_bOn != 0; }
    // Which picture a paint shows: 0 off, 1 on.
    int PictureIndex() const { return m_bOn ? 1 : 0; }

    void Render(wxDC& dc, const wxSize& size) override;

    static const wxColour kKey;  // RGB (25, 25, 25)

    CEnBitmap m_bmp[2];  // 0 off, 1 on
    uint8_t m_bOn = 0;
};
