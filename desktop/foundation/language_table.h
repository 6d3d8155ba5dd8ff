#pragma once
// The UI string table: every text the windows show, by key, with built-in
// English texts that a language file in ./config/lang/ can replace.
//
// The table is published as immutable snapshots: a load builds a new table and
// swaps it in at once, so a reader on any thread (library callbacks, worker
// threads) always sees one whole language, never a half-loaded one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "language_keys.inc"

namespace kestrova {

// Every string of the table: the keyed strings (named by their language-file
// keys) followed by the strings that have no key.
enum class StrId : uint16_t {
#define KESTROVA_LANG_ID(key, ...) key,
#define KESTROVA_LANG_ID_NOTEXT(key) key,
    KESTROVA_LANGUAGE_KEYS(KESTROVA_LANG_ID, KESTROVA_LANG_ID_NOTEXT)
#undef KESTROVA_LANG_ID
#undef KESTROVA_LANG_ID_NOTEXT
    TEXT_CH1,
    TEXT_CH2,
    TEXT_CH3,
    TEXT_CH4,
    TEXT_CH5,
    TEXT_CH6,
    TEXT_CH7,
    TEXT_CH8,
    TEXT_PUSH_CONTROL,
    TEXT_ILLEGAL_USER,
    Count
};

inline constexpr size_t kKeyedStringCount = static_cast<size_t>(StrId::TEXT_CH1);
inline constexpr size_t kLanguageStringCount = static_cast<size_t>(StrId::Count);
// The 327 keys of the original table, the missing-drive text, 4 of the
// export's finish messages and the find dialog's note on file pairs.
static_assert(kKeyedStringCount == 333, "the table has 333 keyed strings");
static_assert(kLanguageStringCount == 343, "the table has 343 strings");

// Longest line of a language file, in UTF-16 units, line end not counted.
inline constexpr size_t kMaxLanguageLine = 510;

class LanguageStrings {
public:
    const std::wstring& operator[](StrId id) const { return texts_[static_cast<size_t>(id)]; }
    std::wstring& operator[](StrId id) { return texts_[static_cast<size_t>(id)]; }

    // The English text of every string that has one; the three keyed strings
    // without an English text keep their value.
    void SetDefaultLanguage();
    // Applies one line "key=value" (split at the first '='; key exact and
    // case-sensitive; value verbatim). Returns whether a string changed.
    bool ApplyLanguageLine(std::wstring_view line);

private:
    std::array<std::wstring, kLanguageStringCount> texts_;
};

// The key of a keyed string (empty for the strings without a key).
std::wstring_view LanguageKey(StrId id);
// The built-in English text (empty when the string has none).
std::wstring_view EnglishText(StrId id);
// The string whose key equals `key` exactly; false when no key matches.
bool FindLanguageKey(std::wstring_view key, StrId& id);

// The process-wide table.
class LanguageTable {
public:
    static LanguageTable& Instance();

    // The current language; keep the pointer while reading several strings.
    std::shared_ptr<const LanguageStrings> Snapshot() const;
    // A copy of one string of the current language.
    std::wstring Get(StrId id) const;

    void SetDefaultLanguage();
    void ApplyLanguageLine(std::wstring_view line);
    // English texts, then the lines of ./config/lang/<fileName>. False when the
    // file cannot be opened (or the name is no plain file name): the table then
    // holds the English texts.
    bool LoadLanguageFile(const std::wstring& fileName);
    // The same with the language folder given (used by the above and tests).
    bool LoadLanguageFileFrom(const std::string& folder, const std::wstring& fileName);

    // Back to an empty table (tests only).
    void ResetForTesting();

private:
    LanguageTable();
    template <class Fn>
    void Update(Fn&& fn);

    struct State;
    std::unique_ptr<State> state_;
};

// Shorthands on the process-wide table.
std::wstring Lang(StrId id);
void SetDefaultLanguage();
void ApplyLanguageLine(std::wstring_view line);
bool LoadLanguageFile(const std::wstring& fileName);

// Reads the display name from the language file at `path` (UTF-8): the first
// line containing "Language=" without its first nine characters. `name` is left
// unchanged when the file cannot be opened or holds no such line.
void ReadLanguageDisplayName(const std::string& path, std::wstring& name);

// True when `name` can name a file inside the language folder: not empty, no
// '/', no NUL, not "." or "..".
bool IsPlainFileName(std::wstring_view name);

}  // namespace kestrova
