#include "main_controls.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include "language_table.h"
#include "message_box.h"

namespace kestrova {

namespace {
wxColour Rgb(uint32_t rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
}  // namespace

// ---- SkinPanel -------------------------------------------------------------------

SkinPanel::SkinPanel(wxWindow* parent, wxWindowID id, const wxColour& fallback)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER), m_fallback(fallback) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &SkinPanel::OnPaint, this);
    Bind(wxEVT_SIZE, &SkinPanel::OnSize, this);
}

bool SkinPanel::LoadSkin(int number) {
    if (!m_skin.LoadBitmap(number)) return false;
    // Controls that let the parent's colour show through get the skin's own.
    const wxImage& img = m_skin.GetImage();
    const int cx = img.GetWidth() / 2, cy = img.GetHeight() / 2;
    SetBackgroundColour(wxColour(img.GetRed(cx, cy), img.GetGreen(cx, cy), img.GetBlue(cx, cy)));
    Refresh(false);
    return true;
}

void SkinPanel::PaintUnder(wxDC& dc, const wxWindow* child) const {
    const wxRect mine(wxPoint(0, 0), GetClientSize());
    const wxRect area = child->GetRect();  // in this panel's client coordinates
    if (!m_skin.IsLoaded() || mine.IsEmpty()) {
        dc.SetBrush(wxBrush(m_fallback));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(wxPoint(0, 0), area.GetSize());
        return;
    }
    // The whole background stretched, shifted so that the child's part lands
    // at the child's origin.
    const wxRect dest(-area.x, -area.y, mine.width, mine.height);
    m_skin.Draw(dc, dest);
}

void SkinPanel::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize sz = GetClientSize();
    if (m_skin.IsLoaded() && sz.x > 0 && sz.y > 0) {
        m_skin.Draw(dc, wxRect(wxPoint(0, 0), sz));
    } else {
        dc.SetBackground(wxBrush(m_fallback));
        dc.Clear();
    }
}

void SkinPanel::OnSize(wxSizeEvent& e) {
    Refresh(false);
    e.Skip();
}

// ---- TextStrip -------------------------------------------------------------------

TextStrip::TextStrip(wxWindow* parent, wxWindowID id, const wxString& text)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxNO_BORDER), m_text(text.ToStdWstring()) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &TextStrip::OnPaint, this);
    Bind(wxEVT_LEFT_UP, &TextStrip::OnLeftUp, this);
}

void TextStrip::SetText(const std::wstring& text, int inset, uint32_t textColour, uint32_t fillColour) {
    m_text = text;
    m_inset = inset;
    m_textColour = textColour;
    m_fillColour = fillColour;
    Refresh(false);
}

void TextStrip::SetText(const std::wstring& text) {
    m_text = text;
    Refresh(false);
}

void TextStrip::SetTextColour(uint32_t rgb) {
    m_textColour = rgb;
    Refresh(false);
}

void TextStrip::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize sz = GetClientSize();
    auto* skinParent = dynamic_cast<SkinPanel*>(GetParent());
    if (m_fillColour == 0 && skinParent) {
        skinParent->PaintUnder(dc, this);
    } else {
        dc.SetBackground(wxBrush(Rgb(m_fillColour)));
        dc.Clear();
    }
    if (m_text.empty()) return;
    wxFont font = GetFont();
    font.SetPixelSize(wxSize(0, std::max(9, std::min(sz.y - 4, 13))));
    dc.SetFont(font);
    dc.SetTextForeground(Rgb(m_textColour));
    const wxSize ext = dc.GetTextExtent(wxString(m_text));
    dc.DrawText(wxString(m_text), m_inset + 2, (sz.y - ext.y) / 2);
}

void TextStrip::OnLeftUp(wxMouseEvent& e) {
    if (!m_clickable) {
        e.Skip();
        return;
    }
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
}

// ---- PlayBarPanel ----------------------------------------------------------------

