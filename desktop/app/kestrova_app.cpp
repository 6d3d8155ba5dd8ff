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
    // The main dialog is the program: run it modally and end with it, without
    // a message loop of the application's own.
    COmbrantDlg dlg(nullptr);
    SetTopWindow(&dlg);
    dlg.ShowModal();
    SetTopWindow(nullptr);
    return 0;
}
