// The track drawing dialog.
#include "track_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <cwchar>

#include <wx/button.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <kestrova/unit_ring.h>

#include "control_row.h"
#include "language_table.h"
#include "library_binding.h"
#include "main_map.h"
#include "message_box.h"
#include "text_helpers.h"
#include "web_bridge.h"

using namespace kestrova;

namespace {

// Shows a language-table text in an OK-only box with the program's caption; OnDraw uses it for
// each of its messages.
void Box(StrId id) { MessageBoxes().Show(Lang(id), kMessageBoxCaption, wxOK); }

// A time typed as the program shows times, "YYYY-MM-DD hh:mm:ss" (UTC), blanks
// around it allowed; -1 for anything else, a day that does not exist included.
int64_t ParseTimeText(const std::wstring& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, used = 0;
    // %n stores how many characters the six fields and their blanks took, so the loop below can
    // refuse trailing text; %4d and %2d cap each field's digits, so a five-digit year stops at its
    // fifth digit, fails the '-' match and returns -1.
    if (std::swscanf(text.c_str(), L" %4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &used) != 6) return -1;
    for (size_t i = static_cast<size_t>(used); i < text.size(); ++i) {
        if (!std::iswspace(static_cast<wint_t>(text[i]))) return -1;
    }
    // The day is only checked against 31 here; whether the month has that day is settled by the
    // reprint comparison at the end.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return -1;
    const int64_t t = UtcToEpoch(y, mo, d, h, mi, se);
    // Times before the epoch or past 32 bits are refused, since EpochToText and SetField take a
    // uint32_t.
    if (t < 0 || t > int64_t{UINT32_MAX}) return -1;
    wchar_t again[32];
    // Reprints the fields in the canonical zero-padded form; when the epoch's own text differs
    // from this reprint, as for a day past its month's end, the parse fails.
    std::swprintf(again, 32, L"%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, se);
    return EpochToText(static_cast<uint32_t>(t)) == again ? t : -1;  // 31 February is no day
}

// The positions a detail drawing asks the library for over that many seconds:
// one every ten seconds from the start, and one at the end (the library's
// count for a range, so that the last answer is the end's).
int32_t TrackSteps(int32_t seconds) { return seconds <= 0 ? 0 : (seconds + 9) / 10 + 1; }

}  // namespace

// Dialog units become pixels through the content panel's font, so the whole layout scales with
// that font.
wxPoint CDrawHisPathDlg::Du(int x, int y) const { return GetContent()->ConvertDialogToPixels(wxPoint(x, y)); }
wxSize CDrawHisPathDlg::DuSize(int w, int h) const { return GetContent()->ConvertDialogToPixels(wxSize(w, h)); }

// Controls are created at fixed dialog-unit places and then corrected by LayOutDrawTimes; the
// default GPS source and playback stop set here can be replaced later through their setters.
CDrawHisPathDlg::CDrawHisPathDlg(wxWindow* parent, IndexQueries queries) : m_q(std::move(queries)) {
    Create(parent, 108, wxEmptyString, wxSize(100, 100));
    SetContentSize(GetContent()->ConvertDialogToPixels(wxSize(540, 400)));
    wxPanel* c = GetContent();

    m_sourceBox = new wxStaticBox(c, 14023, wxEmptyString, Du(5, 2), DuSize(260, 42));
    m_drawBox = new wxStaticBox(c, 14036, wxEmptyString, Du(275, 2), DuSize(260, 42));
    m_label[0] = new wxStaticText(c, 15000, wxEmptyString, Du(10, 13), DuSize(60, 9));
    m_srcStart = new wxTextCtrl(c, IDC_SRC_START, wxEmptyString, Du(72, 11), DuSize(100, 13), wxTE_READONLY);
    m_label[1] = new wxStaticText(c, 15002, wxEmptyString, Du(10, 28), DuSize(60, 9));
    m_srcEnd = new wxTextCtrl(c, IDC_SRC_END, wxEmptyString, Du(72, 26), DuSize(100, 13), wxTE_READONLY);
    m_label[2] = new wxStaticText(c, 15004, wxEmptyString, Du(280, 13), DuSize(60, 9));
    m_start = new wxTextCtrl(c, IDC_DRAW_START, wxEmptyString, Du(342, 11), DuSize(118, 13));
    m_label[3] = new wxStaticText(c, 15006, wxEmptyString, Du(280, 28), DuSize(60, 9));
    m_end = new wxTextCtrl(c, IDC_DRAW_END, wxEmptyString, Du(342, 26), DuSize(118, 13));
    m_draw = new wxButton(c, IDC_DRAW, wxEmptyString, Du(470, 9), DuSize(55, 14));
    m_clear = new wxButton(c, IDC_CLEAR, wxEmptyString, Du(470, 25), DuSize(55, 14));
    m_browser = new CExplorer1(c, IDC_BROWSER, Du(5, 48), DuSize(530, 347));
    // Runs only after every control exists, since it moves labels, source fields, buttons, both
    // boxes and the browser.
    LayOutDrawTimes();
    m_page = std::make_unique<CWebPage>();

    m_draw->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDraw(); });
    m_clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClear(); });

    m_gps = [](uint32_t a, uint32_t b, char* lat, char* lon) { return lib::zGetGPSData(a, b, lat, lon); };
    m_stopPlayback = [] { lib::zPlayMSG(8, 0, 0, 0, nullptr); };

    // Every navigation the browser proposes passes through OnBrowserNavigate, whose answer decides
    // whether it goes ahead.
    m_browser->SetBeforeNavigate([this](const std::wstring& url) { return OnBrowserNavigate(url); });

    // This dialog always shows the Google page.
    m_nOpenedType = m_q.openedType ? m_q.openedType() : -1;
    // On an empty path nothing is loaded and no document is attached to m_page.
    const std::wstring page = MapPagePath(kGooglePageFile);
    if (!page.empty()) {
        m_browser->Navigate(page);
        if (wxWebView* doc = m_browser->get_Document()) m_page->AttachDocument(doc);
    }
    // Fills the source and draw fields from the index and, through ApplyTexts, sets every label.
    RefreshTimes();
}

