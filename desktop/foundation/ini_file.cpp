#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "text_helpers.h"

namespace kestrova {

namespace {

struct IniText {
    std::vector<std::wstring> lines;  // without line ends
    bool crlf = false;
    bool finalNewline = true;
};

std::mutex& WriteMutex() {
    static std::mutex m;
    return m;
}

bool ReadIni(const std::string& path, IniText& out) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return false;
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    std::string_view v(data);
    if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
    out.lines.clear();
    out.crlf = false;
    out.finalNewline = v.empty() || v.back() == '\n';
    size_t start = 0;
    while (start < v.size()) {
        size_t nl = v.find('\n', start);
        std::string_view line = v.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            out.crlf = true;
        }
        out.lines.push_back(Utf8ToWide(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return true;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// "[name]" -> name; false for other lines.
bool SectionName(std::wstring_view line, std::wstring_view& name) {
    line = Trim(line);
    if (line.empty() || line.front() != L'[') return false;
    const size_t close = line.find(L']');
    if (close == std::wstring_view::npos) return false;
    name = Trim(line.substr(1, close - 1));
    return true;
}

// "key=value" -> key, value (trimmed); false for lines without '='.
bool KeyValue(std::wstring_view line, std::wstring_view& key, std::wstring_view& value) {
    const size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

std::wstring_view Unquote(std::wstring_view v) {
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

bool HasLineBreak(std::wstring_view s) { return s.find_first_of(L"\r\n") != std::wstring_view::npos; }

bool WriteFileReplacing(const std::string& path, const std::string& data) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::string tmpl = (slash == std::string::npos ? std::string("./") : dir) + ".ini.XXXXXX";
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    const mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    (void)fchmod(fd, mode);
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

}  // namespace

std::optional<std::wstring> IniReadString(const std::string& path, const std::wstring& section,
                                          const std::wstring& key) {
    IniText ini;
    if (!ReadIni(path, ini)) return std::nullopt;
    bool inSection = false;
    bool seenSection = false;
    for (const std::wstring& line : ini.lines) {
        std::wstring_view name;
        if (SectionName(line, name)) {
            if (inSection) break;  // only the first matching section counts
            inSection = !seenSection && EqualNoCase(name, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection) continue;
        std::wstring_view k, v;
        if (KeyValue(line, k, v) && EqualNoCase(k, key)) return std::wstring(Unquote(v));
    }
    return std::nullopt;
}

std::wstring IniGetString(const std::string& path, const std::wstring& section, const std::wstring& key,
                          const std::wstring& defaultValue, size_t maxChars) {
    std::wstring v = IniReadString(path, section, key).value_or(defaultValue);
    const size_t cap = maxChars == 0 ? 0 : maxChars - 1;
    if (v.size() > cap) v.resize(cap);
    return v;
}

int32_t IniGetInt(const std::string& path, const std::wstring& section, const std::wstring& key,
                  int32_t defaultValue) {
    const std::optional<std::wstring> v = IniReadString(path, section, key);
    if (!v) return defaultValue;
    std::wstring_view s = Trim(*v);
    bool negative = false;
    if (!s.empty() && (s.front() == L'-' || s.front() == L'+')) {
        negative = s.front() == L'-';
        s.remove_prefix(1);
    }
    int64_t value = 0;
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') break;
        value = value * 10 + (c - L'0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

bool IniWriteString(const std::string& path, const std::wstring& section, const std::wstring& key,
                    const std::wstring& value) {
    if (HasLineBreak(value) || HasLineBreak(section) || HasLineBreak(key)) return false;
    if (section.empty() || key.empty()) return false;
    if (Trim(section) != section || Trim(key) != key) return false;
    if (section.find(L']') != std::wstring::npos || key.find(L'=') != std::wstring::npos) return false;
    if (key.front() == L'[') return false;

    std::lock_guard<std::mutex> g(WriteMutex());
    IniText ini;
    if (!ReadIni(path, ini)) {
        ini = IniText{};
        if (errno != ENOENT) return false;  // present but unreadable: keep it
    }

    const std::wstring newLine = key + L"=" + value;
    bool inSection = false;
    bool found = false;
    size_t insertAt = 0;       // after the section's last non-empty line
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        std::wstring_view name;
        if (SectionName(ini.lines[i], name)) {
            if (inSection) break;
            if (!found && EqualNoCase(name, section)) {
                inSection = true;
                found = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        std::wstring_view k, v;
        if (KeyValue(ini.lines[i], k, v) && EqualNoCase(k, key)) {
            ini.lines[i] = newLine;
            insertAt = SIZE_MAX;
            break;
        }
        if (!Trim(ini.lines[i]).empty()) insertAt = i + 1;
    }
    if (!found) {
        if (!ini.lines.empty() && !Trim(ini.lines.back()).empty()) ini.lines.emplace_back();
        ini.lines.push_back(L"[" + section + L"]");
        ini.lines.push_back(newLine);
    } else if (insertAt != SIZE_MAX) {
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
    }

    const char* eol = ini.crlf ? "\r\n" : "\n";
    std::string data;
    for (const std::wstring& line : ini.lines) {
        data += WideToUtf8(line);
        data += eol;
    }
    return WriteFileReplacing(path, data);
}

}  // namespace kestrova
