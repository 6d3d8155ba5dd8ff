/*
 * Fills the process-wide settings from the settings file and creates the folders they name.
 * PrepareStartUp makes the config folders, sets IniFilePath and then calls ReadAppConfig, which
 * reads the language file name, makes the DVR root, reads the three folder keys and reads four
 * unit integers. Every read and write goes through IniPath, so IniFilePath must be set before
 * ReadAppConfig runs. WriteAppConfigString writes one key back and logs a line when the write
 * fails.
 */
#include "app_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "ini_file.h"
#include "language_table.h"
#include "operation_log.h"
#include "text_helpers.h"

namespace kestrova {

std::wstring IniFilePath;
std::wstring LangFileName;
std::wstring JpegDir;
std::wstring ScreenCaptureDir;
std::wstring LogDir;
std::atomic<int32_t> SpeedUnit{0};
std::atomic<int32_t> TemperatureUnit{0};
std::atomic<int32_t> PressureUnit{0};
std::atomic<int32_t> MapType{0};
std::atomic<int32_t> MaxTimeSpanMinutes{0};
std::atomic<int32_t> AudioChannelSetting{0};

namespace {

// HOME wins when it is set and non-empty. Otherwise the password-database entry of the real user
// id is used, with a 16384-byte scratch buffer. If both give nothing, the result is /tmp.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buf(16384);
    struct passwd pw{};
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir) {
        return result->pw_dir;
    }
    return "/tmp";
}

// Converted afresh at each call, so a change to IniFilePath takes effect on the next read or
// write.
std::string IniPath() { return WideToUtf8(IniFilePath); }

// Reads a folder key into `dir` and makes sure the folder exists.
void ReadFolder(const wchar_t* section, const std::wstring& defaultDir, std::wstring& dir) {
    dir = IniGetString(IniPath(), section, ini::kDefaultDir, defaultDir, kFolderChars);
    // An empty value stays empty (the log then uses the executable's folder).
    if (!dir.empty() && !DirectoryExists(dir)) (void)CreateDirectoryPath(dir);
}

}  // namespace

// Trailing slashes are trimmed, so "/home/u/" gives "/home/u/DVR". A home of "/" becomes empty, so
// the result is "/DVR" rather than "//DVR".
std::wstring DvrRootFolder() {
    std::string home = HomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home == "/") home.clear();
    return Utf8ToWide(home + "/DVR");
}
std::wstring DefaultJpegDir() { return DvrRootFolder() + L"/pic"; }
std::wstring DefaultCaptureDir() { return DvrRootFolder() + L"/capture"; }
std::wstring DefaultLogDir() { return DvrRootFolder() + L"/log"; }

void ReadAppConfig() {
    const std::string path = IniPath();
    LangFileName = IniGetString(path, ini::kMutiLanguage, ini::kLangFile, L"", kLangFileChars);

    const std::wstring root = DvrRootFolder();
    if (!DirectoryExists(root)) (void)CreateDirectoryPath(root);

    ReadFolder(ini::kJpegCaptureSetting, DefaultJpegDir(), JpegDir);
    ReadFolder(ini::kScreenCaptureSetting, DefaultCaptureDir(), ScreenCaptureDir);
    ReadFolder(ini::kLogFileSetting, DefaultLogDir(), LogDir);

    // A missing key gives 0 for each of these four. MaxTimeSpanMinutes and AudioChannelSetting are
    // not read here and keep whatever value they had.
    SpeedUnit = IniGetInt(path, ini::kUnitSetting, ini::kDefaultSpeedUnit, 0);
    TemperatureUnit = IniGetInt(path, ini::kUnitSetting, ini::kDefaultTemperatureUnit, 0);
    PressureUnit = IniGetInt(path, ini::kUnitSetting, ini::kDefaultPressureUnit, 0);
    MapType = IniGetInt(path, ini::kUnitSetting, ini::kDefaultMapType, 0);
}

bool WriteAppConfigString(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
    if (IniWriteString(IniPath(), section, key, value)) return true;
    (void)OperationLog::Instance().WriteLog(std::wstring(kSettingsNotSavedText) + L" [" + section + L"] " + key);
    return false;
}

bool CreateConfigFolders() {
    bool ok = true;
    for (const char* folder : kConfigFolders) {
        const std::wstring path = Utf8ToWide(folder);
        // A folder that already exists is left alone. One failed creation sets ok to false, but
        // the loop still tries the remaining folders.
        if (!DirectoryExists(path) && !CreateDirectoryPath(path)) ok = false;
    }
    return ok;
}

bool PrepareStartUp() {
    // Without its folder no setting could ever be saved; one that still
    // cannot be made shows when a setting is written.
    (void)CreateConfigFolders();
    IniFilePath = kIniFilePathDefault;
    ReadAppConfig();
    // The result is only whether the language file loaded; the reads above report nothing.
    return LoadLanguageFile(LangFileName);
}

void ResetAppConfigForTesting() {
    IniFilePath.clear();
    LangFileName.clear();
    JpegDir.clear();
    ScreenCaptureDir.clear();
    LogDir.clear();
    SpeedUnit = 0;
    TemperatureUnit = 0;
    PressureUnit = 0;
    MapType = 0;
    MaxTimeSpanMinutes = 0;
    AudioChannelSetting = 0;
}

}  // namespace kestrova