// The worker captures this, so it is joined before any member is destroyed.
CDrawHisPathDlg::~CDrawHisPathDlg() { StopTrackThread(); }

void CDrawHisPathDlg::LayOutDrawTimes() {
    // Each time field is wide enough for a whole time with its seconds and as
    // tall as the toolkit draws it; what sits beside and below moves by what
    // that takes, the arrangement kept.
    const int gap = Du(3, 0).x;
    const int rowX = Du(342, 0).x;
    // Measured on the field's own font with a sample in the full time format; the field is never
    // narrower than its 118 DU design.
    const int textWidth = m_start->GetTextExtent(wxT("0000-00-00 00:00:00")).x;
    const wxSize field(std::max(DuSize(118, 13).x, textWidth + Du(16, 0).x), DuSize(118, 13).y);
    const int startY = Du(0, 11).y;
    const int startHeight = LayControlRow({{m_start, field}}, wxPoint(rowX, startY), gap);
    // The end row keeps its designed 26 DU unless the start row grew tall enough to push it down,
    // leaving a 2 DU gap.
    const int endY = std::max(Du(0, 26).y, startY + startHeight + Du(0, 2).y);
    const int endHeight = LayControlRow({{m_end, field}}, wxPoint(rowX, endY), gap);

    // The source times keep their rows level with the drawing times.
    const int rowY[2] = {startY, endY};
    const int rowHeight[2] = {startHeight, endHeight};
    for (int r = 0; r < 2; ++r) {
        wxTextCtrl* source = r == 0 ? m_srcStart : m_srcEnd;
        // Centres each control on its row: a 20-pixel row with a 16-pixel field puts the field 2
        // pixels below the row's top.
        source->Move(source->GetPosition().x, rowY[r] + (rowHeight[r] - source->GetSize().y) / 2);
        for (wxStaticText* label : {m_label[r], m_label[2 + r]})
            label->Move(label->GetPosition().x, rowY[r] + (rowHeight[r] - label->GetSize().y) / 2);
    }

    const int rowsRight = std::max(m_start->GetRect().GetRight(), m_end->GetRect().GetRight()) + 1;
    // The buttons keep their designed column unless the widened fields reach it; then they sit 10
    // DU right of the fields.
    const int buttonX = std::max(Du(470, 0).x, rowsRight + Du(10, 0).x);
    const int drawY = startY - Du(0, 2).y;
    const int drawHeight = LayControlRow({{m_draw, DuSize(55, 14)}}, wxPoint(buttonX, drawY), 0);
    const int clearY = std::max(endY - Du(0, 1).y, drawY + drawHeight + Du(0, 2).y);
    const int clearHeight = LayControlRow({{m_clear, DuSize(55, 14)}}, wxPoint(buttonX, clearY), 0);

    const int right = std::max(m_draw->GetRect().GetRight(), m_clear->GetRect().GetRight()) + 1 + Du(10, 0).x;
    const int bottom = std::max(endY + endHeight, clearY + clearHeight) + Du(0, 5).y;
    // Growth is measured against the designed 535 DU right edge and 44 DU box bottom; a right edge
    // 12 pixels past 535 DU widens the draw box, the browser and the content by 12 pixels.
    const int growX = std::max(0, right - Du(535, 0).x);
    const int growY = std::max(0, bottom - Du(0, 44).y);
    if (growX == 0 && growY == 0) return;
    m_sourceBox->SetSize(m_sourceBox->GetSize() + wxSize(0, growY));
    m_drawBox->SetSize(m_drawBox->GetSize() + wxSize(growX, growY));
    // The browser moves down by growY and widens by growX with its height kept, so the content
    // grows by the same amounts.
    m_browser->SetSize(m_browser->GetRect().x, m_browser->GetRect().y + growY, m_browser->GetSize().x + growX,
                       m_browser->GetSize().y);
    SetContentSize(DuSize(540, 400) + wxSize(growX, growY));
}

