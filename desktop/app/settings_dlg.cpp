/*
 * Lets the user edit the program's language, the log, snapshot and capture folders, the export
 * time span and the audio channel, and applies them. The constructor lays out every control at
 * fixed positions and leaves the label texts empty. OnInitDialog fills those labels in the current
 * language, loads the current values and builds the language list. OnApply creates any missing
 * folders, updates the program-wide settings, reloads the language if it changed and writes the
 * settings file. The combo box and languageFiles are kept index for index, which is how a chosen
 * entry turns back into a file name.
 */
#include "settings_dlg.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <memory>

#include "app_config.h"
#include "language_table.h"
#include "library_binding.h"
#include "message_box.h"
#include "text_helpers.h"

namespace kestrova {

namespace {

// Compares bytes exactly, so the match is case-sensitive ("a.LANG" does not end with ".lang"). A
// tail longer than s gives false rather than a negative offset.
bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// The unique_ptr calls closedir on every way out of the function. stat follows symbolic links, so
// a link to a directory is left out. Any entry that stat cannot read is also skipped rather than
// failing the whole listing.
std::vector<std::string> SortedPlainFileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::stat((folder + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads only the leading digits. For example, "  42 min" gives 42, "-7x" gives -7, and text with
// no digits gives 0.
int32_t LeadingInteger(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Stops at INT32_MAX + 1 so that "-2147483648" negates to exactly INT32_MIN. The same
        // value on the positive side is clamped down to INT32_MAX by the final clamp. The loop
        // keeps running through the rest of the digits.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // clamp, keep going
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace kestrova

using namespace kestrova;

// The labels and buttons are created without text. OnInitDialog sets their texts, so a change of
// language only needs SetLabel calls, not a new layout.
CDialogOtherSetting::CDialogOtherSetting(wxWindow* parent, std::function<void()> reapplyTexts)
    : CSubDialog(parent, wxID_ANY, wxString(Lang(StrId::ID_BUTTON_OTHER_SETTING)),
                 wxSize(kContentWidth, kContentHeight)),
      m_reapplyTexts(std::move(reapplyTexts)) {
    wxPanel* c = GetContent();
    constexpr int labelX = 14, labelW = 160, fieldX = 180, fieldW = 200, browseX = 386, rowH = 26;
    // The text is moved down 4 pixels so it sits level with the edit boxes. wxST_NO_AUTORESIZE
    // keeps the label at its fixed width when longer translated text is set later.
    auto labelAt = [&](int id, int y, int x, int w) {
        new wxStaticText(c, id, wxEmptyString, wxPoint(x, y + 4), wxSize(w, rowH - 6), wxST_NO_AUTORESIZE);
    };
    auto label = [&](int id, int y) { labelAt(id, y, labelX, labelW); };
    auto folderRow = [&](int labelId, int editId, int buttonId, int y) {
        label(labelId, y);
        auto* edit = new wxTextCtrl(c, editId, wxEmptyString, wxPoint(fieldX, y), wxSize(fieldW, rowH));
        // The settings file keeps folders of at most this many characters.
        edit->SetMaxLength(kFolderChars - 1);
        auto* browse = new wxButton(c, buttonId, wxT("..."), wxPoint(browseX, y), wxSize(40, rowH));
        // editId is captured by value, so each "..." button fills its own edit box through Edit().
        browse->Bind(wxEVT_BUTTON, [this, editId](wxCommandEvent&) { OnBrowse(editId); });
        return edit;
    };

    label(IDC_STATIC_LANGUAGE, 14);
    m_comboLanguage = new wxChoice(c, IDC_COMBO_LANGUAGE, wxPoint(fieldX, 14), wxSize(fieldW + 46, rowH));
    m_editLog = folderRow(IDC_STATIC_LOG, IDC_EDIT_LOG, IDC_BTN_LOG, 50);
    m_editJpeg = folderRow(IDC_STATIC_JT, IDC_EDIT_JPEG, IDC_BTN_JPEG, 86);
    m_editAvi = folderRow(IDC_STATIC_AVI, IDC_EDIT_AVI, IDC_BTN_AVI, 122);
    label(IDC_STATIC_TIMESPAN, 158);
    m_editTimeSpan = new wxTextCtrl(c, IDC_EDIT_TIMESPAN, wxEmptyString, wxPoint(fieldX, 158), wxSize(90, rowH));
    m_editTimeSpan->SetMaxLength(64);

    label(IDC_STATIC_AUDIO_TYPE, 194);
    // One group: the toolkit cannot clear a lone radio button, so the pair
    // is exclusive by itself; the handlers clear the other one all the same.
    m_radioOne = new wxRadioButton(c, IDC_RADIO_AUDIOONE, wxEmptyString, wxPoint(fieldX, 198), wxDefaultSize,
                                   wxRB_GROUP);
    labelAt(IDC_STATIC_AUDIOONE, 194, fieldX + 24, 90);
    m_radioTwo = new wxRadioButton(c, IDC_RADIO_AUDIOTWO, wxEmptyString, wxPoint(fieldX + 124, 198));
    labelAt(IDC_STATIC_AUDIOTWO, 194, fieldX + 148, 90);
    m_radioOne->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnAudioChannel(0); });
    m_radioTwo->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnAudioChannel(1); });

