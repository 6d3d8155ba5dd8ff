// The floating map window and its page dialog.
#include "map_dlg.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "app_config.h"
#include "main_map.h"
#include "skin_static.h"
#include "toolkit_window.h"

using namespace kestrova;

namespace {

// A press on the frame: a move from the caption, a resize from an edge.
WindowDrag DragFor(MapFrameHit hit) {
    // Each edge and corner hit becomes the drag of the same name; Caption breaks out of the switch
    // and ends as a move.
    switch (hit) {
    case MapFrameHit::TopLeft: return WindowDrag::TopLeft;
    case MapFrameHit::Top: return WindowDrag::Top;
    case MapFrameHit::TopRight: return WindowDrag::TopRight;
    case MapFrameHit::Left: return WindowDrag::Left;
    case MapFrameHit::Right: return WindowDrag::Right;
    case MapFrameHit::BottomLeft: return WindowDrag::BottomLeft;
    case MapFrameHit::Bottom: return WindowDrag::Bottom;
    case MapFrameHit::BottomRight: return WindowDrag::BottomRight;
    case MapFrameHit::Caption: break;
    }
    return WindowDrag::Move;
}

// The top-left 16 x 16 pixels of a skin bitmap.
void DrawButtonImage(wxDC& dc, int number, const wxRect& at) {
    // When the skin bitmap cannot be loaded, a grey square fills the button's rectangle so the
    // caption still shows where the button is.
    CEnBitmap bmp;
    if (!bmp.LoadBitmap(number)) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(0x80, 0x80, 0x80)));
        dc.DrawRectangle(at);
        return;
    }
    // The cut is clamped to the bitmap's size, so a picture smaller than 16 pixels is drawn whole
    // instead of being cut past its edge.
    const wxImage cell = bmp.GetImage().GetSubImage(
        wxRect(0, 0, std::min(16, bmp.GetWidth()), std::min(16, bmp.GetHeight())));
    dc.DrawBitmap(wxBitmap(cell), at.GetTopLeft());
}

}  // namespace

// ---- the page dialog ----------------------------------------------------------------------

CGisInfoDlg::CGisInfoDlg() : m_nMapType(MapType.load()) {}

// Creates the panel and sizes it from 206 x 163 dialog units. The browser covers the whole client
// area, and every navigation it asks for goes through OnBrowserNavigate. Create's result is
// LoadMapPage's, so it fails when the page path for the map type is empty.
bool CGisInfoDlg::Create(wxWindow* parent) {
    if (!wxPanel::Create(parent, IDD, wxDefaultPosition, wxDefaultSize, wxNO_BORDER | wxTAB_TRAVERSAL))
        return false;
    SetClientSize(ConvertDialogToPixels(wxSize(206, 163)));
    m_browser = new CExplorer1(this, IDC_BROWSER, wxPoint(0, 0), GetClientSize());
    m_browser->SetBeforeNavigate([this](const std::wstring& url) { return OnBrowserNavigate(url); });
    Bind(wxEVT_SIZE, &CGisInfoDlg::OnSize, this);
    return LoadMapPage();
}

bool CGisInfoDlg::LoadMapPage() {
    const std::wstring page = MapPagePath(MapPageFile(m_nMapType));
    if (page.empty()) return false;
    // The page caller is attached only after navigation, and the browser is refreshed only when
    // the attach succeeds.
    m_browser->Navigate(page);
    if (m_webPage.AttachDocument(m_browser->get_Document())) m_browser->Refresh();
    // Set even when the attach failed: from here on SetMapType navigates at once instead of only
    // keeping the type.
    m_bPageStarted = true;
    Refresh();
    return true;
}

// The type is stored first, so a LoadMapPage that has not run yet uses it. Before the page has
// started, nothing is navigated.
void CGisInfoDlg::SetMapType(int type) {
    m_nMapType = type;
    if (!m_bPageStarted) return;
    const std::wstring page = MapPagePath(MapPageFile(type));
    if (!page.empty()) m_browser->Navigate(page);
}