PlayBarPanel::PlayBarPanel(wxWindow* parent, MessageSink messages, VolumeSink volume)
    : SkinPanel(parent, wxID_ANY, wxColour(40, 40, 40)), m_messages(std::move(messages)),
      m_volumeSink(std::move(volume)) {
    struct Def {
        const wchar_t* label;
        PlayBarMessage msg;
    };
    static const Def kDefs[] = {
        {L"<<", PlayBarMessage::FastBackward}, {L"|<", PlayBarMessage::StepBackward},
        {L"Play", PlayBarMessage::PlayPause},  {L"Stop", PlayBarMessage::Stop},
        {L">|", PlayBarMessage::StepForward},  {L">>", PlayBarMessage::FastForward},
        {L"Split", PlayBarMessage::SplitScreen}, {L"Snap", PlayBarMessage::Snapshot},
        {L"Export", PlayBarMessage::OpenExportDialog},
    };
    for (const Def& d : kDefs) {
        auto* b = new wxButton(this, wxID_ANY, d.label, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        const PlayBarMessage msg = d.msg;
        b->Bind(wxEVT_BUTTON, [this, msg](wxCommandEvent&) {
            if (m_messages) m_messages(msg);
        });
        if (msg == PlayBarMessage::PlayPause) m_play = b;
        m_buttons.emplace_back(b, msg);
    }
    m_volume = new wxSlider(this, kVolumeSliderId, 0, 0, 100);
    m_volume->Bind(wxEVT_SCROLL_CHANGED, [this](wxScrollEvent& e) {
        if (m_volumeSink) m_volumeSink(kVolumeSliderId, e.GetPosition());
    });
    m_volume->Bind(wxEVT_SCROLL_THUMBRELEASE, [this](wxScrollEvent& e) {
        if (m_volumeSink) m_volumeSink(kVolumeSliderId, e.GetPosition());
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Arrange();
        e.Skip();
    });
    RefreshToolTips();
}

void PlayBarPanel::Arrange() {
    const wxSize sz = GetClientSize();
    const int h = std::min(34, std::max(0, sz.y - 8));
    int x = 4;
    for (auto& [b, msg] : m_buttons) {
        const int w = msg == PlayBarMessage::PlayPause || msg == PlayBarMessage::OpenExportDialog ? 58 : 44;
        b->SetSize(x, (sz.y - h) / 2, w, h);
        x += w + 4;
    }
    m_volume->SetSize(x + 6, (sz.y - h) / 2, std::max(60, sz.x - x - 12), h);
}

void PlayBarPanel::SetPausePicture(bool pause) {
    m_pausePicture = pause;
    if (m_play) m_play->SetLabel(pause ? wxS("Pause") : wxS("Play"));
}

void PlayBarPanel::SetVolumePosition(int position) { m_volume->SetValue(position); }
int PlayBarPanel::GetVolumePosition() const { return m_volume->GetValue(); }

void PlayBarPanel::RefreshToolTips() {
    m_volume->SetToolTip(wxString(Lang(StrId::IDS_STRING230)));
}

}  // namespace kestrova

namespace kestrova {
void PlayBarPanel::ShowSnapshotResult(int result) {
    if (result == 0) MessageBoxes().Show(L"screen capture fail", kMessageBoxCaption, wxOK);
    else if (result == 1) MessageBoxes().Show(L"screen capture ok", kMessageBoxCaption, wxOK);
}
}  // namespace kestrova

namespace kestrova {

SeekBar::SeekBar(wxWindow* parent, wxWindowID id, Sinks sinks)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxNO_BORDER), m_sinks(std::move(sinks)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_bar.LoadBitmap(1018);
    m_thumb.LoadBitmap(1017);
    Bind(wxEVT_PAINT, &SeekBar::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &SeekBar::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &SeekBar::OnLeftUp, this);
    Bind(wxEVT_MOTION, &SeekBar::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &SeekBar::OnCaptureLost, this);
}

void SeekBar::SetRange(int min, int max) {
    m_min = min;
    m_max = max > min ? max : min + 1;
    SetValue(m_value);
}

void SeekBar::SetValue(int value) {
    value = std::clamp(value, m_min, m_max);
    if (value == m_value) return;
    m_value = value;
    Refresh(false);
}

int SeekBar::PositionAt(int x) const {
    const wxSize sz = GetClientSize();
    const int track = sz.x - sz.y;  // the thumb is a square of the bar's height
    if (track <= 0) return m_min;
    const int rel = std::clamp(x - sz.y / 2, 0, track);
    return m_min + (rel * (m_max - m_min) + track / 2) / track;
}

void SeekBar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize sz = GetClientSize();
    if (sz.x <= 0 || sz.y <= 0) return;
    if (m_bar.IsLoaded()) {
        m_bar.Draw(dc, wxRect(wxPoint(0, 0), sz));
    } else {
        dc.SetBackground(wxBrush(wxColour(90, 90, 90)));
        dc.Clear();
    }
    const int track = std::max(0, sz.x - sz.y);
    const int x = (m_value - m_min) * track / std::max(1, m_max - m_min);
    const wxRect thumb(x, 0, sz.y, sz.y);
    if (m_thumb.IsLoaded()) {
        m_thumb.TransparentDraw(dc, thumb, *wxBLACK);
    } else {
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(thumb);
    }
}

void SeekBar::OnLeftDown(wxMouseEvent& e) {
    if (!HasCapture()) CaptureMouse();
    m_dragging = true;
    const int p = PositionAt(e.GetX());
    if (m_sinks.pressed) m_sinks.pressed(p);
    SetValue(p);
    if (m_sinks.dragged) m_sinks.dragged(p);
}

void SeekBar::OnLeftUp(wxMouseEvent& e) {
    if (HasCapture()) ReleaseMouse();
    if (!m_dragging) return;
    m_dragging = false;
    const int p = PositionAt(e.GetX());
    SetValue(p);
    if (m_sinks.released) m_sinks.released(p);
}

void SeekBar::OnMotion(wxMouseEvent& e) {
    const int p = PositionAt(e.GetX());
    if (m_dragging) {
        SetValue(p);
        if (m_sinks.dragged) m_sinks.dragged(p);
    } else if (m_sinks.moved) {
        m_sinks.moved(p);
    }
}

void SeekBar::OnCaptureLost(wxMouseCaptureLostEvent&) {
    if (!m_dragging) return;
    m_dragging = false;
    if (m_sinks.released) m_sinks.released(m_value);
}

}  // namespace kestrova
