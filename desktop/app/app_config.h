#pragma once
// Process-wide settings of the desktop program and the start-up steps that
// fill them from ./config/AppConfig.ini.
//
// The strings are written and read on the UI thread only. The integers may be
// read by worker threads (the record-information thread reads SpeedUnit), so
// they are atomics.
#include <atomic>
#include <cstdint>
#include <string>

namespace kestrova {

// Settings file, relative to the current directory at each access.
inline constexpr const wchar_t* kIniFilePathDefault = L"./config/AppConfig.ini";

extern std::wstring IniFilePath;
extern std::wstring LangFileName;
extern std::wstring JpegDir;
extern std::wstring ScreenCaptureDir;
extern std::wstring LogDir;
extern std::atomic<int32_t> SpeedUnit;            // 0 km/h, 1 mile/h
extern std::atomic<int32_t> TemperatureUnit;      // 0 Celsius, 1 Fahrenheit
extern std::atomic<int32_t> PressureUnit;         // 1 kPa, other psi
extern std::atomic<int32_t> MapType;              // 0 gis.html, 1 yandex.html
extern std::atomic<int32_t> MaxTimeSpanMinutes;   // settings dialog only
extern std::atomic<int32_t> AudioChannelSetting;  // settings dialog only, 0 or 1

// Section and key names of the settings file.
namespace ini {
inline constexpr const wchar_t* kMutiLanguage = L"MutiLanguage";
inline constexpr const wchar_t* kLangFile = L"LangFile";
inline constexpr const wchar_t* kJpegCaptureSetting = L"JpegCaptureSetting";
inline constexpr const wchar_t* kScreenCaptureSetting = L"ScreenCaptureSetting";
inline constexpr const wchar_t* kLogFileSetting = L"LogFileSetting";
inline constexpr const wchar_t* kDefaultDir = L"DefaultDir";
inline constexpr const wchar_t* kDefaultMAXTimeSpan = L"DefaultMAXTimeSpan";
inline constexpr const wchar_t* kUnitSetting = L"UnitSetting";
inline constexpr const wchar_t* kDefaultSpeedUnit = L"DefaultSpeedUnit";
inline constexpr const wchar_t* kDefaultTemperatureUnit = L"DefaultTemperatureUnit";
inline constexpr const wchar_t* kDefaultPressureUnit = L"DefaultPressureUnit";
inline constexpr const wchar_t* kDefaultMapType = L"DefaultMapType";
}  // namespace ini

// The settings file's folder and the folders read beside it (language files,
// user lists), relative to the current directory.
inline constexpr const char* kConfigFolders[] = {"./config", "./config/lang", "./config/usr"};

// The text of a settings write that failed, for the operation log and the
// message box.
inline constexpr const wchar_t* kSettingsNotSavedText = L"Can't save the settings to ./config/AppConfig.ini!";

// Longest LangFile value read (a buffer of 32 characters).
inline constexpr size_t kLangFileChars = 32;
// Longest folder value read, in characters (the platform's path limit).
inline constexpr size_t kFolderChars = 4096;

// The root of the program's default folders: $HOME/DVR (the home directory
// from the password database when HOME is unset; /tmp/DVR as a last resort).
std::wstring DvrRootFolder();
std::wstring DefaultJpegDir();     // <root>/pic
std::wstring DefaultCaptureDir();  // <root>/capture
std::wstring DefaultLogDir();      // <root>/log

// Reads the settings file (IniFilePath) into the settings and creates the DVR
// root and the three configured folders with their missing parents. A missing
// file or key gives the defaults; nothing is reported.
void ReadAppConfig();

// Writes one key of the settings file (IniFilePath). False when it could not
// be written (for example a missing config folder, or a value with a line
// break), with a line in the operation log; the caller's setting is
// unaffected.
bool WriteAppConfigString(const wchar_t* section, const wchar_t* key, const std::wstring& value);

// Creates the missing folders of kConfigFolders; false when one of them is
// not a folder afterwards.
bool CreateConfigFolders();

// Start-up before the main dialog: the config folders, IniFilePath,
// ReadAppConfig, the language file. Returns whether the language file was
// loaded (false leaves English).
bool PrepareStartUp();

// Back to the state before start-up (tests only).
void ResetAppConfigForTesting();

}  // namespace kestrova
