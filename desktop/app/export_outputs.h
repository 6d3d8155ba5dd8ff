// What an export job's finish message says besides its result: the files it
// placed (and their removal when the job failed), and what of the range it
// left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// The lines that name the placed files: the heading, then each file's name
// (without its folder, which the dialog shows), one per line. Empty when
// nothing was placed.
std::wstring ExportNamesText(const std::vector<std::string>& placed);

// Removes the files under these names (a name without a file is passed over).
// Only names the export library placed this job go here: they hold nothing
// but this job's output.
void RemoveExportOutputs(const std::vector<std::string>& names);

// The stretches of the range an export left out, gathered from the
// extraction's stages in the order they come (data order): stretches the
// playback library passed over (its stage -2 notices) and GOPs the export
// job refused. Times are the recording's (seconds since 1970, as stored).
class ExportLeftOut {
public:
    // The times of the range's first and end units.
    ExportLeftOut(uint32_t rangeStart = 0, uint32_t rangeEnd = 0) : rangeStart_(rangeStart), rangeEnd_(rangeEnd) {}

    // A GOP of this time reached the job.
    void Kept(uint32_t gopTime);
    // A stage -2: `notice` is the library's stretch (24 bytes: from and to
    // offset, from and to time). Without one the stretch runs from the GOP
    // before it to the next one handed over.
    void Unread(const uint8_t* notice, uint32_t length);
    // A GOP of this time that the job could not take: it lasts until the
    // next GOP or stretch (at least a second).
    void Refused(uint32_t gopTime);
    // The extraction ended: a stretch still open ends with the range.
    void Close();

    bool Empty() const { return spans_.empty(); }
    // The finish message's lines, one per kind ("2 s could not be read:
    // 2023-11-14 22:13:25 - 22:13:26, ..."); empty when nothing was left out.
    std::wstring Text() const;

private:
    enum class Kind { kUnread, kRefused };
    struct Span {
        Kind kind;
        uint32_t from, to;
        bool open;  // its end is the next thing that comes
    };
    void EndOpen(uint32_t at);

    uint32_t rangeStart_, rangeEnd_;
    bool haveGop_ = false;  // a GOP was handed over (kept or refused)
    uint32_t lastGop_ = 0;
    std::vector<Span> spans_;
};

}  // namespace kestrova
