/*
 * Reads the account files into fixed tables of 1024 entries and answers name and password
 * questions about them. The constructor stores the path and calls Load. Load clears every entry
 * and has ReadFile fill temporary name and password tables; only when that succeeds does it copy
 * them into the entries and mark them used. ReadFile checks the header, unscrambles each stored
 * password through Transform and wipes its buffers. Transform moves each visible character by a
 * position-dependent shift, and the opposite shift undoes it exactly. The four program lists sit
 * in a file-scope array that LoadUserAccountLists fills.
 */
#include "user_accounts.h"

#include <cstdio>
#include <cstring>

namespace kestrova {

namespace {

// The scramble shifts each visible ASCII character (0x21..0x7E) round its
// range by an amount that depends on its position; other bytes stay as they
// are, so the terminator and the field's length never change.
constexpr int kFirstVisible = 0x21;
constexpr int kVisibleCount = 94;
constexpr int kShifts[] = {17, 5, 41, 29, 3, 61, 23, 11, 53, 37, 7, 47, 19, 31, 59, 13};

// The table has 16 shifts and repeats, so character 16 uses the same shift as character 0.
int ShiftAt(size_t i) { return kShifts[i % (sizeof(kShifts) / sizeof(kShifts[0]))]; }

// Covers 0x21..0x7E, so space, control bytes and bytes above 0x7E pass through unchanged.
bool Visible(unsigned char c) { return c >= kFirstVisible && c < kFirstVisible + kVisibleCount; }

// Copies a 32-byte field as text: at most 31 characters and a terminator,
// the rest of the destination zeroed. A field without a terminator is cut.
void CopyFieldText(char* dst, const char* src) {
    // The count stops at 31 even without a terminator, so the memset always leaves at least one
    // zero byte in the destination.
    size_t n = 0;
    while (n < kUserFieldSize - 1 && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, kUserFieldSize - n);
}

bool Transform(char* field, bool scramble) {
    // An empty field returns false untouched; ReadFile ignores this result.
    if (field == nullptr || field[0] == '\0') return false;
    char text[kUserFieldSize];
    CopyFieldText(text, field);
    for (size_t i = 0; i < kUserFieldSize && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!Visible(c)) continue;
        // Unscrambling adds 94 minus the shift, which cancels the shift modulo 94. At position 0
        // (shift 17), 'A' (0x41) gives (32 + 17) % 94 + 0x21 = 'R', and 'R' gives (49 + 77) % 94 +
        // 0x21 = 'A'.
        const int shift = scramble ? ShiftAt(i) : kVisibleCount - ShiftAt(i);
        text[i] = static_cast<char>((c - kFirstVisible + shift) % kVisibleCount + kFirstVisible);
    }
    // All 32 bytes go back, so the field ends zero-padded after the transformed text.
    std::memcpy(field, text, kUserFieldSize);
    WipeSecret(text, sizeof(text));
    return true;
}

int32_t ReadLe32(const unsigned char* p) {
    const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return static_cast<int32_t>(v);
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

void WipeSecret(void* p, size_t n) {
    if (p == nullptr || n == 0) return;
    // Volatile stores cannot be dropped by the compiler even when the memory is about to be
    // released.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

bool DescramblePassword(char* field) { return Transform(field, false); }
bool ScramblePassword(char* field) { return Transform(field, true); }

UserAccountList::UserAccountList(const char* path)
    : entries_(std::make_unique<std::array<UserAccountEntry, kUserListCapacity>>()) {
    // A null path leaves path_ empty, so Load fails and the list stays empty; the load result is
    // not kept.
    if (path != nullptr) path_ = path;
    (void)Load();
}

UserAccountList::~UserAccountList() { Clear(); }

void UserAccountList::Clear() {
    for (UserAccountEntry& e : *entries_) {
        e.used = 0;
        WipeSecret(e.name, sizeof(e.name));
        WipeSecret(e.password, sizeof(e.password));
    }
}

bool UserAccountList::Load() {
    Clear();
    auto names = std::make_unique<Field[]>(kUserListCapacity);
    auto passwords = std::make_unique<Field[]>(kUserListCapacity);
    // Passing the full capacity makes ReadFile refuse any file that declares more than 1024
    // records.
    uint32_t count = kUserListCapacity;
    const bool ok = ReadFile(names.get(), passwords.get(), count);
    if (ok) {
        // On failure nothing is copied, so a partly read file leaves every entry unused.
        for (uint32_t i = 0; i < count && i < kUserListCapacity; ++i) {
            UserAccountEntry& e = (*entries_)[i];
            e.used = 1;
            CopyFieldText(e.name, names[i]);
            CopyFieldText(e.password, passwords[i]);
        }
    }
    // The temporary password table is wiped whether or not the read succeeded.
    WipeSecret(passwords.get(), sizeof(Field) * kUserListCapacity);
    return ok;
}

bool UserAccountList::ReadFile(Field* names, Field* passwords, uint32_t& count) const {
    if (path_.empty() || names == nullptr || passwords == nullptr) return false;
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path_.c_str(), "rbe"));
    if (!f) return false;

    unsigned char header[kUserFileHeaderSize];
    if (std::fread(header, 1, sizeof(header), f.get()) != sizeof(header)) return false;
    // The signature is assembled little-endian from bytes 0..3, whatever the host byte order.
    if (ReadLe32(header) != kUserFileSignature) return false;
    // A negative count reads as a huge one and is refused with it.
    const uint32_t records = static_cast<uint32_t>(ReadLe32(header + 4));
    if (records > count) return false;

    unsigned char record[kUserRecordSize];
    char password[kUserFieldSize];
    bool whole = true;
    for (uint32_t i = 0; i < records; ++i) {
        if (std::fread(record, 1, sizeof(record), f.get()) != sizeof(record)) {
            whole = false;
            break;
        }
        std::memcpy(password, record + kUserPasswordOffset, kUserFieldSize);
        // Forcing byte 31 to zero cuts a stored password without a terminator to 31 characters
        // before it is unscrambled.
        password[kUserFieldSize - 1] = '\0';
        (void)DescramblePassword(password);
        // The name starts at byte 4 of the record; bytes 0..3 are skipped.
        CopyFieldText(names[i], reinterpret_cast<const char*>(record + kUserNameOffset));
        CopyFieldText(passwords[i], password);
    }
    WipeSecret(record, sizeof(record));
    WipeSecret(password, sizeof(password));
    if (!whole) return false;
    // count changes only on full success, so after a failure the caller still holds its capacity
    // value.
    count = records;
    return true;
}

size_t UserAccountList::UsedCount() const {
    size_t n = 0;
    for (const UserAccountEntry& e : *entries_) n += e.used ? 1 : 0;
    return n;
}

// Indexes at or beyond 1024 count as unused, so Name gives empty text and CheckPassword gives
// false for them.
bool UserAccountList::IsUsed(size_t index) const { return index < kUserListCapacity && (*entries_)[index].used; }

std::string UserAccountList::Name(size_t index) const {
    if (!IsUsed(index)) return {};
    const UserAccountEntry& e = (*entries_)[index];
    return std::string(e.name, strnlen(e.name, kUserFieldSize));
}

bool UserAccountList::CheckPassword(size_t index, const char* candidate) const {
    if (!IsUsed(index) || candidate == nullptr) return false;
    const char* stored = (*entries_)[index].password;
    const size_t n = strnlen(stored, kUserFieldSize);
    // Texts of different lengths answer false at once; only equal lengths reach the loop. A
    // candidate of 32 or more characters never matches, since a stored password holds at most 31.
    if (strnlen(candidate, kUserFieldSize) != n) return false;
    // Compare without an early exit.
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(stored[i] ^ candidate[i]);
    return diff == 0;
}

namespace {
std::unique_ptr<UserAccountList> g_userLists[kUserAccountListCount];
}

void LoadUserAccountLists() {
    // A reload replaces each list object; the old one's destructor wipes its entries.
    for (size_t i = 0; i < kUserAccountListCount; ++i)
        g_userLists[i] = std::make_unique<UserAccountList>(kUserAccountFiles[i]);
}

const UserAccountList* UserAccounts(size_t index) {
    // Before the first LoadUserAccountLists every slot is null, so null comes back then too.
    return index < kUserAccountListCount ? g_userLists[index].get() : nullptr;
}

}  // namespace kestrova
