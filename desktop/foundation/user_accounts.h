#pragma once
// User account lists read from the fixed-record files in config/usr/.
//
// File layout (little-endian, back to back):
//   0  i32  signature, 511
//   4  i32  record count, at most 1024
//   8  68-byte records: 4 bytes not interpreted, 32-byte name, 32-byte
//      password in its stored (scrambled) form; both zero-terminated.
//
// The file is untrusted: the count is checked against the capacity, a record
// that is not there whole refuses the file, and text fields are cut to their
// 32 bytes. Passwords are held only in the entries (plain after loading);
// temporary copies are wiped, and so are the entries when the list dies.
// Nothing here logs or shows a password.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrova {

inline constexpr int32_t kUserFileSignature = 511;
inline constexpr size_t kUserFileHeaderSize = 8;
inline constexpr size_t kUserRecordSize = 68;
inline constexpr size_t kUserFieldSize = 32;
inline constexpr size_t kUserNameOffset = 4;
inline constexpr size_t kUserPasswordOffset = 36;
inline constexpr size_t kUserListCapacity = 1024;

struct UserAccountEntry {
    int32_t used = 0;
    char name[kUserFieldSize] = {};
    char password[kUserFieldSize] = {};
};

class UserAccountList {
public:
    using Field = char[kUserFieldSize];

    // Stores the path (none when null) and loads the file.
    explicit UserAccountList(const char* path = nullptr);
    ~UserAccountList();
    UserAccountList(const UserAccountList&) = delete;
    UserAccountList& operator=(const UserAccountList&) = delete;

    // Clears every entry, reads the file and marks the accounts read as used.
    // False (no entry used) when the file is missing or malformed.
    bool Load();

    // Reads the file into the tables. `count` gives their capacity and
    // receives the number of records read. False when the path is empty, the
    // file cannot be opened, the header is short, the signature is not 511,
    // the count exceeds the capacity, or a record is not there whole; the
    // tables' contents are then meaningless and `count` is unchanged.
    bool ReadFile(Field* names, Field* passwords, uint32_t& count) const;

    const std::string& Path() const { return path_; }
    size_t UsedCount() const;
    bool IsUsed(size_t index) const;
    // The name of a used entry (empty for others).
    std::string Name(size_t index) const;
    // Whether `candidate` is the password of a used entry. The password
    // itself is not handed out.
    bool CheckPassword(size_t index, const char* candidate) const;

private:
    void Clear();

    std::string path_;
    std::unique_ptr<std::array<UserAccountEntry, kUserListCapacity>> entries_;
};

// Stored form to plain form, in place, within the 32-byte field. An empty
// field is left as it is (false). The result is always terminated within the
// field (at most 31 characters).
bool DescramblePassword(char* field);
// Plain form to stored form, the inverse of the above (for writers and tests).
bool ScramblePassword(char* field);

// Wipes memory that held a password (not optimised away).
void WipeSecret(void* p, size_t n);

// The four lists of the program: config/usr/local.usr, dvr.usr, client.usr
// and quelbo.usr, relative to the current directory. LoadUserAccountLists
// (re)reads all four; they live until the process ends. UI thread only.
inline constexpr size_t kUserAccountListCount = 4;
inline constexpr const char* kUserAccountFiles[kUserAccountListCount] = {
    "config/usr/local.usr", "config/usr/dvr.usr", "config/usr/client.usr", "config/usr/quelbo.usr"};
void LoadUserAccountLists();
// One of the four lists (null before LoadUserAccountLists or for a bad index).
const UserAccountList* UserAccounts(size_t index);

}  // namespace kestrova
