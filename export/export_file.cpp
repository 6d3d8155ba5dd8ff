#include "export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvask {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string CreateTempBeside(const std::string& finalPath, const std::string& tag, const std::string& ext) {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
    const std::string folder = FolderOf(finalPath);
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        const std::string name = folder + "/temp_" + tag + "_" + suffix + ext;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (::close(fd) == 0) return name;
            const int e = errno;
            ::unlink(name.c_str());
            errno = e;
            return std::string();
        }
        if (errno != EEXIST) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

namespace {

int SystemRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int SystemLink(const char* from, const char* to) { return ::link(from, to); }
int SystemUnlink(const char* path) { return ::unlink(path); }

// Which file a name stands for.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool ok = false;
};
FileId IdOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return FileId{};
    return FileId{st.st_dev, st.st_ino, true};
}
bool SameFile(const FileId& a, const FileId& b) { return a.ok && b.ok && a.dev == b.dev && a.ino == b.ino; }

// Keeps a file open while its names move, so that its inode number is not
// given to another file meanwhile and still tells the file apart.
class HeldFile {
public:
    HeldFile() = default;
    explicit HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW)) {}
    HeldFile(HeldFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    HeldFile& operator=(HeldFile&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // Closing a path-only descriptor releases nothing that could fail to be written.
    ~HeldFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileId Id() const {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) return FileId{};
        return FileId{st.st_dev, st.st_ino, true};
    }

private:
    int fd_ = -1;
};

// Removes `path` while it still names the file `id`: a move that failed
// gives up a final name it had taken, never one another process put there.
// (Its callers report the failure whatever this achieves.)
void RemoveIfSame(const std::string& path, const FileId& id, const MoveCalls& calls) {
    if (SameFile(IdOf(path), id)) calls.unlink(path.c_str());
}

}  // namespace

const MoveCalls& SystemMoveCalls() {
    static const MoveCalls calls{&SystemRenameNoReplace, &SystemLink, &SystemUnlink};
    return calls;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to, int* err, const MoveCalls& calls) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    *err = 0;
    if (calls.renameNoReplace(from.c_str(), to.c_str()) == 0) return MoveResult::kMoved;
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // No RENAME_NOREPLACE here: a hard link fails on an existing name too.
        if (calls.link(from.c_str(), to.c_str()) == 0) {
            if (calls.unlink(from.c_str()) == 0) return MoveResult::kMoved;
            // The temporary name would stay beside the final one: the final
            // name is given up again (it names the file just linked).
            e = errno;
            RemoveIfSame(to, IdOf(from), calls);
            *err = e;
            return MoveResult::kFailed;
        }
        e = errno;
    }
    *err = e;
    return e == EEXIST ? MoveResult::kTargetExists : MoveResult::kFailed;
}

std::string NumberedName(const std::string& path, int n) {
    if (n <= 0) return path;
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    // A dot in a folder name or a leading dot (".hidden") starts no extension.
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
}

MoveResult MoveToFreeNames(const std::vector<std::string>& from, const std::vector<std::string>& to,
                           std::vector<std::string>* used, int* err, const MoveCalls& calls) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    *err = 0;
    if (used != nullptr) used->clear();
    if (from.size() != to.size()) {
        *err = EINVAL;
        return MoveResult::kFailed;
    }
    std::vector<std::string> names(from.size());
    std::vector<HeldFile> files(from.size());
    for (int n = 0; n <= kMaxNameNumber; ++n) {
        size_t moved = 0;
        MoveResult r = MoveResult::kMoved;
        for (; moved < from.size(); ++moved) {
            names[moved] = NumberedName(to[moved], n);
            files[moved] = HeldFile(from[moved]);
            r = MoveNoReplace(from[moved], names[moved], err, calls);
            if (r != MoveResult::kMoved) break;
        }
        if (r == MoveResult::kMoved) {
            if (used != nullptr) *used = names;
            return MoveResult::kMoved;
        }
        // The set goes back together, so no file stands under a name apart
        // from the others. Our own temporary names were just given up, so
        // this normally succeeds; a file that cannot go back is removed from
        // its final name, unless that name holds another file by now, and
        // the set is not tried under another number.
        int backErr = 0;
        for (size_t i = 0; i < moved; ++i) {
            int e = 0;
            if (MoveNoReplace(names[i], from[i], &e, calls) == MoveResult::kMoved) continue;
            if (backErr == 0) backErr = e != 0 ? e : EIO;
            RemoveIfSame(names[i], files[i].Id(), calls);
        }
        if (r == MoveResult::kFailed) return r;  // *err says why the move failed
        if (backErr != 0) {
            *err = backErr;
            return MoveResult::kFailed;
        }
    }
    *err = EEXIST;
    return MoveResult::kTargetExists;
}

void RemoveQuietly(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

std::string CleanRecordedText(const char* text, size_t maxLen, const char* extra) {
    std::string out;
    if (text == nullptr) return out;
    const size_t n = strnlen(text, maxLen);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || (c != 0 && std::strchr(extra, c) != nullptr)) {
            out.push_back('_');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace telvask
