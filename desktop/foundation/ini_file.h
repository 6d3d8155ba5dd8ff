#pragma once
// A small INI reader and writer for the settings file.
//
// Sections ("[name]") and keys ("key=value") match without regard to ASCII
// case; blanks around names and values are ignored and one pair of matching
// quotes around a value is removed. The first matching section and key win.
// A write changes or adds one key and keeps every other byte of the file as
// it was (lines that are not UTF-8, their line ends, leading byte-order
// marks); it creates the file when it is missing (not its folder) and
// replaces it in one step, so a reader never sees half a file. Values
// holding CR or LF are refused, and so is a write whose value would not read
// back as written. Files are UTF-8; leading byte-order marks are skipped.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// The value of section/key, or nothing when the file, the section or the key
// is missing.
std::optional<std::wstring> IniReadString(const std::string& path, const std::wstring& section,
                                          const std::wstring& key);

// The value of section/key cut to at most `maxChars` - 1 characters (the
// capacity of a buffer of `maxChars` with its terminator), or `defaultValue`
// when the key is missing.
std::wstring IniGetString(const std::string& path, const std::wstring& section, const std::wstring& key,
                          const std::wstring& defaultValue, size_t maxChars);

// The leading decimal number of the value (optional sign, then digits; 0 when
// the value does not start with one), or `defaultValue` when the key is
// missing. Values beyond the 32-bit range are clamped.
int32_t IniGetInt(const std::string& path, const std::wstring& section, const std::wstring& key,
                  int32_t defaultValue);

// Sets section/key to value (inside quotes when its ends would otherwise be
// lost on reading). False when the value holds CR or LF, the names are
// unusable (empty, CR, LF, '=' in a key, ']' in a section, blanks at either
// end), the value would not read back as written, or the file cannot be
// written; the file is unchanged then.
bool IniWriteString(const std::string& path, const std::wstring& section, const std::wstring& key,
                    const std::wstring& value);

}  // namespace kestrova
