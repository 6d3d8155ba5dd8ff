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
    // Lists the ".log" files of the log folder by name, after deleting the
    // oldest day files beyond 30. Only files named as the operation log names
    // its day files are ever deleted: the folder may be any folder, the
    // program's own included.
    void FillDayList();
    // Shows the lines of the day selected in the day list.
    void OnSelectDay();

    wxListBox* DayList() const { return m_listDays; }
    wxListBox* LineList() const { return m_listLines; }

private:
    void OnInitDialogEvent(wxInitDialogEvent& e);

    wxListBox* m_listDays = nullptr;
    wxListBox* m_listLines = nullptr;
};
