// The settings dialog, the log browser and the About box, built for real
// under Xvfb, with message boxes and the folder picker answered by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "about_dlg.h"
#include "app_config.h"
#include "ini_file.h"
#include "language_table.h"
#include "library_binding.h"
#include "log_browser_dlg.h"
#include "message_box.h"
#include "operation_log.h"
#include "settings_dlg.h"
#include "text_helpers.h"

#include "../support/wx_test_env.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// Runs during static initialization, so the wx test environment is registered before any test
// starts; the pointer is kept only so the call has somewhere to go and is not read again below.
const auto* const g_env = wxtest::AddWxEnvironment({.program = "desktop_settings_dialogs_test"});

using wxtest::RecordingBoxes;

// Stands in for the folder picker: each call hands back the path held in next, or reports a
// cancelled pick when next is empty.
class ScriptedFolders final : public FolderChooser {
public:
    // On an empty next it returns false and leaves *path untouched, which is how the browse
    // buttons see a cancelled pick; path is written without a null check.
    bool ChooseFolder(wxWindow*, std::wstring* path) override {
        // Counted before the empty check, so cancelled picks count too: three chosen folders plus
        // one cancel give 4 in BrowseButtonsFillTheirEdit.
        ++calls;
        if (next.empty()) return false;
        *path = next;
        return true;
    }
    // Not cleared after a pick, so the same answer repeats until the test sets another one.
    std::wstring next;
    int calls = 0;
};

// Binary mode keeps "\r\n" and other bytes exactly as given. The temporary stream is flushed and
// closed at the end of the statement, so the file is complete before the next line runs. A failed
// open is not reported.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Converts UTF-8 test paths to the wide strings that the configuration globals and the INI reader
// use, so the two can be compared directly.
std::wstring W(const std::string& s) { return Utf8ToWide(s); }

// HOME for the lifetime of the object, so start-up makes its default folders
// inside the test's folder.
class ScopedHome {
public:
    // HOME is saved only when it is set, and the optional tells "unset" apart from "set to an
    // empty value". The folder is created before HOME points at it, so start-up code finds it
    // existing.
    explicit ScopedHome(const std::string& home) {
        if (const char* h = std::getenv("HOME")) saved_ = h;
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
    }
    // Puts back the saved HOME, or removes it when there was none before, so later tests see the
    // process environment unchanged.
    ~ScopedHome() {
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
    }

private:
    // Empty when HOME was unset at construction.
    std::optional<std::string> saved_;
};

