/*
 * Text, path and library helpers. UTF-8 is decoded by hand into wide strings, independent of the
 * locale, with U+FFFD for bad bytes, and is encoded back the same way; AnsiToWide falls back to
 * one byte per character when its input is not valid UTF-8. The rest formats UTC times, tests and
 * creates directories with stat and mkdir, turns degree-and-minute GPS text into decimal degrees,
 * loads shared libraries that stay mapped, and finds the executable's directory through /proc.
 */
#include "text_helpers.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

namespace kestrova {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed input yields
// U+FFFD and consumes the longest valid prefix (at least one byte).
char32_t DecodeOne(std::string_view s, size_t& i, bool& ok) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    // lo and hi bound only the first continuation byte, which rejects overlong forms, surrogates
    // and values above U+10FFFF. For example, E0 80 80 fails because 0x80 < 0xA0.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall to the invalid branch together with
    // F5..FF and stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        ok = false;
        return kReplacement;
    }
    size_t j = i + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= s.size()) {
            // A truncated sequence consumes what was there: E2 82 at the end advances i by 2 and
            // yields one U+FFFD.
            i = j;
            ok = false;
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(s[j]);
        const unsigned char l = (k == 0) ? lo : 0x80;
        const unsigned char h = (k == 0) ? hi : 0xBF;
        if (b < l || b > h) {
            // i stops on the offending byte, which the next call decodes afresh; for example, C3
            // 41 gives U+FFFD and then 'A'.
            i = j;
            ok = false;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and out-of-range values are written as U+FFFD, so the output stays valid UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Value of n decimal digits (already validated).
int DigitsValue(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// "mm.mmmm" (validated) as the nearest double, like atof of the same text.
double MinutesValue(const char* p) {
    const int whole = DigitsValue(p, 2);
    const int frac = DigitsValue(p + 3, 4);
    // The digits are combined as an integer first: "05.2500" gives 52500 / 10000 = 5.25 in a
    // single division.
    return static_cast<double>(whole * 10000 + frac) / 10000.0;
}

// printf("%<width>f") of a float without the C locale's decimal point.
std::string FormatFixed6(float value, int width) {
    char buf[64];
    // to_chars ignores the locale, so the decimal point is always '.'.
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
    std::string s(buf, res.ptr);
    // Left padding with spaces works like %10f: 12.5 becomes "12.500000" (9 characters), padded to
    // " 12.500000".
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
    return s;
}

std::string StripOneTrailingSlash(std::string p) {
    // "/" keeps its slash, and only one trailing slash is removed, so "a//" becomes "a/".
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    bool ok = true;
    while (i < utf8.size()) out.push_back(static_cast<wchar_t>(DecodeOne(utf8, i, ok)));
    return out;
}

std::wstring Utf8ToWide(const char* utf8) {
    if (!utf8) return {};
    return Utf8ToWide(std::string_view(utf8));
}

std::wstring AnsiToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    size_t i = 0;
    bool ok = true;
    while (i < bytes.size() && ok) out.push_back(static_cast<wchar_t>(DecodeOne(bytes, i, ok)));
    if (ok) return out;
    out.clear();
    for (char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) AppendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::string StringToUtf8(std::wstring_view wide) { return WideToUtf8(wide); }

size_t Utf16Length(std::wstring_view wide) {
    size_t n = 0;
    // Characters above U+FFFF count as two, as a UTF-16 surrogate pair would.
    for (wchar_t c : wide) n += (static_cast<char32_t>(c) > 0xFFFF) ? 2 : 1;
    return n;
}

std::wstring EpochToText(uint32_t seconds) {
    // Going through uint64 keeps values above INT32_MAX positive where time_t has 64 bits.
    const time_t t = static_cast<time_t>(static_cast<uint64_t>(seconds));
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return {};
    wchar_t buf[64];
    // The text is UTC; 0 gives "1970-01-01 00:00:00".
    swprintf(buf, sizeof buf / sizeof buf[0], L"%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool DirectoryExists(const std::wstring& path) {
    if (path.empty()) return false;
    const std::string p = StripOneTrailingSlash(WideToUtf8(path));
    if (p.empty() || p.size() > kMaxPathBytes) return false;
    struct stat st{};
    // stat follows symbolic links, so a link to a directory counts as a directory.
    if (stat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
}

bool CreateDirectoryPath(const std::wstring& path) {
    if (DirectoryExists(path)) return true;
    const std::string p = StripOneTrailingSlash(WideToUtf8(path));
    if (p.empty() || p.size() > kMaxPathBytes) return false;
    // Create each level left to right; existing levels and the root fail
    // harmlessly, the final test decides.
    for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
        // The search starts at 1 so the root is never made. A second slash in a run is skipped, so
        // "a//b" does not create "a" twice.
        if (p[pos - 1] == '/') continue;
        const std::string prefix = p.substr(0, pos);
        (void)mkdir(prefix.c_str(), 0777);
    }
    (void)mkdir(p.c_str(), 0777);
    return DirectoryExists(path);
}

bool ParseGpsText(const char* lon, const char* lat, const char* alt, char* lonOut, char* latOut, char* altOut) {
    bool valid = lon != nullptr && lat != nullptr;
    if (valid) {
        // Latitude must be ddmm.mmmm followed by N or S; longitude has one more degree digit and
        // ends in E or W.
        for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) valid = valid && IsDigit(lat[i]);
        valid = valid && lat[4] == '.' && (lat[9] == 'N' || lat[9] == 'S');
    }
    if (valid) {
        for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9}) valid = valid && IsDigit(lon[i]);
        valid = valid && lon[5] == '.' && (lon[10] == 'E' || lon[10] == 'W');
    }
    // Nothing is written when any output buffer is null.
    if (!lonOut || !latOut || !altOut) return false;
    if (!valid) {
        // Invalid input fills all three outputs with the default texts and returns false.
        std::memcpy(lonOut, kDefaultLongitudeText, std::strlen(kDefaultLongitudeText) + 1);
        std::memcpy(latOut, kDefaultLatitudeText, std::strlen(kDefaultLatitudeText) + 1);
        std::memcpy(altOut, kDefaultAltitudeText, std::strlen(kDefaultAltitudeText) + 1);
        return false;
    }
    if (alt) {
        std::memcpy(altOut, alt, 7);
    } else {
        std::memcpy(altOut, kDefaultAltitudeText, std::strlen(kDefaultAltitudeText) + 1);
    }

    // Single precision throughout, as the positions have always been shown.
    float latMinutes = static_cast<float>(MinutesValue(lat + 2));
    // For "4807.0380N", the minutes are 7.038, and 7.038 / 60 = 0.1173 plus 48 gives about
    // 48.117300.
    float latPart = latMinutes / 60;
    float latitude = latPart + static_cast<float>(DigitsValue(lat, 2));
    float lonMinutes = static_cast<float>(MinutesValue(lon + 3));
    float lonPart = lonMinutes / 60;
    float longitude = lonPart + static_cast<float>(DigitsValue(lon, 3));
    if (lat[9] == 'S') latitude = -latitude;
    if (lon[10] == 'W') longitude = -longitude;

    const std::string lonText = FormatFixed6(longitude, 10);
    const std::string latText = FormatFixed6(latitude, 9);
    // lonOut receives 10 characters and a terminator, latOut 9 characters and a terminator.
    std::memcpy(lonOut, lonText.data(), 10);
    lonOut[10] = '\0';
    std::memcpy(latOut, latText.data(), 9);
    latOut[9] = '\0';
    return true;
}

bool LoadDll(LibraryHolder& holder, const std::string& path, std::string& error) {
    // A holder that already has a module is left as it is and reported as a failure.
    if (holder.module) return false;
    // Clearing the error first makes dlerror after a failed dlopen report this call.
    dlerror();
    // Kept mapped until the process ends: the libraries' own teardown (and
    // FFmpeg's) must not run while their threads or tables may still be in use.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
        const char* msg = dlerror();
        error = msg ? msg : "dlopen failed";
        return false;
    }
    holder.module = h;
    return true;
}

void* GetDllProc(void* module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

std::string ExecutableDirectory() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink neither terminates nor reports truncation, so a result that fills the buffer is
        // retried with a buffer twice as large, up to 1 MiB.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string exe(buf.data(), static_cast<size_t>(n));
            const size_t slash = exe.rfind('/');
            if (slash == std::string::npos) return {};
            // "/usr/bin/app" gives "/usr/bin", and "/app" gives "/".
            return slash == 0 ? std::string("/") : exe.substr(0, slash);
        }
        if (buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace kestrova
