// SubStation Alpha subtitles beside each movie.
#include "ssa_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "export_file.h"

namespace telvask {

// position counts audio samples at rate per second. Whole seconds are position / rate, and hours
// are not wrapped at 24. Example: position 372150 at rate 8000 gives t = 46, so 0:00:46, and cc =
// 4150 * 100 / 8000 = 51.
bool SplitSsaTime(uint64_t position, uint32_t rate, uint32_t* h, uint32_t* mm, uint32_t* ss, uint32_t* cc) {
    // Returning before the divisions leaves all four outputs as the caller set them.
    if (rate == 0) return false;
    const uint64_t t = position / rate;
    *h = static_cast<uint32_t>(t / 3600);
    *mm = static_cast<uint32_t>((t / 60) % 60);
    *ss = static_cast<uint32_t>(t % 60);
    *cc = static_cast<uint32_t>((position % rate) * 100 / rate);
    return true;
}

}  // namespace telvask

namespace {

// The part of the header after PlayResX and PlayResY: the end of the script info, the Time and Log
// styles (they differ only in the Alignment field, 6 and 2) and the Events format line that the
// dialogue lines follow.
const char* const kSsaHeadTail =
    "PlayDepth: 0\n"
    "Timer: 100.0000\n\n"
    "[V4 Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, "
    "SecondaryColour, TertiaryColour, BackColour, Bold, "
    "Italic, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, AlphaLevel, Encoding\n"
    "Style: Time,Tahoma,24,"
    "&HFFFFFF,&H00FFFF,&H00FFFF,&H000000,"
    "-1,0,1,2,0,6,0,0,0,0\n"
    "Style: Log,Tahoma,24,"
    "&HFFFFFF,&H00FFFF,&H00FFFF,&H000000,"
    "-1,0,1,2,0,2,0,0,0,0\n\n"
    "[Events]\n"
    "Format: Marked, Start, End, Style, Name, "
    "MarginL, MarginR, MarginV, Effect, Text\n";

}  // namespace

// The result of Close is dropped here, so a caller who needs to know about a failed write or close
// must call Close itself first.
CSsaWriter::~CSsaWriter() { Close(); }

bool CSsaWriter::Open(const std::string& path) {
    // A second Open on an open writer keeps the first file and its flags.
    if (m_file != nullptr) return false;
    m_file = std::fopen(path.c_str(), "wb");
    // The flags are reset whether or not fopen succeeded.
    m_headerWritten = false;
    m_failed = false;
    return m_file != nullptr;
}

void CSsaWriter::WriteText(const char* text) {
    if (m_failed || m_file == nullptr || text == nullptr) return;
    // strnlen stops at kMaxLine, so longer text is cut without a new line. After a short write,
    // m_failed stops every later write, so the file ends where the first failure happened.
    const size_t n = strnlen(text, kMaxLine);
    if (n != 0 && std::fwrite(text, 1, n, m_file) != n) m_failed = true;
}

void CSsaWriter::WriteHeader(uint32_t width, uint32_t height) {
    char line[64];
    WriteText("[Script Info]\n");
    WriteText("ScriptType: v4.00\n");
    WriteText("Collisions: Normal\n");
    std::snprintf(line, sizeof line, "PlayResX: %u\n", width);
    WriteText(line);
    std::snprintf(line, sizeof line, "PlayResY: %u\n", height);
    WriteText(line);
    WriteText(kSsaHeadTail);
    // This is set even when the writes failed, so callers check Failed as well.
    m_headerWritten = true;
}

bool CSsaWriter::Close() {
    // With no file, Close repeats the failure state left by the last session.
    if (m_file == nullptr) return !m_failed;
    if (std::fclose(m_file) != 0) m_failed = true;
    // The pointer is cleared even when fclose fails, because the stream cannot be used after
    // fclose returns.
    m_file = nullptr;
    return !m_failed;
}

std::string CSsaWriter::DialogueStart(uint64_t previous, uint64_t position, uint32_t rate) {
    uint32_t h0 = 0, m0 = 0, s0 = 0, c0 = 0, h1 = 0, m1 = 0, s1 = 0, c1 = 0;
    // The results are ignored: for rate 0 both times keep their zeros and print as 0:00:00.00.
    telvask::SplitSsaTime(previous, rate, &h0, &m0, &s0, &c0);
    telvask::SplitSsaTime(position, rate, &h1, &m1, &s1, &c1);
    char text[80];
    std::snprintf(text, sizeof text, "Dialogue: Marked=0,%u:%02u:%02u.%02u,%u:%02u:%02u.%02u,", h0, m0, s0, c0, h1,
                  m1, s1, c1);
    return text;
}

// The date and time as asctime writes it, without the day name.
std::string CSsaWriter::DateTimeLine(uint32_t time) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(time);
    struct tm tmv {};
    // gmtime_r gives UTC. tmv is zero-initialised, so if it fails the fields stay zero.
    gmtime_r(&t, &tmv);
    char out[100];
    // %3d pads the day to width 3, so time 0 gives "Jan  1 00:00:00 1970\n". The % 12 keeps the
    // month index inside kMonths.
    std::snprintf(out, sizeof out, "%.3s%3d %.2d:%.2d:%.2d %d\n", kMonths[tmv.tm_mon % 12], tmv.tm_mday, tmv.tm_hour,
                  tmv.tm_min, tmv.tm_sec, 1900 + tmv.tm_year);
    return out;
}

// Seven counts are tested. carId and tyreCount are not among them.
bool CSsaWriter::HasVehicleData(const fmData& info) {
    return info.temperatureCount > 0 || info.alarmCount > 0 || info.speedCount > 0 || info.gpsCount > 0 ||
           info.gSensorCount > 0 || info.tyreRowCount > 0 || info.voltageCount > 0;
}

// Car id (from the status group), then the first speed record.
std::string CSsaWriter::VehicleLogLine(const fmData& info) {
    // Recorded text: no control characters, no subtitle override codes.
    std::string text = telvask::CleanRecordedText(info.carId, 14, "{}\\");
    // Only the first speed row is written, however many there are.
    if (info.speedCount > 0) {
        // The walk's km/h are whole units and a tenths digit.
        const long tenthsAll = std::lround(static_cast<double>(info.speed[0]) * 10);
        char sp[32];
        std::snprintf(sp, sizeof sp, "%4ld.%01ldkm/h ", tenthsAll / 10, tenthsAll % 10);
        text += sp;
    }
    // The new line ends the text even when there is no speed.
    text += "\n";
    return text;
}
