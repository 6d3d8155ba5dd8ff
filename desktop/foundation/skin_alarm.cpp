/*
 * Draws one of two pictures, off or on as m_bOn selects, stretched to the client size with kKey
 * pixels left undrawn. LoadBitmaps and SetOn invalidate with erase so the see-through parts are
 * repainted.
 */
#include "skin_alarm.h"

const wxColour CSkinAlarm::kKey(25, 25, 25);

bool CSkinAlarm::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::SeeThrough);
}

bool CSkinAlarm::LoadBitmaps(int offNumber, int onNumber) {
    const bool off = m_bmp[0].LoadBitmap(offNumber);
    const bool on = m_bmp[1].LoadBitmap(onNumber);
    Invalidate(true);
    return off && on;
}

void CSkinAlarm::SetOn(bool on) {
    const uint8_t v = on ? 1 : 0;
    // An unchanged value returns early and causes no repaint.
    if (v == m_bOn)
        return;
    m_bOn = v;
    Invalidate(true);
}

void CSkinAlarm::Render(wxDC& dc, const wxSize& size) {
    const CEnBitmap& bmp = m_bmp[PictureIndex()];
    if (bmp.IsLoaded())
        bmp.TransparentDraw(dc, wxRect(0, 0, size.x, size.y), kKey);
}
