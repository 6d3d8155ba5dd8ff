// The find-and-play dialog: index lists, threshold searches, seeking.
#include "find_play_dlg.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

#include <kestrova/unit_ring.h>

#include "control_row.h"
#include "language_table.h"
#include "library_binding.h"
#include "main_globals.h"
#include "message_box.h"
#include "text_helpers.h"
#include "vehicle_units.h"


using namespace kestrova;

// ---- the dialog ----------------------------------------------------------------------------

namespace {
// Edit ids of the six single-value searches, in the order of the first six entries of kSearchIds;
// the position search uses the four m_posEdit edits instead.
constexpr int kEditIds[6] = {14012, 14016, 14020, 14025, 14029, 14033};
constexpr int kSearchIds[7] = {kSearchSpeed, kSearchGSensor, kSearchTemperature, kSearchTyreTemperature,
                               kSearchPressureAbove, kSearchPressureBelow, kSearchPosition};
// Maps a search button id to its slot 0 to 6 in kSearchIds, which is also its m_edit and
// m_searchButton index; any other id gives -1.
int SearchIndex(int id) {
    for (int i = 0; i < 7; ++i)
        if (kSearchIds[i] == id) return i;
    return -1;
}
}  // namespace

// Du and DuSize turn dialog units into pixels through the content panel, so the layout follows
// that panel's font.
wxPoint CFindLocateDlg::Du(int x, int y) const { return GetContent()->ConvertDialogToPixels(wxPoint(x, y)); }
wxSize CFindLocateDlg::DuSize(int w, int h) const { return GetContent()->ConvertDialogToPixels(wxSize(w, h)); }

