#pragma once
// The About box: the versions of the program and of its two libraries.
#include <string>

#include <wx/stattext.h>

#include "sub_dialog.h"

namespace kestrova {

// The program's version and build stamp.
inline constexpr const char* kProgramTitle = "Kestrova";
inline constexpr const char* kProgramVersion = "1.1";
extern const char* const kProgramBuildTime;  // "HH:MM:SS"
extern const char* const kProgramBuildDate;  // "Mmm dd yyyy"

// The text the box shows: the program part, then the export library's line,
// then the playback library's line (both asked through the binding).
std::wstring AboutText();

}  // namespace kestrova

class CDialogAbout : public CSubDialog {
public:
    enum Id : int { IDC_STATIC_ABOUT = 16000 };
    static constexpr int kContentWidth = 420;
    static constexpr int kContentHeight = 276;

    explicit CDialogAbout(wxWindow* parent);

    // Sets the text; runs when the dialog starts (ShowModal), or by hand.
    void OnInitDialog();
    wxStaticText* TextControl() const { return m_text; }

private:
    void OnInitDialogEvent(wxInitDialogEvent& e);
    wxStaticText* m_text = nullptr;
};
