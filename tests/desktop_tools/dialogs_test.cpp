// The tool dialogs over an index of the test's own making: the lists and
// their rows, the threshold searches, seeking, the track drawing's modes and
// page calls, the export dialog's refusals before any library call, and its
// account of what an export left out.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

#include "export_dlg.h"
#include "export_outputs.h"
#include "find_play_dlg.h"
#include "library_binding.h"
#include "main_globals.h"
#include "text_helpers.h"
#include "tools_test_support.h"
#include "../support/temp_dir.h"
#include "track_dlg.h"

using namespace kestrova;
using namespace toolstest;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

constexpr uint32_t kT0 = 1700000000u;  // 800 s past a full hour, 20 s past a minute

idxData Unit(uint32_t time, uint32_t eventType = 0, uint64_t offset = 0) {
    return idxData{time, eventType << 20, offset};
}

// Units every `step` seconds from kT0, numbered from `first` round the ring.
FakeIndex EvenIndex(uint32_t first, int count, uint32_t step) {
    FakeIndex f;
    uint32_t n = first;
    for (int k = 0; k < count; ++k) {
        f.timeUnits[n] = Unit(kT0 + step * static_cast<uint32_t>(k), 0, 512ull * (k + 1));
        f.time.lastUnit = n;
        n = n >= kIndexUnitMax ? 1 : n + 1;
    }
    f.time.firstUnit = first;
    return f;
}

// A time picker shows the hour and the minute of t (UTC), its text fits its
// entry, and nothing else of the picker lies over that entry.
void ExpectTimeReadable(wxTimePickerCtrl* picker, int64_t t) {
    ASSERT_NE(picker, nullptr);
    wxTextCtrl* entry = nullptr;
    for (wxWindow* child : picker->GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(child)) entry = text;
    }
    ASSERT_NE(entry, nullptr);
    const wxRect inside(wxPoint(0, 0), picker->GetClientSize());
    EXPECT_TRUE(inside.Contains(entry->GetRect()));
    for (wxWindow* child : picker->GetChildren()) {
        if (child != entry) {
            EXPECT_FALSE(child->GetRect().Intersects(entry->GetRect()));
        }
    }
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", tm.tm_hour, tm.tm_min);
    const wxString shown = entry->GetValue();
    EXPECT_TRUE(shown.Contains(hhmm)) << shown;
    EXPECT_LE(entry->GetTextExtent(shown).x, entry->GetClientSize().x) << shown;
}

std::vector<std::wstring> Column(const std::vector<FindRow>& rows, size_t c) {
    std::vector<std::wstring> v;
    for (const auto& r : rows) v.push_back(c < r.size() ? r[c] : L"?");
    return v;
}

std::vector<std::wstring> Positions(std::initializer_list<int> ks) {
    std::vector<std::wstring> v;
    for (int k : ks) v.push_back(std::to_wstring(512ull * (k + 1)));
    return v;
}

// ---- time and event lists -------------------------------------------------------------

TEST(FindLists, TimeListKeepsAboutOneRowAnHourPlusEvents) {
    // Units every 600 s: rows for the first unit, then whenever 3600 s have
    // passed since the mark (kept to the minute), plus every unit with an event.
    FakeIndex f = EvenIndex(1, 20, 600);
    f.timeUnits[4].flags = 4u << 20;   // event type 4: a row with no name
    f.timeUnits[9].flags = 15u << 20;  // type 15: no name either
    f.timeUnits[10].flags = 3u << 20;  // ALARM IN
    f.timeUnits.erase(15);             // unreadable: skipped
    FillEventTypeNames();
    const auto rows = BuildTimeRows(f.Queries());
    // k = 0; 3 (event); 5: 3000 s >= 3600 - 800; 8, 9 (events); 11: mark kT0+2980, +3600 -> 6580.
    EXPECT_EQ(Column(rows, 1), Positions({0, 3, 5, 8, 9, 11, 17}));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0][0], L"2023/11/14 22:13:20");
    EXPECT_EQ(rows[1][2], L"");
    EXPECT_EQ(rows[3][2], L"");
    EXPECT_EQ(rows[4][2], Lang(StrId::IDS_STRING454));
    EXPECT_EQ(rows[0][2], Lang(StrId::IDS_STRING451));
}

TEST(FindLists, TimeListRowOnTheFullHourAndAcrossTheWrap) {
    // 1,699,999,200 is a full hour; units every 900 s from 1,800 s before it,
    // numbered across the end of the ring.
    FakeIndex f;
    f.time.firstUnit = kIndexUnitMax - 1;
    uint32_t n = f.time.firstUnit;
    for (int k = 0; k < 4; ++k) {
        f.timeUnits[n] = Unit(1699999200u - 1800 + 900 * k, 0, 1000 + k);
        f.time.lastUnit = n;
        n = n >= kIndexUnitMax ? 1 : n + 1;
    }
    const auto rows = BuildTimeRows(f.Queries());
    // First unit; the one on the hour; nothing else within the hour.
    EXPECT_EQ(Column(rows, 1), (std::vector<std::wstring>{L"1000", L"1002"}));
}

TEST(FindLists, EventListOnlyOnDisksAndCardsAndWithinTheTimeIndex) {
    FakeIndex f = EvenIndex(1, 5, 60);
    f.event = {kIndexMagic, 1, 3, 0};
    f.eventUnits[1] = {kT0 + 5, (12u << 20) | 2, 777};   // time unit 2: listed
    f.eventUnits[2] = {kT0 + 6, (13u << 20) | 9, 888};   // time unit 9: outside
    f.eventUnits[3] = {kT0 + 7, (14u << 20) | 5, 999};
    FillEventTypeNames();
    for (int32_t type : {0, 3, -1}) {
        f.type = type;
        EXPECT_TRUE(BuildEventRows(f.Queries()).empty()) << type;
    }
    f.type = 2;
    const auto rows = BuildEventRows(f.Queries());
    EXPECT_EQ(Column(rows, 1), (std::vector<std::wstring>{L"777", L"999"}));
    EXPECT_EQ(rows[0][2], Lang(StrId::IDS_STRING463));
    f.timeHeaderOk = false;
    EXPECT_TRUE(BuildEventRows(f.Queries()).empty());
}

// ---- quick rows and searches --------------------------------------------------------------

