// Base of the floating tool dialogs: a borderless dialog that draws its own
// frame inside its client area: a flat caption band with a bitmap close
// button, thin bitmap border strips, and a dark-grey content area on which
// labels, check boxes and radio buttons show white text.
#pragma once

#include <wx/dialog.h>
#include <wx/panel.h>

#include "en_bitmap.h"

class CSubDialog : public wxDialog {
public:
    // Frame metrics, in pixels.
    static constexpr int kFrameMetric = 4;    // sizing frame thickness
    static constexpr int kSizeMetric = 22;    // caption button height
    static constexpr int kCaptionHeight = kSizeMetric + kFrameMetric;
    static constexpr int kBorder = 3;         // border strip thickness
    static constexpr int kCloseSize = 16;

    // Skin numbers.
    static constexpr int kCloseNormal = 1006;
    static constexpr int kCloseHover = 1007;
    static constexpr int kStripHorizontal = 1065;  // 1047 x 6
    static constexpr int kStripVertical = 1066;    // 3 x 379

    static const wxColour kBackground;  // 0x464646
    static const wxColour kCaption;     // 0x555555
    static const wxColour kText;        // white

    CSubDialog() = default;
    // contentSize: size of the area under the caption band that holds the
    // dialog's controls (what a dialog template gives as its client area).
    CSubDialog(wxWindow* parent, wxWindowID id, const wxString& title,
               const wxSize& contentSize);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& title,
                const wxSize& contentSize);
    ~CSubDialog() override;

    // Parent for the dialog's controls; it fills the content rectangle.
    wxPanel* GetContent() const { return m_content; }
    // The area inside the frame and below the caption band.
    wxRect GetContentRect() const;
    // Resizes the dialog so the content area gets this size.
    void SetContentSize(const wxSize& size);

    // Paints the caption band, the close button and the border strips.
    // Does nothing before the window exists.
    void DrawFrame(wxDC& dc);

    // Where the close button was last painted (client coordinates);
    // empty before the first paint.
    wxRect GetCloseRect() const { return m_closeRect; }
    bool IsCloseHover() const { return m_closeHover; }
    bool IsDraggingCaption() const { return m_dragging; }

    // White text on the dialog colour for labels, check boxes, radio
    // buttons and group boxes under root (the content panel when null);
    // edit fields, lists and push buttons keep their own colours. Runs by
    // itself when the dialog is first shown.
    void ApplySkinColours(wxWindow* root = nullptr);

    // A left click on the frame at a client point: on the close button it
    // closes the dialog; on the caption band elsewhere it starts a drag.
    // Derived dialogs may override it and call it when they allow it.
    virtual void OnNcLButtonDown(const wxPoint& pt);

protected:
    void OnNcMouseMove(const wxPoint& pt);

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnDoubleClick(wxMouseEvent&) {}  // no maximise or restore
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnInitDialogEvent(wxInitDialogEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void EndDrag();
    void PaintCloseButton(wxDC& dc);

    CEnBitmap m_bottom, m_top, m_left, m_right;
    wxPanel* m_content = nullptr;
    wxRect m_closeRect;
    bool m_closeHover = false;
    bool m_dragging = false;
    wxPoint m_dragOffset;  // mouse screen position minus window position
};
