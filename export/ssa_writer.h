// SubStation Alpha subtitles beside a movie: the recording's date and time
// and the vehicle log (car id, speed), timed by the channel's audio
// position, the clock of the movie.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "mov_format.h"

namespace telvask {
// Audio position in samples of `rate` as h:mm:ss.cc; false (nothing set) for rate 0.
bool SplitSsaTime(uint64_t position, uint32_t rate, uint32_t* h, uint32_t* mm, uint32_t* ss, uint32_t* cc);
}  // namespace telvask

class CSsaWriter {
public:
    // The longest line written: longer text is cut.
    static constexpr size_t kMaxLine = 1023;

    CSsaWriter() = default;
    ~CSsaWriter();  // closes an open file (without removing it)
    CSsaWriter(const CSsaWriter&) = delete;
    CSsaWriter& operator=(const CSsaWriter&) = delete;

    // Creates (or empties) the file at `path`. False when it cannot be made.
    bool Open(const std::string& path);
    // The script information and styles for a play size of width x height.
    void WriteHeader(uint32_t width, uint32_t height);
    // Text as it stands, at most kMaxLine bytes of it.
    void WriteText(const char* text);
    // Closes the file; false when a write or the close failed.
    bool Close();

    bool IsOpen() const { return m_file != nullptr; }
    bool HeaderWritten() const { return m_headerWritten; }
    bool Failed() const { return m_failed; }

    // The start of a dialogue line from the previous to the current audio position.
    static std::string DialogueStart(uint64_t previous, uint64_t position, uint32_t rate);
    // The GOP's date and time: "Jan  1 00:00:00 1970\n".
    static std::string DateTimeLine(uint32_t time);
    // Whether the GOP walk read vehicle data from the GOP (a GOP without a
    // vehicle block, or with one that does not hold together, has none).
    static bool HasVehicleData(const fmData& info);
    // The vehicle log of the walked GOP (car id, then speed), ending in a new line.
    static std::string VehicleLogLine(const fmData& info);

private:
    FILE* m_file = nullptr;
    bool m_headerWritten = false;
    bool m_failed = false;
};