// Every test runs in a fresh folder that is the current directory, with the
// settings file at ./config/AppConfig.ini and English texts.
class DialogTest : public ::testing::Test {
protected:
    // The current directory is saved before it is changed, so TearDown can return to it. Every
    // relative path the code under test uses then resolves inside this test's own folder.
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
        // passed. The ASSERT ends SetUp early if no folder could be made.
        std::string tmpl = (fs::temp_directory_path() / "kestrova_settings_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        saved_ = fs::current_path();
        fs::current_path(root_);
        fs::create_directories(root_ / "config");
        // Clears the configuration globals left by an earlier test. The INI path is then set back
        // to its relative default, which resolves against root_ because the directory change above
        // has already happened.
        ResetAppConfigForTesting();
        IniFilePath = kIniFilePathDefault;
        SetDefaultLanguage();
        // Both services point at members of this fixture, so they must be unhooked in TearDown
        // before the fixture is destroyed.
        SetMessageBoxService(&boxes_);
        SetFolderChooser(&folders_);
    }
    // Cleanup runs in an order with a reason. The services are unhooked first because they point
    // into this object. The log directory is cleared so nothing goes on writing into a folder
    // about to be removed. The working directory is restored before remove_all, and the error_code
    // overload keeps a failed removal from throwing.
    void TearDown() override {
        SetMessageBoxService(nullptr);
        SetFolderChooser(nullptr);
        ResetAppConfigForTesting();
        SetDefaultLanguage();
        OperationLog::Instance().SetDirectory("");
        fs::current_path(saved_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Absolute path under the test folder. Tests use it when a value must match what the dialog
    // stores, such as the edits' folder texts.
    std::string P(const std::string& rel) const { return (root_ / rel).string(); }
    // Reads the settings file through the relative path, so it always looks at the current test
    // folder. It gives nullopt when the key is absent, as the audio check in
    // ApplyCreatesTheFoldersAndWritesEveryKey relies on.
    std::optional<std::wstring> Ini(const wchar_t* section, const wchar_t* key) const {
        return IniReadString("./config/AppConfig.ini", section, key);
    }
    // Builds a command event carrying the window's own id, so handlers bound by id see it as
    // coming from that control. SetInt(1) marks it as checked or selected. ProcessEvent dispatches
    // synchronously, so the handler has already run when Click returns.
    static void Click(wxWindow* w, wxEventType type) {
        wxCommandEvent ev(type, w->GetId());
        ev.SetEventObject(w);
        ev.SetInt(1);
        w->GetEventHandler()->ProcessEvent(ev);
    }
    // An absent control gives "<missing>", so the label comparison fails with a readable value
    // instead of dereferencing null.
    static wxString LabelOf(wxWindow* dlg, int id) {
        wxWindow* w = dlg->FindWindow(id);
        return w ? w->GetLabel() : wxString("<missing>");
    }

    fs::path root_;
    fs::path saved_;
    // Records the text of every message box the code under test raises; tests read and clear its
    // texts.
    RecordingBoxes boxes_;
    ScriptedFolders folders_;
};

// ---- settings dialog ---------------------------------------------------------------------------------

using Settings = CDialogOtherSetting;

TEST_F(DialogTest, SettingsShowTheCurrentValuesAndEnglishTexts) {
    LogDir = L"/var/x/log";
    JpegDir = L"/var/x/pic";
    ScreenCaptureDir = L"/var/x/capture";
    MaxTimeSpanMinutes = 7;
    AudioChannelSetting = 1;
    // No parent and an empty reapply callback; OnInitDialog is called by hand, so the controls are
    // filled without showing the dialog or running an event loop.
    Settings dlg(nullptr, {});
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.Edit(Settings::IDC_EDIT_LOG)->GetValue(), "/var/x/log");
    EXPECT_EQ(dlg.Edit(Settings::IDC_EDIT_JPEG)->GetValue(), "/var/x/pic");
    EXPECT_EQ(dlg.Edit(Settings::IDC_EDIT_AVI)->GetValue(), "/var/x/capture");
    EXPECT_EQ(dlg.Edit(Settings::IDC_EDIT_TIMESPAN)->GetValue(), "7");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_LANGUAGE), "Language");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_LOG), "LOG File Directory");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_JT), "JEPG File Directory");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_AVI), "Screen Avi Directory");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_TIMESPAN), "TimeSpan(Minutes)");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_AUDIO_TYPE), "Audio Channel Select:");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_AUDIOONE), "Audio one");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_STATIC_AUDIOTWO), "Audio two");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_BTN_OK), "Ok");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_BTN_APPLY), "Apply");
    EXPECT_EQ(LabelOf(&dlg, Settings::IDC_BTN_EXIT), "Exit");
    // AudioChannelSetting 1 must check the second radio and uncheck the first.
    EXPECT_FALSE(dlg.Radio(0)->GetValue());
    EXPECT_TRUE(dlg.Radio(1)->GetValue());
    EXPECT_EQ(dlg.AudioChannel(), 1);
    // No language folder: only the built-in texts, chosen.
    ASSERT_EQ(dlg.LanguageCombo()->GetCount(), 1u);
    EXPECT_EQ(dlg.LanguageCombo()->GetString(0), "English");
    EXPECT_EQ(dlg.LanguageCombo()->GetSelection(), 0);
}

TEST_F(DialogTest, ApplyCreatesTheFoldersAndWritesEveryKey) {
    Settings dlg(nullptr, {});
    dlg.OnInitDialog();
    // The folders do not exist yet; Apply must create them, including the missing parent "new".
    dlg.Edit(Settings::IDC_EDIT_LOG)->SetValue(wxString(P("new/log")));
    dlg.Edit(Settings::IDC_EDIT_JPEG)->SetValue(wxString(P("new/pic")));
    dlg.Edit(Settings::IDC_EDIT_AVI)->SetValue(wxString(P("capture")));
    // LeadingInteger reads 15 from the start of "15minutes" for MaxTimeSpanMinutes, while the INI
    // keeps the raw text, as checked below.
    dlg.Edit(Settings::IDC_EDIT_TIMESPAN)->SetValue("15minutes");
    // True means every folder was made and the values were taken; the empty box list confirms that
    // no error message was shown.
    ASSERT_TRUE(dlg.OnApply());
    EXPECT_TRUE(boxes_.texts.empty());
    EXPECT_TRUE(fs::is_directory(P("new/log")));
    EXPECT_TRUE(fs::is_directory(P("new/pic")));
    EXPECT_TRUE(fs::is_directory(P("capture")));
    EXPECT_EQ(LogDir, W(P("new/log")));
    EXPECT_EQ(JpegDir, W(P("new/pic")));
    EXPECT_EQ(ScreenCaptureDir, W(P("capture")));
    EXPECT_EQ(MaxTimeSpanMinutes.load(), 15);
    EXPECT_EQ(Ini(ini::kLogFileSetting, ini::kDefaultDir), W(P("new/log")));
    EXPECT_EQ(Ini(ini::kJpegCaptureSetting, ini::kDefaultDir), W(P("new/pic")));
    EXPECT_EQ(Ini(ini::kScreenCaptureSetting, ini::kDefaultDir), W(P("capture")));
    // The time span goes to the file as typed.
    EXPECT_EQ(Ini(ini::kScreenCaptureSetting, ini::kDefaultMAXTimeSpan), L"15minutes");
    // The language key is written whether or not it changed.
    EXPECT_EQ(Ini(ini::kMutiLanguage, ini::kLangFile), L"");
    // The audio channel is never stored.
    EXPECT_EQ(Ini(L"AudioSetting", L"Channel"), std::nullopt);
}