CFindLocateDlg::CFindLocateDlg(wxWindow* parent, IndexQueries queries) : m_q(std::move(queries)) {
    // Create is given a placeholder size; SetContentSize then sets the content area to 473 by 240
    // dialog units.
    Create(parent, 107, wxEmptyString, wxSize(100, 100));
    SetContentSize(GetContent()->ConvertDialogToPixels(wxSize(473, 240)));
    wxPanel* c = GetContent();

    const int radioIds[3] = {IDC_RADIO_TIME, IDC_RADIO_EVENT, IDC_RADIO_QUICK};
    for (int i = 0; i < 3; ++i) {
        // One group, so that the toolkit keeps exactly one ticked.
        m_radio[i] = new wxRadioButton(c, radioIds[i], wxEmptyString, Du(5 + 85 * i, 5), wxDefaultSize,
                                       i == 0 ? wxRB_GROUP : 0);
        // Each radio button's text is a separate static text beside it, and the pairs are 85
        // dialog units apart.
        m_radioLabel[i] = new wxStaticText(c, 14005 + i, wxEmptyString, Du(17 + 85 * i, 6), DuSize(70, 9));
        // Each button passes its own id to OnRadio; the id is captured by value, so the lambda
        // does not depend on the loop variable.
        m_radio[i]->Bind(wxEVT_RADIOBUTTON, [this, id = radioIds[i]](wxCommandEvent&) { OnRadio(id); });
    }
    m_status = new wxStaticText(c, IDC_STATUS_TEXT, wxEmptyString, Du(270, 6), DuSize(198, 9));
    m_list = new wxListCtrl(c, IDC_LIST, Du(5, 18), DuSize(463, 128), wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { OnListDblClk(e.GetIndex()); });
    // The notice takes the list's position and size, and ShowListNotice shows it in place of the
    // list when it has text.
    m_listNotice = new wxStaticText(c, wxID_ANY, wxEmptyString, m_list->GetPosition(), m_list->GetSize(),
                                    wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    m_listNotice->Hide();

    // Search panels: three group boxes.
    int groups = 0;
    auto group = [&](int id, int x, int w) {
        auto* g = new wxStaticBox(c, id, wxEmptyString, Du(x, 149), DuSize(w, 60));
        m_searchControls.push_back(g);
        // m_group holds the boxes in creation order: the two single-value panels, then the
        // position panel, as LayOutSearchPanels reads them.
        m_group[groups++] = g;
    };
    group(14010, 5, 150);
    group(14023, 160, 150);
    group(14036, 315, 153);
    const int labelIds[6] = {14011, 14015, 14019, 14024, 14028, 14032};
    const int unitIds[6] = {14013, 14017, 14021, 14026, 14030, 14034};
    for (int i = 0; i < 6; ++i) {
        // Searches 0 to 2 sit in the first box and 3 to 5 in the second, one row every 16 dialog
        // units.
        const int x = i < 3 ? 9 : 164;
        const int y = 158 + (i % 3) * 16;
        m_label[i] = new wxStaticText(c, labelIds[i], wxEmptyString, Du(x, y + 2), DuSize(48, 9));
        m_edit[i] = new wxTextCtrl(c, kEditIds[i], wxEmptyString, Du(x + 49, y), DuSize(32, 13));
        auto* unit = new wxStaticText(c, unitIds[i], wxEmptyString, Du(x + 83, y + 2), DuSize(30, 9));
        m_searchButton[i] = new wxButton(c, kSearchIds[i], wxEmptyString, Du(x + 114, y), DuSize(30, 13));
        // Every search control is added to m_searchControls, so that ShowSearchPanels shows or
        // hides all of them together.
        m_searchControls.insert(m_searchControls.end(), {m_label[i], m_edit[i], unit, m_searchButton[i]});
        m_unit[i] = unit;
        if (i == 1) unit->SetLabel(wxS("(0.1~2.0)"));
        if (i == 4 || i == 5) unit->SetLabel(wxS("(PSI)"));
        // m_unitLabel keeps the speed, temperature and tyre temperature unit texts that Reload
        // rewrites; the unit texts of slots 1, 4 and 5 are fixed here.
        if (i == 0) m_unitLabel[0] = unit;
        if (i == 2) m_unitLabel[1] = unit;
        if (i == 3) m_unitLabel[2] = unit;
    }
    m_label[1]->SetLabel(wxS("G-sensor"));  // keeps its own text
    // Position: longitude 14037 / 14038 / 14039 / 14040, latitude 14041 / 14042 / 14043 / 14045.
    const int posLabel[2] = {14037, 14041};
    const int posValue[2] = {14038, 14042};
    const int posPm[2] = {14039, 14043};
    const int posTol[2] = {14040, 14045};
    for (int r = 0; r < 2; ++r) {
        const int y = 158 + r * 16;
        m_label[6 + r] = new wxStaticText(c, posLabel[r], wxEmptyString, Du(319, y + 2), DuSize(40, 9));
        m_posEdit[r * 2] = new wxTextCtrl(c, posValue[r], wxEmptyString, Du(360, y), DuSize(50, 13));
        m_pmLabel[r] = new wxStaticText(c, posPm[r], wxEmptyString, Du(412, y + 2), DuSize(8, 9));
        // m_posEdit is ordered longitude value, longitude tolerance, latitude value, latitude
        // tolerance; the search, its restore and PositionEdit all index it that way.
        m_posEdit[r * 2 + 1] = new wxTextCtrl(c, posTol[r], wxEmptyString, Du(421, y), DuSize(42, 13));
        m_searchControls.insert(m_searchControls.end(),
                                {m_label[6 + r], m_posEdit[r * 2], m_pmLabel[r], m_posEdit[r * 2 + 1]});
    }
    m_searchButton[6] = new wxButton(c, kSearchPosition, wxEmptyString, Du(421, 190), DuSize(42, 13));
    m_searchControls.push_back(m_searchButton[6]);
    // All seven buttons go to RunSearchButton with their own id.
    for (int i = 0; i < 7; ++i)
        m_searchButton[i]->Bind(wxEVT_BUTTON, [this, id = kSearchIds[i]](wxCommandEvent&) { RunSearchButton(id); });

    // The date, time and jump controls in one row, each at least as large as
    // the toolkit needs to show its text: the toolkit's pickers carry their
    // own buttons, which would leave no room for the digits in the template's
    // sizes.
    m_date = new wxDatePickerCtrl(c, IDC_DATETIME, wxDefaultDateTime, Du(5, 152), DuSize(70, 14));
    m_time = new wxTimePickerCtrl(c, wxID_ANY, wxDefaultDateTime, Du(78, 152), DuSize(50, 14));
    m_jump = new wxButton(c, IDC_JUMP, wxEmptyString, Du(132, 152), DuSize(40, 14));
    m_jump->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnJumpToDate(); });
    LayControlRow({{m_date, DuSize(70, 14)}, {m_time, DuSize(50, 14)}, {m_jump, DuSize(40, 14)}}, Du(5, 152),
                  Du(3, 0).x);

    // The list's style, the picker's format, the texts.
    ApplyTexts();
    // The time list is ticked until Reload ticks m_nListKind.
    SetRadioChecks(IDC_RADIO_TIME);
    ShowSearchPanels(false);
    // Enter does nothing; the caption's close button hides the dialog.
    Bind(wxEVT_BUTTON, [](wxCommandEvent&) {}, wxID_OK);
}

// The list thread calls members of this dialog, so it is stopped and joined before they are
// destroyed.
CFindLocateDlg::~CFindLocateDlg() { StopListThread(); }