TEST(FindQuick, RowTexts) {
    FakeIndex f = EvenIndex(1, 3, 60);
    QuickUnit s;
    s.timeUnit = 2;
    s.speed = 100;
    s.temperature = 250;  // -6 C
    s.ax = 127;
    s.ay = -64;
    s.tyres = {{30, 186}, {31, 40}, {32, 80}};
    s.lat = "2230.0000N";
    s.lon = "11415.0000E";
    const QuickIndexUnit u = ParseQuickIndexUnit(MakeQuickUnit(s).data());
    const FindRow c = QuickIndexRow(u, f.Queries(), &f.time, UnitSettings{0, 0});
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0], L"2");
    EXPECT_EQ(c[1], L"2023/11/14 22:14:20");
    EXPECT_EQ(c[2], L"100");
    EXPECT_EQ(c[3], L"2.00/-1.01/0.00");
    EXPECT_EQ(c[4], L"-6");
    EXPECT_EQ(c[5], L"114.250000/22.500000");
    EXPECT_EQ(c[6], L"3");
    EXPECT_EQ(c[7], L" 1:30/error 2:31/0 3:32/40");

    // Display units: mile/h and Fahrenheit; a unit outside the time index has no time.
    s.timeUnit = 9;
    s.lat = "bad";
    const QuickIndexUnit v = ParseQuickIndexUnit(MakeQuickUnit(s).data());
    const FindRow d = QuickIndexRow(v, f.Queries(), &f.time, UnitSettings{1, 1});
    EXPECT_EQ(d[1], L"-");
    EXPECT_EQ(d[2], L"62");
    EXPECT_EQ(d[4], L"21");  // -6 C = 21.2 F
    EXPECT_EQ(d[5], L"-");
    EXPECT_EQ(d[7], L" 1:30/error 2:31/32 3:32/104");
}

TEST(FindQuick, TyrePairsStopAtTheEndOfTheUnit) {
    std::vector<uint8_t> raw = MakeQuickUnit(QuickUnit{});
    raw[12] = 255;  // claims 255 tyres
    const QuickIndexUnit u = ParseQuickIndexUnit(raw.data());
    EXPECT_EQ(u.tyreCount, 255);
    EXPECT_EQ(u.tyres.size(), 56u);
}

TEST(FindQuick, ThresholdSearchResults) {
    FakeIndex f = EvenIndex(1, 10, 60);
    auto add = [&](uint32_t n, QuickUnit s) {
        s.timeUnit = n;
        f.quickUnits[n] = MakeQuickUnit(s);
    };
    QuickUnit a;  // unit 1: slow, cold, level
    a.speed = 40;
    a.temperature = 10;
    a.tyres = {{30, 60}};
    add(1, a);
    QuickUnit b;  // unit 2: fast, warm, a bump, hot tyre, far away
    b.speed = 121;
    b.temperature = 35;
    b.az = 64;  // 1.01 g
    b.tyres = {{45, 181}, {20, 70}};
    b.lat = "2230.0000N";
    b.lon = "11415.0000E";
    add(2, b);
    QuickUnit c;  // unit 3: frost, tyre error byte, high pressure
    c.speed = 80;
    c.temperature = 250;  // -6
    c.ax = -127;          // 2 g
    c.tyres = {{60, 186}};
    add(3, c);
    QuickUnit d = b;      // unit 4 points at time unit 50: outside the time index
    d.timeUnit = 50;
    f.quickUnits[4] = MakeQuickUnit(d);
    f.quickFirst = 1;
    f.quickLast = 5;      // unit 5 unreadable

    struct Case {
        const char* name;
        SearchValues v;
        UnitSettings units;
        std::vector<std::wstring> units0;
    } cases[] = {
        {"speed > 80 km/h", {kSearchSpeed, 80}, {}, {L"2"}},
        {"speed > 49 mile/h (79 km/h)", {kSearchSpeed, 49}, {1, 0}, {L"2", L"3"}},
        {"speed below zero matches nothing", {kSearchSpeed, -5}, {}, {}},
        {"g > 1.0", {kSearchGSensor, 1.0}, {}, {L"2", L"3"}},
        {"g > 1.5", {kSearchGSensor, 1.5}, {}, {L"3"}},
        {"temperature > 9 C", {kSearchTemperature, 9}, {}, {L"1", L"2"}},
        {"temperature > -7 C", {kSearchTemperature, -7}, {}, {L"1", L"2", L"3"}},
        {"temperature > 95 F (35 C)", {kSearchTemperature, 95}, {0, 1}, {}},
        {"tyre temperature > 140 C", {kSearchTyreTemperature, 140}, {}, {L"2", L"3"}},
        {"tyre temperature > 212 F (byte > 140)", {kSearchTyreTemperature, 212}, {0, 1}, {L"2", L"3"}},
        {"pressure > 44", {kSearchPressureAbove, 44}, {}, {L"2", L"3"}},
        {"pressure < 25", {kSearchPressureBelow, 25}, {}, {L"2"}},
        {"position 114.25/22.5 +- 0.01", {kSearchPosition, 0, 22.5, 114.25, 0.01, 0.01}, {}, {L"2"}},
        {"position ends included", {kSearchPosition, 0, 22.0, 114.0, 0.5, 0.25}, {}, {L"2"}},
        {"position elsewhere", {kSearchPosition, 0, 10, 10, 1, 1}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<FindRow> rows;
        ASSERT_TRUE(RunQuickSearch(f.Queries(), c.v, c.units, &rows)) << c.name;
        EXPECT_EQ(Column(rows, 0), c.units0) << c.name;
    }
    f.timeHeaderOk = false;
    std::vector<FindRow> rows;
    EXPECT_FALSE(RunQuickSearch(f.Queries(), cases[0].v, {}, &rows));
}

TEST(FindQuick, NumberInputs) {
    struct Case {
        const wchar_t* text;
        bool whole, decimal;
        double value;
    } cases[] = {{L"12", true, true, 12},        {L" -7 ", true, true, -7}, {L"+3", true, true, 3},
                 {L"1.5", false, true, 1.5},     {L"", false, false, 0},    {L"abc", false, false, 0},
                 {L"12abc", false, false, 0},    {L"0.05", false, true, 0.05}};
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(ReadWholeNumber(c.text, &v), c.whole) << WideToUtf8(c.text);
        if (c.whole) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(ReadDecimalNumber(c.text, &v), c.decimal) << WideToUtf8(c.text);
        if (c.decimal) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
}

// ---- the find dialog ---------------------------------------------------------------------

class FindDialog : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxService(&boxes);
        FillEventTypeNames();
        index = EvenIndex(1, 20, 600);
        index.type = 2;
        QuickUnit q;
        q.timeUnit = 3;
        q.tyres = {{20, 60}};
        index.quickUnits[1] = MakeQuickUnit(q);
        q.timeUnit = 7;
        q.tyres = {{40, 60}};
        index.quickUnits[2] = MakeQuickUnit(q);
        q.timeUnit = 90;  // outside the time index
        q.tyres = {{10, 60}};
        index.quickUnits[3] = MakeQuickUnit(q);
        index.quickFirst = 1;
        index.quickLast = 3;
        dlg = new CFindLocateDlg(nullptr, index.Queries());
        dlg->SetSeekRequest([this](int mode, const std::wstring& pos) { seeks.push_back({mode, pos}); });
    }
    void TearDown() override {
        index.OpenGate();
        dlg->Destroy();
        Pump(50);
        SetMessageBoxService(nullptr);
    }
    bool WaitIdle() {
        return PumpUntil([&] { return !dlg->IsListBusy(); }, 5000) && (Pump(30), true);
    }

    RecordingBoxes boxes;
    FakeIndex index;
    CFindLocateDlg* dlg = nullptr;
    std::vector<std::pair<int, std::wstring>> seeks;
};

