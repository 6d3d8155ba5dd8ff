// Cached fixtures: regenerate only when the files are missing or their Recipe changed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "internal.h"

namespace dvrgen {

namespace {

// Holds an exclusive flock on a lock file for its lifetime, which serialises processes building
// the same fixture. An interrupted wait is retried; any other error closes the file and throws.
class DirLock {
public:
    explicit DirLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw std::runtime_error("dvrgen: cannot open lock file " + path);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw std::runtime_error("dvrgen: cannot lock " + path);
            }
        }
    }
    ~DirLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int fd_ = -1;
};

// Returns the whole file, or an empty string when it cannot be opened, so a missing stamp never
// equals the wanted hash line.
std::string ReadSmall(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// Returns the cached manifest only when the stamp holds this recipe's hash, the .dvr exists, the
// .inx exists unless the recipe disables the index, and the manifest reads back with its dvrPath
// under this stem. Otherwise it regenerates everything.
Manifest EnsureFixture(const Recipe& recipe, const std::string& dir, const std::string& name, bool* generated) {
    namespace fs = std::filesystem;
    if (generated) *generated = false;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) throw std::runtime_error("dvrgen: cannot create " + dir);
    const std::string stem = (fs::path(dir) / name).string();
    DirLock lock(stem + ".lock");

    const std::string stampPath = stem + ".stamp";
    const std::string manifestPath = stem + ".manifest";
    const std::string want = std::to_string(RecipeHash(recipe)) + "\n";
    const bool needIndex = !(recipe.damage & kDamageNoIndex);
    if (ReadSmall(stampPath) == want && fs::exists(stem + ".dvr") && (!needIndex || fs::exists(stem + ".inx"))) {
        Manifest m;
        std::string err;
        if (ReadManifestFile(manifestPath, &m, &err) && m.dvrPath == stem + ".dvr") return m;
    }

    // The stamp is removed first and written only after generation and the manifest succeed, so an
    // interrupted run leaves no stamp and the next call regenerates.
    fs::remove(stampPath, ec);
    Manifest m;
    std::string err;
    if (!Generate(recipe, stem, &m, &err)) throw std::runtime_error("dvrgen: " + err);
    if (!WriteManifestFile(m, manifestPath, &err)) throw std::runtime_error("dvrgen: " + err);
    {
        std::ofstream f(stampPath, std::ios::binary | std::ios::trunc);
        f << want;
        if (!f) throw std::runtime_error("dvrgen: cannot write " + stampPath);
    }
    if (generated) *generated = true;
    return m;
}

}  // namespace dvrgen
