/*
 * Checks start-up against a fresh working folder: `PrepareStartUp` reads `./config/AppConfig.ini`
 * from the current directory, fills the global folder, unit and language settings, and makes the
 * folders those settings name. The fixture makes a temporary folder the current directory and
 * points HOME at a separate folder inside it. It resets the settings and the language table before
 * and after each test, so globals set by one test never reach the next. `WriteAppConfigString`
 * then writes single keys back into that file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app_config.h"
#include "language_table.h"
#include "operation_log.h"
#include "test_util.h"
#include "text_helpers.h"

using namespace kestrova;
using desktop_test::IsDir;
using desktop_test::MakeDirs;
using desktop_test::ReadFile;
using desktop_test::ScopedCwd;
using desktop_test::ScopedEnv;
using desktop_test::TempDir;
using desktop_test::WriteFile;

namespace {

// Start-up in a fresh folder: the current directory is the program folder
// (with config/), HOME is a separate folder.
class StartUpTest : public ::testing::Test {
protected:
    // Member order matters: the temporary folder exists before the current directory and HOME
    // change, and on destruction those are restored before the folder is removed.
    StartUpTest() : cwd_(work_.path()), home_("HOME", (work_ / "home").c_str()) {
        MakeDirs(work_ / "home");
        ResetAppConfigForTesting();
        LanguageTable::Instance().ResetForTesting();
    }
    ~StartUpTest() override {
        ResetAppConfigForTesting();
        LanguageTable::Instance().ResetForTesting();
    }
    void WriteConfig(const std::string& ini) {
        MakeDirs(work_ / "config/lang");
        WriteFile(work_ / "config/AppConfig.ini", ini);
    }
    // Returns the path as a string so that it can be widened and compared with the global folder
    // settings.
    std::string Home(const std::string& rel) { return work_ / ("home/" + rel); }

    TempDir work_;
    ScopedCwd cwd_;
    ScopedEnv home_;
};

TEST_F(StartUpTest, WithoutSettingsFileDefaultsAndFolders) {
    // Without a settings file the result is false, because no language file was loaded. The
    // folders default to DVR under HOME.
    EXPECT_FALSE(PrepareStartUp());  // no language file: English
    EXPECT_EQ(IniFilePath, L"./config/AppConfig.ini");
    EXPECT_EQ(LangFileName, L"");
    EXPECT_EQ(JpegDir, Utf8ToWide(Home("DVR/pic")));
    EXPECT_EQ(ScreenCaptureDir, Utf8ToWide(Home("DVR/capture")));
    EXPECT_EQ(LogDir, Utf8ToWide(Home("DVR/log")));
    for (const char* d : {"DVR", "DVR/pic", "DVR/capture", "DVR/log"}) EXPECT_TRUE(IsDir(Home(d))) << d;
    EXPECT_EQ(SpeedUnit.load(), 0);
    EXPECT_EQ(TemperatureUnit.load(), 0);
    EXPECT_EQ(PressureUnit.load(), 0);
    EXPECT_EQ(MapType.load(), 0);
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
    // The folders beside the settings file are made, so that a setting can
    // be saved; the file itself comes with the first write.
    for (const char* d : {"config", "config/lang", "config/usr"}) EXPECT_TRUE(IsDir(work_ / d)) << d;
    EXPECT_FALSE(desktop_test::Exists(work_ / "config/AppConfig.ini"));
    // The first write creates the file. A fresh read after the reset then picks up the new speed
    // unit.
    EXPECT_TRUE(WriteAppConfigString(ini::kUnitSetting, ini::kDefaultSpeedUnit, L"1"));
    ResetAppConfigForTesting();
    PrepareStartUp();
    EXPECT_EQ(SpeedUnit.load(), 1);
}

TEST_F(StartUpTest, AWriteThatFailsIsLogged) {
    MakeDirs(work_ / "log");
    OperationLog::Instance().SetDirectory(work_ / "log");
    // A plain file named config blocks the folder, so both folder creation and the later write
    // fail, and the log must name the key.
    WriteFile(work_ / "config", "a file where the folder belongs");
    EXPECT_FALSE(CreateConfigFolders());
    PrepareStartUp();
    EXPECT_FALSE(WriteAppConfigString(ini::kUnitSetting, ini::kDefaultMapType, L"1"));
    std::string logged;
    for (const auto& e : std::filesystem::directory_iterator(work_ / "log")) logged += ReadFile(e.path().string());
    // Clears the log folder so later tests do not write into a removed temporary folder.
    OperationLog::Instance().SetDirectory("");
    EXPECT_NE(logged.find(WideToUtf8(kSettingsNotSavedText)), std::string::npos) << logged;
    EXPECT_NE(logged.find("DefaultMapType"), std::string::npos) << logged;
}

TEST_F(StartUpTest, ReadsSettingsCreatesFoldersLoadsLanguage) {
    // The settings use an absolute JPEG folder, a relative capture folder, an empty log folder and
    // all units set to 1.
    WriteConfig(
        "[MutiLanguage]\nLangFile=de.lang\n"
        "[JpegCaptureSetting]\nDefaultDir=" + (work_ / "shots/jpeg") + "\n"
        "[ScreenCaptureSetting]\nDefaultDir=clips/out\nDefaultMAXTimeSpan=30\n"
        "[LogFileSetting]\nDefaultDir=\n"
        "[UnitSetting]\nDefaultSpeedUnit=1\nDefaultTemperatureUnit=1\nDefaultPressureUnit=1\nDefaultMapType=1\n");
    WriteFile(work_ / "config/lang/de.lang", "Language=Deutsch\nIDS_STATE_PLAYING=Wiedergabe\n");
    EXPECT_TRUE(PrepareStartUp());
    EXPECT_EQ(LangFileName, L"de.lang");
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Wiedergabe");
    // A key missing from the language file falls back to the English text.
    EXPECT_EQ(Lang(StrId::IDS_STATE_PAUSE), L"Pause");
    EXPECT_EQ(JpegDir, Utf8ToWide(work_ / "shots/jpeg"));
    EXPECT_TRUE(IsDir(work_ / "shots/jpeg"));
    EXPECT_EQ(ScreenCaptureDir, L"clips/out");  // relative to the current directory
    EXPECT_TRUE(IsDir(work_ / "clips/out"));
    EXPECT_EQ(LogDir, L"");  // present but empty: no default
    EXPECT_TRUE(IsDir(Home("DVR")));
    EXPECT_FALSE(IsDir(Home("DVR/log")));
    EXPECT_EQ(SpeedUnit.load(), 1);
    EXPECT_EQ(TemperatureUnit.load(), 1);
    EXPECT_EQ(PressureUnit.load(), 1);
    EXPECT_EQ(MapType.load(), 1);
    EXPECT_EQ(MaxTimeSpanMinutes.load(), 0);  // never read from the file
}

TEST_F(StartUpTest, BadValues) {
    // The 40-character name is cut to 31, so it no longer matches the file on disk and the strings
    // stay English. A speed unit of "fast" reads as 0.
    const std::string longName(40, 'x');
    WriteConfig("[UnitSetting]\nDefaultSpeedUnit=fast\n[MutiLanguage]\nLangFile=" + longName + "\n");
    WriteFile(work_ / ("config/lang/" + longName), "IDS_STATE_PLAYING=never\n");
    EXPECT_FALSE(PrepareStartUp());
    EXPECT_EQ(SpeedUnit.load(), 0);
    EXPECT_EQ(LangFileName, std::wstring(31, L'x'));
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
}

TEST_F(StartUpTest, LangFileThatIsAPathIsRefused) {
    MakeDirs(work_ / "elsewhere");
    WriteFile(work_ / "elsewhere/x.lang", "IDS_STATE_PLAYING=outside\n");
    // A language file name holding a path is refused, even though the file exists.
    WriteConfig("[MutiLanguage]\nLangFile=../../elsewhere/x.lang\n");
    EXPECT_FALSE(PrepareStartUp());
    EXPECT_EQ(Lang(StrId::IDS_STATE_PLAYING), L"Playing");
}

TEST_F(StartUpTest, UnreadableSettingsFileGivesDefaults) {
    // A folder at the settings path makes reads give defaults and writes fail.
    MakeDirs(work_ / "config/AppConfig.ini");  // a folder where the file belongs
    EXPECT_FALSE(PrepareStartUp());
    EXPECT_EQ(JpegDir, Utf8ToWide(Home("DVR/pic")));
    EXPECT_EQ(SpeedUnit.load(), 0);
    EXPECT_FALSE(WriteAppConfigString(ini::kUnitSetting, ini::kDefaultSpeedUnit, L"1"));
}

TEST_F(StartUpTest, WritesOneKeyAtATime) {
    // The comment line and the key order survive. An existing key is replaced in place, a new key
    // is appended to its section, and a value with a newline is refused without touching the file.
    WriteConfig("; kept\n[UnitSetting]\nDefaultSpeedUnit=0\n");
    PrepareStartUp();
    EXPECT_TRUE(WriteAppConfigString(ini::kUnitSetting, ini::kDefaultMapType, L"1"));
    EXPECT_TRUE(WriteAppConfigString(ini::kUnitSetting, ini::kDefaultSpeedUnit, L"1"));
    EXPECT_FALSE(WriteAppConfigString(ini::kLogFileSetting, ini::kDefaultDir, L"a\nb"));
    EXPECT_EQ(ReadFile(work_ / "config/AppConfig.ini"), "; kept\n[UnitSetting]\nDefaultSpeedUnit=1\nDefaultMapType=1\n");
}

TEST_F(StartUpTest, WithoutHomeUsesThePasswordDatabase) {
    // With HOME unset, the root comes from the password database and still ends in /DVR.
    ScopedEnv noHome("HOME", nullptr);
    const std::wstring root = DvrRootFolder();
    EXPECT_FALSE(root.empty());
    EXPECT_EQ(root.substr(root.size() - 4), L"/DVR");
}

}  // namespace