TEST_F(FindDialog, ReloadFillsTheTimeListFromItsThread) {
    dlg->Reload(UnitSettings{});
    dlg->Show();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dlg->ListRows(), BuildTimeRows(index.Queries()));
    EXPECT_EQ(dlg->ListColumns(), (std::vector<std::wstring>{Lang(StrId::IDS_STRING298), Lang(StrId::IDS_STRING299),
                                                             Lang(StrId::IDS_STRING300)}));
    EXPECT_EQ(dlg->StatusText(), L"");
    EXPECT_TRUE(dlg->JumpShown());
    EXPECT_FALSE(dlg->SearchPanelsShown());
    // A double click seeks to the row's position and hides the dialog.
    dlg->OnListDblClk(1);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0], std::make_pair(0, dlg->ListRows()[1][1]));
    EXPECT_FALSE(dlg->IsShown());
    dlg->OnListDblClk(-1);
    EXPECT_EQ(seeks.size(), 1u);
}

TEST_F(FindDialog, ARadioClickedWhileAListIsFilledIsUndone) {
    index.CloseGate();  // the time list's thread waits on its first unit
    dlg->Reload(UnitSettings{});
    ASSERT_TRUE(dlg->IsListBusy());
    dlg->OnEventRadio();
    auto* timeRadio = static_cast<wxRadioButton*>(dlg->GetContent()->FindWindow(CFindLocateDlg::IDC_RADIO_TIME));
    auto* eventRadio = static_cast<wxRadioButton*>(dlg->GetContent()->FindWindow(CFindLocateDlg::IDC_RADIO_EVENT));
    ASSERT_NE(timeRadio, nullptr);
    EXPECT_TRUE(timeRadio->GetValue());
    EXPECT_FALSE(eventRadio->GetValue());
    index.OpenGate();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dlg->ListRows().size(), BuildTimeRows(index.Queries()).size());
    // Once idle, the event list comes.
    dlg->OnEventRadio();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(eventRadio->GetValue());
    EXPECT_FALSE(dlg->JumpShown());
}

TEST_F(FindDialog, ReloadWhileAListIsFilledEndsTheOldThreadFirst) {
    index.CloseGate();
    dlg->Reload(UnitSettings{});
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        index.OpenGate();
    });
    dlg->Reload(UnitSettings{});  // waits for the first thread, then starts again
    opener.join();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dlg->ListRows(), BuildTimeRows(index.Queries()));
}

TEST_F(FindDialog, QuickSearchesAndTheirReRun) {
    dlg->Reload(UnitSettings{});
    ASSERT_TRUE(WaitIdle());
    dlg->OnQuickRadio();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(dlg->SearchPanelsShown());
    EXPECT_FALSE(dlg->JumpShown());
    EXPECT_TRUE(dlg->ListRows().empty());  // no search yet
    EXPECT_EQ(dlg->ListColumns().size(), 8u);

    dlg->SearchEdit(kSearchPressureBelow)->SetValue(wxS("25"));
    dlg->RunSearchButton(kSearchPressureBelow);
    EXPECT_EQ(Column(dlg->ListRows(), 0), (std::vector<std::wstring>{L"3"}));
    EXPECT_EQ(dlg->LastSearch(), static_cast<int>(kSearchPressureBelow));

    // A G-sensor threshold outside 0.1..2.0 lists nothing and leaves the list.
    for (const wxString bad : {wxS("0.05"), wxS("2.5"), wxS("x")}) {
        dlg->SearchEdit(kSearchGSensor)->SetValue(bad);
        dlg->RunSearchButton(kSearchGSensor);
        EXPECT_EQ(Column(dlg->ListRows(), 0), (std::vector<std::wstring>{L"3"}));
        EXPECT_EQ(dlg->StatusText(), L"");
    }
    EXPECT_EQ(dlg->LastSearch(), static_cast<int>(kSearchPressureBelow));

    // A double click on a quick row seeks to its time unit's GOP.
    dlg->OnListDblClk(0);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].second, std::to_wstring(index.timeUnits[3].gopOffset));

    // Back to the quick list: the threshold returns to its edit and the
    // search runs again.
    dlg->SearchEdit(kSearchPressureBelow)->SetValue(wxS(""));
    dlg->OnTimeRadio();
    ASSERT_TRUE(WaitIdle());
    dlg->OnQuickRadio();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dlg->SearchEdit(kSearchPressureBelow)->GetValue(), wxS("25"));
    EXPECT_EQ(Column(dlg->ListRows(), 0), (std::vector<std::wstring>{L"3"}));

    // A quick row whose time unit lies outside the time index does nothing.
    dlg->SearchEdit(kSearchPressureBelow)->SetValue(wxS("15"));
    dlg->RunSearchButton(kSearchPressureBelow);
    EXPECT_TRUE(dlg->ListRows().empty());  // unit 3 points outside: not listed
    dlg->SearchEdit(kSearchPressureAbove)->SetValue(wxS("5"));
    dlg->RunSearchButton(kSearchPressureAbove);
    ASSERT_EQ(dlg->ListRows().size(), 2u);
    index.timeUnits.erase(7);  // unreadable now
    dlg->OnListDblClk(1);
    EXPECT_EQ(seeks.size(), 1u);
}

