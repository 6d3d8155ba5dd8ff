#include "export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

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
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to, int* err) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    *err = 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::kMoved;
    int e = errno;
    if (e == EEXIST) {
        *err = e;
        return MoveResult::kTargetExists;
    }
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // No RENAME_NOREPLACE here: a hard link fails on an existing name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return MoveResult::kMoved;
        }
        e = errno;
        if (e == EEXIST) {
            *err = e;
            return MoveResult::kTargetExists;
        }
    }
    *err = e;
    return MoveResult::kFailed;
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
                           std::vector<std::string>* used, int* err) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    *err = 0;
    if (used != nullptr) used->clear();
    if (from.size() != to.size()) {
        *err = EINVAL;
        return MoveResult::kFailed;
    }
    std::vector<std::string> names(from.size());
    for (int n = 0; n <= kMaxNameNumber; ++n) {
        size_t moved = 0;
        MoveResult r = MoveResult::kMoved;
        for (; moved < from.size(); ++moved) {
            names[moved] = NumberedName(to[moved], n);
            r = MoveNoReplace(from[moved], names[moved], err);
            if (r != MoveResult::kMoved) break;
        }
        if (r == MoveResult::kMoved) {
            if (used != nullptr) *used = names;
            return MoveResult::kMoved;
        }
        // The set goes back together, so no file stands under a name apart
        // from the others. Our own temporary names were just given up, so
        // this succeeds; a file that cannot go back is ours and is removed
        // rather than left without the rest of its set.
        for (size_t i = 0; i < moved; ++i) {
            int backErr = 0;
            if (MoveNoReplace(names[i], from[i], &backErr) != MoveResult::kMoved) RemoveQuietly(names[i]);
        }
        if (r == MoveResult::kFailed) return r;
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