void CFindLocateDlg::ApplyTexts() {
    m_radioLabel[0]->SetLabel(wxString(Lang(StrId::IDC_STATIC_TIME)));
    m_radioLabel[1]->SetLabel(wxString(Lang(StrId::IDC_STATIC_EVENT)));
    m_radioLabel[2]->SetLabel(wxString(Lang(StrId::IDC_STATIC_QUICK)));
    // Labels of lower-bound searches end in "(>)"; the lower-pressure search ends in "(<)".
    m_label[0]->SetLabel(wxString(Lang(StrId::IDC_STATIC_S) + L"(>)"));
    m_label[2]->SetLabel(wxString(Lang(StrId::IDC_STATIC_G3) + L"(>)"));
    m_label[3]->SetLabel(wxString(Lang(StrId::IDC_STATIC_T)));
    m_label[4]->SetLabel(wxString(Lang(StrId::IDC_STATIC_P) + L"(>)"));
    m_label[5]->SetLabel(wxString(Lang(StrId::IDC_STATIC_P) + L"(<)"));
    m_label[6]->SetLabel(wxString(Lang(StrId::IDC_STATIC_LO)));
    m_label[7]->SetLabel(wxString(Lang(StrId::IDC_STATIC_LA)));
    const wxString search(Lang(StrId::IDC_BTN_SPEED_FIND));
    for (auto* b : m_searchButton) b->SetLabel(search);
    m_jump->SetLabel(search);
    // Layout runs after every text change, because the new texts set the widths.
    LayOutSearchPanels();
}

void CFindLocateDlg::LayOutSearchPanels() {
    // Labels, units and buttons as wide as their texts (at least the
    // template's widths); the panels, and the dialog when it must, grow by
    // what that takes, so that no text is cut.
    auto textWidth = [](wxWindow* w) { return w->GetTextExtent(w->GetLabel()).x + 2; };
    // The two single-value panels are laid out alike, each starting 5 dialog units after the right
    // edge of the one before.
    const int gap = Du(2, 0).x, margin = Du(4, 0).x;
    int groupX = Du(5, 0).x;
    for (int p = 0; p < 2; ++p) {
        int labelW = DuSize(48, 9).x, unitW = DuSize(30, 9).x, buttonW = DuSize(30, 13).x;
        for (int i = 3 * p; i < 3 * p + 3; ++i) {
            labelW = std::max(labelW, textWidth(m_label[i]));
            unitW = std::max(unitW, textWidth(m_unit[i]));
            buttonW = std::max(buttonW, m_searchButton[i]->GetBestSize().x);
        }
        const int editW = DuSize(32, 13).x;
        int right = 0;
        for (int i = 3 * p; i < 3 * p + 3; ++i) {
            int x = groupX + margin;
            // Only x and width change; each control keeps the y and height it was created with.
            m_label[i]->SetSize(x, m_label[i]->GetPosition().y, labelW, m_label[i]->GetSize().y);
            x += labelW + gap;
            m_edit[i]->SetSize(x, m_edit[i]->GetPosition().y, editW, m_edit[i]->GetSize().y);
            x += editW + gap;
            m_unit[i]->SetSize(x, m_unit[i]->GetPosition().y, unitW, m_unit[i]->GetSize().y);
            x += unitW + gap;
            m_searchButton[i]->SetSize(x, m_searchButton[i]->GetPosition().y, buttonW,
                                       m_searchButton[i]->GetSize().y);
            right = x + buttonW;
        }
        m_group[p]->SetSize(groupX, m_group[p]->GetPosition().y, right + margin - groupX, m_group[p]->GetSize().y);
        groupX = right + margin + Du(5, 0).x;
    }
    // The position panel: label, value, plus-minus sign, tolerance; its
    // search button below the tolerance.
    int labelW = DuSize(40, 9).x;
    for (int r = 0; r < 2; ++r) labelW = std::max(labelW, textWidth(m_label[6 + r]));
    // The tolerance edit and the search button share an x and a width, the button on its own row
    // below.
    const int valueW = DuSize(50, 13).x, pmW = std::max(DuSize(8, 9).x, textWidth(m_pmLabel[0]));
    const int tolW = std::max(DuSize(42, 13).x, m_searchButton[6]->GetBestSize().x);
    int right = 0;
    for (int r = 0; r < 2; ++r) {
        int x = groupX + margin;
        m_label[6 + r]->SetSize(x, m_label[6 + r]->GetPosition().y, labelW, m_label[6 + r]->GetSize().y);
        x += labelW + gap;
        m_posEdit[r * 2]->SetSize(x, m_posEdit[r * 2]->GetPosition().y, valueW, m_posEdit[r * 2]->GetSize().y);
        x += valueW + gap;
        m_pmLabel[r]->SetSize(x, m_pmLabel[r]->GetPosition().y, pmW, m_pmLabel[r]->GetSize().y);
        x += pmW + gap;
        m_posEdit[r * 2 + 1]->SetSize(x, m_posEdit[r * 2 + 1]->GetPosition().y, tolW,
                                      m_posEdit[r * 2 + 1]->GetSize().y);
        m_searchButton[6]->SetSize(x, m_searchButton[6]->GetPosition().y, tolW, m_searchButton[6]->GetSize().y);
        right = x + tolW;
    }
    m_group[2]->SetSize(groupX, m_group[2]->GetPosition().y, right + margin - groupX, m_group[2]->GetSize().y);

    // The content grows to the position panel's right edge plus a 5 dialog unit margin.
    GrowContentTo(right + margin + Du(5, 0).x);
}