// A file pair has no event or quick index: the event and quick views say so
// in place of their list, and a threshold search there keeps saying so; the
// time view lists as ever. A disk or card shows its lists.
TEST_F(FindDialog, EventAndQuickViewsOfAFilePairSaySoInPlaceOfTheList) {
    for (const int32_t type : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "source type " << type);
        index.type = type;
        const std::wstring notice = type == 0 ? Lang(StrId::IDS_STRING_FIND_NO_INDEX) : L"";
        dlg->Reload(UnitSettings{});
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(dlg->ListNotice(), L"");
        EXPECT_FALSE(dlg->ListRows().empty());
        dlg->OnEventRadio();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(dlg->ListNotice(), notice);
        dlg->OnQuickRadio();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(dlg->ListNotice(), notice);
        EXPECT_TRUE(dlg->SearchPanelsShown());
        dlg->SearchEdit(kSearchPressureAbove)->SetValue(wxS("5"));
        dlg->RunSearchButton(kSearchPressureAbove);
        EXPECT_EQ(dlg->ListNotice(), notice);
        EXPECT_EQ(dlg->StatusText(), L"");
        dlg->OnTimeRadio();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(dlg->ListNotice(), L"");
        EXPECT_EQ(dlg->ListRows(), BuildTimeRows(index.Queries()));
    }
    EXPECT_EQ(Lang(StrId::IDS_STRING_FIND_NO_INDEX),
              L"A recording opened from files has no event or quick index: these lists come from a DVR disk or SD "
              L"card.");
}

// The quick view shows its headers, its values and its search labels whole:
// each list column as wide as its header and its widest value, each label of
// the search panels as wide as its text, nothing of a panel under another.
TEST_F(FindDialog, QuickViewShowsHeadersValuesAndLabelsWhole) {
    dlg->Reload(UnitSettings{1, 1});  // the longer unit texts
    ASSERT_TRUE(WaitIdle());
    dlg->Show();
    dlg->OnQuickRadio();
    ASSERT_TRUE(WaitIdle());
    dlg->SearchEdit(kSearchPressureAbove)->SetValue(wxS("5"));
    dlg->RunSearchButton(kSearchPressureAbove);
    Pump(50);
    auto* list = dynamic_cast<wxListCtrl*>(dlg->GetContent()->FindWindow(CFindLocateDlg::IDC_LIST));
    ASSERT_NE(list, nullptr);
    const auto rows = dlg->ListRows();
    ASSERT_FALSE(rows.empty());
    const auto headers = dlg->ListColumns();
    ASSERT_EQ(headers.size(), 8u);
    for (size_t c = 0; c < headers.size(); ++c) {
        const int width = list->GetColumnWidth(static_cast<int>(c));
        EXPECT_GT(width, list->GetTextExtent(wxString(headers[c])).x) << WideToUtf8(headers[c]);
        for (const auto& r : rows) EXPECT_GT(width, list->GetTextExtent(wxString(r[c])).x) << WideToUtf8(r[c]);
    }
    std::vector<wxRect> placed;
    for (int id : {14011, 14015, 14019, 14024, 14028, 14032, 14037, 14041, 14013, 14021, 14026}) {
        wxWindow* label = dlg->GetContent()->FindWindow(id);
        ASSERT_NE(label, nullptr) << id;
        EXPECT_GE(label->GetSize().x, label->GetTextExtent(label->GetLabel()).x) << label->GetLabel();
        placed.push_back(label->GetRect());
    }
    for (int id : {14012, 14016, 14020, 14025, 14029, 14033, 14038, 14042}) {
        placed.push_back(dlg->GetContent()->FindWindow(id)->GetRect());
    }
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) EXPECT_FALSE(placed[i].Intersects(placed[j])) << i << " " << j;
    const wxRect area(wxPoint(0, 0), dlg->GetContent()->GetClientSize());
    for (int id : {14010, 14023, 14036}) EXPECT_TRUE(area.Contains(dlg->GetContent()->FindWindow(id)->GetRect())) << id;
}

TEST_F(FindDialog, JumpToDate) {
    dlg->Reload(UnitSettings{});
    ASSERT_TRUE(WaitIdle());
    struct Case {
        int64_t target;  // to the minute
        const wchar_t* expect;  // position, or null for "Find nothing!"
    } cases[] = {
        {kT0 - 20 + 1200, L"1024"},   // between units 2 and 3: the earlier one
        {kT0 - 20 - 60, nullptr},     // before the first unit
        {kT0 + 600 * 25, nullptr},    // after the last
    };
    for (const Case& c : cases) {
        seeks.clear();
        boxes.Clear();
        const time_t t = static_cast<time_t>(c.target);
        std::tm tm{};
        gmtime_r(&t, &tm);
        dlg->SetJumpDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
        dlg->OnJumpToDate();
        if (c.expect) {
            ASSERT_EQ(seeks.size(), 1u) << c.target;
            EXPECT_EQ(seeks[0].second, c.expect);
            EXPECT_TRUE(boxes.Texts().empty());
        } else {
            EXPECT_TRUE(seeks.empty()) << c.target;
            EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(StrId::IDS_STRING301)}));
        }
    }
    // An exact unit time seeks to that unit.
    seeks.clear();
    index.timeUnits[4].time = kT0 + 1800 - 20;  // on a minute
    const time_t t = kT0 + 1800 - 20;
    std::tm tm{};
    gmtime_r(&t, &tm);
    dlg->SetJumpDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    dlg->OnJumpToDate();
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].second, std::to_wstring(index.timeUnits[4].gopOffset));
}

TEST_F(FindDialog, JumpFieldsStartAtTheFirstTimeReadableAndFound) {
    dlg->Reload(UnitSettings{});
    dlg->Show();
    ASSERT_TRUE(WaitIdle());
    auto fields = [&] {
        const wxDateTime d = dlg->JumpDate()->GetValue();
        const wxDateTime t = dlg->JumpTime()->GetValue();
        return UtcToEpoch(d.GetYear(), d.GetMonth() + 1, d.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
    };
    EXPECT_EQ(fields(), kT0);  // 20 s past a minute

    // Each control of the row has the room its text needs, inside the
    // dialog, side by side.
    wxWindow* row[3] = {dlg->JumpDate(), dlg->JumpTime(), dlg->GetContent()->FindWindow(CFindLocateDlg::IDC_JUMP)};
    const wxRect content(wxPoint(0, 0), dlg->GetContent()->GetClientSize());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const wxSize best = row[i]->GetBestSize();
        EXPECT_GE(row[i]->GetSize().x, best.x);
        EXPECT_GE(row[i]->GetSize().y, best.y);
        EXPECT_TRUE(content.Contains(row[i]->GetRect())) << row[i]->GetRect().x << "," << row[i]->GetRect().width;
        if (i > 0) {
            EXPECT_FALSE(row[i - 1]->GetRect().Intersects(row[i]->GetRect()));
        }
    }
    ExpectTimeReadable(dlg->JumpTime(), kT0);

    // A search by the fields as they start finds the first unit.
    dlg->OnJumpToDate();
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].second, std::to_wstring(index.timeUnits[1].gopOffset));
    EXPECT_TRUE(boxes.Texts().empty());

    // A time picked since stays while the same recording is open.
    const time_t later = kT0 + 1200;
    std::tm tm{};
    gmtime_r(&later, &tm);
    dlg->SetJumpDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    dlg->Reload(UnitSettings{});
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fields(), kT0 + 1200);
}

