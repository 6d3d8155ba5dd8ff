// Small helpers for the generator's own tests: temp folders and raw little-endian reads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gentest {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dvrgen-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string Stem(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline uint32_t U16(const std::vector<uint8_t>& b, uint64_t pos) {
    return pos + 2 <= b.size() ? (b[pos] | (b[pos + 1] << 8)) : 0xFFFFFFFFu;
}
inline uint32_t U32(const std::vector<uint8_t>& b, uint64_t pos) {
    if (pos + 4 > b.size()) return 0xFFFFFFFFu;
    return b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) | (static_cast<uint32_t>(b[pos + 3]) << 24);
}
inline uint64_t U64(const std::vector<uint8_t>& b, uint64_t pos) {
    return U32(b, pos) | (static_cast<uint64_t>(U32(b, pos + 4)) << 32);
}

}  // namespace gentest