void CFindLocateDlg::GrowContentTo(int width) {
    // Never wider than the screen shows: the list scrolls beyond that.
    const int frame = GetSize().x - GetContent()->GetClientSize().x;
    const int display = wxDisplay(static_cast<const wxWindow*>(this)).GetClientArea().width - frame;
    // The limit never drops below the template width, so on a narrow display the content can still
    // reach 473 dialog units.
    width = std::min(width, std::max(display, DuSize(473, 240).x));
    const wxSize content = GetContent()->GetClientSize();
    // Growth only: a request no wider than the current content leaves it as it is.
    if (width <= content.x) return;
    SetContentSize(wxSize(width, DuSize(473, 240).y));
    // The list spans the new width less 5 dialog units on each side.
    m_list->SetSize(m_list->GetPosition().x, m_list->GetPosition().y, width - 2 * Du(5, 0).x, m_list->GetSize().y);
}

void CFindLocateDlg::FitListColumns() {
    // Starts from the list's border width plus a 4 pixel slack, then adds every column, so the
    // content grows until all columns fit.
    int total = m_list->GetSize().x - m_list->GetClientSize().x + m_list->FromDIP(4);
    for (int c = 0; c < m_list->GetColumnCount(); ++c) total += m_list->GetColumnWidth(c);
    GrowContentTo(total + 2 * Du(5, 0).x);
}

void CFindLocateDlg::SetStatusText(const std::wstring& text) { m_status->SetLabel(wxString(text)); }
std::wstring CFindLocateDlg::StatusText() const { return m_status->GetLabel().ToStdWstring(); }

std::wstring CFindLocateDlg::ListNotice() const {
    return m_listNotice->IsShown() ? m_strListNotice : std::wstring();
}

void CFindLocateDlg::ShowSearchPanels(bool show) {
    for (wxWindow* w : m_searchControls) w->Show(show);
}

bool CFindLocateDlg::SearchPanelsShown() const { return m_searchButton[0]->IsShown(); }
bool CFindLocateDlg::JumpShown() const { return m_jump->IsShown(); }

void CFindLocateDlg::SetRadioChecks(int kind) {
    // Ids outside the three radio ids fall back to the time list.
    if (kind < IDC_RADIO_TIME || kind > IDC_RADIO_QUICK) kind = IDC_RADIO_TIME;
    m_nRadioTicked = kind;
    // The index is the id's offset from IDC_RADIO_TIME, which needs the three ids to be
    // consecutive in time, event, quick order; SetValue on a grouped button unticks the others.
    m_radio[kind - IDC_RADIO_TIME]->SetValue(true);
}

// ---- lists ------------------------------------------------------------------------------------

void CFindLocateDlg::Reload(const UnitSettings& units) {
    // A running fill is stopped first so that it posts no more rows made with the old units.
    StopListThread();
    m_units = units;
    m_strSpeedUnit = GetSpeedUnitText(units.speedUnit);
    m_strTemperatureUnit = GetTemperatureUnitText(units.temperatureUnit);
    m_unitLabel[0]->SetLabel(wxString(L"(" + m_strSpeedUnit + L")"));
    m_unitLabel[1]->SetLabel(wxString(L"(" + m_strTemperatureUnit + L")"));
    m_unitLabel[2]->SetLabel(wxString(L"(" + m_strTemperatureUnit + L")"));
    // The plus-minus sign (U+00B1) shown before each position tolerance.
    m_pmLabel[0]->SetLabel(wxString(L"\u00B1"));
    m_pmLabel[1]->SetLabel(wxString(L"\u00B1"));
    SetRadioChecks(m_nListKind);
    ApplyTexts();
    // Refills the last chosen list with the new unit texts and columns.
    OnRadio(m_nListKind);
}

void CFindLocateDlg::OnTimeRadio() { OnRadio(IDC_RADIO_TIME); }
void CFindLocateDlg::OnEventRadio() { OnRadio(IDC_RADIO_EVENT); }
void CFindLocateDlg::OnQuickRadio() { OnRadio(IDC_RADIO_QUICK); }

void CFindLocateDlg::OnRadio(int kind) {
    {
        // The check and the setting of the busy flag happen under one lock, so two clicks cannot
        // both start a list thread.
        std::lock_guard<std::recursive_mutex> lk(m_lock);
        if (!m_bListBusy) {
            m_bListBusy = true;
            StartListThread(kind);
            SetRadioChecks(kind);
        } else {
            // A list is being filled: the click is undone.
            SetRadioChecks(m_nRadioTicked);
        }
    }
    m_nListKind = kind;
}