// Marks, when the thread that made it ends, that the thread has ended.
struct ThreadEndMark {
    std::atomic<bool>* ended = nullptr;
    ~ThreadEndMark() {
        if (ended) ended->store(true);
    }
};

TEST_F(FindDialog, DestroyedWhileAListIsFilled) {
    // Every index query the dialog's list thread makes is counted, and the
    // thread that makes them leaves a mark when it ends.
    struct Seen {
        std::atomic<int> queries{0};
        std::atomic<bool> listThreadEnded{false};
    };
    auto seen = std::make_shared<Seen>();
    IndexQueries counted = index.Queries();
    counted.timeUnit = [seen, inner = counted.timeUnit](uint32_t n, idxData* d) {
        thread_local ThreadEndMark mark;
        mark.ended = &seen->listThreadEnded;
        ++seen->queries;
        return inner(n, d);
    };
    delete dlg;
    dlg = new CFindLocateDlg(nullptr, counted);

    index.CloseGate();
    dlg->Reload(UnitSettings{});
    // The list is being filled: its thread is held in a unit read.
    ASSERT_TRUE(PumpUntil([&] { return index.WaitingAtGate() == 1; }, 5000));
    ASSERT_TRUE(dlg->IsListBusy());
    EXPECT_FALSE(seen->listThreadEnded.load());
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        index.OpenGate();
    });
    delete dlg;
    dlg = nullptr;
    // The list thread ended before the dialog was gone, and what it had
    // posted to the dialog went with it.
    EXPECT_TRUE(seen->listThreadEnded.load());
    EXPECT_FALSE(wxTheApp->HasPendingEvents());
    const int queries = seen->queries.load();
    EXPECT_GE(queries, 1);
    opener.join();
    // No index query after the dialog went.
    Pump(100);
    EXPECT_EQ(seen->queries.load(), queries);
    EXPECT_EQ(index.WaitingAtGate(), 0);
    dlg = new CFindLocateDlg(nullptr, index.Queries());
}

// ---- the track drawing dialog ------------------------------------------------------------------

class TrackDialog : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxService(&boxes);
        index = EvenIndex(1, 30, 300);  // 2.4 hours
        for (auto& [n, u] : index.timeUnits) {
            QuickUnit q;
            q.timeUnit = n;
            char lat[16];
            std::snprintf(lat, sizeof lat, "22%02u.0000N", n);
            q.lat = lat;
            index.quickUnits[n] = MakeQuickUnit(q);
        }
        index.quickFirst = 1;
        index.quickLast = 30;
        dlg = new CDrawHisPathDlg(nullptr, index.Queries());
        dlg->SetMapScript([this](const std::string& fn, const std::vector<std::wstring>& args) {
            std::lock_guard<std::mutex> lk(callsLock);
            calls.push_back(fn + (args.empty() ? "" : "(" + WideToUtf8(args.back()) + ")"));
            lastArgs = args;
        });
        dlg->SetSeekRequest([this](int mode, const std::wstring& pos) { seeks.push_back({mode, pos}); });
        dlg->SetStopPlayback([this] { ++stops; });
    }
    void TearDown() override {
        dlg->Destroy();
        Pump(50);
        SetMessageBoxService(nullptr);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lk(callsLock);
        return calls;
    }
    int64_t UnitTime(uint32_t n) { return index.timeUnits[n].time; }

    RecordingBoxes boxes;
    FakeIndex index;
    CDrawHisPathDlg* dlg = nullptr;
    std::mutex callsLock;
    std::vector<std::string> calls;
    std::vector<std::wstring> lastArgs;
    std::vector<std::pair<int, std::wstring>> seeks;
    int stops = 0;
};

TEST_F(TrackDialog, SourceTimesAndStartEndChecks) {
    dlg->RefreshTimes();
    EXPECT_EQ(dlg->SourceStartText(), L"2023-11-14 22:13:20");
    EXPECT_EQ(dlg->SourceEndText(), EpochToText(static_cast<uint32_t>(UnitTime(30))));
    struct Case {
        int64_t start, end;
        StrId box;
    } cases[] = {
        {UnitTime(30) + 60, UnitTime(30) + 120, StrId::IDS_STRING607},  // after the last unit
        {UnitTime(5), UnitTime(3), StrId::IDS_STRING611},
        {UnitTime(1) - 3600, UnitTime(30) + 120, StrId::IDS_STRING608},
    };
    for (const Case& c : cases) {
        boxes.Clear();
        dlg->SetDrawTimes(c.start, c.end);
        dlg->OnDraw();
        EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(c.box)}));
    }
    // Typed texts that are no time find no unit.
    const struct {
        const wchar_t *start, *end;
        StrId box;
    } typed[] = {
        {L"2023-02-30 10:00:00", L"2023-11-15 00:00:00", StrId::IDS_STRING607},  // no such day
        {L"2023-11-14 22:13", L"2023-11-15 00:00:00", StrId::IDS_STRING607},     // no seconds
        {L"2023-11-14 22:13:20", L"tomorrow", StrId::IDS_STRING608},
        {L" 2023-11-14 22:13:20 ", L"2023-11-14 24:00:00", StrId::IDS_STRING608},
    };
    for (const auto& c : typed) {
        boxes.Clear();
        dlg->StartField()->ChangeValue(c.start);
        dlg->EndField()->ChangeValue(c.end);
        dlg->OnDraw();
        EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(c.box)})) << WideToUtf8(c.start);
    }
}

