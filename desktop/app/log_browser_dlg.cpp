/*
 * Lists the operation log's files by day and shows the lines of the chosen one. When the dialog
 * initialises, FillDayList reads the log folder once, deletes the oldest day files beyond
 * kDaysKept and lists every remaining ".log" name without its ending. It then selects the last
 * entry, and OnSelectDay reads that day's file line by line through OperationLog into the
 * right-hand list.
 */
#include "log_browser_dlg.h"

#include <unistd.h>

#include "language_table.h"
#include "operation_log.h"
#include "settings_dlg.h"
#include "text_helpers.h"

using namespace kestrova;

namespace {
// A bare ".log" also matches and would be listed as an empty name.
bool EndsWithLog(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0;
}
}  // namespace

CDialogLogMgr::CDialogLogMgr(wxWindow* parent)
    : CSubDialog(parent, wxID_ANY, wxString(Lang(StrId::ID_MENU_LOG_MGR)), wxSize(kContentWidth, kContentHeight)) {
    wxPanel* c = GetContent();
    m_listDays = new wxListBox(c, IDC_LIST_DAYS, wxPoint(10, 10), wxSize(160, kContentHeight - 20), 0, nullptr,
                               wxLB_SINGLE | wxLB_HSCROLL);
    m_listLines = new wxListBox(c, IDC_LIST_LINES, wxPoint(180, 10), wxSize(kContentWidth - 190, kContentHeight - 20),
                                0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
    m_listDays->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { OnSelectDay(); });
    Bind(wxEVT_INIT_DIALOG, &CDialogLogMgr::OnInitDialogEvent, this);
}

void CDialogLogMgr::OnInitDialogEvent(wxInitDialogEvent& e) {
    OnInitDialog();
    e.Skip();  // the base colours the controls
}

void CDialogLogMgr::OnInitDialog() {
    FillDayList();
    const unsigned int count = m_listDays->GetCount();
    if (count > 0) {
        // Selecting in code is followed by a direct OnSelectDay call so that the last entry's
        // lines load at once.
        m_listDays->SetSelection(static_cast<int>(count - 1));
        OnSelectDay();
    }
}

void CDialogLogMgr::FillDayList() {
    m_listDays->Clear();
    std::string folder;
    // Without a log folder, the day list stays empty.
    if (!OperationLog::Instance().GetDirectory(folder)) return;
    // One listing, sorted by name, so the day files come oldest first.
    const std::vector<std::string> names = SortedPlainFileNames(folder);

    size_t days = 0;
    for (const std::string& name : names) days += IsDayFileName(name) ? 1 : 0;
    // For example, 35 day files with kDaysKept at 30 give 5, which removes the first five day
    // files in name order.
    size_t toDelete = days > kDaysKept ? days - kDaysKept : 0;

    for (const std::string& name : names) {
        if (!EndsWithLog(name)) continue;
        if (toDelete > 0 && IsDayFileName(name)) {
            // A failed deletion still counts: the file is then neither
            // deleted nor listed.
            (void)::unlink((folder + "/" + name).c_str());
            --toDelete;
            continue;
        }
        // Drops the four characters of ".log"; OnSelectDay passes this shortened name back to
        // OpenDayFile.
        m_listDays->Append(wxString(Utf8ToWide(name.substr(0, name.size() - 4))));
    }
}

void CDialogLogMgr::OnSelectDay() {
    const int sel = m_listDays->GetSelection();
    if (sel == wxNOT_FOUND) return;
    const std::string day = StringToUtf8(m_listDays->GetString(static_cast<unsigned int>(sel)).ToStdWstring());
    m_listLines->Clear();
    OperationLog& log = OperationLog::Instance();
    if (!log.OpenDayFile(day)) return;
    std::string piece;
    wxArrayString lines;
    while (log.ReadLine(piece)) {
        // The line end would make the row two lines high; the text stays.
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        lines.Add(wxString(Utf8ToWide(piece)));
    }
    (void)log.Close();
    // Every line is appended in one call, after the file is closed.
    if (!lines.IsEmpty()) m_listLines->Append(lines);
}
