// Output files of an export: temporary files with unique names beside their
// final names, and the move to the final name that never replaces a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telvask {

// Folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

// Creates a new, empty file "<folder>/temp_<tag>_<random><ext>" that did not
// exist before (O_EXCL), in the folder of `finalPath`. Empty string when no
// such file can be made (errno tells why).
std::string CreateTempBeside(const std::string& finalPath, const std::string& tag, const std::string& ext);

// Result of moving a finished temporary file to its final name.
enum class MoveResult : int32_t {
    kMoved = 0,
    kTargetExists,  // the final name is taken; the temporary file stays
    kFailed,        // any other error (errno in *err); the temporary file stays
};

// The file system calls a move makes (each as the system call: 0, or -1
// with errno); tests give ones that fail.
struct MoveCalls {
    int (*renameNoReplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
};
const MoveCalls& SystemMoveCalls();

// Moves `from` to `to` only when `to` does not exist (renameat2 with
// RENAME_NOREPLACE; link + unlink where the file system lacks it). A move
// that fails leaves the file under `from` alone: when the link was made
// but the temporary name cannot be given up, the link is removed again.
MoveResult MoveNoReplace(const std::string& from, const std::string& to, int* err,
                         const MoveCalls& calls = SystemMoveCalls());

// `path` with "_<n>" before its extension ("clip.avi" -> "clip_2.avi"); n 0
// gives the path itself.
std::string NumberedName(const std::string& path, int n);

// How far NumberedName counts before a set is given up as having no free name.
inline constexpr int kMaxNameNumber = 9999;

// Moves finished files to their final names without replacing any file. When
// a final name is taken, the whole set goes under the first numbered names
// (NumberedName) that are all free, so files that belong together keep one
// stem. On success `used` holds the names taken, in the order of `from`. On
// failure nothing of the set stays under a final name: the files are back
// under their temporary names (kTargetExists: no free number up to
// kMaxNameNumber), or, where one cannot go back, removed from its final
// name, but only while that name still holds the file the move put there
// (kFailed). Should even that removal fail, the result is kFailed too.
MoveResult MoveToFreeNames(const std::vector<std::string>& from, const std::vector<std::string>& to,
                           std::vector<std::string>* used, int* err, const MoveCalls& calls = SystemMoveCalls());

// Removes a file; harmless when it is gone.
void RemoveQuietly(const std::string& path);

// Copies text from a recording into `out` with control characters (and the
// bytes in `extra`) turned into '_'. The text ends at its first zero or after
// maxLen bytes.
std::string CleanRecordedText(const char* text, size_t maxLen, const char* extra = "");

}  // namespace telvask