TEST_F(TrackDialog, ModesBySpanAndSource) {
    struct Case {
        int32_t type;
        int64_t span;
        bool simple;
        StrId box;
    } cases[] = {
        {2, 59 * 60, false, StrId::IDS_STRING610},
        {2, 60 * 60, true, StrId::IDS_STRING609},
        {1, 2 * 3600, true, StrId::IDS_STRING609},
        {0, 2 * 3600, true, StrId::IDS_STRING610},  // a file pair draws in detail mode
    };
    for (const Case& c : cases) {
        boxes.Clear();
        index.type = c.type;
        const int64_t t1 = UnitTime(2) - 20;  // on a minute
        dlg->SetDrawTimes(t1, t1 + c.span);
        dlg->OnDraw();
        dlg->StopTrackThread();
        EXPECT_EQ(dlg->IsSimpleMode(), c.simple) << c.type << " " << c.span;
        EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(c.box)})) << c.type << " " << c.span;
    }
}

TEST_F(TrackDialog, SimpleModeDrawsQuickUnitsOfTheRange) {
    index.type = 2;
    // Units 2 .. 14 lie at kT0 + 300..3900; start on unit 2's minute, end 3600 s later.
    const int64_t t1 = UnitTime(2) - 20;
    const int64_t t2 = t1 + 3600;  // = unit 14's time - 20: 12 units from 2 to 13 inside
    dlg->SetDrawTimes(t1, t2);
    dlg->OnDraw();
    const auto c = Calls();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front(), "ClearAll_N");
    EXPECT_EQ(std::count(c.begin(), c.end(), "DrawHisPath_N(start)"), 12);
    EXPECT_EQ(c.back(), "DrawHisPath_N(end)");  // unit 14, the first after the end
    EXPECT_EQ(lastArgs[0], L"22.216667");       // unit 13's latitude, kept for the end call
    EXPECT_EQ(lastArgs[1], L"121.502708");
}

TEST_F(TrackDialog, ClearAlternatesLayers) {
    dlg->OnClear();
    dlg->OnClear();
    dlg->OnMapCommand(2, 0);
    dlg->OnClear();
    dlg->OnMapCommand(7, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ClearAll_N", "ClearAll_O", "DrawHisPath_N(start)", "ClearAll_N"}));
}

TEST_F(TrackDialog, DetailModeAsksForAPointEveryTenSeconds) {
    index = EvenIndex(1, 4, 35);  // units 35 s apart
    index.type = 2;
    int asked = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    dlg->SetGpsSource([&](uint32_t a, uint32_t b, char* lat, char* lon) {
        ranges.push_back({a, b});
        ++asked;
        std::memcpy(lat, asked == 2 ? "xx" : "2230.0000N", asked == 2 ? 2 : 10);
        std::memcpy(lon, "11415.0000E", 11);
        return true;
    });
    const int64_t t1 = UnitTime(1) - 20;  // minutes: unit 1 at :20, unit 2 at :55
    dlg->SetDrawTimes(t1, t1 + 60);       // end: the first unit at or after :20 of the next minute is unit 3 (:30)
    dlg->OnDraw();
    ASSERT_TRUE(PumpUntil([&] { return !dlg->TrackRunning(); }, 5000));
    Pump(50);
    EXPECT_EQ(dlg->TrackStart(), UnitTime(1));
    EXPECT_EQ(dlg->TrackEnd(), UnitTime(3));
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0], std::make_pair(1, std::to_wstring(index.timeUnits[1].gopOffset)));
    EXPECT_EQ(asked, 8);  // 70 s: 7 steps of ten seconds and the end
    EXPECT_EQ(ranges[0], std::make_pair(static_cast<uint32_t>(UnitTime(1)), static_cast<uint32_t>(UnitTime(3))));
    const auto c = Calls();
    EXPECT_EQ(std::count(c.begin(), c.end(), "DrawHisPath_N(start)"), 7);  // the unreadable point is left out
    EXPECT_EQ(c.back(), "DrawHisPath_N(end)");
    EXPECT_EQ(lastArgs[0], L"22.500000");
    EXPECT_EQ(stops, 1);
}

TEST_F(TrackDialog, DetailWithNoPointsStillEndsAndStops) {
    index = EvenIndex(1, 3, 35);
    index.type = 2;
    dlg->SetGpsSource([](uint32_t, uint32_t, char*, char*) { return true; });  // writes nothing
    const int64_t t1 = UnitTime(1) - 20;
    dlg->SetDrawTimes(t1, t1 + 60);  // units 1 (:20) .. 3 (:30 next minute): 70 s
    dlg->OnDraw();
    ASSERT_TRUE(PumpUntil([&] { return !dlg->TrackRunning(); }, 5000));
    Pump(50);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"DrawHisPath_N(end)"}));
    EXPECT_EQ(stops, 1);
}

// The draw times show the recording's first and last second in the form of
// the program's other times, readable in full beside the buttons, and read
// back to the second.
TEST_F(TrackDialog, DrawTimesReadableBesideTheButtonsAndReadBack) {
    dlg->RefreshTimes();
    dlg->Show();
    Pump(100);
    wxWindow* content = dlg->GetContent();
    const wxRect area(wxPoint(0, 0), content->GetClientSize());
    const wxRect box = content->FindWindow(14036)->GetRect();
    wxWindow* draw = content->FindWindow(CDrawHisPathDlg::IDC_DRAW);
    wxWindow* clear = content->FindWindow(CDrawHisPathDlg::IDC_CLEAR);
    wxTextCtrl* fields[2] = {dlg->StartField(), dlg->EndField()};
    const int64_t shownAt[2] = {UnitTime(1), UnitTime(30)};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        wxTextCtrl* f = fields[r];
        EXPECT_EQ(f->GetValue().ToStdWstring(), EpochToText(static_cast<uint32_t>(shownAt[r])));
        EXPECT_GE(f->GetSize().y, f->GetBestSize().y);
        EXPECT_LE(f->GetTextExtent(f->GetValue()).x, f->GetClientSize().x) << f->GetValue();
        EXPECT_TRUE(box.Contains(f->GetRect())) << f->GetRect().GetBottom() << " " << box.GetBottom();
        for (wxWindow* button : {draw, clear}) EXPECT_FALSE(f->GetRect().Intersects(button->GetRect()));
    }
    EXPECT_FALSE(fields[0]->GetRect().Intersects(fields[1]->GetRect()));
    EXPECT_FALSE(draw->GetRect().Intersects(clear->GetRect()));
    for (wxWindow* button : {draw, clear}) {
        EXPECT_GE(button->GetSize().y, button->GetBestSize().y);
        EXPECT_TRUE(box.Contains(button->GetRect()));
    }
    EXPECT_GT(content->FindWindow(CDrawHisPathDlg::IDC_BROWSER)->GetRect().y, box.GetBottom());
    EXPECT_TRUE(area.Contains(box));
    EXPECT_TRUE(area.Contains(content->FindWindow(CDrawHisPathDlg::IDC_BROWSER)->GetRect()));

    EXPECT_EQ(dlg->DrawStart(), shownAt[0]);
    EXPECT_EQ(dlg->DrawEnd(), shownAt[1]);
    const int64_t start = kT0 + 100033, end = kT0 - 86400 * 40;  // another day, another month
    dlg->SetDrawTimes(start, end);
    EXPECT_EQ(dlg->DrawStart(), start);
    EXPECT_EQ(dlg->DrawEnd(), end);
}