// The rows cover these rules. Leading blanks and tabs are skipped. A sign counts only directly
// before a digit, so "- 5" gives 0. Reading stops at the first non-digit, so "7 8" gives 7. No
// digits gives 0. Values past the 32-bit range clamp to INT32_MAX or INT32_MIN.
TEST(LeadingInteger, DigitsAtTheStartOfTheText) {
    const struct {
        const wchar_t* text;
        int32_t value;
    } cases[] = {{L"15", 15},          {L"15abc", 15}, {L"  42 ", 42},    {L"\t-3", -3},
                 {L"+8", 8},           {L"abc", 0},    {L"", 0},          {L"- 5", 0},
                 {L"99999999999", INT32_MAX},           {L"-99999999999", INT32_MIN}, {L"7 8", 7}};
    // The streamed UTF-8 text names the failing row's input in the test output.
    for (const auto& c : cases) EXPECT_EQ(LeadingInteger(c.text), c.value) << std::string(wxString(c.text).utf8_str());
}

TEST_F(DialogTest, AFolderThatCannotBeCreatedStopsTheApply) {
    // A regular file where a folder level should be: nothing can be created below it.
    Write(P("blocker"), "x");
    fs::create_directories(P("config/lang"));
    // A loadable language file is present, so any language reload on a failed Apply would show as
    // "Alpha playing" in the check below.
    Write(P("config/lang/a.lang"), "Language=Alpha\nIDS_STATE_PLAYING=Alpha playing\n");
    // Each folder edit has its own error text, so the message tells which folder failed.
    const struct {
        int badEdit;
        StrId message;
    } cases[] = {{Settings::IDC_EDIT_LOG, StrId::IDS_STRING367},
                 {Settings::IDC_EDIT_JPEG, StrId::IDS_STRING364},
                 {Settings::IDC_EDIT_AVI, StrId::IDS_STRING365}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badEdit);
        boxes_.texts.clear();
        // The globals are reset on every pass, so each case starts from the same known values and
        // any change can only come from this Apply.
        LogDir = L"old-log";
        JpegDir = L"old-pic";
        ScreenCaptureDir = L"old-capture";
        LangFileName = L"";
        MaxTimeSpanMinutes = 0;
        int reapplied = 0;
        // The callback counts reapplies. A failed Apply must not call it.
        Settings dlg(nullptr, [&] { ++reapplied; });
        dlg.OnInitDialog();
        // The other two edits get distinct folders that can be created, for example "ok" followed
        // by the edit's id, so only the edit under test fails.
        for (int id : {Settings::IDC_EDIT_LOG, Settings::IDC_EDIT_JPEG, Settings::IDC_EDIT_AVI})
            dlg.Edit(id)->SetValue(wxString(P("ok" + std::to_string(id))));
        dlg.Edit(c.badEdit)->SetValue(wxString(P("blocker/sub")));
        dlg.Edit(Settings::IDC_EDIT_TIMESPAN)->SetValue("30");
        // A failed folder stops the whole Apply. Exactly one message is raised, none of the
        // globals, the language or the callback change, and no settings file is written.
        EXPECT_FALSE(dlg.OnApply());
        ASSERT_EQ(boxes_.texts.size(), 1u);
        EXPECT_EQ(boxes_.texts[0], Lang(c.message));
        EXPECT_EQ(LogDir, L"old-log");
        EXPECT_EQ(JpegDir, L"old-pic");
        EXPECT_EQ(ScreenCaptureDir, L"old-capture");
        EXPECT_EQ(MaxTimeSpanMinutes.load(), 0);
        EXPECT_EQ(LangFileName, L"");
        EXPECT_EQ(reapplied, 0);
        EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
        EXPECT_FALSE(fs::exists(P("config/AppConfig.ini")));
    }
    // English texts for the messages.
    EXPECT_EQ(Lang(StrId::IDS_STRING367), L"Can't create the log file default directory!");
}