bool CGisInfoDlg::OnBrowserNavigate(const std::wstring& url) {
    // Online notices are cancelled with no further action; a focus request moves keyboard focus
    // into the browser and is also cancelled.
    if (UrlHasPrefix(url, kAppOnline)) return true;
    if (UrlHasPrefix(url, kAppGetFocus)) {
        m_browser->SetFocus();
        return true;
    }
    // Other "app:" addresses are not this window's, but never leave the page.
    return IsAppAddress(url);
}

void CGisInfoDlg::UpdateBrowser() {
    if (m_browser) m_browser->Update();
}

// Skip lets default size handling continue. m_browser is null until Create has made it, and
// negative client sizes are clamped to 0.
void CGisInfoDlg::OnSize(wxSizeEvent& e) {
    e.Skip();
    if (m_browser) m_browser->SetSize(0, 0, std::max(0, GetClientSize().x), std::max(0, GetClientSize().y));
}

// ---- the map window -------------------------------------------------------------------------

CCarGisInfoDlg::CCarGisInfoDlg() = default;

// A borderless dialog of 460 x 273 dialog units. With wxBG_STYLE_PAINT the background is not
// erased, so OnPaint draws the whole surface, frame included.
bool CCarGisInfoDlg::Create(wxWindow* parent) {
    if (!wxDialog::Create(parent, IDD, wxS("Map"), wxDefaultPosition, wxDefaultSize, wxBORDER_NONE))
        return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Sizing comes from the window's own borders; the toolkit must allow it.
    SetToolkitResizable(this);
    SetSize(ConvertDialogToPixels(wxSize(460, 273)));
    Bind(wxEVT_PAINT, &CCarGisInfoDlg::OnPaint, this);
    Bind(wxEVT_SIZE, &CCarGisInfoDlg::OnSizeEvent, this);
    Bind(wxEVT_LEFT_DOWN, &CCarGisInfoDlg::OnLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &CCarGisInfoDlg::OnLeftDClick, this);
    Bind(wxEVT_MOTION, &CCarGisInfoDlg::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &CCarGisInfoDlg::OnLeave, this);
    return CreateControls();
}

bool CCarGisInfoDlg::CreateControls() {
    m_lblTitle = new CSkinStatic(this, IDC_TITLE_LABEL);
    m_lblToggle = new CSkinStatic(this, IDC_STRIP_TOGGLE);
    m_lblToggle->SetBitmap(1068);
    // A press on the toggle label flips the strip through OnToggleStrip.
    m_lblToggle->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { OnToggleStrip(); });

    // m_gis is set before Layout runs, because Layout, OnPaint and OnSizeEvent all return early
    // while it is null.
    m_gis = new CGisInfoDlg;
    m_gis->Create(this);
    m_gis->Show();

    m_lblTitle->SetText(L" ", 0, 0x000000, 0xFFD800);
    const wxRect client = ClientArea();
    Layout(client.width, client.height);
    Refresh();
    return true;
}

// The client area is inset by the 3-pixel frame on every side, and by the 22-pixel caption band
// below the top border. For a 600 x 400 window it is (3, 25, 594, 372).
wxRect CCarGisInfoDlg::ClientArea() const {
    const wxSize s = GetClientSize();
    return wxRect(kDlgFrame, kDlgFrame + kCaption, s.x - 2 * kDlgFrame, s.y - 2 * kDlgFrame - kCaption);
}

// The strip's S pixels on the left are left empty. The title label spans the rest at 20 pixels
// high, the toggle label is T wide below it, and the page dialog takes what remains. For the area
// (3, 25, 594, 372) with S = 170 and T = 0, the title is at (173, 25), 424 x 20, and the page is
// at (173, 45), 424 x 352.
void CCarGisInfoDlg::Layout(int W, int H) {
    if (!m_gis) return;
    const wxPoint o = ClientArea().GetTopLeft();
    const int S = m_nStripWidth;
    const int T = m_nToggleWidth;
    auto place = [](wxWindow* w, int x, int y, int cx, int cy) {
        // Sizes are clamped to 0, so a window narrower than the strip gets zero-sized children
        // instead of negative ones.
        w->SetSize(x, y, std::max(0, cx), std::max(0, cy), wxSIZE_ALLOW_MINUS_ONE);
        w->Refresh();
    };
    place(m_lblTitle, o.x + S, o.y, W - S, 20);
    place(m_lblToggle, o.x + S, o.y + 20, T, H - 20);
    place(m_gis, o.x + S + T, o.y + 20, W - S - T, H - 20);
}