void CDrawHisPathDlg::ApplyTexts() {
    m_label[0]->SetLabel(wxString(Lang(StrId::IDC_STATIC_STARTTM)));
    m_label[1]->SetLabel(wxString(Lang(StrId::IDC_STATIC_ENDTM)));
    m_label[2]->SetLabel(wxString(Lang(StrId::IDC_STATIC_DRAWSTTM)));
    m_label[3]->SetLabel(wxString(Lang(StrId::IDC_STATIC_DRAWEDTM)));
    m_draw->SetLabel(wxString(Lang(StrId::IDC_BTN_DRAW)));
    m_clear->SetLabel(wxString(Lang(StrId::IDC_BTN_CLEAR)));
}

// ChangeValue, unlike SetValue, sends no text-changed event.
void CDrawHisPathDlg::SetField(wxTextCtrl* field, uint32_t t) { field->ChangeValue(wxString(EpochToText(t))); }

int64_t CDrawHisPathDlg::FieldTime(wxTextCtrl* field) const {
    return ParseTimeText(field->GetValue().ToStdWstring());
}

void CDrawHisPathDlg::SetDrawTimes(int64_t start, int64_t end) {
    SetField(m_start, static_cast<uint32_t>(start));
    SetField(m_end, static_cast<uint32_t>(end));
}

std::wstring CDrawHisPathDlg::SourceStartText() const { return m_srcStart->GetValue().ToStdWstring(); }
std::wstring CDrawHisPathDlg::SourceEndText() const { return m_srcEnd->GetValue().ToStdWstring(); }

void CDrawHisPathDlg::RefreshTimes() {
    // Without a time header every field keeps its text; the labels are set in any case.
    idxHd hd{};
    if (m_q.timeHeader && m_q.timeHeader(&hd)) {
        idxData d{};
        // To the second: the default drawing is the whole recording.
        if (m_q.timeUnit(hd.firstUnit, &d)) {
            m_srcStart->ChangeValue(wxString(EpochToText(d.time)));
            SetField(m_start, d.time);
        }
        if (m_q.timeUnit(hd.lastUnit, &d)) {
            m_srcEnd->ChangeValue(wxString(EpochToText(d.time)));
            SetField(m_end, d.time);
        }
    }
    ApplyTexts();
}

// Walks the unit ring from firstUnit for UnitCount units via UnitNext and answers true at the
// first readable unit at or after t; unreadable units are skipped. The walk is linear and OnDraw
// runs it up to twice.
bool CDrawHisPathDlg::HasUnitAtOrAfter(int64_t t) const {
    idxHd hd{};
    if (!m_q.timeHeader || !m_q.timeHeader(&hd)) return false;
    const uint32_t count = UnitCount(hd.firstUnit, hd.lastUnit);
    uint32_t n = hd.firstUnit;
    for (uint32_t i = 0; i < count; ++i, n = UnitNext(n)) {
        idxData d{};
        if (m_q.timeUnit(n, &d) && static_cast<int64_t>(d.time) >= t) return true;
    }
    return false;
}