TEST_F(DialogTest, LanguageFilesAreListedAndApplyReloadsTheTexts) {
    // A folder named like a language file must not be listed.
    fs::create_directories(P("config/lang/folder.lang"));
    Write(P("config/lang/a.lang"), "Language=Alpha\nIDS_STATE_PLAYING=Alpha playing\n");
    Write(P("config/lang/b.lang"), "Language=Beta\nIDS_STATE_PLAYING=Beta playing\n");
    // The other files here should stay out of the list: the upper-case extension, the file with no
    // Language= line, the .txt file and the 40-character name. Only Alpha and Beta appear after
    // the built-in entry.
    Write(P("config/lang/c.LANG"), "Language=Capitals\n");
    Write(P("config/lang/d.lang"), "IDS_STATE_PLAYING=no display name\n");
    Write(P("config/lang/e.txt"), "Language=Text\n");
    Write(P("config/lang/" + std::string(40, 'x') + ".lang"), "Language=Too long a name\n");
    LogDir = W(P("log"));
    JpegDir = W(P("pic"));
    ScreenCaptureDir = W(P("cap"));

    int reapplied = 0;
    std::wstring textSeenByReapply;
    // The callback copies a translated text at call time, which proves the new texts are loaded
    // before the reapply runs.
    Settings dlg(nullptr, [&] {
        ++reapplied;
        textSeenByReapply = Lang(StrId::IDS_STATE_PLAYING);
    });
    dlg.OnInitDialog();
    wxChoice* combo = dlg.LanguageCombo();
    ASSERT_EQ(combo->GetCount(), 3u);
    EXPECT_EQ(combo->GetString(0), "English");
    EXPECT_EQ(combo->GetString(1), "Alpha");
    EXPECT_EQ(combo->GetString(2), "Beta");
    // LanguageFiles runs parallel to the combo entries, with an empty name standing for the
    // built-in texts at index 0.
    ASSERT_EQ(dlg.LanguageFiles().size(), 3u);
    EXPECT_EQ(dlg.LanguageFiles()[0], L"");
    EXPECT_EQ(dlg.LanguageFiles()[1], L"a.lang");
    EXPECT_EQ(dlg.LanguageFiles()[2], L"b.lang");
    // LangFile empty: the built-in language is chosen, and Apply (as OK)
    // leaves the language alone.
    EXPECT_EQ(combo->GetSelection(), 0);
    ASSERT_TRUE(dlg.OnApply());
    EXPECT_EQ(LangFileName, L"");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
    EXPECT_EQ(reapplied, 0);
    EXPECT_EQ(Ini(ini::kMutiLanguage, ini::kLangFile), L"");

    // Choosing a file and applying loads it, calls the reapply once and stores the file name in
    // the INI.
    combo->SetSelection(1);
    ASSERT_TRUE(dlg.OnApply());
    EXPECT_EQ(LangFileName, L"a.lang");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Alpha playing");
    EXPECT_EQ(reapplied, 1);
    EXPECT_EQ(textSeenByReapply, L"Alpha playing");
    EXPECT_EQ(Ini(ini::kMutiLanguage, ini::kLangFile), L"a.lang");

    combo->SetSelection(2);
    ASSERT_TRUE(dlg.OnApply());
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Beta playing");
    EXPECT_EQ(reapplied, 2);
    EXPECT_EQ(Ini(ini::kMutiLanguage, ini::kLangFile), L"b.lang");
    // The same language again: no reload.
    ASSERT_TRUE(dlg.OnApply());
    EXPECT_EQ(reapplied, 2);

    // A new dialog preselects the configured file; OK there keeps it.
    {
        // A second dialog finds LangFileName among the listed files and preselects its index; its
        // OK keeps that file.
        Settings again(nullptr, {});
        again.OnInitDialog();
        EXPECT_EQ(again.LanguageCombo()->GetSelection(), 2);
        again.OnOk();
        EXPECT_EQ(LangFileName, L"b.lang");
        EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Beta playing");
    }

    // Back to the built-in texts.
    combo->SetSelection(0);
    ASSERT_TRUE(dlg.OnApply());
    EXPECT_EQ(LangFileName, L"");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
    EXPECT_EQ(reapplied, 3);
    EXPECT_EQ(textSeenByReapply, L"Playing");
    EXPECT_EQ(Ini(ini::kMutiLanguage, ini::kLangFile), L"");

    // A configured file the list does not offer (no display name) selects
    // nothing, and OK keeps the language that file gave.
    LangFileName = L"d.lang";
    ASSERT_TRUE(LoadLanguageFile(LangFileName));
    Settings unlisted(nullptr, {});
    unlisted.OnInitDialog();
    EXPECT_EQ(unlisted.LanguageCombo()->GetSelection(), wxNOT_FOUND);
    // OK with no selection keeps both the configured file and its texts, and still writes the file
    // name to the INI.
    unlisted.OnOk();
    EXPECT_EQ(LangFileName, L"d.lang");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"no display name");
    EXPECT_EQ(Ini(ini::kMutiLanguage, ini::kLangFile), L"d.lang");
}

