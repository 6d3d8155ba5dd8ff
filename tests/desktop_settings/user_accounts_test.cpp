// The user account files: header and record checks on files built here byte
// by byte, the password scramble, and the four lists of the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "user_accounts.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// Makes a fresh directory per test from the XXXXXX template with mkdtemp, and removes it with
// everything in it when the object goes. remove_all takes an error_code, so cleanup does not throw
// from the destructor.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kestrova_usr_XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Joins a relative name onto the directory with a slash and returns a plain string, ready for
    // c_str().
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Switches the working directory for its lifetime and switches back on destruction. In the last
// test it is declared after the TempDir, so it is destroyed first and the old directory is back
// before the temporary one is removed.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// Appends v as four little-endian bytes, lowest first: 511 (0x1FF) becomes FF 01 00 00.
void Le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A record with the password in its stored form. `rawName` and `rawPassword`
// are copied as given (up to 32 bytes), so unterminated fields can be built.
std::string Record(const std::string& rawName, const std::string& plainPassword, bool scramble = true) {
    // Starting from all zero bytes leaves every field shorter than 32 bytes terminated by the
    // padding.
    std::string r(kUserRecordSize, '\0');
    r[0] = 'x';  // the uninterpreted word
    std::memcpy(&r[kUserNameOffset], rawName.data(), std::min(rawName.size(), kUserFieldSize));
    // Zeroed so a short password is terminated before ScramblePassword sees it; a 32-byte one
    // fills the field with no terminator.
    char field[kUserFieldSize] = {};
    std::memcpy(field, plainPassword.data(), std::min(plainPassword.size(), kUserFieldSize));
    if (scramble) ScramblePassword(field);
    std::memcpy(&r[kUserPasswordOffset], field, kUserFieldSize);
    return r;
}

// The count is written as given and never compared with the records, so headers that disagree with
// the body can be built.
std::string File(uint32_t signature, uint32_t count, const std::vector<std::string>& records) {
    std::string f;
    Le32(f, signature);
    Le32(f, count);
    for (const auto& r : records) f += r;
    return f;
}

// Accounts named user0, user1 and so on, with passwords pw0, pw1 and so on, stored scrambled like
// a real file.
std::vector<std::string> Users(size_t n) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) v.push_back(Record("user" + std::to_string(i), "pw" + std::to_string(i)));
    return v;
}

void Write(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the bytes as built, and the temporary stream closes at the end of the
    // statement, so the file is complete before anything reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

struct FileCase {
    const char* what;
    std::string bytes;
    // loads is the expected result of Load(), and used is the expected UsedCount afterwards, which
    // is also how many leading slots IsUsed must report.
    bool loads;
    size_t used;
};

std::vector<FileCase> FileCases() {
    const auto three = Users(3);
    // Three good records with the last byte dropped, so only the final record is incomplete.
    std::string cutRecord = File(511, 3, three);
    cutRecord.pop_back();
    return {
        {"three accounts", File(511, 3, three), true, 3},
        {"no accounts", File(511, 0, {}), true, 0},
        {"full capacity", File(511, 1024, Users(1024)), true, 1024},
        {"bytes after the records are ignored", File(511, 2, three), true, 2},
        {"count above the capacity", File(511, 1025, Users(1025)), false, 0},
        {"negative count", File(511, 0xFFFFFFFFu, three), false, 0},
        {"huge count, short file", File(511, 0x7FFFFFFFu, three), false, 0},
        {"wrong signature", File(512, 3, three), false, 0},
        {"header says 3, file holds 2", File(511, 3, Users(2)), false, 0},
        {"last record one byte short", cutRecord, false, 0},
        {"header cut short", File(511, 0, {}).substr(0, 6), false, 0},
        {"empty file", std::string(), false, 0},
    };
}

TEST(UserAccountFile, HeaderCountsAndRecordsAreChecked) {
    TempDir dir;
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "case.usr";
        Write(path, c.bytes);
        // The constructor already reads the file, as the next test checks UsedCount with no Load
        // call, so Load here reads it a second time and must give the same answer.
        UserAccountList list(path.c_str());
        EXPECT_EQ(list.Load(), c.loads);
        EXPECT_EQ(list.UsedCount(), c.used);
        // A failed load must leave no slot marked used, and a good one must mark exactly the first
        // used slots.
        for (size_t i = 0; i < kUserListCapacity; ++i) EXPECT_EQ(list.IsUsed(i), i < c.used) << i;
    }
}