// Checks run in this order: an unreadable start or no unit at or after it, then a reversed pair of
// valid times, then an unreadable end or no unit at or after it; each refusal shows one message
// and draws nothing.
void CDrawHisPathDlg::OnDraw() {
    // A text that is no time finds no unit.
    const int64_t t1 = FieldTime(m_start);
    // Read again on each drawing, since the opened type can change after the dialog was built.
    m_nOpenedType = m_q.openedType ? m_q.openedType() : -1;
    if (t1 < 0 || !HasUnitAtOrAfter(t1)) {
        Box(StrId::IDS_STRING607);
        return;
    }
    const int64_t t2 = FieldTime(m_end);
    if (t2 >= 0 && t1 > t2) {
        Box(StrId::IDS_STRING611);
        return;
    }
    if (t2 < 0 || !HasUnitAtOrAfter(t2)) {
        Box(StrId::IDS_STRING608);
        return;
    }
    // A span of 3600 s or more sets simple mode, 3599 s does not; the quick index is used only
    // when the opened type is nonzero, otherwise the detail drawing runs even with m_bSimpleMode
    // set.
    m_bSimpleMode = t2 - t1 >= 3600;
    if (m_bSimpleMode && m_nOpenedType != 0) {
        Box(StrId::IDS_STRING609);
        // The path layer is cleared before a simple drawing.
        OnMapCommand(1, 0);
        DrawSimple(t1, t2);
    } else {
        Box(StrId::IDS_STRING610);
        DrawDetail(t1, t2);
    }
}

void CDrawHisPathDlg::OnClear() { OnMapCommand(1, 0); }

bool CDrawHisPathDlg::OnBrowserNavigate(const std::wstring& url) {
    // No address is this dialog's; none may replace its page.
    return IsAppAddress(url);
}

// A set m_script takes every call in place of the page; with neither set the call is dropped.
void CDrawHisPathDlg::CallScript(const std::string& function, const std::vector<std::wstring>& args) {
    if (m_script) m_script(function, args);
    else if (m_page) m_page->CallScriptFunction(function, args);
}

void CDrawHisPathDlg::OnMapCommand(int wParam, int lParam) {
    if (wParam == 1) {
        // The first clear after a drawn point calls kScriptClearAllN and marks the layer cleared;
        // later clears call kScriptClearAllO until a point is drawn again.
        if (m_bPathLayerCleared) {
            CallScript(kScriptClearAllO, {});
        } else {
            CallScript(kScriptClearAllN, {});
            m_bPathLayerCleared = true;
        }
        m_browser->Update();
    } else if (wParam == 2) {
        // Sends the stored latitude and longitude, in that order, tagged "end" for lParam 1 and
        // "start" otherwise.
        CallScript(kScriptDrawHisPathN, {m_strTrackLatitude, m_strTrackLongitude, lParam == 1 ? L"end" : L"start"});
        m_browser->Update();
        m_bPathLayerCleared = false;
    }
}

// Reads the unit bounds from the quick-index header, then walks that ring in order, drawing each
// unit whose time lies in [t1, t2] and whose quick record parses to GPS text.
void CDrawHisPathDlg::DrawSimple(int64_t t1, int64_t t2) {
    uint8_t header[kQuickIndexRecordSize] = {};
    if (!m_q.quickHeader || !m_q.quickHeader(header)) return;
    idxHd quick{};
    QuickHeaderUnits(header, &quick.firstUnit, &quick.lastUnit);
    const uint32_t count = UnitCount(quick.firstUnit, quick.lastUnit);
    uint32_t n = quick.firstUnit;
    bool drawn = false;
    for (uint32_t i = 0; i < count; ++i, n = UnitNext(n)) {
        idxData d{};
        uint8_t raw[kQuickIndexRecordSize] = {};
        // A unit missing its time or its quick record is skipped; the walk goes on.
        if (!m_q.timeUnit(n, &d) || !m_q.quickUnit(n, raw)) continue;
        const int64_t t = d.time;
        // The end time's own second belongs to the drawing.
        if (t >= t1 && t <= t2) {
            const QuickIndexUnit u = ParseQuickIndexUnit(raw);
            char lon[16] = {}, lat[16] = {}, alt[16] = {};
            // A point whose text fails to parse is neither drawn nor stored, so the texts of the
            // previous point stay.
            if (ParseGpsText(u.longitude, u.latitude, u.altitude, lon, lat, alt)) {
                m_strTrackLongitude = Utf8ToWide(std::string_view(lon));
                m_strTrackLatitude = Utf8ToWide(std::string_view(lat));
                OnMapCommand(2, 0);
                drawn = true;
            }
        } else if (t > t2) {
            OnMapCommand(2, 1);
            return;
        }
    }
    // The range reached the index's end: the path ends with its last point.
    if (drawn) OnMapCommand(2, 1);
}

