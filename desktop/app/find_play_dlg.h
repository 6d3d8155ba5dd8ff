#pragma once
// The find-and-play dialog: lists the open recording by its time, event or
// quick index, searches the quick index by thresholds and asks the main window
// to seek to the chosen unit.
//
// The lists are built by one worker thread at a time (busy flag under the
// dialog's lock). The worker never touches a widget: it posts closures with
// the rows it built. The thread is joined before the dialog goes away.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kestrova/index_format.h>

#include "find_index.h"
#include "sub_dialog.h"

class wxListCtrl;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class wxButton;
class wxDatePickerCtrl;
class wxTimePickerCtrl;
class wxStaticBox;
class wxCommandEvent;
class wxListEvent;

class CFindLocateDlg : public CSubDialog {
public:
    enum Id : int {
        IDC_RADIO_TIME = 14002,
        IDC_RADIO_EVENT = 14003,
        IDC_RADIO_QUICK = 14004,
        IDC_STATUS_TEXT = 14008,
        IDC_LIST = 14009,
        IDC_DATETIME = 14047,
        IDC_JUMP = 14048,
    };

    explicit CFindLocateDlg(wxWindow* parent, kestrova::IndexQueries queries = kestrova::IndexQueries::Library());
    ~CFindLocateDlg() override;

    void SetSeekRequest(kestrova::SeekRequest seek) { m_seek = std::move(seek); }

    // Before each showing (UI thread): takes the units, restarts the list.
    void Reload(const kestrova::UnitSettings& units);
    void ApplyTexts();

    // Radio handlers; the list of that kind starts unless one is being filled.
    void OnTimeRadio();
    void OnEventRadio();
    void OnQuickRadio();
    // Threshold searches by button id.
    void RunSearchButton(int id);
    void OnListDblClk(long row);
    void OnJumpToDate();
    void SetStatusText(const std::wstring& text);
    void ShowSearchPanels(bool show);
    // Shows `text` where the list is, in place of it; an empty text shows the
    // list again.
    void ShowListNotice(const std::wstring& text);

    // Ends a list thread that is running and waits for it (UI thread).
    void StopListThread();

    // ---- state for the program and its tests ------------------------------------
    bool IsListBusy() const { return m_bListBusy.load(); }
    int ListKind() const { return m_nListKind; }
    std::wstring StatusText() const;
    // The text shown in place of the list (empty while the list shows).
    std::wstring ListNotice() const;
    std::vector<kestrova::FindRow> ListRows() const;
    std::vector<std::wstring> ListColumns() const;
    wxTextCtrl* SearchEdit(int searchId) const;
    wxTextCtrl* PositionEdit(int id) const;  // 14038, 14040, 14042, 14045
    void SetJumpDateTime(int year, int month, int day, int hour, int minute, int second = 0);
    wxDatePickerCtrl* JumpDate() const { return m_date; }
    wxTimePickerCtrl* JumpTime() const { return m_time; }
    bool SearchPanelsShown() const;
    bool JumpShown() const;
    int LastSearch() const { return m_nLastSearch; }

private:
    void OnRadio(int kind);
    void StartListThread(int kind);
    struct ListJob {
        std::wstring loading;
        std::vector<std::pair<std::wstring, int>> columns;
        kestrova::UnitSettings units;
        kestrova::SearchValues last;
        std::wstring notice;  // shown in place of the list once it is done
    };
    void TimeIndexListThread(const ListJob& job);
    void EventIndexListThread(const ListJob& job);
    void QuickIndexListThread(const ListJob& job);
    void BeginList(const std::vector<std::pair<std::wstring, int>>& columns);
    // What the event and quick views say in place of their list: a file pair
    // has neither index, so they can list nothing (empty for a disk or card).
    std::wstring NoIndexNotice() const;
    // Places the search panels' controls at widths their texts need.
    void LayOutSearchPanels();
    // Widens the dialog (never narrows it) to `width`, at most the screen's.
    void GrowContentTo(int width);
    // Widens the dialog so that the list shows all its columns.
    void FitListColumns();
    // Width of a list column that shows text whole.
    int ColumnWidthFor(const wxString& text) const;
    void AppendRows(const std::vector<kestrova::FindRow>& rows);
    void EndList();
    void PostRows(std::vector<kestrova::FindRow> rows);
    void SetRadioChecks(int kind);
    // Sets the date and time fields to a recording's first time (UTC), once
    // for each recording.
    void StartJumpAt(uint32_t firstTime);
    void Seek(const std::wstring& position);
    std::vector<std::pair<std::wstring, int>> TimeColumns() const;
    std::vector<std::pair<std::wstring, int>> QuickColumns() const;
    wxPoint Du(int x, int y) const;
    wxSize DuSize(int w, int h) const;

    kestrova::IndexQueries m_q;
    kestrova::SeekRequest m_seek;

    std::recursive_mutex m_lock;  // guards the busy flag and the start of a list thread
    std::atomic<bool> m_bListBusy{false};
    std::atomic<bool> m_stopList{false};
    std::thread m_listThread;

    int m_nListKind = IDC_RADIO_TIME;
    int m_nRadioTicked = IDC_RADIO_TIME;  // the radio shown ticked
    double m_dLastThreshold = 0;
    int m_nLastSearch = 0;
    double m_dLastLatitude = 0, m_dLastLongitude = 0, m_dLastLatitudeTolerance = 0, m_dLastLongitudeTolerance = 0;
    kestrova::UnitSettings m_units;
    std::wstring m_strSpeedUnit = L"km/h";
    std::wstring m_strTemperatureUnit = L"\u2103";

    wxRadioButton* m_radio[3] = {};
    wxStaticText* m_radioLabel[3] = {};
    wxStaticText* m_status = nullptr;
    wxListCtrl* m_list = nullptr;
    wxStaticText* m_listNotice = nullptr;
    std::wstring m_strListNotice;  // as given: the label holds it wrapped
    std::vector<wxWindow*> m_searchControls;
    wxTextCtrl* m_edit[7] = {};  // speed, G-sensor, temperature, tyre temperature, above, below, (unused)
    wxTextCtrl* m_posEdit[4] = {};  // longitude 14038, tolerance 14040, latitude 14042, tolerance 14045
    wxStaticText* m_unitLabel[3] = {};  // 14013, 14021, 14026
    wxStaticText* m_unit[6] = {};       // the unit after each threshold edit
    wxStaticBox* m_group[3] = {};       // 14010, 14023, 14036
    wxStaticText* m_pmLabel[2] = {};    // 14039, 14043
    wxStaticText* m_label[9] = {};      // 14011, 14015, 14019, 14024, 14028, 14032, 14037, 14041, 14017
    wxButton* m_searchButton[7] = {};
    wxDatePickerCtrl* m_date = nullptr;
    wxTimePickerCtrl* m_time = nullptr;
    wxButton* m_jump = nullptr;
    std::optional<uint32_t> m_jumpStart;  // the first time the fields were last set to
};
