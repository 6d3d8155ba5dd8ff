/*
 * Keeps a daily text log for the whole process and reads a day file back. On each append,
 * AppendLine turns the text into one line and takes lock_. It then picks the day file from the
 * clock and folder, adds the time prefix, and appends through a fresh open, write and close.
 * Reading has its own mutex readLock_ and one FILE* f_: OpenDayFile must succeed before ReadLine
 * returns pieces, and Close frees f_ so another day can be opened. Tests can replace the clock,
 * and an empty folder falls back to the executable's folder.
 */
#include "operation_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "text_helpers.h"

namespace kestrova {

namespace {

// Loops because write may accept fewer bytes than asked. EINTR retries; any other error returns
// false, possibly after part of the line went out. Empty data returns true without calling write.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Closes a day file still open for reading; the append side keeps no descriptor open.
OperationLog::~OperationLog() {
    if (f_) std::fclose(f_);
}

OperationLog& OperationLog::Instance() {
    // A function-local static, built on the first call; C++11 makes that first construction
    // thread-safe.
    static OperationLog log;
    return log;
}

void OperationLog::SetDirectory(const std::string& utf8Folder) {
    std::lock_guard<std::mutex> g(lock_);
    dir_ = utf8Folder;
}

std::string OperationLog::ResolveLogDirectory() const {
    // Caller holds lock_.
    return dir_.empty() ? ExecutableDirectory() : dir_;
}

// Takes lock_ itself, so it must not be called with lock_ held: std::mutex is not recursive.
// OpenDayFile calls it while holding readLock_, which makes the lock order readLock_ then lock_.
bool OperationLog::GetDirectory(std::string& folder) const {
    std::lock_guard<std::mutex> g(lock_);
    std::string d = ResolveLogDirectory();
    if (d.empty()) return false;
    folder = std::move(d);
    return true;
}

void OperationLog::SetClockForTesting(std::function<time_t()> clock) {
    std::lock_guard<std::mutex> g(lock_);
    clock_ = std::move(clock);
}

// Reads clock_ without locking, so callers hold lock_, as AppendLine does.
time_t OperationLog::Now() const { return clock_ ? clock_() : std::time(nullptr); }

// Builds the path as folder, a '/' if missing, and the local date of when as YYYY-MM-DD.log.
// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
bool LogFilePath(const std::string& folder, time_t when, std::string& path) {
    const std::string dir = folder.empty() ? ExecutableDirectory() : folder;
    if (dir.empty()) return false;
    std::tm tm{};
    if (!localtime_r(&when, &tm)) return false;
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    path = dir;
    // back() is safe here because an empty dir returned false above.
    if (path.back() != '/') path.push_back('/');
    path += name;
    return true;
}

// Each '0' in the pattern stands for any digit, and every other character must match exactly.
// "1234-56-78.log" passes because there is no calendar check, while "1234-5a-78.log" and names of
// any length other than 14 fail.
bool IsDayFileName(std::string_view name) {
    constexpr std::string_view kPattern = "0000-00-00.log";
    if (name.size() != kPattern.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kPattern[i] == '0' ? !digit : name[i] != kPattern[i]) return false;
    }
    return true;
}

std::string FormatLogLine(const std::tm& t, std::string_view utf8Text) {
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d [Lumora]:", t.tm_hour, t.tm_min, t.tm_sec);
    std::string line(prefix);
    line.push_back(' ');
    line.append(utf8Text);
    return line;
}

// Converts the wide text to UTF-8 and appends it as one line.
bool OperationLog::WriteLog(const std::wstring& text) { return AppendLine(StringToUtf8(text)); }

bool OperationLog::AppendLine(std::string utf8Text) {
    // One event is one line, whatever the text carries.
    for (char& c : utf8Text) {
        // Replaced before locking so that embedded line ends cannot split one event over several
        // lines.
        if (c == '\r' || c == '\n') c = ' ';
    }
    // Appends are serialised so that two writers never interleave or overwrite
    // each other's line, also around a day change.
    std::lock_guard<std::mutex> g(lock_);
    // Read once and used for both the file name and the prefix, so a line written at midnight
    // carries the time of the file it lands in.
    const time_t now = Now();
    std::string path;
    if (!LogFilePath(dir_, now, path)) return false;
    std::tm tm{};
    if (!localtime_r(&now, &tm)) return false;
    std::string line = FormatLogLine(tm, utf8Text);
    line += "\r\n";
    // Opened per line: O_APPEND puts each write at the current end even with other writers, and
    // O_CREAT starts the day's file with its first line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, line);
    // A failed close also counts as a failed append, even when the write went through.
    const bool closed = ::close(fd) == 0;
    return ok && closed;
}

// dayName is given without ".log". A '/' and the names "." and ".." are refused, so the file stays
// inside the log folder.
bool OperationLog::OpenDayFile(const std::string& dayName) {
    std::lock_guard<std::mutex> r(readLock_);
    if (f_) return false;
    if (dayName.empty() || dayName.find('/') != std::string::npos || dayName == "." || dayName == "..") return false;
    std::string folder;
    if (!GetDirectory(folder)) return false;
    if (folder.back() != '/') folder.push_back('/');
    const std::string path = folder + dayName + ".log";
    // "rb" reads bytes unchanged; ReadLine does its own CR/LF handling.
    f_ = std::fopen(path.c_str(), "rbe");
    return f_ != nullptr;
}

// Reads byte by byte, up to kReadPiece (511) bytes a piece. A CR LF pair becomes one '\n' and ends
// the piece, while a lone CR is kept. A 600-byte line comes back as pieces of 511 and 89 bytes
// plus its '\n'.
bool OperationLog::ReadLine(std::string& piece) {
    std::lock_guard<std::mutex> r(readLock_);
    if (!f_) return false;
    piece.clear();
    while (piece.size() < kReadPiece) {
        int c = std::getc(f_);
        if (c == EOF) break;
        if (c == '\r') {
            // Text mode: a CR before LF is dropped.
            const int next = std::getc(f_);
            if (next == '\n') {
                piece.push_back('\n');
                break;
            }
            // Pushes the byte after a lone CR back so the next round reads it as ordinary data.
            if (next != EOF) std::ungetc(next, f_);
            piece.push_back('\r');
            continue;
        }
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

bool OperationLog::Close() {
    std::lock_guard<std::mutex> r(readLock_);
    if (!f_) return false;
    std::fclose(f_);
    f_ = nullptr;
    return true;
}

}  // namespace kestrova
