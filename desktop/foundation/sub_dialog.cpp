/*
 * Draws a self-made dialog frame. Create loads the border strips, creates a borderless dialog,
 * places a content panel under the caption through a sizer, and binds the handlers. Each paint
 * draws the caption band, close button and strips, and records the close rectangle that the mouse
 * handlers use for hover and closing. A press on the caption starts a window drag held by mouse
 * capture until release, capture loss or a move without the button. Closing is turned into a
 * cancel command.
 */
#include "sub_dialog.h"

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

const wxColour CSubDialog::kBackground(70, 70, 70);
const wxColour CSubDialog::kCaption(85, 85, 85);
const wxColour CSubDialog::kText(255, 255, 255);

CSubDialog::CSubDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxSize& contentSize) {
    Create(parent, id, title, contentSize);
}

bool CSubDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title,
                        const wxSize& contentSize) {
    m_bottom.LoadBitmap(kStripHorizontal);
    m_top.LoadBitmap(kStripHorizontal);
    m_left.LoadBitmap(kStripVertical);
    m_right.LoadBitmap(kStripVertical);

    // Set before the window is created and needed by the wxAutoBufferedPaintDC in OnPaint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // No system frame: the frame is ours and lies in the client area.
    if (!wxDialog::Create(parent, id, title, wxDefaultPosition, wxDefaultSize,
                          wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
        return false;
    SetBackgroundColour(kBackground);
    SetForegroundColour(kText);

    // The start position matches where the sizer puts the panel; the sizer handles placement from
    // then on.
    m_content = new wxPanel(this, wxID_ANY, wxPoint(kBorder, kCaptionHeight),
                            contentSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    m_content->SetBackgroundColour(kBackground);
    m_content->SetForegroundColour(kText);
    // A sizer keeps the content inside the frame; without one a dialog
    // stretches its only child over the whole client area.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The spacer plus the kBorder margin above the panel make kCaptionHeight (23 + 3 = 26). The
    // same wxALL margin also gives the 3-pixel side and bottom borders.
    sizer->AddSpacer(kCaptionHeight - kBorder);
    sizer->Add(m_content, 1, wxEXPAND | wxALL, kBorder);
    SetSizer(sizer);

    Bind(wxEVT_PAINT, &CSubDialog::OnPaint, this);
    Bind(wxEVT_SIZE, &CSubDialog::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CSubDialog::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CSubDialog::OnLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &CSubDialog::OnDoubleClick, this);
    Bind(wxEVT_MOTION, &CSubDialog::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &CSubDialog::OnLeave, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CSubDialog::OnCaptureLost, this);
    Bind(wxEVT_INIT_DIALOG, &CSubDialog::OnInitDialogEvent, this);
    Bind(wxEVT_CLOSE_WINDOW, &CSubDialog::OnCloseWindow, this);

    // The content gets exactly contentSize; for example, 200 x 100 gives a client of 206 x 129.
    SetContentSize(contentSize);
    return true;
}

CSubDialog::~CSubDialog() {
    // Releasing here keeps the mouse capture from outliving the window.
    if (HasCapture())
        ReleaseMouse();
}

wxRect CSubDialog::GetContentRect() const {
    const wxSize cs = GetClientSize();
    // The max(0, ...) keeps the rectangle non-negative when the client is smaller than the frame.
    return wxRect(kBorder, kCaptionHeight, std::max(0, cs.x - 2 * kBorder),
                  std::max(0, cs.y - kCaptionHeight - kBorder));
}

void CSubDialog::SetContentSize(const wxSize& size) {
    SetClientSize(size.x + 2 * kBorder, size.y + kCaptionHeight + kBorder);
    Layout();
}

void CSubDialog::OnSize(wxSizeEvent& event) {
    // The whole frame is refreshed because the strips and close button follow the right and bottom
    // edges.
    Refresh(false);
    event.Skip();  // the sizer places the content
}

void CSubDialog::DrawFrame(wxDC& dc) {
    if (!GetHandle())
        return;
    const wxSize sz = GetClientSize();
    const int W = sz.x, H = sz.y;

    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kCaption));
    // The band is 22 + 4 = 26 pixels, the same as kCaptionHeight.
    dc.DrawRectangle(0, 0, W, kSizeMetric + kFrameMetric);

    // The button sits 4 pixels in from the right and 7 from the top. With W = 206 it covers x
    // 186..201 and y 7..22.
    m_closeRect = wxRect(W - kFrameMetric - kCloseSize, kFrameMetric + 3, kCloseSize, kCloseSize);
    PaintCloseButton(dc);

    // The strips are drawn last, so they lie over the edges of the caption band.
    m_top.DrawWithBorders(dc, wxRect(0, 0, W, kBorder), 50, 0);
    m_bottom.DrawWithBorders(dc, wxRect(0, H - kBorder, W, kBorder), 50, 0);
    m_left.DrawWithBorders(dc, wxRect(0, 0, kBorder, H), 0, 50);
    m_right.DrawWithBorders(dc, wxRect(W - kBorder, 0, kBorder, H), 0, 50);
}

void CSubDialog::PaintCloseButton(wxDC& dc) {
    if (m_closeRect.IsEmpty())
        return;
    CEnBitmap img;
    if (!img.LoadBitmap(m_closeHover ? kCloseHover : kCloseNormal))
        return;
    // Top-left 16 x 16 of the image, 1:1.
    const wxRect src(0, 0, std::min(kCloseSize, img.GetWidth()), std::min(kCloseSize, img.GetHeight()));
    const wxRect dst(m_closeRect.GetTopLeft(), src.GetSize());
    img.StretchDraw(dc, &dst, &src);
}

void CSubDialog::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kBackground));
    // Clearing first fills the area between the frame parts with the dialog colour.
    dc.Clear();
    DrawFrame(dc);
}