TEST_F(TrackDialog, TheSecondsShownAreTheSecondsDrawn) {
    // The last unit lies 20 s past a minute: an end time shown at :20 finds
    // it, one shown at :21 does not.
    struct Case {
        int second;
        std::vector<std::wstring> boxes;
    } cases[] = {
        {20, {Lang(StrId::IDS_STRING609)}},
        {21, {Lang(StrId::IDS_STRING608)}},
    };
    index.type = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        boxes.Clear();
        dlg->SetDrawTimes(UnitTime(1), UnitTime(30) - 20);
        std::wstring shown = dlg->EndField()->GetValue().ToStdWstring();
        ASSERT_EQ(shown.substr(shown.size() - 3), L":00");
        shown.replace(shown.size() - 2, 2, std::to_wstring(c.second));
        dlg->EndField()->ChangeValue(shown);
        EXPECT_EQ(dlg->DrawEnd(), UnitTime(30) - 20 + c.second);
        dlg->OnDraw();
        dlg->StopTrackThread();
        EXPECT_EQ(boxes.Texts(), c.boxes);
    }
}

// The default drawing is the whole recording, to its last second: in simple
// mode the last unit is drawn and ends the path.
TEST_F(TrackDialog, SimpleModeOfTheWholeRecordingEndsOnItsLastUnit) {
    index.type = 2;
    dlg->RefreshTimes();
    dlg->OnDraw();
    ASSERT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(StrId::IDS_STRING609)}));
    const auto c = Calls();
    EXPECT_EQ(std::count(c.begin(), c.end(), "DrawHisPath_N(start)"), 30);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back(), "DrawHisPath_N(end)");
    EXPECT_EQ(lastArgs[0], L"22.500000");  // unit 30's latitude, 22 degrees 30 minutes
}

// ---- the export dialog's refusals --------------------------------------------------------------------

TEST(ExportDialog, RefusalsBeforeAnyExtraction) {
    RecordingBoxes boxes;
    SetMessageBoxService(&boxes);
    FakeIndex index = EvenIndex(1, 10, 60);
    index.type = 0;
    auto* dlg = new CDateTimePicker(nullptr, index.Queries());
    auto expectBox = [&](StrId id) {
        EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(id)}));
        boxes.Clear();
    };

    index.type = -1;
    EXPECT_FALSE(dlg->PrepareExport());
    expectBox(StrId::IDS_STRING292);
    index.type = 3;
    EXPECT_FALSE(dlg->PrepareExport());
    expectBox(StrId::IDS_STRING293);
    index.type = 0;
    index.timeHeaderOk = false;  // no time index
    EXPECT_FALSE(dlg->PrepareExport());
    expectBox(StrId::IDS_STRING294);
    index.timeHeaderOk = true;
    ASSERT_TRUE(dlg->PrepareExport());
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(dlg->StartUnit(), 1u);
    EXPECT_EQ(dlg->EndUnit(), 10u);
    EXPECT_EQ(dlg->LabelText(CDateTimePicker::IDC_START_TIME), EpochToText(kT0));
    EXPECT_TRUE(dlg->Check(CDateTimePicker::IDC_CHECK_RAW)->GetValue());

    // End not after start.
    for (uint32_t end : {4u, 5u}) {
        ASSERT_TRUE(dlg->SetTrackbarUnit(CDateTimePicker::IDC_START_BAR, 5));
        ASSERT_TRUE(dlg->SetTrackbarUnit(CDateTimePicker::IDC_END_BAR, end));
        dlg->OnStart();
        expectBox(StrId::IDS_STRING284);
    }
    EXPECT_EQ(dlg->LabelText(CDateTimePicker::IDC_START_TIME), EpochToText(kT0 + 4 * 60));
    ASSERT_TRUE(dlg->SetTrackbarUnit(CDateTimePicker::IDC_END_BAR, 8));
    // Nothing chosen.
    dlg->Check(CDateTimePicker::IDC_CHECK_RAW)->SetValue(false);
    dlg->OnStart();
    expectBox(StrId::IDS_STRING285);
    // A folder that cannot be made.
    dlg->Check(CDateTimePicker::IDC_CHECK_RAW)->SetValue(true);
    dlg->TargetEdit()->SetValue(wxS("/proc/no/such/folder"));
    dlg->OnStart();
    expectBox(StrId::IDS_STRING287);
    // Without the library there is no channel count.
    dlg->TargetEdit()->SetValue(wxString::FromUTF8(testing::TempDir()));
    dlg->OnStart();
    expectBox(StrId::IDS_STRING288);
    EXPECT_FALSE(dlg->IsExporting());
    EXPECT_TRUE(dlg->StartButton()->IsEnabled());
    dlg->Destroy();
    Pump(30);
    SetMessageBoxService(nullptr);
}

TEST(ExportDialog, TrackbarsFollowAWrappedIndex) {
    FakeIndex index;
    index.type = 1;
    index.time.firstUnit = kIndexUnitMax - 2;
    uint32_t n = index.time.firstUnit;
    for (int k = 0; k < 6; ++k) {
        index.timeUnits[n] = Unit(kT0 + 60 * k, 0, 512 * k);
        index.time.lastUnit = n;
        n = n >= kIndexUnitMax ? 1 : n + 1;
    }
    auto* dlg = new CDateTimePicker(nullptr, index.Queries());
    ASSERT_TRUE(dlg->PrepareExport());
    EXPECT_EQ(dlg->StartUnit(), kIndexUnitMax - 2);
    EXPECT_EQ(dlg->EndUnit(), 3u);
    EXPECT_TRUE(dlg->SetTrackbarUnit(CDateTimePicker::IDC_START_BAR, 1));
    EXPECT_EQ(dlg->LabelText(CDateTimePicker::IDC_START_TIME), EpochToText(kT0 + 180));
    EXPECT_FALSE(dlg->SetTrackbarUnit(CDateTimePicker::IDC_END_BAR, 4));
    dlg->Destroy();
    Pump(30);
}

