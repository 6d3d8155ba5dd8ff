#include "kestrova_app.h"

#include "app_config.h"
#include "main_dlg.h"

wxIMPLEMENT_APP_NO_MAIN(COmbrantApp);

bool COmbrantApp::OnInit() {
    SetAppName(wxT("Kestrova"));
    // Settings, default folders and the language are ready before any window.
    kestrova::PrepareStartUp();
    return true;
}

int COmbrantApp::OnRun() {
    // The main dialog is the program and the program ends with it. It is shown
    // modeless: a GTK modal window would take the input of the modeless tool
    // windows (find, export, map) that it opens.
    auto* dlg = new COmbrantDlg(nullptr);
    dlg->SetEndsApplication(true);
    SetTopWindow(dlg);
    dlg->Show();
    if (dlg->IsShown()) wxApp::OnRun();
    SetTopWindow(nullptr);
    dlg->Destroy();
    return 0;
}