TEST_F(DialogTest, TheAudioChannelAppliesAtOnceAndIsKeptAfterExit) {
    AudioChannelSetting = 0;
    Settings dlg(nullptr, {});
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.Radio(0)->GetValue());
    EXPECT_FALSE(dlg.Radio(1)->GetValue());
    // SetValue alone does not send a radio event, so Click is needed to run the dialog's handler.
    dlg.Radio(1)->SetValue(true);
    Click(dlg.Radio(1), wxEVT_RADIOBUTTON);
    EXPECT_EQ(AudioChannelSetting.load(), 1);
    EXPECT_EQ(dlg.AudioChannel(), 1);
    EXPECT_FALSE(dlg.Radio(0)->GetValue());
    EXPECT_TRUE(dlg.Radio(1)->GetValue());
    // Exit neither undoes the channel already applied nor writes a settings file.
    Click(dlg.GetContent()->FindWindow(Settings::IDC_BTN_EXIT), wxEVT_BUTTON);
    EXPECT_EQ(AudioChannelSetting.load(), 1);
    EXPECT_FALSE(fs::exists(P("config/AppConfig.ini")));

    // Switching back also applies at once, and the radios stay mutually exclusive.
    dlg.Radio(0)->SetValue(true);
    Click(dlg.Radio(0), wxEVT_RADIOBUTTON);
    EXPECT_EQ(AudioChannelSetting.load(), 0);
    EXPECT_FALSE(dlg.Radio(1)->GetValue());
}

TEST_F(DialogTest, BrowseButtonsFillTheirEdit) {
    JpegDir = L"/before";
    Settings dlg(nullptr, {});
    dlg.OnInitDialog();
    const struct {
        int button;
        int edit;
    } rows[] = {{Settings::IDC_BTN_LOG, Settings::IDC_EDIT_LOG},
                {Settings::IDC_BTN_JPEG, Settings::IDC_EDIT_JPEG},
                {Settings::IDC_BTN_AVI, Settings::IDC_EDIT_AVI}};
    for (const auto& r : rows) {
        // Each button gets its own answer, built from its id, so a button that filled the wrong
        // edit would fail.
        folders_.next = L"/chosen/" + std::to_wstring(r.button);
        Click(dlg.GetContent()->FindWindow(r.button), wxEVT_BUTTON);
        EXPECT_EQ(dlg.Edit(r.edit)->GetValue().ToStdWstring(), folders_.next);
    }
    // Cancelled: the edit keeps its text.
    folders_.next.clear();
    dlg.Edit(Settings::IDC_EDIT_JPEG)->SetValue("/kept");
    Click(dlg.GetContent()->FindWindow(Settings::IDC_BTN_JPEG), wxEVT_BUTTON);
    EXPECT_EQ(dlg.Edit(Settings::IDC_EDIT_JPEG)->GetValue(), "/kept");
    // Three picks plus the cancelled one make 4 calls.
    EXPECT_EQ(folders_.calls, 4);
}

TEST_F(DialogTest, ModalOkAppliesAndExitDoesNot) {
    LogDir = W(P("log"));
    JpegDir = W(P("pic"));
    ScreenCaptureDir = W(P("cap"));
    {
        Settings dlg(nullptr, {});
        // CallAfter queues the lambda, so it runs inside ShowModal's event loop after the dialog
        // has been filled; the click then ends the modal loop.
        dlg.CallAfter([&dlg] {
            dlg.Edit(Settings::IDC_EDIT_TIMESPAN)->SetValue("12");
            Click(dlg.GetContent()->FindWindow(Settings::IDC_BTN_EXIT), wxEVT_BUTTON);
        });
        // Exit ends with wxID_CANCEL, and the typed time span is dropped.
        EXPECT_EQ(dlg.ShowModal(), wxID_CANCEL);
        EXPECT_EQ(MaxTimeSpanMinutes.load(), 0);
        EXPECT_FALSE(fs::exists(P("config/AppConfig.ini")));
    }
    {
        Settings dlg(nullptr, {});
        dlg.CallAfter([&dlg] {
            // The dialog was filled when it started.
            EXPECT_EQ(dlg.Edit(Settings::IDC_EDIT_LOG)->GetValue().ToStdWstring(), LogDir);
            dlg.Edit(Settings::IDC_EDIT_TIMESPAN)->SetValue("12");
            Click(dlg.GetContent()->FindWindow(Settings::IDC_BTN_OK), wxEVT_BUTTON);
        });
        // OK applies before closing: the time span is taken and the folders are created.
        EXPECT_EQ(dlg.ShowModal(), wxID_OK);
        EXPECT_EQ(MaxTimeSpanMinutes.load(), 12);
        EXPECT_EQ(Ini(ini::kLogFileSetting, ini::kDefaultDir), W(P("log")));
        EXPECT_TRUE(fs::is_directory(P("cap")));
    }
    {
        // OK closes the dialog even when a folder could not be created.
        Write(P("blocker"), "x");
        Settings dlg(nullptr, {});
        // this is captured only so P can build the path inside the lambda.
        dlg.CallAfter([&dlg, this] {
            dlg.Edit(Settings::IDC_EDIT_LOG)->SetValue(wxString(P("blocker/log")));
            Click(dlg.GetContent()->FindWindow(Settings::IDC_BTN_OK), wxEVT_BUTTON);
        });
        // OK still closes with wxID_OK after the failed Apply, with one message box, and LogDir
        // keeps its earlier value.
        EXPECT_EQ(dlg.ShowModal(), wxID_OK);
        EXPECT_EQ(boxes_.texts.size(), 1u);
        EXPECT_EQ(LogDir, W(P("log")));
    }
}

