#pragma once
// Files with 64-bit offsets on their UTF-8 path as given (POSIX descriptors,
// close-on-exec). Block devices open the same way.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class File {
public:
    enum class Mode { Read, ReadWrite, CreateTruncate, Append };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // False with errno set when the path does not open (a directory never opens).
    bool Open(const std::string& utf8Path, Mode mode);
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Bytes read (short at the end of the file), -1 on error.
    int64_t Read(void* buffer, size_t length);
    int64_t ReadAt(int64_t offset, void* buffer, size_t length);
    // Reads from offset into first, then the bytes behind them into second,
    // in one system call where the file gives them at once. Bytes read in
    // all (short at the end of the file), -1 on error.
    int64_t ReadAtTwoParts(int64_t offset, void* first, size_t firstLength, void* second, size_t secondLength);
    // True only when every byte was written.
    bool Write(const void* data, size_t length);
    bool Seek(int64_t offset);
    int64_t Tell() const;
    // Size of a regular file or of a block device; -1 on error.
    int64_t Size() const;
    bool Truncate(int64_t length);
    bool Flush();
    int LastError() const { return lastError_; }

private:
    int fd_ = -1;
    int lastError_ = 0;
};

bool FileExists(const std::string& utf8Path);
bool IsRegularFile(const std::string& utf8Path);

}  // namespace platform