TEST(ExportFileNames, CarIdIsFiltered) {
    struct Case {
        const char* id;
        size_t size;
        const char* expect;
    } cases[] = {
        {"ABC123", 16, "ABC123"},
        {"../etc/passwd", 16, "_._etc_passwd"},
        {"a\\b\x01" "c", 16, "a_b_c"},
        {".hidden", 16, "_hidden"},
        {"0123456789ABCDEFGHIJ", 20, "0123456789ABCDEF"},
        {"", 16, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FileNameSafeCarId(c.id, c.size), c.expect) << c.id;
}

// The finish message names the files the job placed, without their folder;
// a failed job clears exactly those, never a file beside them.
TEST(ExportOutputs, PlacedNamesAreShownAndOnlyTheyAreCleared) {
    testsupport::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    EXPECT_EQ(ExportNamesText({}), L"");
    const std::vector<std::string> placed = {dir.File("x_1.dvr"), dir.File("x_1.inx"), dir.File("x_ch3_1.mov"),
                                             dir.File("x_ch3_1.ssa"), dir.File("x_ch2.avi")};
    EXPECT_EQ(ExportNamesText(placed), Lang(StrId::IDS_STRING_EXPORT_NAMES) +
                                           L"\nx_1.dvr\nx_1.inx\nx_ch3_1.mov\nx_ch3_1.ssa\nx_ch2.avi");
    for (const char* name : {"x.dvr", "x.inx", "x_1.dvr", "x_1.inx", "x_ch3.mov", "x_ch3_1.mov", "x_ch3_1.ssa"}) {
        std::ofstream(dir.File(name)) << name;
    }
    RemoveExportOutputs(placed);  // x_ch2.avi never came: passed over
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"x.dvr", "x.inx", "x_ch3.mov"}));
}

// The finish message's account of what an export left out: the library's
// stage -2 notices and the GOPs the job refused, gathered in data order;
// touching stretches are one, the seconds are added up, a stretch's end
// shows its date only when it is another day's.
TEST(ExportLeftOutText, SecondsAndStretchesLeftOut) {
    struct Event {
        char kind;  // k: a GOP kept, n: a notice from a to b, u: a stage -2 without one, r: a GOP refused
        uint32_t a, b;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::wstring expected;  // {U}: the "could not be read" text, {R}: "could not be exported"
    };
    const uint32_t T = kT0;  // 2023-11-14 22:13:20
    const uint32_t midnight = 1700006400u;  // 2023-11-15 00:00:00
    std::vector<Event> scattered;
    for (uint32_t k = 0; k < 9; ++k) {
        scattered.push_back({'k', T + 2 * k, 0});
        scattered.push_back({'n', T + 2 * k + 1, T + 2 * k + 2});
    }
    const Case cases[] = {
        {"nothing", {{'k', T, 0}, {'k', T + 1, 0}}, L""},
        {"one GOP unread", {{'k', T + 4, 0}, {'n', T + 5, T + 6}, {'k', T + 6, 0}},
         L"1 s {U} 2023-11-14 22:13:25 - 22:13:26"},
        {"touching notices are one",
         {{'k', T + 4, 0}, {'n', T + 5, T + 6}, {'n', T + 6, T + 8}, {'k', T + 8, 0}, {'n', T + 9, T + 10}},
         L"4 s {U} 2023-11-14 22:13:25 - 22:13:28, 2023-11-14 22:13:29 - 22:13:30"},
        {"refused GOP lasts to the next", {{'k', T + 6, 0}, {'r', T + 7, 0}, {'k', T + 9, 0}},
         L"2 s {R} 2023-11-14 22:13:27 - 22:13:29"},
        {"refused last GOP lasts to the range end", {{'k', T + 6, 0}, {'r', T + 7, 0}},
         L"3 s {R} 2023-11-14 22:13:27 - 22:13:30"},
        {"both kinds", {{'r', T, 0}, {'k', T + 1, 0}, {'n', T + 2, T + 3}, {'k', T + 3, 0}},
         L"1 s {U} 2023-11-14 22:13:22 - 22:13:23\n1 s {R} 2023-11-14 22:13:20 - 22:13:21"},
        {"across midnight", {{'n', midnight - 1, midnight + 1}},
         L"2 s {U} 2023-11-14 23:59:59 - 2023-11-15 00:00:01"},
        {"less than a second", {{'k', T + 4, 0}, {'n', T + 5, T + 5}, {'k', T + 5, 0}},
         L"< 1 s {U} 2023-11-14 22:13:25 - 22:13:25"},
        {"without a notice: between the GOPs around it", {{'k', T + 4, 0}, {'u', 0, 0}, {'u', 0, 0}, {'k', T + 7, 0}},
         L"2 s {U} 2023-11-14 22:13:25 - 22:13:27"},
        {"without a notice and no GOP: the whole range", {{'u', 0, 0}}, L"10 s {U} 2023-11-14 22:13:20 - 22:13:30"},
        {"nine stretches: eight listed, all counted", scattered,
         L"9 s {U} 2023-11-14 22:13:21 - 22:13:22, 2023-11-14 22:13:23 - 22:13:24, 2023-11-14 22:13:25 - 22:13:26, "
         L"2023-11-14 22:13:27 - 22:13:28, 2023-11-14 22:13:29 - 22:13:30, 2023-11-14 22:13:31 - 22:13:32, "
         L"2023-11-14 22:13:33 - 22:13:34, 2023-11-14 22:13:35 - 22:13:36, ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportLeftOut left(T, T + 10);
        for (const Event& e : c.events) {
            if (e.kind == 'k') left.Kept(e.a);
            if (e.kind == 'r') left.Refused(e.a);
            if (e.kind == 'u') left.Unread(nullptr, 0);
            if (e.kind == 'n') {
                // u64 from and to offset, u32 from and to time.
                uint8_t notice[24] = {};
                std::memcpy(notice + 16, &e.a, 4);
                std::memcpy(notice + 20, &e.b, 4);
                left.Unread(notice, sizeof notice);
            }
        }
        left.Close();
        std::wstring expected = c.expected;
        for (const auto& [mark, id] : {std::pair{L"{U}", StrId::IDS_STRING_EXPORT_UNREAD},
                                       std::pair{L"{R}", StrId::IDS_STRING_EXPORT_REFUSED}}) {
            for (size_t at = expected.find(mark); at != std::wstring::npos; at = expected.find(mark)) {
                expected.replace(at, 3, Lang(id));
            }
        }
        EXPECT_EQ(left.Text(), expected);
        EXPECT_EQ(left.Empty(), c.expected.empty());
    }
}

}  // namespace
