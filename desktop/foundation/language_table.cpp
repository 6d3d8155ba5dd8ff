/*
 * Holds the localised UI strings: a compile-time table of keys and English texts, and a
 * process-wide LanguageTable that publishes immutable snapshots of the strings. Every change goes
 * through Update, which copies the current snapshot, edits the copy and swaps it in, so a reader
 * never sees a half-loaded language. Loading resets to English first, then applies each key=value
 * line that names a known key.
 */
#include "language_table.h"

#include <cstdio>
#include <mutex>

#include "text_helpers.h"

namespace kestrova {

namespace {

struct KeyRow {
    std::wstring_view key;
    std::wstring_view english;
    bool hasEnglish;
};

// Table order = enum order.
constexpr KeyRow kRows[] = {
#define KESTROVA_WIDEN(s) L##s
#define KESTROVA_LANG_ROW(key, text) {KESTROVA_WIDEN(#key), text, true},
#define KESTROVA_LANG_ROW_NOTEXT(key) {KESTROVA_WIDEN(#key), L"", false},
    KESTROVA_LANGUAGE_KEYS(KESTROVA_LANG_ROW, KESTROVA_LANG_ROW_NOTEXT)
#undef KESTROVA_LANG_ROW
#undef KESTROVA_LANG_ROW_NOTEXT
#undef KESTROVA_WIDEN
    // The strings without a key always hold their English text.
    {L"", L"CH1", true},
    {L"", L"CH2", true},
    {L"", L"CH3", true},
    {L"", L"CH4", true},
    {L"", L"CH5", true},
    {L"", L"CH6", true},
    {L"", L"CH7", true},
    {L"", L"CH8", true},
    {L"", L"Push Control", true},
    {L"", L"Illegal user!", true},
};
// Ties the row count to kLanguageStringCount, so any in-range StrId indexes its own row.
static_assert(std::size(kRows) == kLanguageStringCount);

// Reads a file line by line. A line is given to `onLine` as wide text without
// its line end; a line longer than kMaxLanguageLine goes to `onOverlong` with
// its first kMaxLanguageLine units. Either callback returns false to stop.
template <class OnLine, class OnOverlong>
void ReadLanguageLines(std::FILE* f, OnLine&& onLine, OnOverlong&& onOverlong) {
    // A line of 510 UTF-16 units takes at most 4 bytes per unit; anything
    // longer in bytes is overlong for sure and need not be kept whole.
    constexpr size_t kByteCap = kMaxLanguageLine * 4 + 8;
    // bytes holds the current line up to kByteCap; further bytes are dropped and tooManyBytes
    // marks the line overlong.
    std::string bytes;
    bool tooManyBytes = false;
    bool first = true;
    bool atEof = false;
    char chunk[4096];
    size_t pos = 0, len = 0;

    auto finishLine = [&]() -> bool {
        std::string_view raw(bytes);
        // A BOM is stripped from the first line only.
        if (first && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
        first = false;
        // Only one CR right before the LF is removed, so CRLF files read like LF files.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::wstring line = Utf8ToWide(raw);
        bool go;
        if (tooManyBytes || Utf16Length(line) > kMaxLanguageLine) {
            // Keep the first 510 UTF-16 units.
            std::wstring head;
            size_t units = 0;
            for (wchar_t c : line) {
                // A wchar_t above 0xFFFF counts as two UTF-16 units, so the cut never splits a
                // surrogate pair.
                const size_t u = (static_cast<char32_t>(c) > 0xFFFF) ? 2 : 1;
                if (units + u > kMaxLanguageLine) break;
                head.push_back(c);
                units += u;
            }
            go = onOverlong(std::wstring_view(head));
        } else {
            go = onLine(std::wstring_view(line));
        }
        bytes.clear();
        tooManyBytes = false;
        return go;
    };

    for (;;) {
        if (pos == len) {
            if (atEof) break;
            len = std::fread(chunk, 1, sizeof chunk, f);
            pos = 0;
            if (len == 0) {
                atEof = true;
                break;
            }
        }
        const char c = chunk[pos++];
        // Each LF ends a line, even an empty one; a callback returning false stops reading at
        // once.
        if (c == '\n') {
            if (!finishLine()) return;
            continue;
        }
        if (bytes.size() < kByteCap) {
            bytes.push_back(c);
        } else {
            tooManyBytes = true;
        }
    }
    // A last line without an LF is delivered here; a file ending in LF produces no extra empty
    // line.
    if (!bytes.empty() || tooManyBytes) finishLine();
}

}  // namespace

std::wstring_view LanguageKey(StrId id) {
    const auto i = static_cast<size_t>(id);
    return i < kLanguageStringCount ? kRows[i].key : std::wstring_view{};
}

std::wstring_view EnglishText(StrId id) {
    const auto i = static_cast<size_t>(id);
    return i < kLanguageStringCount ? kRows[i].english : std::wstring_view{};
}

bool FindLanguageKey(std::wstring_view key, StrId& id) {
    if (key.empty()) return false;
    // Only the first kKeyedStringCount rows are searched, with an exact case-sensitive match, so
    // keyless rows can never be set from a file.
    for (size_t i = 0; i < kKeyedStringCount; ++i) {
        if (kRows[i].key == key) {
            id = static_cast<StrId>(i);
            return true;
        }
    }
    return false;
}

bool IsPlainFileName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (c == L'/' || c == L'\0') return false;
    }
    return true;
}

