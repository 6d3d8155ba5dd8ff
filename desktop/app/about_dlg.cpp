/*
 * Builds the About dialog's text from three parts: the program's title, version and build stamp; a
 * language string; and the version lines two libraries write into fixed buffers. AboutText reuses
 * one set of buffers for both libraries. It clears them before each call, forces a terminator
 * after it, then joins the parts. CDialogAbout shows the result in a centred static label when the
 * dialog initialises.
 */
#include "about_dlg.h"

#include <cstring>

#include "language_table.h"
#include "library_binding.h"
#include "text_helpers.h"

namespace kestrova {

// __TIME__ and __DATE__ are fixed when this file is compiled, so they stamp this unit's build.
const char* const kProgramBuildTime = __TIME__;
const char* const kProgramBuildDate = __DATE__;

namespace {

// The libraries fill buffers of these sizes with their version, build time
// and build date.
constexpr size_t kVersionBytes = 32;
constexpr size_t kTimeBytes = 20;
constexpr size_t kDateBytes = 24;

struct InfoBuffers {
    char version[kVersionBytes];
    char time[kTimeBytes];
    char date[kDateBytes];

    void Clear() {
        std::memset(version, 0, sizeof(version));
        std::memset(time, 0, sizeof(time));
        std::memset(date, 0, sizeof(date));
    }
    // A library that fills a buffer to its end gets it cut there.
    void Terminate() {
        // Forcing the last byte to zero lets Utf8ToWide see a terminated string even when a
        // library fills the buffer; a 32-character version keeps its first 31.
        version[kVersionBytes - 1] = '\0';
        time[kTimeBytes - 1] = '\0';
        date[kDateBytes - 1] = '\0';
    }
    std::wstring Line(const wchar_t* prefix) const {
        return prefix + Utf8ToWide(version) + L" " + Utf8ToWide(time) + L" " + Utf8ToWide(date);
    }
};

}  // namespace

std::wstring AboutText() {
    std::wstring program = Utf8ToWide(kProgramTitle) + L" " + Utf8ToWide(kProgramVersion) + L" " +
                           Utf8ToWide(kProgramBuildTime) + L" " + Utf8ToWide(kProgramBuildDate);
    program += L"\nLUMORA VERSION\n\n";
    program += Lang(StrId::IDS_STRING666);
    program += L"\n\n";

    InfoBuffers b;
    b.Clear();
    lib::zExtractInfo(b.version, b.time, b.date);
    b.Terminate();
    const std::wstring exporter = b.Line(L"\n\nTelvask.dll version ");

    // Cleared again so any bytes the second library leaves unwritten read as zero, not as the
    // first library's text.
    b.Clear();
    lib::DunmoroInfo(b.version, b.time, b.date);
    b.Terminate();
    const std::wstring player = b.Line(L"\n\nDunmoro.dll version ");

    return program + exporter + player;
}

}  // namespace kestrova

using namespace kestrova;

CDialogAbout::CDialogAbout(wxWindow* parent)
    : CSubDialog(parent, wxID_ANY, wxString(Lang(StrId::ID_MENU_ABOUT)), wxSize(kContentWidth, kContentHeight)) {
    m_text = new wxStaticText(GetContent(), IDC_STATIC_ABOUT, wxEmptyString, wxPoint(0, 0),
                              wxSize(kContentWidth, kContentHeight), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    Bind(wxEVT_INIT_DIALOG, &CDialogAbout::OnInitDialogEvent, this);
}

void CDialogAbout::OnInitDialogEvent(wxInitDialogEvent& e) {
    OnInitDialog();
    e.Skip();  // the base colours the text
}

// The text is rebuilt on each initialisation, so both libraries are asked afresh.
void CDialogAbout::OnInitDialog() { m_text->SetLabel(wxString(AboutText())); }
