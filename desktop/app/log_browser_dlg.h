#pragma once
// The log browser: the day files of the operation log on the left, the lines
// of the chosen day on the right. Opening it trims the log folder to the
// newest 30 day files.
#include <string>

#include <wx/listbox.h>

#include "sub_dialog.h"

class CDialogLogMgr : public CSubDialog {
public:
    enum Id : int {
        IDC_LIST_DAYS = 13000,
        IDC_LIST_LINES = 13001,
    };
    // Day files kept when the browser opens.
    static constexpr size_t kDaysKept = 30;
    static constexpr int kContentWidth = 750;
    static constexpr int kContentHeight = 380;

    explicit CDialogLogMgr(wxWindow* parent);

    // Fills the day list and shows the newest day; runs when the dialog
    // starts (ShowModal), or by hand (tests).
    void OnInitDialog();
    // Lists the day files of the log folder, deleting the oldest beyond 30.
    void FillDayList();
    // Shows the lines of the day selected in the day list.
    void OnSelectDay();

    wxListBox* DayList() const { return m_listDays; }
    wxListBox* LineList() const { return m_listLines; }

    // A day file's name: "YYYY-MM-DD.log" (14 characters, '-' at the fifth
    // and eighth).
    static bool IsDayFileName(const std::string& name);

private:
    void OnInitDialogEvent(wxInitDialogEvent& e);

    wxListBox* m_listDays = nullptr;
    wxListBox* m_listLines = nullptr;
};
