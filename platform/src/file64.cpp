/*
 * Wraps a POSIX descriptor: fd_ is -1 when closed, most methods check that first, and failed
 * system calls record errno in lastError_. Read, ReadAt and Write retry on EINTR and loop over
 * partial transfers, so a short read only means end of file. Moves hand the descriptor over and
 * leave the source closed.
 */
#include "platform/file64.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), lastError_(other.lastError_) { other.fd_ = -1; }

// Closes this object's own descriptor before taking the other's; a self-move changes nothing.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        lastError_ = other.lastError_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::Open(const std::string& utf8Path, Mode mode) {
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    // The 0644 mode only matters when O_CREAT makes a new file.
    int fd = ::open(utf8Path.c_str(), flags, 0644);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    struct stat st {};
    // A directory can be opened read-only, so it is refused after the fact, with errno set to
    // EISDIR for the caller.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        lastError_ = errno = EISDIR;
        return false;
    }
    fd_ = fd;
    lastError_ = 0;
    return true;
}

bool File::Close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    // fd_ is cleared even when close fails, so the descriptor is never closed twice.
    fd_ = -1;
    if (rc != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

int64_t File::Read(void* buffer, size_t length) {
    if (fd_ < 0) return -1;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < length) {
        ssize_t n = ::read(fd_, out + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return -1;
        }
        // A zero-byte read is end of file and ends the loop with the count so far.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t File::ReadAt(int64_t offset, void* buffer, size_t length) {
    if (fd_ < 0 || offset < 0) return -1;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < length) {
        // pread leaves the file position alone, so ReadAt does not disturb Read and Seek; each
        // retry reads at offset plus the bytes already done.
        ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t File::ReadAtTwoParts(int64_t offset, void* first, size_t firstLength, void* second, size_t secondLength) {
    if (fd_ < 0 || offset < 0) return -1;
    iovec parts[2] = {{first, firstLength}, {second, secondLength}};
    ssize_t n;
    do {
        n = ::preadv(fd_, parts, 2, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError_ = errno;
        return -1;
    }
    const size_t got = static_cast<size_t>(n);
    // A full answer, or 0 at end of file, needs no second pass.
    if (got == firstLength + secondLength || n == 0) return n;
    // A partial answer: the rest piece by piece, as ReadAt does.
    int64_t total = n;
    // With parts of 100 and 50 bytes and preadv giving 60, ReadAt fills the last 40 of first; if
    // all arrive, total is 100, inSecond is 0 and the 50 of second follow. With 120 given,
    // inSecond is 20 and 30 remain.
    if (got < firstLength) {
        const int64_t more = ReadAt(offset + n, static_cast<unsigned char*>(first) + got, firstLength - got);
        if (more < 0) return -1;
        total += more;
        // A short fill of first means end of file, so second is left untouched.
        if (static_cast<size_t>(more) < firstLength - got) return total;
    }
    const size_t inSecond = static_cast<size_t>(total) - firstLength;
    const int64_t more = ReadAt(offset + total, static_cast<unsigned char*>(second) + inSecond, secondLength - inSecond);
    if (more < 0) return -1;
    return total + more;
}

bool File::Write(const void* data, size_t length) {
    if (fd_ < 0) return false;
    size_t done = 0;
    auto* in = static_cast<const unsigned char*>(data);
    while (done < length) {
        ssize_t n = ::write(fd_, in + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool File::Seek(int64_t offset) {
    if (fd_ < 0 || offset < 0) return false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

int64_t File::Tell() const {
    if (fd_ < 0) return -1;
    return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

int64_t File::Size() const {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    // Block devices report an st_size of 0, so their size comes from the ioctl.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return -1;
        return static_cast<int64_t>(bytes);
    }
    return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t length) {
    if (fd_ < 0 || length < 0) return false;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool File::Flush() {
    if (fd_ < 0) return false;
    // fsync pushes the data to storage rather than to a buffer, so it can block.
    return ::fsync(fd_) == 0;
}

bool FileExists(const std::string& utf8Path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a missing target counts as missing.
    return ::stat(utf8Path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& utf8Path) {
    struct stat st {};
    return ::stat(utf8Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
