// Shows a skinned dialog over a frame with a row of skin buttons, to look
// at them. Usage: desktop_skin_demo [milliseconds before quitting]
#include <cstdlib>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "skin_button.h"
#include "skin_resources.h"
#include "sub_dialog.h"

class DemoApp : public wxApp {
public:
    bool OnInit() override {
        // When the configured skin directory does not exist, the demo falls back to the res folder
        // of the source tree, so it also runs from a build directory.
        if (!wxFileName::DirExists(kestrova::SkinResourceDir()))
            kestrova::SetSkinResourceDir(wxString::FromUTF8(KESTROVA_SOURCE_DIR "/desktop/res"));
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Skin demo", wxPoint(0, 0), wxSize(1000, 700),
                                  wxBORDER_NONE);
        frame->SetBackgroundColour(wxColour(30, 30, 30));
        // Skin numbers, one button each, placed left to right 85 pixels apart at y 600; 1028 is
        // also put in its hover image.
        const int buttons[] = {1032, 1030, 1024, 1028, 1027, 1031, 1025, 1029, 1026, 1070};
        int x = 10;
        for (int n : buttons) {
            auto* b = new CSkinButton(frame, wxID_ANY, wxPoint(x, 600), wxSize(150, 150));
            b->LoadBitmap(n);
            if (n == 1028)
                b->SetHover(true);  // one in its hover image
            x += 85;
        }
        // After the ten buttons x is 10 + 10 × 85 = 860, so these two buttons sit at 860 and 900,
        // past the row.
        auto* v1 = new CSkinButton(frame, wxID_ANY, wxPoint(x, 620));
        v1->LoadBitmap(1022);
        auto* v2 = new CSkinButton(frame, wxID_ANY, wxPoint(x + 40, 620));
        v2->LoadBitmap(1023);
        frame->Show();

        auto* dlg = new CSubDialog(frame, wxID_ANY, "Settings", wxSize(420, 300));
        // The controls are created on the dialog's content window, not on the dialog itself.
        wxWindow* c = dlg->GetContent();
        new wxStaticText(c, wxID_ANY, "Snapshot folder", wxPoint(16, 16));
        new wxTextCtrl(c, wxID_ANY, "/home/user/DVR/pic", wxPoint(150, 12), wxSize(250, -1));
        new wxStaticText(c, wxID_ANY, "Audio channel", wxPoint(16, 60));
        new wxRadioButton(c, wxID_ANY, "Channel 1", wxPoint(150, 58), wxDefaultSize, wxRB_GROUP);
        new wxRadioButton(c, wxID_ANY, "Channel 2", wxPoint(270, 58));
        new wxCheckBox(c, wxID_ANY, "Keep the export time span", wxPoint(16, 100));
        auto* list = new wxListBox(c, wxID_ANY, wxPoint(16, 140), wxSize(384, 90));
        list->Append("English");
        list->Append("Deutsch");
        list->SetSelection(0);
        new wxButton(c, wxID_OK, "OK", wxPoint(210, 250), wxSize(90, -1));
        new wxButton(c, wxID_CANCEL, "Cancel", wxPoint(310, 250), wxSize(90, -1));
        dlg->Move(200, 120);
        // InitDialog runs before Show, so the init-dialog event reaches the controls before the
        // dialog appears.
        dlg->InitDialog();
        dlg->Show();

        // With a number of milliseconds as first argument, a one-shot timer force-closes the frame
        // so the demo can run unattended; without it the demo stays until closed.
        if (argc > 1) {
            m_timer.Bind(wxEVT_TIMER, [frame](wxTimerEvent&) { frame->Close(true); });
            m_timer.StartOnce(std::atoi(argv[1].utf8_str()));
        }
        return true;
    }

private:
    // A member, so the timer lives as long as the application.
    wxTimer m_timer;
};

wxIMPLEMENT_APP(DemoApp);