TEST_F(DialogTest, OkKeepsTheSettingsForTheNextStart) {
    // A program folder without config/: start-up makes it, Ok writes into it,
    // and the next start reads the new values.
    fs::remove_all(P("config"));
    // HOME is moved into the test folder, so the default folders PrepareStartUp creates stay
    // inside it.
    ScopedHome home(P("home"));
    ResetAppConfigForTesting();
    // Start-up runs here so it can create config/ before the dialog writes into it.
    PrepareStartUp();
    {
        Settings dlg(nullptr, {});
        dlg.CallAfter([&dlg, this] {
            dlg.Edit(Settings::IDC_EDIT_JPEG)->SetValue(wxString(P("shots")));
            dlg.Edit(Settings::IDC_EDIT_TIMESPAN)->SetValue("25");
            Click(dlg.GetContent()->FindWindow(Settings::IDC_BTN_OK), wxEVT_BUTTON);
        });
        EXPECT_EQ(dlg.ShowModal(), wxID_OK);
    }
    EXPECT_TRUE(boxes_.texts.empty());
    // A reset followed by a second start-up reads back only what was written to disk, so the check
    // proves the values were stored.
    ResetAppConfigForTesting();
    PrepareStartUp();
    EXPECT_EQ(JpegDir, W(P("shots")));
    EXPECT_EQ(Ini(ini::kScreenCaptureSetting, ini::kDefaultMAXTimeSpan), L"25");
}

TEST_F(DialogTest, OkReportsSettingsThatCouldNotBeSaved) {
    fs::create_directories(P("log"));
    OperationLog::Instance().SetDirectory(P("log"));
    // A folder sits where the settings file belongs, so writing the file fails.
    fs::create_directories(P("config/AppConfig.ini"));  // a folder where the file belongs
    LogDir = W(P("log"));
    JpegDir = W(P("pic"));
    ScreenCaptureDir = W(P("cap"));
    Settings dlg(nullptr, {});
    dlg.CallAfter([&dlg] {
        dlg.Edit(Settings::IDC_EDIT_TIMESPAN)->SetValue("9");
        Click(dlg.GetContent()->FindWindow(Settings::IDC_BTN_OK), wxEVT_BUTTON);
    });
    EXPECT_EQ(dlg.ShowModal(), wxID_OK);
    // OK still closes, and exactly one box with the not-saved text is raised.
    EXPECT_EQ(boxes_.texts, std::vector<std::wstring>{kSettingsNotSavedText});
    // The values hold for this run.
    EXPECT_EQ(MaxTimeSpanMinutes.load(), 9);
    // Every file in the log folder is read and joined, so the check does not depend on which day
    // file the operation log wrote to.
    std::string logged;
    for (const auto& e : fs::directory_iterator(P("log"))) {
        std::ifstream in(e.path(), std::ios::binary);
        logged.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(logged.find(WideToUtf8(kSettingsNotSavedText)), std::string::npos) << logged;
}

// ---- log browser -----------------------------------------------------------------------------------------

std::string DayName(int i) {
    // Each i maps to a distinct name that sorts in the same order as i; the day part stays between
    // 1 and 28 through i % 28. For example, i = 27 gives month 01, day 28, and i = 28 gives month
    // 02, day 01.
    char buf[32];
    std::snprintf(buf, sizeof(buf), "2015-%02d-%02d", 1 + i / 28, 1 + i % 28);
    return buf;
}

class LogBrowserTest : public DialogTest {
protected:
    // Points the operation log, and so the browser, at a fresh log folder inside the test folder.
    void SetUp() override {
        DialogTest::SetUp();
        fs::create_directories(P("log"));
        OperationLog::Instance().SetDirectory(P("log"));
    }
    // With no text given, the file holds one CRLF-ended line naming its day.
    void Day(int i, const std::string& text = "") {
        Write(P("log/" + DayName(i) + ".log"), text.empty() ? "09:05:01 [Lumora]: day " + DayName(i) + "\r\n" : text);
    }
    // Copies the list box strings as UTF-8 for direct comparison with std::string vectors.
    static std::vector<std::string> Items(wxListBox* list) {
        std::vector<std::string> v;
        for (unsigned i = 0; i < list->GetCount(); ++i) v.push_back(list->GetString(i).utf8_string());
        return v;
    }
};

// 35 day files go in; opening the browser deletes the 5 oldest (i from 0 to 4). The remaining 30
// are listed in ascending order, and the last one (index 29) is selected with its lines shown
// without the CRLF.
TEST_F(LogBrowserTest, KeepsTheNewestThirtyDaysAndShowsTheLastOne) {
    for (int i = 34; i >= 0; --i) Day(i);  // written newest first: the order of writing does not matter
    CDialogLogMgr dlg(nullptr);
    dlg.OnInitDialog();
    std::vector<std::string> expected;
    for (int i = 5; i < 35; ++i) expected.push_back(DayName(i));
    EXPECT_EQ(Items(dlg.DayList()), expected);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(fs::exists(P("log/" + DayName(i) + ".log"))) << i;
    for (int i = 5; i < 35; ++i) EXPECT_TRUE(fs::exists(P("log/" + DayName(i) + ".log"))) << i;
    EXPECT_EQ(dlg.DayList()->GetSelection(), 29);
    EXPECT_EQ(Items(dlg.LineList()), std::vector<std::string>{"09:05:01 [Lumora]: day " + DayName(34)});
}

// Ten day files plus notes.log give 11 entries. readme.txt and the folder named like a day file
// are not listed. The extra log comes last, is shown without its extension, is not deleted, and
// being last it is the entry selected and shown.
TEST_F(LogBrowserTest, OtherLogFilesAreListedButOnlyDayFilesCount) {
    for (int i = 0; i < 10; ++i) Day(i);
    Write(P("log/notes.log"), "a note\n");
    Write(P("log/readme.txt"), "not a log\n");
    fs::create_directories(P("log/1999-01-01.log"));  // a folder is no day file
    CDialogLogMgr dlg(nullptr);
    dlg.OnInitDialog();
    auto items = Items(dlg.DayList());
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items.back(), "notes");
    EXPECT_TRUE(fs::exists(P("log/notes.log")));
    EXPECT_TRUE(fs::is_directory(P("log/1999-01-01.log")));
    EXPECT_EQ(Items(dlg.LineList()), std::vector<std::string>{"a note"});
}