    auto* ok = new wxButton(c, IDC_BTN_OK, wxEmptyString, wxPoint(110, 246), wxSize(90, 30));
    auto* apply = new wxButton(c, IDC_BTN_APPLY, wxEmptyString, wxPoint(210, 246), wxSize(90, 30));
    auto* exit = new wxButton(c, IDC_BTN_EXIT, wxEmptyString, wxPoint(310, 246), wxSize(90, 30));
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
    // Apply's result is thrown away here because any failure has already been reported in a
    // message box.
    apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { (void)OnApply(); });
    exit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnExit(); });

    // Runs OnInitDialog each time the dialog is started, so the controls show the current global
    // values, not the ones from the last time it was shown.
    Bind(wxEVT_INIT_DIALOG, &CDialogOtherSetting::OnInitDialogEvent, this);
}

void CDialogOtherSetting::OnInitDialogEvent(wxInitDialogEvent& e) {
    OnInitDialog();
    e.Skip();  // the base colours the controls
}

// Only the four text edits are mapped. Any other id gives null, and OnBrowse then does nothing.
wxTextCtrl* CDialogOtherSetting::Edit(int id) const {
    switch (id) {
    case IDC_EDIT_LOG: return m_editLog;
    case IDC_EDIT_JPEG: return m_editJpeg;
    case IDC_EDIT_AVI: return m_editAvi;
    case IDC_EDIT_TIMESPAN: return m_editTimeSpan;
    default: return nullptr;
    }
}

// Looks the id up inside the content panel. An id with no control there is ignored silently.
void CDialogOtherSetting::SetLabel(int id, const std::wstring& text) {
    if (wxWindow* w = GetContent()->FindWindow(id)) w->SetLabel(wxString(text));
}

void CDialogOtherSetting::OnInitDialog() {
    // ChangeValue fills the edit without raising a text event, unlike SetValue.
    m_editLog->ChangeValue(wxString(LogDir));
    m_editJpeg->ChangeValue(wxString(JpegDir));
    m_editAvi->ChangeValue(wxString(ScreenCaptureDir));
    m_editTimeSpan->ChangeValue(wxString::Format("%d", static_cast<int>(MaxTimeSpanMinutes.load())));

    SetLabel(IDC_STATIC_AUDIO_TYPE, Lang(StrId::IDC_STATIC_AUDIO_TYPE));
    SetLabel(IDC_STATIC_AUDIOONE, Lang(StrId::IDC_STATIC_AUDIOONE));
    SetLabel(IDC_STATIC_AUDIOTWO, Lang(StrId::IDC_STATIC_AUDIOTWO));
    SetLabel(IDC_STATIC_LANGUAGE, Lang(StrId::IDC_STATIC_LANGUAGE));
    SetLabel(IDC_STATIC_LOG, Lang(StrId::IDC_STATIC_LOG));
    SetLabel(IDC_STATIC_JT, Lang(StrId::IDC_STATIC_JT));
    SetLabel(IDC_STATIC_AVI, Lang(StrId::IDC_STATIC_AVI));
    SetLabel(IDC_STATIC_TIMESPAN, Lang(StrId::IDC_STATIC_TIMESPAN));
    SetLabel(IDC_BTN_OK, Lang(StrId::IDC_BTN_OK));
    SetLabel(IDC_BTN_APPLY, Lang(StrId::IDC_BTN_APPLY));
    SetLabel(IDC_BTN_EXIT, Lang(StrId::IDC_BTN_EXIT));

    FillLanguageList();

    // A stored value other than 0 or 1 leaves both radio buttons as they were created.
    // audioChannel still takes that value.
    const int channel = AudioChannelSetting.load();
    if (channel == 0 || channel == 1) {
        m_radioOne->SetValue(channel == 0);
        m_radioTwo->SetValue(channel == 1);
    }
    audioChannel = channel;
}

