/*
 * Reads and writes single INI keys while keeping the rest of the file byte for byte. Each call
 * reads the whole file into IniText, which holds the BOMs and then each line with its own line
 * end. Locate finds section and key in the same way for reads and writes. A write edits the line
 * list, checks that ValueOf returns the new value, then serialises the text and swaps the file in
 * through a temporary file and a rename.
 */
#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "text_helpers.h"

namespace kestrova {

namespace {

// The file as its bytes: the byte-order marks in front, then every line
// with its own line end, so that a write can give back each line it does not
// change exactly as it was.
struct IniLine {
    std::string text;  // without the line end
    std::string eol;   // "\r\n", "\n", or empty for a last line without one
};
struct IniText {
    std::string boms;  // leading UTF-8 byte-order marks, however many
    std::vector<IniLine> lines;
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::mutex& WriteMutex() {
    static std::mutex m;
    return m;
}

// Splits at each LF, and a CR right before the LF joins the line end, so a\r\nb gives {a, \r\n}
// and {b, empty}. A final LF yields no empty last line, because the loop ends once start reaches
// the end.
void ParseIni(std::string_view v, IniText& out) {
    out = IniText{};
    // Every leading BOM is kept in boms so that Serialise can write it back.
    while (v.substr(0, kBom.size()) == kBom) {
        out.boms.append(kBom);
        v.remove_prefix(kBom.size());
    }
    size_t start = 0;
    while (start < v.size()) {
        const size_t nl = v.find('\n', start);
        IniLine line;
        if (nl == std::string_view::npos) {
            line.text = v.substr(start);
        } else {
            line.text = v.substr(start, nl - start);
            line.eol = "\n";
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r\n";
            }
        }
        out.lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// False with errno set when the file cannot be read.
bool ReadIni(const std::string& path, IniText& out) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return false;
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        // EIO replaces the read error so that IniWriteString treats the file as present but
        // unreadable, not as missing (ENOENT).
        errno = EIO;
        return false;
    }
    ParseIni(data, out);
    return true;
}

std::string Serialise(const IniText& ini) {
    std::string data = ini.boms;
    for (const IniLine& line : ini.lines) {
        data += line.text;
        data += line.eol;
    }
    return data;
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
    // Text after the first ']' is ignored, so [ net ] ; x names the section net.
    name = Trim(line.substr(1, close - 1));
    return true;
}

// "key=value" -> key, value (trimmed); false for lines without '='.
bool KeyValue(std::wstring_view line, std::wstring_view& key, std::wstring_view& value) {
    // Splits at the first '=', so url=a=b gives key url and value a=b. An empty key counts as no
    // key.
    const size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

std::wstring_view Unquote(std::wstring_view v) {
    // Strips one pair only, and only when both ends are the same quote: 'x' gives x, while a value
    // opening with a double quote and closing with a single one is kept as it is.
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

bool HasLineBreak(std::wstring_view s) { return s.find_first_of(L"\r\n") != std::wstring_view::npos; }

// Where section/key lies, found the way every read finds it: in the first
// section of that name only.
struct KeyPlace {
    static constexpr size_t kNone = SIZE_MAX;
    size_t section = kNone;   // the section's header line
    size_t key = kNone;       // the key's line
    size_t insertAt = kNone;  // behind the section's last non-blank line
};

KeyPlace Locate(const IniText& ini, std::wstring_view section, std::wstring_view key) {
    KeyPlace p;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const std::wstring line = Utf8ToWide(ini.lines[i].text);
        std::wstring_view name;
        if (SectionName(line, name)) {
            // A second header after the matched section ends the search, so keys under a later
            // section of the same name are never found.
            if (p.section != KeyPlace::kNone) break;
            if (EqualNoCase(name, section)) {
                p.section = i;
                p.insertAt = i + 1;
            }
            continue;
        }
        // Lines before the matched section, including any ahead of the first header, are skipped.
        if (p.section == KeyPlace::kNone) continue;
        std::wstring_view k, v;
        if (KeyValue(line, k, v) && EqualNoCase(k, key)) {
            p.key = i;
            break;
        }
        // insertAt trails the last non-blank line. For the lines [a], x=1, blank, [b], a new key
        // lands at index 2, ahead of the blank separator.
        if (!Trim(line).empty()) p.insertAt = i + 1;
    }
    return p;
}

std::optional<std::wstring> ValueOf(const IniText& ini, std::wstring_view section, std::wstring_view key) {
    const KeyPlace p = Locate(ini, section, key);
    if (p.key == KeyPlace::kNone) return std::nullopt;
    const std::wstring line = Utf8ToWide(ini.lines[p.key].text);
    std::wstring_view k, v;
    (void)KeyValue(line, k, v);
    return std::wstring(Unquote(v));
}

// A value that reading would change (blanks at its ends, or a pair of quotes
// around it) is written inside quotes, which reading removes again.
std::wstring StoredValue(const std::wstring& value) {
    // For example, a value with a leading blank is stored inside quotes, and a value that already
    // starts and ends with the same quote gains an outer pair of double quotes, which is the pair
    // that reading strips.
    if (Trim(value) == value && Unquote(value) == value) return value;
    return L"\"" + value + L"\"";
}

// The line end new lines get: the file's first one, or LF.
std::string LineEndOf(const IniText& ini) {
    // A CRLF file stays CRLF. A file with no line end at all, or an empty file, gets LF.
    for (const IniLine& line : ini.lines) {
        if (!line.eol.empty()) return line.eol;
    }
    return "\n";
}

void AppendLine(IniText& ini, std::string text, const std::string& eol) {
    if (!ini.lines.empty() && ini.lines.back().eol.empty()) ini.lines.back().eol = eol;
    ini.lines.push_back({std::move(text), eol});
}

bool WriteFileReplacing(const std::string& path, const std::string& data) {
    // The temporary file is made beside the target, so the rename stays within one file system and
    // replaces the target in one step.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::string tmpl = (slash == std::string::npos ? std::string("./") : dir) + ".ini.XXXXXX";
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // Keeps an existing file's permission bits; a new file gets 0644.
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
    // A failing close counts as a failed write.
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

}  // namespace

std::optional<std::wstring> IniReadString(const std::string& path, const std::wstring& section,
                                          const std::wstring& key) {
    IniText ini;
    if (!ReadIni(path, ini)) return std::nullopt;
    return ValueOf(ini, section, key);
}

std::wstring IniGetString(const std::string& path, const std::wstring& section, const std::wstring& key,
                          const std::wstring& defaultValue, size_t maxChars) {
    std::wstring v = IniReadString(path, section, key).value_or(defaultValue);
    // maxChars 0 gives an empty string; maxChars 5 keeps at most 4 characters, like a 5-unit
    // buffer with its terminator.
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
    // Digits accumulate in 64 bits and are held at INT32_MAX + 1, so -2147483648 yields INT32_MIN
    // exactly and 99999999999 clamps to INT32_MAX. +12ab gives 12 and abc gives 0.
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
    // These checks keep the new line parseable: no line breaks, no blanks that Trim would drop, no
    // ']' closing a header early, and no '=' splitting the key or '[' making it look like a
    // header.
    if (HasLineBreak(value) || HasLineBreak(section) || HasLineBreak(key)) return false;
    if (section.empty() || key.empty()) return false;
    if (Trim(section) != section || Trim(key) != key) return false;
    if (section.find(L']') != std::wstring::npos || key.find(L'=') != std::wstring::npos) return false;
    if (key.front() == L'[') return false;

    // The lock spans the read, the edit and the replace, so two writers in this process cannot
    // lose each other's change.
    std::lock_guard<std::mutex> g(WriteMutex());
    IniText ini;
    if (!ReadIni(path, ini)) {
        if (errno != ENOENT) return false;  // present but unreadable: keep it
        ini = IniText{};
    }

    const std::string eol = LineEndOf(ini);
    std::string newLine = WideToUtf8(key + L"=" + StoredValue(value));
    const KeyPlace p = Locate(ini, section, key);
    if (p.key != KeyPlace::kNone) {
        ini.lines[p.key].text = std::move(newLine);  // its line end stays
    } else if (p.section != KeyPlace::kNone) {
        // insertAt is at least section + 1, so line insertAt - 1 exists. It gets a line end when
        // it was the file's unterminated last line, so the new line is not joined onto it.
        if (ini.lines[p.insertAt - 1].eol.empty()) ini.lines[p.insertAt - 1].eol = eol;
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(p.insertAt), IniLine{newLine, eol});
    } else {
        // A blank line separates the new section from any non-blank text before it.
        if (!ini.lines.empty() && !Trim(Utf8ToWide(ini.lines.back().text)).empty()) AppendLine(ini, "", eol);
        AppendLine(ini, WideToUtf8(L"[" + section + L"]"), eol);
        AppendLine(ini, std::move(newLine), eol);
    }
    // What is written must be what the next read finds; anything else is a
    // failed write, and the file stays as it was.
    if (ValueOf(ini, section, key) != value) return false;
    return WriteFileReplacing(path, Serialise(ini));
}

}  // namespace kestrova