void CFindLocateDlg::StartListThread(int kind) {
    // The previous thread cleared the busy flag as its last step.
    if (m_listThread.joinable()) m_listThread.join();
    // The stop flag is cleared only after the old thread has been joined, so that thread still
    // sees the stop meant for it.
    m_stopList = false;
    // What the thread needs from the dialog is copied here, on the UI thread.
    ListJob job;
    job.loading = Lang(StrId::IDS_STRING307);
    job.columns = kind == IDC_RADIO_QUICK ? QuickColumns() : TimeColumns();
    job.units = m_units;
    job.last.search = m_nLastSearch;
    job.last.threshold = m_dLastThreshold;
    job.last.latitude = m_dLastLatitude;
    job.last.longitude = m_dLastLongitude;
    job.last.latitudeTolerance = m_dLastLatitudeTolerance;
    job.last.longitudeTolerance = m_dLastLongitudeTolerance;
    // Only the event and quick lists can show the no-index notice.
    if (kind != IDC_RADIO_TIME) job.notice = NoIndexNotice();
    switch (kind) {
    case IDC_RADIO_EVENT: m_listThread = std::thread([this, job] { EventIndexListThread(job); }); break;
    case IDC_RADIO_QUICK: m_listThread = std::thread([this, job] { QuickIndexListThread(job); }); break;
    default: m_listThread = std::thread([this, job] { TimeIndexListThread(job); }); break;
    }
}

void CFindLocateDlg::StopListThread() {
    // Sets the flag the row builders poll, waits for the thread to end, then clears busy so that a
    // new list can start.
    m_stopList = true;
    if (m_listThread.joinable()) m_listThread.join();
    m_bListBusy = false;
}

std::vector<std::pair<std::wstring, int>> CFindLocateDlg::TimeColumns() const {
    // The time and event lists share these columns: time, GOP offset and event type, in the order
    // IndexRow fills them.
    return {{Lang(StrId::IDS_STRING298), 150}, {Lang(StrId::IDS_STRING299), 150}, {Lang(StrId::IDS_STRING300), 350}};
}

std::vector<std::pair<std::wstring, int>> CFindLocateDlg::QuickColumns() const {
    const std::wstring temp = Lang(StrId::IDC_STATIC_G3) + L"(" + m_strTemperatureUnit + L")";
    // Columns follow the order in which QuickIndexRow fills a row; the first holds the quick
    // unit's time unit number, which OnListDblClk reads back.
    return {{L"tindex", 50},
            {Lang(StrId::IDS_STRING298), 130},
            {Lang(StrId::IDC_STATIC_S) + L"(" + m_strSpeedUnit + L")", 80},
            {L"gx/gy/gz(G)", 100},
            {temp, 100},
            {Lang(StrId::IDC_STATIC_LO) + L"/" + Lang(StrId::IDC_STATIC_LA) + L"(\u00B0)", 130},
            {L"wheel", 80},
            {Lang(StrId::IDC_STATIC_P) + L"(PSI)/" + Lang(StrId::IDC_STATIC_T) + L"(" + m_strTemperatureUnit + L")",
             200}};
}

std::wstring CFindLocateDlg::NoIndexNotice() const {
    // The notice is given only when the opened source is kSourceFilePair; otherwise it is empty
    // and ShowListNotice hides it.
    const bool filePair = m_q.openedType && m_q.openedType() == kSourceFilePair;
    return filePair ? Lang(StrId::IDS_STRING_FIND_NO_INDEX) : std::wstring();
}

void CFindLocateDlg::ShowListNotice(const std::wstring& text) {
    m_strListNotice = text;
    m_listNotice->SetLabel(wxString(text));
    if (!text.empty()) {
        // Across the list's area, in the middle of its height.
        const wxRect r = m_list->GetRect();
        m_listNotice->Wrap(r.width);
        wxClientDC dc(m_listNotice);
        dc.SetFont(m_listNotice->GetFont());
        // The notice is as tall as its wrapped text, at most the list's height, and centred
        // vertically in the list's area.
        const int h = std::min(r.height, dc.GetMultiLineTextExtent(m_listNotice->GetLabel()).y);
        m_listNotice->SetSize(r.x, r.y + (r.height - h) / 2, r.width, h);
    }
    // Exactly one of notice and list is visible: the notice when there is text, the list
    // otherwise.
    m_listNotice->Show(!text.empty());
    m_list->Show(text.empty());
}

void CFindLocateDlg::BeginList(const std::vector<std::pair<std::wstring, int>>& columns) {
    ShowListNotice(L"");
    // A list still frozen from an earlier fill is thawed before ClearAll, so each Freeze below is
    // matched by one Thaw in EndList or here.
    if (m_list->IsFrozen()) m_list->Thaw();
    m_list->ClearAll();
    // Each column at least as wide as its header needs; the rows widen it
    // further (AppendRows), so no header or value is cut.
    for (size_t i = 0; i < columns.size(); ++i) {
        const wxString header(columns[i].first);
        const int width = std::max(columns[i].second, ColumnWidthFor(header));
        m_list->InsertColumn(static_cast<long>(i), header, wxLIST_FORMAT_LEFT, width);
    }
    FitListColumns();
    // Frozen while batches arrive through AppendRows, so the list is not repainted after each one;
    // EndList thaws it.
    m_list->Freeze();
}

int CFindLocateDlg::ColumnWidthFor(const wxString& text) const {
    // The text and the cell's padding on both sides.
    return m_list->GetTextExtent(text).x + m_list->FromDIP(16);
}

