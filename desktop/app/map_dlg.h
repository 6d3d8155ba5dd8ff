#pragma once
// The floating map window of the double-screen layout: a borderless popup
// that draws its own caption band, caption buttons and thin borders, and can
// be moved, sized, minimised and maximised from them. Inside, below a 20-pixel
// label, the page dialog shows the map page of the configured type.
//
// UI thread only.
#include <string>

#include <wx/dialog.h>
#include <wx/panel.h>

#include "en_bitmap.h"
#include "web_bridge.h"

class CSkinStatic;

// The page dialog: a child panel whose whole area is the browser.
class CGisInfoDlg : public wxPanel {
public:
    enum { IDD = 103, IDC_BROWSER = 12001 };

    // The type for the first navigation is taken from MapType.
    CGisInfoDlg();
    bool Create(wxWindow* parent);

    // Navigates the browser to the page of m_nMapType and attaches the page
    // caller. False with nothing navigated when the page folder is unknown.
    bool LoadMapPage();

    // A map-type change: navigates at once when the page has started, else
    // only keeps the type for the first navigation.
    void SetMapType(int type);

    // The browser's before-navigate handler; true cancels the navigation.
    bool OnBrowserNavigate(const std::wstring& url);

    CWebPage& Page() { return m_webPage; }
    CExplorer1* Browser() const { return m_browser; }
    void UpdateBrowser();
    bool IsPageStarted() const { return m_bPageStarted; }
    int GetMapType() const { return m_nMapType; }

private:
    void OnSize(wxSizeEvent& e);

    CExplorer1* m_browser = nullptr;
    CWebPage m_webPage;
    bool m_bPageStarted = false;
    int m_nMapType = 0;
};

// Where a press on the map window's own surfaces lands.
enum class MapFrameHit {
    Caption,  // drag moves the window
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

class CCarGisInfoDlg : public wxDialog {
public:
    enum { IDD = 104, IDC_STRIP_TOGGLE = 12002, IDC_TITLE_LABEL = 12003 };
    enum class CaptionButton { None, Close, MaxRestore, Minimize };

    // Frame metrics: border thickness and caption band height.
    static constexpr int kDlgFrame = 3;
    static constexpr int kCaption = 22;

    CCarGisInfoDlg();
    // Creates the window (hidden) with the page dialog inside.
    bool Create(wxWindow* parent);

    // Point (x, y) against the window rectangle (l, t, r, b), both in the same
    // coordinates: 10-pixel corners, 3-pixel edges, everything else drags.
    static MapFrameHit NcHitTest(int x, int y, int l, int t, int r, int b);

    // Places the children in the client area (W x H, below the caption band).
    using wxDialog::Layout;
    void Layout(int W, int H);
    void OnToggleStrip();

    // A press or double click on the window's own surface, in window
    // coordinates.
    void OnNcLButtonDown(const wxPoint& windowPoint);
    void OnNcLButtonDblClk();
    // The caption button under a point in window coordinates.
    CaptionButton ButtonAt(const wxPoint& windowPoint) const;

    CGisInfoDlg& Gis() { return *m_gis; }
    // The window is shown in the double-screen layout.
    bool GetShownFlag() const { return m_bShown; }
    void SetShownFlag(bool shown) { m_bShown = shown; }
    int GetStripWidth() const { return m_nStripWidth; }
    // The client area as laid out (window coordinates).
    wxRect ClientArea() const;

private:
    // The strip's labels and buttons, laid out in the panel.
    bool CreateControls();
    void DrawFrame(wxDC& dc);
    void OnPaint(wxPaintEvent& e);
    void OnSizeEvent(wxSizeEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnLeftDClick(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    void ToggleMaximize();

    int m_nStripWidth = 0;
    int m_nToggleWidth = 0;
    CGisInfoDlg* m_gis = nullptr;
    CSkinStatic* m_lblToggle = nullptr;  // 12002
    CSkinStatic* m_lblTitle = nullptr;   // 12003
    bool m_bStripFlag = false;
    bool m_bShown = false;
    CaptionButton m_hover = CaptionButton::None;
    // Caption buttons, in window coordinates.
    wxRect m_rcClose, m_rcMaxRestore, m_rcMinimize;
    CEnBitmap m_bmpBottom, m_bmpTop, m_bmpLeft, m_bmpRight;
};