void CDialogOtherSetting::FillLanguageList() {
    m_comboLanguage->Clear();
    languageFiles.clear();
    // The built-in texts first, under the empty file name the settings file
    // keeps for them: the way back once a language file was chosen.
    m_comboLanguage->Append(wxString(kBuiltInLanguageName));
    languageFiles.push_back(std::wstring());
    // When a language file is configured, no entry is selected until the loop finds that file.
    // When none is configured, the built-in entry (index 0) is selected.
    int selected = LangFileName.empty() ? 0 : -1;
    for (const std::string& name : SortedPlainFileNames(kLanguageFolder)) {
        if (!EndsWith(name, ".lang")) continue;
        const std::wstring wide = Utf8ToWide(name);
        // Names the settings file cannot keep (it holds 31 characters) or
        // that do not survive the trip through wide text are not offered:
        // choosing one would not come back at the next start.
        if (WideToUtf8(wide) != name || Utf16Length(wide) >= kLangFileChars || !IsPlainFileName(wide)) continue;
        std::wstring display;
        ReadLanguageDisplayName(std::string(kLanguageFolder) + "/" + name, display);
        if (display.empty()) continue;
        m_comboLanguage->Append(wxString(display));
        languageFiles.push_back(wide);
        if (wide == LangFileName) selected = static_cast<int>(languageFiles.size()) - 1;
    }
    // A configured file that is not listed (gone, or without a display name)
    // leaves the list unselected, so that OK keeps the language as it is.
    m_comboLanguage->SetSelection(selected >= 0 ? selected : wxNOT_FOUND);
}

// The edit changes only when the chooser reports that a folder was picked. Cancelling leaves the
// old text in place.
void CDialogOtherSetting::OnBrowse(int editId) {
    wxTextCtrl* edit = Edit(editId);
    if (!edit) return;
    std::wstring path;
    if (FolderChoosers().ChooseFolder(this, &path)) edit->SetValue(wxString(path));
}

// Takes effect at once, without Apply: the other button is unchecked, and both the global setting
// and the library's audio type are set. The library's result is not checked.
void CDialogOtherSetting::OnAudioChannel(int channel) {
    (channel ? m_radioOne : m_radioTwo)->SetValue(false);
    audioChannel = channel;
    AudioChannelSetting = channel;
    (void)lib::zSetAudioType(static_cast<uint32_t>(channel));
}

// Every folder is checked or created before any global is touched. A failure therefore returns
// with the settings and language still as they were.
bool CDialogOtherSetting::OnApply() {
    const std::wstring logDir = m_editLog->GetValue().ToStdWstring();
    const std::wstring jpegDir = m_editJpeg->GetValue().ToStdWstring();
    const std::wstring aviDir = m_editAvi->GetValue().ToStdWstring();
    const std::wstring timeSpan = m_editTimeSpan->GetValue().ToStdWstring();

    const struct {
        const std::wstring& dir;
        StrId message;
    } folders[] = {{logDir, StrId::IDS_STRING367}, {jpegDir, StrId::IDS_STRING364}, {aviDir, StrId::IDS_STRING365}};
    for (const auto& f : folders) {
        if (DirectoryExists(f.dir)) continue;
        if (!CreateDirectoryPath(f.dir)) {
            MessageBoxes().Show(Lang(f.message), kMessageBoxCaption, wxOK | wxICON_EXCLAMATION);
            return false;
        }
    }

    LogDir = logDir;
    JpegDir = jpegDir;
    ScreenCaptureDir = aviDir;
    MaxTimeSpanMinutes = LeadingInteger(timeSpan);

    const int sel = m_comboLanguage->GetSelection();
    // Skips the language step when nothing is selected, which is the case when the configured file
    // was not listed.
    if (sel != wxNOT_FOUND && static_cast<size_t>(sel) < languageFiles.size()) {
        const std::wstring& file = languageFiles[static_cast<size_t>(sel)];
        // The language is reloaded, and the main window's texts reapplied, only when a different
        // file was chosen.
        if (file != LangFileName) {
            LangFileName = file;
            (void)LoadLanguageFile(LangFileName);
            if (m_reapplyTexts) m_reapplyTexts();
        }
    }

    // Each write runs before the "&& saved", so every key is still written after an earlier write
    // fails. One failure is enough to make saved false.
    bool saved = WriteAppConfigString(ini::kMutiLanguage, ini::kLangFile, LangFileName);
    saved = WriteAppConfigString(ini::kLogFileSetting, ini::kDefaultDir, logDir) && saved;
    saved = WriteAppConfigString(ini::kJpegCaptureSetting, ini::kDefaultDir, jpegDir) && saved;
    saved = WriteAppConfigString(ini::kScreenCaptureSetting, ini::kDefaultDir, aviDir) && saved;
    saved = WriteAppConfigString(ini::kScreenCaptureSetting, ini::kDefaultMAXTimeSpan, timeSpan) && saved;
    if (!saved) {
        // The running program has the new values, the next start would not.
        MessageBoxes().Show(kSettingsNotSavedText, kMessageBoxCaption, wxOK | wxICON_EXCLAMATION);
        return false;
    }
    return true;
}

// The dialog closes whether or not Apply succeeded. If it failed, its message has already been
// shown.
void CDialogOtherSetting::OnOk() {
    (void)OnApply();
    if (IsModal()) EndModal(wxID_OK);
    else Hide();
}

// Closes without applying anything. Only an audio channel that was already clicked stays changed.
void CDialogOtherSetting::OnExit() { Close(); }