// 33 day files mean the 3 oldest are deleted. Files that only resemble day file names are never
// deleted, whatever their count.
TEST_F(LogBrowserTest, TheTrimDeletesOnlyDayFilesOldestFirst) {
    for (int i = 0; i < 33; ++i) Day(i);
    // Named like logs, but not as the operation log names its day files.
    const std::vector<std::string> others = {"0000.log",       "2015-1-01.log",  "abcd-ef-gh.log",
                                             "2015-01-01.LOG", "2015_01_01.log", "20150101.log",
                                             "2015-01-011.log"};
    for (const auto& name : others) Write(P("log/" + name), "keep\n");
    CDialogLogMgr dlg(nullptr);
    dlg.OnInitDialog();
    for (const auto& name : others) EXPECT_TRUE(fs::exists(P("log/" + name))) << name;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(P("log/" + DayName(i) + ".log"))) << i;
    for (int i = 3; i < 33; ++i) EXPECT_TRUE(fs::exists(P("log/" + DayName(i) + ".log"))) << i;
    const auto items = Items(dlg.DayList());
    for (int i = 3; i < 33; ++i) EXPECT_NE(std::find(items.begin(), items.end(), DayName(i)), items.end()) << i;
}

TEST_F(LogBrowserTest, EmptyOrMissingFolderGivesEmptyLists) {
    // An empty folder and a missing one must both give two empty lists.
    for (const char* folder : {"log", "no-such-folder"}) {
        SCOPED_TRACE(folder);
        OperationLog::Instance().SetDirectory(P(folder));
        CDialogLogMgr dlg(nullptr);
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.DayList()->GetCount(), 0u);
        EXPECT_EQ(dlg.LineList()->GetCount(), 0u);
    }
}

TEST_F(LogBrowserTest, LongLinesComeInPiecesAndAnotherDayCanBeChosen) {
    // 700 characters split into a 511-character piece and a 189-character piece, as the checks
    // below expect.
    const std::string longText(700, 'L');
    Day(0, "first\r\n" + longText + "\r\nlast\r\n");
    Day(1);
    CDialogLogMgr dlg(nullptr);
    dlg.OnInitDialog();
    ASSERT_EQ(dlg.DayList()->GetCount(), 2u);
    dlg.DayList()->SetSelection(0);
    // The list box event runs the dialog's own selection handler.
    DialogTest::Click(dlg.DayList(), wxEVT_LISTBOX);
    const auto lines = Items(dlg.LineList());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], std::string(511, 'L'));
    EXPECT_EQ(lines[2], std::string(189, 'L'));
    EXPECT_EQ(lines[3], "last");
    // The read handle was given back: the day opens again.
    dlg.OnSelectDay();
    EXPECT_EQ(dlg.LineList()->GetCount(), 4u);
    // A day file gone in the meantime leaves the line list empty.
    fs::remove(P("log/" + DayName(1) + ".log"));
    dlg.DayList()->SetSelection(1);
    dlg.OnSelectDay();
    EXPECT_EQ(dlg.LineList()->GetCount(), 0u);
}

