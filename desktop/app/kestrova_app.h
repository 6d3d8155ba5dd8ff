#pragma once
// The application object: start-up (settings, folders, language) and the
// modal main dialog; the process ends when the dialog closes.
#include <wx/app.h>

class COmbrantApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;
};

wxDECLARE_APP(COmbrantApp);