void CFindLocateDlg::AppendRows(const std::vector<FindRow>& rows) {
    const int cols = m_list->GetColumnCount();
    // std::max keeps a negative column count from sizing the vector.
    std::vector<int> widths(static_cast<size_t>(std::max(cols, 0)));
    for (int c = 0; c < cols; ++c) widths[static_cast<size_t>(c)] = m_list->GetColumnWidth(c);
    std::vector<int> needed = widths;
    for (const FindRow& r : rows) {
        // Each row is appended at the end: the first cell comes with InsertItem, the others
        // through SetItem, and cells past the column count are dropped.
        const long at = m_list->InsertItem(m_list->GetItemCount(), r.empty() ? wxString() : wxString(r[0]));
        for (int c = 1; c < cols && c < static_cast<int>(r.size()); ++c) m_list->SetItem(at, c, wxString(r[c]));
        for (int c = 0; c < cols && c < static_cast<int>(r.size()); ++c) {
            int& w = needed[static_cast<size_t>(c)];
            // needed starts from the current widths and takes each cell's width, so columns only
            // ever widen.
            w = std::max(w, ColumnWidthFor(wxString(r[static_cast<size_t>(c)])));
        }
    }
    bool widened = false;
    for (int c = 0; c < cols; ++c) {
        if (needed[static_cast<size_t>(c)] > widths[static_cast<size_t>(c)]) {
            m_list->SetColumnWidth(c, needed[static_cast<size_t>(c)]);
            widened = true;
        }
    }
    // The dialog is laid out again only when some column widened.
    if (widened) FitListColumns();
}

void CFindLocateDlg::EndList() {
    if (m_list->IsFrozen()) m_list->Thaw();
    m_list->Refresh();
}

void CFindLocateDlg::PostRows(std::vector<FindRow> rows) {
    // Rows reach the UI thread in batches of 512, each its own CallAfter, so other events are
    // handled between batches; e.g. 1100 rows make calls of 512, 512 and 76.
    constexpr size_t kBatch = 512;
    for (size_t i = 0; i < rows.size(); i += kBatch) {
        std::vector<FindRow> part(rows.begin() + static_cast<long>(i),
                                  rows.begin() + static_cast<long>(std::min(rows.size(), i + kBatch)));
        // part is moved into the lambda, so each batch belongs to its queued call.
        CallAfter([this, part = std::move(part)] { AppendRows(part); });
    }
}

void CFindLocateDlg::TimeIndexListThread(const ListJob& job) {
    // This runs on the list thread, so every control change goes through CallAfter to run on the
    // UI thread, in the order queued.
    CallAfter([this, columns = job.columns, loading = job.loading] {
        ShowSearchPanels(false);
        m_date->Show();
        m_time->Show();
        m_jump->Show();
        SetStatusText(loading);
        BeginList(columns);
    });
    idxHd hd{};
    idxData first{};
    // The date and time pickers are set from the first time unit's time; m_q is called on this
    // thread, which IndexQueries allows.
    if (m_q.timeHeader(&hd) && m_q.timeUnit(hd.firstUnit, &first)) {
        CallAfter([this, time = first.time] { StartJumpAt(time); });
    }
    // BuildTimeRows polls m_stopList, so StopListThread can end the walk early; the rows built
    // until then are still posted.
    PostRows(BuildTimeRows(m_q, &m_stopList));
    CallAfter([this] {
        EndList();
        SetStatusText(L"");
    });
    // Cleared only after this thread's last CallAfter is queued, so the calls of the next list
    // queue behind these.
    m_bListBusy = false;
}