// ---- About box ---------------------------------------------------------------------------------------------

class AboutTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The binding is reset, then the executable directory points at the build's binary folder,
        // so both libraries are looked up there. bound_ records whether both loaded; the tests
        // assert it and print LastLibraryError on failure.
        ResetLibraryBindingForTesting();
        SetExecutableDirectoryForTesting(KESTROVA_BIN_DIR);
        bound_ = InitDunmoroLib() && InitzExtractLib();
    }
    // Undoes SetUp in reverse order before the base cleanup runs.
    void TearDown() override {
        ResetLibraryBindingForTesting();
        SetExecutableDirectoryForTesting("");
        DialogTest::TearDown();
    }
    bool bound_ = false;
};

std::wstring InfoLine(const wchar_t* name, void (*info)(char*, char*, char*)) {
    // The buffers are zero-filled, so fields an info function leaves unwritten come out as empty
    // strings.
    char v[32] = {}, t[20] = {}, d[24] = {};
    info(v, t, d);
    // Builds the block AboutText is expected to contain for one library: a blank line, then the
    // name, "version" and the three fields separated by spaces.
    return std::wstring(L"\n\n") + name + L" version " + W(v) + L" " + W(t) + L" " + W(d);
}

TEST_F(AboutTest, ProgramLineRightsLineThenBothLibraries) {
    ASSERT_TRUE(bound_) << LastLibraryError();
    const std::wstring text = AboutText();
    const std::wstring program = std::wstring(L"Kestrova 1.1 ") + W(kProgramBuildTime) + L" " + W(kProgramBuildDate) +
                                 L"\nLUMORA VERSION\n\n" + Lang(StrId::IDS_STRING666) + L"\n\n";
    const std::wstring exporter = InfoLine(L"Telvask.dll", lib::zExtractInfo);
    const std::wstring player = InfoLine(L"Dunmoro.dll", lib::DunmoroInfo);
    // The text is the program line, a blank line, the rights line, then the exporter block
    // followed by the player block.
    EXPECT_EQ(text, program + exporter + player);
    EXPECT_NE(exporter.find(L"version V1.1 "), std::wstring::npos);
    // Build stamp forms: "HH:MM:SS" and "Mmm dd yyyy".
    EXPECT_EQ(std::string(kProgramBuildTime).size(), 8u);
    EXPECT_EQ(kProgramBuildTime[2], ':');
    EXPECT_EQ(std::string(kProgramBuildDate).size(), 11u);

    // The dialog must show exactly AboutText in the control with the about id.
    CDialogAbout dlg(nullptr);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.TextControl()->GetLabel().ToStdWstring(), text);
    EXPECT_EQ(dlg.TextControl()->GetId(), CDialogAbout::IDC_STATIC_ABOUT);
}

TEST_F(AboutTest, OnlyTheRightsLineIsTranslated) {
    ASSERT_TRUE(bound_) << LastLibraryError();
    const std::wstring english = AboutText();
    // Two keys are changed; only the rights line appears in the About text, so the menu text must
    // leave it untouched.
    ApplyLanguageLine(L"IDS_STRING666=Alle Rechte vorbehalten");
    ApplyLanguageLine(L"ID_MENU_ABOUT=Info");
    const std::wstring translated = AboutText();
    // The English text with only its rights line replaced.
    std::wstring expected = english;
    const std::wstring rights(EnglishText(StrId::IDS_STRING666));
    // The rights line is found by its surrounding blank lines, and at + 2 skips the leading
    // "\n\n".
    const size_t at = expected.find(L"\n\n" + rights + L"\n\n");
    ASSERT_NE(at, std::wstring::npos);
    expected.replace(at + 2, rights.size(), L"Alle Rechte vorbehalten");
    EXPECT_EQ(translated, expected);
}

TEST_F(DialogTest, AboutWithoutLibrariesStillShowsTheProgram) {
    ResetLibraryBindingForTesting();
    // Nothing is bound, yet both library headers still appear; their fields are not checked.
    const std::wstring text = AboutText();
    // rfind with position 0 works as a starts-with test.
    EXPECT_EQ(text.rfind(L"Kestrova 1.1 ", 0), 0u);
    EXPECT_NE(text.find(L"\n\nTelvask.dll version "), std::wstring::npos);
    EXPECT_NE(text.find(L"\n\nDunmoro.dll version "), std::wstring::npos);
}

}  // namespace