// The flag starts false and the width 0, so the first toggle sets the flag and keeps the width at
// 0. The 170-pixel strip appears on the second toggle.
void CCarGisInfoDlg::OnToggleStrip() {
    m_bStripFlag = !m_bStripFlag;
    if (m_bStripFlag) {
        m_nStripWidth = 0;
        m_lblToggle->SetBitmap(1069);
    } else {
        m_nStripWidth = 170;
        m_lblToggle->SetBitmap(1068);
    }
    const wxRect client = ClientArea();
    Layout(client.width, client.height);
}

// Corners are tested first, so their 10-pixel squares win over the 3-pixel edges. With (0, 0, 600,
// 400): (5, 5) gives TopLeft, (5, 200) gives Left, (8, 200) gives Caption, and (595, 395) gives
// BottomRight.
MapFrameHit CCarGisInfoDlg::NcHitTest(int x, int y, int l, int t, int r, int b) {
    if (x <= l + 10 && y <= t + 10) return MapFrameHit::TopLeft;
    if (x >= r - 10 && y <= t + 10) return MapFrameHit::TopRight;
    if (x <= l + 10 && y >= b - 10) return MapFrameHit::BottomLeft;
    if (x >= r - 10 && y >= b - 10) return MapFrameHit::BottomRight;
    if (x <= l + 3) return MapFrameHit::Left;
    if (x >= r - 3) return MapFrameHit::Right;
    if (y <= t + 3) return MapFrameHit::Top;
    if (y >= b - 3) return MapFrameHit::Bottom;
    return MapFrameHit::Caption;
}

// The rectangles are the ones the last DrawFrame computed. Before the first paint they are empty,
// so every point gives None.
CCarGisInfoDlg::CaptionButton CCarGisInfoDlg::ButtonAt(const wxPoint& p) const {
    if (m_rcClose.Contains(p)) return CaptionButton::Close;
    if (m_rcMaxRestore.Contains(p)) return CaptionButton::MaxRestore;
    if (m_rcMinimize.Contains(p)) return CaptionButton::Minimize;
    return CaptionButton::None;
}

void CCarGisInfoDlg::DrawFrame(wxDC& dc) {
    const wxSize size = GetClientSize();
    const int W = size.x;
    const int H = size.y;
    // Caption band.
    const wxRect band(kDlgFrame, kDlgFrame, W - 2 * kDlgFrame, kCaption);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(0x55, 0x55, 0x55)));
    dc.DrawRectangle(band);
    // Buttons, right to left.
    const int right = band.GetRight() + 1;
    m_rcClose = wxRect(right - 21, band.y + 3, 16, 16);
    m_rcMaxRestore = wxRect(m_rcClose.x - 19, band.y + 3, 16, 16);
    m_rcMinimize = wxRect(m_rcMaxRestore.x - 19, band.y + 3, 16, 16);
    const bool maximized = IsMaximized();
    const bool hoverClose = m_hover == CaptionButton::Close;
    const bool hoverMax = m_hover == CaptionButton::MaxRestore;
    const bool hoverMin = m_hover == CaptionButton::Minimize;
    DrawButtonImage(dc, hoverClose ? 1007 : 1006, m_rcClose);
    // The picture swaps while hovered: 1004 when not maximised and not hovered, 1005 when only one
    // of the two holds, and 1004 again when both hold.
    DrawButtonImage(dc, (maximized != hoverMax) ? 1005 : 1004, m_rcMaxRestore);
    DrawButtonImage(dc, hoverMin ? 1003 : 1002, m_rcMinimize);
    // Border strips.
    if (!m_bmpTop.IsLoaded()) m_bmpTop.LoadBitmap(1065);
    if (!m_bmpBottom.IsLoaded()) m_bmpBottom.LoadBitmap(1065);
    if (!m_bmpLeft.IsLoaded()) m_bmpLeft.LoadBitmap(1066);
    if (!m_bmpRight.IsLoaded()) m_bmpRight.LoadBitmap(1066);
    const wxColour plain(0x30, 0x30, 0x30);
    auto strip = [&](CEnBitmap& bmp, const wxRect& r, int hBorder, int vBorder) {
        if (r.width <= 0 || r.height <= 0) return;
        // A zero-sized strip is skipped. A bitmap that is missing, or that fails to draw with its
        // borders, is replaced by a plain dark fill; the pen is still transparent from the caption
        // band.
        if (!bmp.IsLoaded() || !bmp.DrawWithBorders(dc, r, hBorder, vBorder)) {
            dc.SetBrush(wxBrush(plain));
            dc.DrawRectangle(r);
        }
    };
    // The top and bottom strips keep 50 pixels at each horizontal end, and the left and right
    // strips 50 at each vertical end. Each strip is only kDlgFrame thick, so it never overlaps the
    // caption band.
    strip(m_bmpTop, wxRect(0, 0, W, kDlgFrame), 50, 0);
    strip(m_bmpBottom, wxRect(0, H - kDlgFrame, W, kDlgFrame), 50, 0);
    strip(m_bmpLeft, wxRect(0, 0, kDlgFrame, H), 0, 50);
    strip(m_bmpRight, wxRect(W - kDlgFrame, 0, kDlgFrame, H), 0, 50);
}

void CCarGisInfoDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // The whole surface is cleared to the caption grey first; the frame is drawn over it only once
    // the page dialog exists.
    dc.SetBackground(wxBrush(wxColour(0x55, 0x55, 0x55)));
    dc.Clear();
    if (!m_gis) return;
    DrawFrame(dc);
}

void CCarGisInfoDlg::OnSizeEvent(wxSizeEvent& e) {
    e.Skip();
    if (!m_gis) return;
    const wxRect client = ClientArea();
    Layout(client.width, client.height);
    Refresh();
}

// Refresh followed by Update repaints at once, so the max/restore picture follows the new state.
void CCarGisInfoDlg::ToggleMaximize() {
    Maximize(!IsMaximized());
    Refresh();
    Update();
}

void CCarGisInfoDlg::OnNcLButtonDown(const wxPoint& p) {
    switch (ButtonAt(p)) {
    // Close only hides the window and clears the shown flag; the window and its page stay alive.
    case CaptionButton::Close:
        Hide();
        m_bShown = false;
        return;
    case CaptionButton::Minimize:
        Iconize(true);
        return;
    case CaptionButton::MaxRestore:
        ToggleMaximize();
        return;
    case CaptionButton::None:
        break;
    }
    if (IsMaximized()) return;  // a maximised window neither moves nor sizes
    const wxSize s = GetClientSize();
    // The hit test runs against (0, 0, client width, client height), the same window coordinates
    // as p. The drag itself starts from the screen position.
    const MapFrameHit hit = NcHitTest(p.x, p.y, 0, 0, s.x, s.y);
    BeginWindowDrag(this, DragFor(hit), ClientToScreen(p));
}

void CCarGisInfoDlg::OnNcLButtonDblClk() { ToggleMaximize(); }

void CCarGisInfoDlg::OnLeftDown(wxMouseEvent& e) { OnNcLButtonDown(e.GetPosition()); }

void CCarGisInfoDlg::OnLeftDClick(wxMouseEvent& e) {
    // A double click on a caption button is ignored here, because the first press has already
    // acted on the button.
    if (ButtonAt(e.GetPosition()) != CaptionButton::None) return;
    OnNcLButtonDblClk();
}

// Only a change of hovered button repaints, and only the span from minimize's top-left to close's
// bottom-right.
void CCarGisInfoDlg::OnMotion(wxMouseEvent& e) {
    e.Skip();
    const CaptionButton hover = ButtonAt(e.GetPosition());
    if (hover == m_hover) return;
    m_hover = hover;
    RefreshRect(wxRect(m_rcMinimize.GetTopLeft(), m_rcClose.GetBottomRight()));
}

void CCarGisInfoDlg::OnLeave(wxMouseEvent& e) {
    e.Skip();
    if (m_hover == CaptionButton::None) return;
    m_hover = CaptionButton::None;
    Refresh();
}