void CFindLocateDlg::StartJumpAt(uint32_t firstTime) {
    // Once per recording: a time picked since stays while it is open.
    if (m_jumpStart && *m_jumpStart == firstTime) return;
    m_jumpStart = firstTime;
    const time_t t = static_cast<time_t>(firstTime);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return;
    // gmtime_r splits the time into UTC fields, the same reading UtcToEpoch undoes when
    // OnJumpToDate reads the pickers back.
    SetJumpDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void CFindLocateDlg::EventIndexListThread(const ListJob& job) {
    CallAfter([this, columns = job.columns, loading = job.loading] {
        ShowSearchPanels(false);
        // The event list has no date, time or jump controls.
        m_date->Hide();
        m_time->Hide();
        m_jump->Hide();
        SetStatusText(loading);
        BeginList(columns);
    });
    PostRows(BuildEventRows(m_q, &m_stopList));
    CallAfter([this, notice = job.notice] {
        EndList();
        // The notice comes after EndList, so for a file pair it replaces the list even when rows
        // were posted.
        ShowListNotice(notice);
        Refresh();
        SetStatusText(L"");
    });
    m_bListBusy = false;
}

void CFindLocateDlg::QuickIndexListThread(const ListJob& job) {
    // The quick list first appears empty with its columns and the search panels; its rows come
    // only from a search.
    CallAfter([this, columns = job.columns, notice = job.notice] {
        BeginList(columns);
        EndList();
        ShowListNotice(notice);
        ShowSearchPanels(true);
        m_date->Hide();
        m_time->Hide();
        m_jump->Hide();
        Refresh();
    });
    // The last search again, its threshold back in its own edit.
    const SearchValues v = job.last;
    const int idx = SearchIndex(v.search);
    // Only a stored id found in kSearchIds reruns a search; otherwise the quick list stays empty.
    if (idx >= 0) {
        CallAfter([this, v, idx, columns = job.columns, loading = job.loading] {
            char text[64];
            if (v.search == kSearchPosition) {
                const double values[4] = {v.longitude, v.longitudeTolerance, v.latitude, v.latitudeTolerance};
                for (int i = 0; i < 4; ++i) {
                    // Written with %f, six decimals, e.g. 0.5 as "0.500000", in the same order
                    // m_posEdit is read by RunSearchButton.
                    std::snprintf(text, sizeof text, "%f", values[i]);
                    // ChangeValue sets the text without sending a text-change event.
                    m_posEdit[i]->ChangeValue(wxString::FromUTF8(text));
                }
            } else if (v.search == kSearchGSensor) {
                std::snprintf(text, sizeof text, "%f", v.threshold);
                m_edit[idx]->ChangeValue(wxString::FromUTF8(text));
            } else {
                // Whole-number thresholds go back as integers; the G-sensor one keeps its
                // decimals.
                std::snprintf(text, sizeof text, "%d", static_cast<int>(v.threshold));
                m_edit[idx]->ChangeValue(wxString::FromUTF8(text));
            }
            SetStatusText(loading);
            BeginList(columns);
        });
        std::vector<FindRow> rows;
        RunQuickSearch(m_q, v, job.units, &rows, &m_stopList);
        PostRows(std::move(rows));
        CallAfter([this, notice = job.notice] {
            EndList();
            ShowListNotice(notice);
            SetStatusText(L"");
        });
    }
    m_bListBusy = false;
}

// ---- searches ------------------------------------------------------------------------------------

void CFindLocateDlg::RunSearchButton(int id) {
    // Runs on the UI thread, unlike the list threads, so the dialog waits until the search is
    // done.
    const int idx = SearchIndex(id);
    if (idx < 0) return;
    SetStatusText(Lang(StrId::IDS_STRING307));
    SearchValues v;
    v.search = id;
    bool ok = false;
    if (id == kSearchPosition) {
        double values[4] = {};
        ok = true;
        // The four edits are read in m_posEdit order, and reading stops at the first one that is
        // not a finite decimal.
        for (int i = 0; i < 4 && ok; ++i) ok = ReadDecimalNumber(m_posEdit[i]->GetValue().ToStdWstring(), &values[i]);
        v.longitude = values[0];
        v.longitudeTolerance = values[1];
        v.latitude = values[2];
        v.latitudeTolerance = values[3];
    } else if (id == kSearchGSensor) {
        // The G-sensor threshold must be a decimal from 0.1 to 2.0, the range its unit label
        // shows; e.g. 2.5 is refused.
        ok = ReadDecimalNumber(m_edit[idx]->GetValue().ToStdWstring(), &v.threshold) && v.threshold >= 0.1 &&
             v.threshold <= 2.0;
    } else {
        // All other thresholds must be whole numbers with an optional sign; e.g. "60.5" is
        // refused.
        ok = ReadWholeNumber(m_edit[idx]->GetValue().ToStdWstring(), &v.threshold);
    }
    // Invalid input clears the status and leaves the list and the stored last search unchanged.
    if (!ok) {
        SetStatusText(L"");
        return;
    }
    // The list is refilled only while the quick list is ticked; from the other lists the values
    // are still stored and run when the quick list is chosen next.
    if (m_nRadioTicked == IDC_RADIO_QUICK) {
        std::vector<FindRow> rows;
        const bool headerOk = RunQuickSearch(m_q, v, m_units, &rows);
        BeginList(QuickColumns());
        if (headerOk) AppendRows(rows);
        EndList();
        ShowListNotice(NoIndexNotice());
        // Without a time index header the list stays empty and the previous last search is kept.
        if (!headerOk) {
            SetStatusText(L"");
            return;
        }
    }
    SetStatusText(L"");
    // Stored so that choosing the quick list again reruns this search and restores its edits
    // (QuickIndexListThread).
    m_nLastSearch = id;
    if (id == kSearchPosition) {
        m_dLastLatitude = v.latitude;
        m_dLastLongitude = v.longitude;
        m_dLastLatitudeTolerance = v.latitudeTolerance;
        m_dLastLongitudeTolerance = v.longitudeTolerance;
    } else {
        m_dLastThreshold = v.threshold;
    }
}

// ---- seeking -----------------------------------------------------------------------------------------

void CFindLocateDlg::Seek(const std::wstring& position) {
    // Mode 0 seeks and plays; the dialog hides even when no seek handler is set.
    if (m_seek) m_seek(0, position);
    Hide();
}

void CFindLocateDlg::OnListDblClk(long row) {
    if (row < 0 || row >= m_list->GetItemCount()) return;
    std::wstring position;
    if (m_nRadioTicked == IDC_RADIO_QUICK) {
        long long n = 0;
        const std::string text = WideToUtf8(m_list->GetItemText(row, 0).ToStdWstring());
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        // The first column holds the quick unit's time unit number; a text that is not a number
        // from 0 to 0xFFFFFFFF is ignored.
        if (r.ec != std::errc() || n < 0 || n > 0xFFFFFFFFll) return;
        idxHd hd{};
        idxData d{};
        // The GOP offset comes from that time index unit, which must lie within the current range
        // and be readable.
        if (!m_q.timeHeader(&hd) || !UnitInRange(static_cast<uint32_t>(n), hd.firstUnit, hd.lastUnit) ||
            !m_q.timeUnit(static_cast<uint32_t>(n), &d))
            return;
        position = std::to_wstring(d.gopOffset);
    } else {
        // Time and event rows carry the GOP offset in their second column.
        position = m_list->GetItemText(row, 1).ToStdWstring();
    }
    Seek(position);
}

void CFindLocateDlg::SetJumpDateTime(int year, int month, int day, int hour, int minute, int second) {
    // wxDateTime numbers months from 0, hence month - 1.
    wxDateTime dt(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1), year,
                  static_cast<wxDateTime::wxDateTime_t>(hour), static_cast<wxDateTime::wxDateTime_t>(minute),
                  static_cast<wxDateTime::wxDateTime_t>(second));
    m_date->SetValue(dt);
    m_time->SetValue(dt);
}