// Takes the first unit in [t1, t2) as the start and the first unit at or after t2 as the end. When
// the end comes before any start, as with t1 equal to t2, only m_tTrackEnd changes and nothing is
// drawn; with no unit at or after t2 neither time changes.
void CDrawHisPathDlg::DrawDetail(int64_t t1, int64_t t2) {
    idxHd hd{};
    if (!m_q.timeHeader || !m_q.timeHeader(&hd)) return;
    bool haveStart = false;
    const uint32_t count = UnitCount(hd.firstUnit, hd.lastUnit);
    uint32_t n = hd.firstUnit;
    for (uint32_t i = 0; i < count; ++i, n = UnitNext(n)) {
        idxData d{};
        if (!m_q.timeUnit(n, &d)) continue;
        const int64_t t = d.time;
        if (!haveStart && t >= t1 && t < t2) {
            haveStart = true;
            m_tTrackStart = t;
            // Asks for playback to seek to the start unit's GOP offset, passed as text.
            if (m_seek) m_seek(1, std::to_wstring(d.gopOffset));
        }
        if (t >= t2) {
            m_tTrackEnd = t;
            if (haveStart) {
                // One drawing at a time: an earlier one still running ends first.
                StopTrackThread();
                // The span is taken through uint32_t and then int32_t; an end 25 s after the start
                // gives 25.
                const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(m_tTrackEnd - m_tTrackStart));
                const auto start = static_cast<uint32_t>(m_tTrackStart);
                const auto end = static_cast<uint32_t>(m_tTrackEnd);
                m_stopTrack = false;
                m_trackRunning = true;
                // m_stopTrack was cleared just before, so the stop just asked of the old thread
                // does not end this one.
                m_trackThread = std::thread([this, start, end, seconds] { TrackPathThread(start, end, seconds); });
            }
            return;
        }
    }
}

void CDrawHisPathDlg::StopTrackThread() {
    // The worker checks m_stopTrack once per step, so the join waits at most for the step in
    // progress, its m_gps call included.
    m_stopTrack = true;
    if (m_trackThread.joinable()) m_trackThread.join();
    m_trackRunning = false;
}

void CDrawHisPathDlg::TrackPathThread(uint32_t start, uint32_t end, int32_t seconds) {
    // 25 seconds give (25 + 9) / 10 + 1 = 4 steps; a span of zero or less gives 0, and then only
    // the playback stop is posted.
    const int32_t steps = TrackSteps(seconds);
    char latitude[11] = {};
    char longitude[12] = {};
    for (int32_t i = 0; i < steps && !m_stopTrack; ++i) {
        if (!m_gps || !m_gps(start, end, latitude, longitude)) {
            // The range ran out of positions early: the path ends here.
            CallAfter([this] { OnMapCommand(2, 1); });
            break;
        }
        // Terminates on the last byte so that a buffer filled to its end still reads as a C
        // string.
        latitude[10] = '\0';
        longitude[11] = '\0';
        char lon[16] = {}, lat[16] = {}, alt[16] = {};
        // An empty text in either buffer skips the point without ending the path; no altitude is
        // passed.
        if (latitude[0] && longitude[0] && ParseGpsText(longitude, latitude, nullptr, lon, lat, alt)) {
            std::wstring wlat = Utf8ToWide(std::string_view(lat));
            std::wstring wlon = Utf8ToWide(std::string_view(lon));
            // The texts are copied into the closure, so the UI thread stores and draws them after
            // this loop has moved on and reused its buffers.
            CallAfter([this, wlat, wlon] {
                m_strTrackLatitude = wlat;
                m_strTrackLongitude = wlon;
                OnMapCommand(2, 0);
            });
        }
        // The last step posts the end command after that step's point, if it had one; a stop
        // through m_stopTrack posts none.
        if (i == steps - 1) CallAfter([this] { OnMapCommand(2, 1); });
    }
    // Playback stops through the main window, on the UI thread.
    CallAfter([this] {
        if (m_stopPlayback) m_stopPlayback();
    });
    // Cleared by the worker itself, so TrackRunning can read false while its posted closures are
    // still waiting to run.
    m_trackRunning = false;
}