void CSubDialog::OnNcLButtonDown(const wxPoint& pt) {
    // Close raises wxEVT_CLOSE_WINDOW, which OnCloseWindow turns into a cancel command.
    if (!m_closeRect.IsEmpty() && m_closeRect.Contains(pt)) {
        Close();
        return;
    }
    // A window that is not on screen has no pointer to take.
    if (pt.y >= 0 && pt.y < kCaptionHeight && !m_dragging && IsShownOnScreen()) {
        m_dragging = true;
        // With this offset, Move(screen pointer - offset) in OnMotion keeps the grabbed point
        // under the pointer.
        m_dragOffset = ClientToScreen(pt) - GetPosition();
        // Capture keeps motion events arriving when a fast drag leaves the dialog.
        if (!HasCapture())
            CaptureMouse();
    }
}

void CSubDialog::OnNcMouseMove(const wxPoint& pt) {
    const bool hover = !m_closeRect.IsEmpty() && m_closeRect.Contains(pt);
    // Only a change of hover state repaints, and then only the button's rectangle.
    if (hover != m_closeHover) {
        m_closeHover = hover;
        if (!m_closeRect.IsEmpty())
            RefreshRect(m_closeRect, false);
    }
}

void CSubDialog::OnLeftDown(wxMouseEvent& event) {
    OnNcLButtonDown(event.GetPosition());
}

void CSubDialog::OnLeftUp(wxMouseEvent&) {
    EndDrag();
}

void CSubDialog::OnMotion(wxMouseEvent& event) {
    if (m_dragging) {
        // A motion event without the left button, for instance after a release that was never
        // delivered, ends the drag.
        if (!event.LeftIsDown()) {
            EndDrag();
        } else {
            // Returning here skips hover tracking while the window is being moved.
            Move(ClientToScreen(event.GetPosition()) - m_dragOffset);
            return;
        }
    }
    OnNcMouseMove(event.GetPosition());
}

void CSubDialog::OnLeave(wxMouseEvent& event) {
    if (!m_dragging)
        OnNcMouseMove(wxPoint(-1, -1));
    event.Skip();
}

void CSubDialog::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone, so only the flag is reset.
    m_dragging = false;
}

void CSubDialog::EndDrag() {
    if (!m_dragging)
        return;
    m_dragging = false;
    if (HasCapture())
        ReleaseMouse();
}

void CSubDialog::ApplySkinColours(wxWindow* root) {
    if (root == nullptr)
        root = m_content;
    if (root == nullptr)
        return;
    // Top-level children keep their own colours. Every other child is recursed into whatever its
    // type, so labels inside other containers are reached too.
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxCheckBox*>(child) ||
            dynamic_cast<wxRadioButton*>(child) || dynamic_cast<wxStaticBox*>(child)) {
            child->SetForegroundColour(kText);
            child->SetBackgroundColour(kBackground);
        } else if (dynamic_cast<wxPanel*>(child)) {
            child->SetBackgroundColour(kBackground);
            child->SetForegroundColour(kText);
        }
        ApplySkinColours(child);
    }
}

void CSubDialog::OnCloseWindow(wxCloseEvent&) {
    // Closing is cancelling, whether or not the dialog has a Cancel
    // button: a wxID_CANCEL handler of the derived dialog runs, and the
    // default one ends a modal dialog or hides a modeless one.
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    cancel.SetEventObject(this);
    // This runs the dialog's own wxID_CANCEL handling; the close event itself is never vetoed or
    // skipped.
    ProcessWindowEvent(cancel);
}

void CSubDialog::OnInitDialogEvent(wxInitDialogEvent& event) {
    ApplySkinColours();
    // Skip lets the default init-dialog handling run after the colours are set.
    event.Skip();
}
