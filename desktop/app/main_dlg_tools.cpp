// The main window's commands that open its tool dialogs.
#include "about_dlg.h"
#include "log_browser_dlg.h"
#include "main_dlg.h"
#include "settings_dlg.h"

// The main window's "About" command.
void COmbrantDlg::OnAbout() {
    CDialogAbout dlg(this);
    dlg.ShowModal();
}

// The main window's "Operation log" command.
void COmbrantDlg::OnOperationLog() {
    CDialogLogMgr dlg(this);
    dlg.ShowModal();
}

// The main window's settings button and "Other" command: the dialog as a
// local object, run modally.
void COmbrantDlg::OnOtherSettings() {
    CDialogOtherSetting dlg(this, [this] { ApplyLanguageTexts(); });
    dlg.ShowModal();
}
