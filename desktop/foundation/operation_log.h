#pragma once
// The operation log: one text file per local calendar day ("YYYY-MM-DD.log")
// in the log folder, one line per event:
//   "HH:MM:SS [Lumora]: <text>\r\n"
// Any thread may write; the log browser reads a day file back line by line.
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrova {

class OperationLog {
public:
    OperationLog() = default;
    ~OperationLog();
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    // The process-wide log.
    static OperationLog& Instance();

    // The log folder (UTF-8). Empty means the executable's folder.
    void SetDirectory(const std::string& utf8Folder);
    // The folder the day files go to and the browser lists: the set folder, or
    // the executable's folder when none is set. False when neither is known.
    bool GetDirectory(std::string& folder) const;

    // Appends one line with the current local time; true when it was written.
    bool WriteLog(const std::wstring& text);
    bool AppendLine(std::string utf8Text);

    // Opens "<folder>/<dayName>.log" for reading. False when a day file is
    // already open, or the name is not a plain file name, or it cannot be opened.
    bool OpenDayFile(const std::string& dayName);
    // Reads the next piece of the open day file: a line with its '\n' (the
    // '\r' before it dropped), or at most kReadPiece bytes of a longer line.
    // False when no file is open or at its end.
    bool ReadLine(std::string& piece);
    // Closes the day file open for reading; false when none was open.
    bool Close();

    static constexpr size_t kReadPiece = 511;

    // Replaces the clock (seconds since 1970) for tests; null restores it.
    void SetClockForTesting(std::function<time_t()> clock);

private:
    time_t Now() const;
    std::string ResolveLogDirectory() const;

    mutable std::mutex lock_;  // serialises appends and guards dir_ and clock_
    std::string dir_;
    std::function<time_t()> clock_;
    std::mutex readLock_;
    std::FILE* f_ = nullptr;
};

// Path of the day file for the local date of `when` in `folder`, or in the
// executable's folder when `folder` is empty. False when no folder is known.
bool LogFilePath(const std::string& folder, time_t when, std::string& path);

// True for a name the log gives its day files: "%04d-%02d-%02d.log", digits
// where the format has numbers.
bool IsDayFileName(std::string_view name);

// The line as written, without the line end: "HH:MM:SS [Lumora]: text".
std::string FormatLogLine(const std::tm& localTime, std::string_view utf8Text);

}  // namespace kestrova