TEST(UserAccountFile, NamesAndPlainPasswordsOfAGoodFile) {
    TempDir dir;
    const std::string path = dir / "local.usr";
    Write(path, File(511, 3, {Record("alice", "s3cret!"), Record("bob", "Pa ss~{}"), Record("carol", "")}));
    UserAccountList list(path.c_str());
    ASSERT_EQ(list.UsedCount(), 3u);
    EXPECT_EQ(list.Path(), path);
    EXPECT_EQ(list.Name(0), "alice");
    EXPECT_EQ(list.Name(1), "bob");
    EXPECT_EQ(list.Name(2), "carol");
    EXPECT_TRUE(list.CheckPassword(0, "s3cret!"));
    // The whole password is compared: a prefix and a longer string are both rejected.
    EXPECT_FALSE(list.CheckPassword(0, "s3cret"));
    EXPECT_FALSE(list.CheckPassword(0, "s3cret!x"));
    EXPECT_TRUE(list.CheckPassword(1, "Pa ss~{}"));
    EXPECT_TRUE(list.CheckPassword(2, ""));
    // Unused entries have neither name nor password.
    EXPECT_EQ(list.Name(3), "");
    EXPECT_FALSE(list.CheckPassword(3, ""));
    // An index past the capacity is answered with false.
    EXPECT_FALSE(list.CheckPassword(kUserListCapacity + 5, ""));
}

TEST(UserAccountFile, UnterminatedFieldsAreCutToTheirField) {
    TempDir dir;
    const std::string path = dir / "cut.usr";
    const std::string longName(40, 'n');       // fills the 32 bytes, no terminator
    const std::string longPassword(32, 'p');
    // The neighbouring password field must not run into the name.
    Write(path, File(511, 1, {Record(longName, longPassword)}));
    UserAccountList list(path.c_str());
    ASSERT_EQ(list.UsedCount(), 1u);
    // The name field is 32 bytes, the 40-byte name was cut to 32 when built, and the loader keeps
    // 31 of them, using the last byte as terminator.
    EXPECT_EQ(list.Name(0), std::string(31, 'n'));
    EXPECT_TRUE(list.CheckPassword(0, std::string(31, 'p').c_str()));
}

TEST(UserAccountFile, MissingFileEmptyPathAndFolderGiveNoAccounts) {
    TempDir dir;
    // A null path gives an empty Path() and a list that cannot load.
    UserAccountList none(nullptr);
    EXPECT_EQ(none.Path(), "");
    EXPECT_FALSE(none.Load());
    UserAccountList missing((dir / "nope.usr").c_str());
    EXPECT_FALSE(missing.Load());
    EXPECT_EQ(missing.UsedCount(), 0u);
    UserAccountList folder(dir.path().c_str());
    EXPECT_FALSE(folder.Load());
    EXPECT_EQ(folder.UsedCount(), 0u);
}

TEST(UserAccountFile, ReloadingADamagedFileClearsTheList) {
    TempDir dir;
    const std::string path = dir / "local.usr";
    Write(path, File(511, 2, Users(2)));
    UserAccountList list(path.c_str());
    ASSERT_EQ(list.UsedCount(), 2u);
    // Overwrites the file with a header claiming 3 records over a body of 2, the "header says 3,
    // file holds 2" case.
    Write(path, File(511, 3, Users(2)));
    EXPECT_FALSE(list.Load());
    EXPECT_EQ(list.UsedCount(), 0u);
    EXPECT_EQ(list.Name(0), "");
}

