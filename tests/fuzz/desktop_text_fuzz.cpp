// Fuzzes the desktop's readers of its own text files with arbitrary bytes: the
// settings file (read, numbers, a write and a read back), a language file and
// its display name, a user account file, and the fixed-width GPS text of a
// frame. Fixed-size fields are copied into buffers of exactly their size, so
// any read or write past them is caught.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "../support/temp_dir.h"
#include "ini_file.h"
#include "language_table.h"
#include "text_helpers.h"
#include "user_accounts.h"

namespace {

bool WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A copy of `n` bytes of the input from `at` (zeros past its end) in a heap
// block of exactly `n` bytes.
std::unique_ptr<char[]> Field(const uint8_t* data, size_t size, size_t at, size_t n) {
    std::unique_ptr<char[]> f(new char[n]);
    for (size_t i = 0; i < n; ++i) f[i] = at + i < size ? static_cast<char>(data[at + i]) : '\0';
    return f;
}

void CheckTerminated(const char* p, size_t n) {
    if (std::memchr(p, 0, n) == nullptr) __builtin_trap();
}

void Settings(const std::string& path, const uint8_t* data, size_t size) {
    using namespace kestrova;
    const std::wstring sections[] = {L"MutiLanguage", L"UnitSetting", L"LogFileSetting"};
    const std::wstring keys[] = {L"LangFile", L"DefaultSpeedUnit", L"DefaultDir"};
    for (const std::wstring& s : sections) {
        for (const std::wstring& k : keys) {
            (void)IniReadString(path, s, k);
            if (IniGetString(path, s, k, L"default", 32).size() > 31) __builtin_trap();
            (void)IniGetInt(path, s, k, -1);
        }
    }
    // A value taken from the input, written and read back.
    const std::wstring value = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size > 64 ? 64 : size));
    if (IniWriteString(path, L"UnitSetting", L"DefaultMapType", value)) {
        (void)IniReadString(path, L"UnitSetting", L"DefaultMapType");
    }
}

void Language(const std::string& folder, const std::string& path) {
    using namespace kestrova;
    (void)LanguageTable::Instance().LoadLanguageFileFrom(folder, L"f");
    std::wstring name = L"English";
    ReadLanguageDisplayName(path, name);
    (void)Lang(StrId::IDS_STATE_PLAYING);
}

void Accounts(const std::string& path, const uint8_t* data, size_t size) {
    using namespace kestrova;
    UserAccountList list(path.c_str());
    const size_t used = list.UsedCount();
    if (used > kUserListCapacity) __builtin_trap();
    for (size_t i = 0; i < used; ++i) {
        if (list.Name(i).size() >= kUserFieldSize) __builtin_trap();
        (void)list.CheckPassword(i, "password");
    }
    std::unique_ptr<char[]> field = Field(data, size, 8, kUserFieldSize);
    (void)DescramblePassword(field.get());
    CheckTerminated(field.get(), kUserFieldSize);
}

void Gps(const uint8_t* data, size_t size) {
    // Longitude "dddmm.mmmmE" (11), latitude "ddmm.mmmmN" (10), altitude (7).
    std::unique_ptr<char[]> lon = Field(data, size, 0, 11);
    std::unique_ptr<char[]> lat = Field(data, size, 11, 10);
    std::unique_ptr<char[]> alt = Field(data, size, 21, 7);
    std::unique_ptr<char[]> lonOut(new char[11]), latOut(new char[10]), altOut(new char[10]);
    for (const char* a : {static_cast<const char*>(alt.get()), static_cast<const char*>(nullptr)}) {
        (void)kestrova::ParseGpsText(lon.get(), lat.get(), a, lonOut.get(), latOut.get(), altOut.get());
        CheckTerminated(lonOut.get(), 11);
        CheckTerminated(latOut.get(), 10);  // the altitude is a 7-byte field, as the frame's
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testsupport::TempDir folder;  // removed at exit
    if (folder.Path().empty() || size > (1u << 16)) return 0;
    const std::string path = folder.Path() + "/f";
    if (!WriteWhole(path, data, size)) return 0;

    Language(folder.Path(), path);
    Accounts(path, data, size);
    Gps(data, size);
    (void)kestrova::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    Settings(path, data, size);  // last: it rewrites the file
    return 0;
}