void CFindLocateDlg::OnJumpToDate() {
    const wxDateTime d = m_date->GetValue();
    const wxDateTime t = m_time->GetValue();
    // The time field shows seconds too: what it shows is what is searched.
    const int64_t target =
        UtcToEpoch(d.GetYear(), d.GetMonth() + 1, d.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
    // nothing shows the not-found message with the program's caption.
    auto nothing = [] { MessageBoxes().Show(Lang(StrId::IDS_STRING301), kMessageBoxCaption, wxOK); };
    idxHd hd{};
    if (!m_q.timeHeader(&hd)) {
        nothing();
        return;
    }
    // The walk takes the unit whose time equals the target, otherwise the last unit before the
    // first later one; e.g. units at 100, 105 and 110 with target 107 give the one at 105.
    bool havePrev = false, answered = false, ended = false;
    idxData prev{}, answer{};
    const uint32_t count = UnitCount(hd.firstUnit, hd.lastUnit);
    uint32_t n = hd.firstUnit;
    for (uint32_t i = 0; i < count && !answered && !ended; ++i, n = UnitNext(n)) {
        idxData u{};
        if (!m_q.timeUnit(n, &u)) continue;
        if (u.time == target) {
            answer = u;
            answered = true;
        } else if (u.time > target) {
            if (havePrev) {
                answer = prev;
                answered = true;
            } else {
                // A target earlier than the first readable unit ends the walk without an answer.
                ended = true;
            }
        } else {
            prev = u;
            havePrev = true;
        }
    }
    // A target later than every unit also gets no answer, because no later unit closes the search.
    if (!answered) {
        nothing();
        return;
    }
    Seek(std::to_wstring(answer.gopOffset));
}

// ---- state for tests -----------------------------------------------------------------------------------

std::vector<FindRow> CFindLocateDlg::ListRows() const {
    // Reads the list back cell by cell for tests, as many cells per row as there are columns.
    std::vector<FindRow> rows;
    const int cols = m_list->GetColumnCount();
    for (long i = 0; i < m_list->GetItemCount(); ++i) {
        FindRow r;
        for (int c = 0; c < cols; ++c) r.push_back(m_list->GetItemText(i, c).ToStdWstring());
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::wstring> CFindLocateDlg::ListColumns() const {
    std::vector<std::wstring> cols;
    for (int c = 0; c < m_list->GetColumnCount(); ++c) {
        wxListItem item;
        // Only the text is asked for, so GetColumn fills just the header.
        item.SetMask(wxLIST_MASK_TEXT);
        m_list->GetColumn(c, item);
        cols.push_back(item.GetText().ToStdWstring());
    }
    return cols;
}

wxTextCtrl* CFindLocateDlg::SearchEdit(int searchId) const {
    const int idx = SearchIndex(searchId);
    // Only the six single-value searches have an edit; the position id and unknown ids give
    // nullptr.
    return idx >= 0 && idx < 6 ? m_edit[idx] : nullptr;
}

wxTextCtrl* CFindLocateDlg::PositionEdit(int id) const {
    // Maps the four position edit ids to m_posEdit in its order; any other id gives nullptr.
    switch (id) {
    case 14038: return m_posEdit[0];
    case 14040: return m_posEdit[1];
    case 14042: return m_posEdit[2];
    case 14045: return m_posEdit[3];
    default: return nullptr;
    }
}