TEST(UserAccountFile, ReadFileRespectsTheCallersCapacity) {
    TempDir dir;
    const std::string path = dir / "small.usr";
    Write(path, File(511, 3, Users(3)));
    UserAccountList list(path.c_str());
    UserAccountList::Field names[2];
    UserAccountList::Field passwords[2];
    uint32_t count = 2;
    // The file holds 3 records but the caller offers room for 2, so the read fails and count is
    // left at 2.
    EXPECT_FALSE(list.ReadFile(names, passwords, count));
    EXPECT_EQ(count, 2u);
    UserAccountList::Field names3[3];
    UserAccountList::Field passwords3[3];
    count = 3;
    ASSERT_TRUE(list.ReadFile(names3, passwords3, count));
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(names3[2], "user2");
    // ReadFile hands back passwords in plain form, not as stored.
    EXPECT_STREQ(passwords3[2], "pw2");
}

TEST(PasswordScramble, StoredFormDiffersAndComesBack) {
    struct Case {
        const char* plain;
    } cases[] = {{"a"}, {"password"}, {"P@ss w0rd~!"}, {"0123456789012345678901234567890"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        char field[kUserFieldSize] = {};
        std::strcpy(field, c.plain);
        ASSERT_TRUE(ScramblePassword(field));
        // The scramble keeps the length, so it writes no zero byte inside the string.
        EXPECT_EQ(std::strlen(field), std::strlen(c.plain));
        EXPECT_STRNE(field, c.plain);
        ASSERT_TRUE(DescramblePassword(field));
        EXPECT_STREQ(field, c.plain);
    }
}

TEST(PasswordScramble, EmptyAndOverlongFields) {
    char empty[kUserFieldSize] = {};
    empty[5] = 'z';  // bytes after the terminator are not looked at
    // An empty password is reported as false, and the bytes beyond its terminator are left alone.
    EXPECT_FALSE(DescramblePassword(empty));
    EXPECT_EQ(empty[5], 'z');
    char full[kUserFieldSize];
    std::memset(full, 'k', sizeof(full));  // no terminator
    EXPECT_TRUE(DescramblePassword(full));
    // A field with no terminator is treated as 31 characters and terminated in its last byte.
    EXPECT_EQ(std::strlen(full), kUserFieldSize - 1);
    EXPECT_FALSE(DescramblePassword(nullptr));
}

TEST(UserAccountLists, TheFourFilesOfTheProgram) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // No config/usr at all: four empty lists.
    LoadUserAccountLists();
    for (size_t i = 0; i < kUserAccountListCount; ++i) {
        ASSERT_NE(UserAccounts(i), nullptr);
        EXPECT_EQ(UserAccounts(i)->UsedCount(), 0u);
        // The paths are relative, which is why the working directory is switched to the temporary
        // one.
        EXPECT_EQ(UserAccounts(i)->Path(), kUserAccountFiles[i]);
    }
    // One past the last list gives null.
    EXPECT_EQ(UserAccounts(kUserAccountListCount), nullptr);

    fs::create_directories(dir / "config/usr");
    Write(dir / "config/usr/dvr.usr", File(511, 2, Users(2)));
    Write(dir / "config/usr/quelbo.usr", File(511, 1025, Users(1)));
    // Reloads all four lists. dvr.usr is the only good file and list 1 is the only one filled, so
    // kUserAccountFiles[1] names it; quelbo.usr, with a count of 1025, fails and leaves its list
    // empty.
    LoadUserAccountLists();
    EXPECT_EQ(UserAccounts(0)->UsedCount(), 0u);
    EXPECT_EQ(UserAccounts(1)->UsedCount(), 2u);
    EXPECT_EQ(UserAccounts(1)->Name(1), "user1");
    EXPECT_EQ(UserAccounts(2)->UsedCount(), 0u);
    EXPECT_EQ(UserAccounts(3)->UsedCount(), 0u);
}

}  // namespace
