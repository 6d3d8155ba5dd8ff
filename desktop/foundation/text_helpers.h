#pragma once
// Text, time and path helpers shared by the desktop program's windows and
// threads. None of them keeps state.
//
// Wide strings are std::wstring (UTF-32 on Linux); byte strings that cross
// into the libraries and files are UTF-8. Paths separate levels with '/'.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// UTF-8 to wide text. Malformed sequences become U+FFFD, so any byte string
// gives a usable text. A null pointer gives an empty string.
std::wstring Utf8ToWide(std::string_view utf8);
std::wstring Utf8ToWide(const char* utf8);

// Text from the recorder's own single-byte fields (quick-index units): UTF-8
// when the bytes are valid UTF-8, otherwise one character per byte (Latin-1).
std::wstring AnsiToWide(std::string_view bytes);

// Wide text to UTF-8. Code points that UTF-8 cannot carry (surrogates, values
// above U+10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);
// Same as WideToUtf8; the name the log and the callers use for string objects.
std::string StringToUtf8(std::wstring_view wide);

// Length of a wide text counted in UTF-16 units (characters above U+FFFF
// count twice), the unit in which the configured limits are given.
size_t Utf16Length(std::wstring_view wide);

// "%04d-%02d-%02d %02d:%02d:%02d" of a recording time (seconds since 1970,
// broken down as UTC).
std::wstring EpochToText(uint32_t seconds);

// Longest path the directory helpers accept, in bytes of UTF-8.
inline constexpr size_t kMaxPathBytes = 4095;

// True when the path names an existing directory. One trailing '/' is ignored;
// an empty or over-long path gives false.
bool DirectoryExists(const std::wstring& path);

// Creates every missing level of the path ('/' separates levels) and returns
// whether the path is a directory afterwards.
bool CreateDirectoryPath(const std::wstring& path);

// Parses the fixed-width GPS text of a frame (latitude "ddmm.mmmmN",
// longitude "dddmm.mmmmE", altitude 7 characters) into decimal-degree texts.
// lon, lat point to 11 and 10 bytes; alt to 7 bytes or is null. The outputs
// need at least 11, 10 and 10 bytes. On a malformed position the outputs get
// the default position and the result is false. Locale-independent.
bool ParseGpsText(const char* lon, const char* lat, const char* alt, char* lonOut, char* latOut, char* altOut);

// Default texts written by ParseGpsText for a malformed position.
inline constexpr const char* kDefaultLongitudeText = "121.502708";
inline constexpr const char* kDefaultLatitudeText = "24.999920";
inline constexpr const char* kDefaultAltitudeText = "0.0";

// A loaded shared library (dlopen handle); empty when nothing is loaded.
struct LibraryHolder {
    void* module = nullptr;
};

// Loads the library at the UTF-8 path into the holder. False without any call
// when the holder is already filled; false with the loader's message in
// `error` when the load fails.
bool LoadDll(LibraryHolder& holder, const std::string& path, std::string& error);

// The address of an export, or null when the module is null or lacks it.
void* GetDllProc(void* module, const char* name);

// The folder of the running executable (from /proc/self/exe), empty when it
// cannot be read.
std::string ExecutableDirectory();

}  // namespace kestrova
