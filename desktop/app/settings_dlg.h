#pragma once
// The settings dialog: language, the folders of log files, snapshots and
// exported clips, the export time span, and which of two audio channels plays.
// Folders, language and time span are written to the settings file on Apply
// and OK; the audio channel applies when its button is clicked and is not
// stored.
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "folder_chooser.h"
#include "sub_dialog.h"

namespace kestrova {

// The decimal integer at the start of a text (after optional blanks and a
// sign); 0 when there is none. Values beyond the 32-bit range are clamped.
int32_t LeadingInteger(const std::wstring& text);

// The names of the entries of a folder that are not directories, sorted by
// name (byte order). A directory returns its entries in no defined order
// here, so the lists the program shows are sorted, which also puts the
// oldest day files first. Empty when the folder cannot be read.
std::vector<std::string> SortedPlainFileNames(const std::string& folder);

}  // namespace kestrova

class CDialogOtherSetting : public CSubDialog {
public:
    enum Id : int {
        IDC_STATIC_LANGUAGE = 17000,
        IDC_COMBO_LANGUAGE = 17001,
        IDC_STATIC_LOG = 17002,
        IDC_EDIT_LOG = 17003,
        IDC_BTN_LOG = 17004,
        IDC_STATIC_JT = 17005,
        IDC_EDIT_JPEG = 17006,
        IDC_BTN_JPEG = 17007,
        IDC_STATIC_AVI = 17008,
        IDC_EDIT_AVI = 17009,
        IDC_BTN_AVI = 17010,
        IDC_STATIC_TIMESPAN = 17011,
        IDC_EDIT_TIMESPAN = 17012,
        IDC_STATIC_AUDIO_TYPE = 14049,
        IDC_RADIO_AUDIOONE = 14050,
        IDC_RADIO_AUDIOTWO = 14051,
        IDC_STATIC_AUDIOONE = 14052,
        IDC_STATIC_AUDIOTWO = 14053,
        IDC_BTN_APPLY = 17019,
        IDC_BTN_OK = 17020,
        IDC_BTN_EXIT = 17021,
    };

    // reapplyTexts: the main window's re-application of its texts after the
    // language changed (may be empty).
    CDialogOtherSetting(wxWindow* parent, std::function<void()> reapplyTexts);

    // Fills the controls; runs when the dialog starts (ShowModal), or by
    // hand (tests).
    void OnInitDialog();
    // Takes the edits over and writes the settings file. False when a folder
    // could not be created (its message was shown; nothing was changed), or
    // when the settings file could not be written (the values apply to this
    // run; a message says they were not saved).
    bool OnApply();
    // Lists the built-in English (file name empty) and the .lang files of
    // ./config/lang with their display names, and selects the configured one
    // (none when the configured file is not listed).
    void FillLanguageList();

    void OnOk();
    void OnExit();
    void OnBrowse(int editId);
    void OnAudioChannel(int channel);

    const std::vector<std::wstring>& LanguageFiles() const { return languageFiles; }
    int AudioChannel() const { return audioChannel; }
    wxChoice* LanguageCombo() const { return m_comboLanguage; }
    wxTextCtrl* Edit(int id) const;
    wxRadioButton* Radio(int channel) const { return channel ? m_radioTwo : m_radioOne; }

    // The folder of language files, relative to the current directory.
    static constexpr const char* kLanguageFolder = "config/lang";
    // The list's name of the built-in texts (named in their own language, as
    // the language files name theirs).
    static constexpr const wchar_t* kBuiltInLanguageName = L"English";
    static constexpr int kContentWidth = 440;
    static constexpr int kContentHeight = 290;

private:
    void OnInitDialogEvent(wxInitDialogEvent& e);
    void SetLabel(int id, const std::wstring& text);

    std::function<void()> m_reapplyTexts;
    std::vector<std::wstring> languageFiles;
    int audioChannel = 0;

    wxChoice* m_comboLanguage = nullptr;
    wxTextCtrl* m_editLog = nullptr;
    wxTextCtrl* m_editJpeg = nullptr;
    wxTextCtrl* m_editAvi = nullptr;
    wxTextCtrl* m_editTimeSpan = nullptr;
    wxRadioButton* m_radioOne = nullptr;
    wxRadioButton* m_radioTwo = nullptr;
};