void LanguageStrings::SetDefaultLanguage() {
    for (size_t i = 0; i < kLanguageStringCount; ++i) {
        // Rows without English text keep whatever value they already hold.
        if (kRows[i].hasEnglish) texts_[i].assign(kRows[i].english);
    }
}

bool LanguageStrings::ApplyLanguageLine(std::wstring_view line) {
    const size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) return false;
    StrId id{};
    // The key is the untrimmed text before the first '=', so Title =x does not match a key named
    // Title.
    if (!FindLanguageKey(line.substr(0, eq), id)) return false;
    // The value is text, never a format: taken exactly as it stands.
    (*this)[id].assign(line.substr(eq + 1));
    return true;
}

struct LanguageTable::State {
    std::mutex writeLock;                          // one load at a time
    mutable std::mutex publishLock;                // guards `current` only
    std::shared_ptr<const LanguageStrings> current;
};

LanguageTable::LanguageTable() : state_(std::make_unique<State>()) {
    // Starts from default-constructed strings; English texts appear only after SetDefaultLanguage
    // or a load.
    state_->current = std::make_shared<const LanguageStrings>();
}

LanguageTable& LanguageTable::Instance() {
    // Function-local static, built once on first call.
    static LanguageTable table;
    return table;
}

std::shared_ptr<const LanguageStrings> LanguageTable::Snapshot() const {
    std::lock_guard<std::mutex> lock(state_->publishLock);
    // Copying the shared_ptr under the lock keeps the snapshot alive for the caller even after a
    // later update replaces it.
    return state_->current;
}

std::wstring LanguageTable::Get(StrId id) const {
    if (static_cast<size_t>(id) >= kLanguageStringCount) return {};
    return (*Snapshot())[id];
}

template <class Fn>
void LanguageTable::Update(Fn&& fn) {
    // writeLock keeps two updates from copying the same snapshot and dropping each other's edits;
    // fn runs outside publishLock.
    std::lock_guard<std::mutex> write(state_->writeLock);
    auto next = std::make_shared<LanguageStrings>(*Snapshot());
    fn(*next);
    std::shared_ptr<const LanguageStrings> publish = std::move(next);
    std::lock_guard<std::mutex> lock(state_->publishLock);
    // publish is declared before the lock, so the lock is released before the old table is freed.
    state_->current.swap(publish);
    // The old table dies here or with its last reader.
}

void LanguageTable::SetDefaultLanguage() {
    Update([](LanguageStrings& t) { t.SetDefaultLanguage(); });
}

void LanguageTable::ApplyLanguageLine(std::wstring_view line) {
    Update([line](LanguageStrings& t) { t.ApplyLanguageLine(line); });
}

bool LanguageTable::LoadLanguageFile(const std::wstring& fileName) {
    return LoadLanguageFileFrom("./config/lang", fileName);
}

bool LanguageTable::LoadLanguageFileFrom(const std::string& folder, const std::wstring& fileName) {
    bool opened = false;
    Update([&](LanguageStrings& t) {
        // Defaults go in first, so a missing or refused file still leaves English texts, and a
        // file overrides only the keys it names.
        t.SetDefaultLanguage();
        // Only a plain name inside the language folder; anything else would
        // reach outside it.
        if (!IsPlainFileName(fileName)) return;
        const std::string path = folder + "/" + WideToUtf8(fileName);
        std::FILE* f = std::fopen(path.c_str(), "rbe");
        if (!f) return;
        opened = true;
        // An overlong line is skipped; the lines after it still load.
        ReadLanguageLines(
            f,
            [&](std::wstring_view line) {
                // Unknown keys and lines without '=' are ignored.
                t.ApplyLanguageLine(line);
                return true;
            },
            [](std::wstring_view) { return true; });
        std::fclose(f);
    });
    // False only means the file was not opened; the reset to defaults is published either way.
    return opened;
}

void LanguageTable::ResetForTesting() {
    Update([](LanguageStrings& t) { t = LanguageStrings(); });
}

std::wstring Lang(StrId id) { return LanguageTable::Instance().Get(id); }
void SetDefaultLanguage() { LanguageTable::Instance().SetDefaultLanguage(); }
void ApplyLanguageLine(std::wstring_view line) { LanguageTable::Instance().ApplyLanguageLine(line); }
bool LoadLanguageFile(const std::wstring& fileName) { return LanguageTable::Instance().LoadLanguageFile(fileName); }

void ReadLanguageDisplayName(const std::string& path, std::wstring& name) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return;
    ReadLanguageLines(
        f,
        [&](std::wstring_view line) {
            // Stops at the first line holding Language=, so Language=Deutsch gives Deutsch. name
            // stays unchanged when the file cannot be opened or no line matches.
            if (line.find(L"Language=") == std::wstring_view::npos) return true;
            name.assign(line.substr(9));
            return false;
        },
        [](std::wstring_view) { return true; });
    std::fclose(f);
}

}  // namespace kestrova
