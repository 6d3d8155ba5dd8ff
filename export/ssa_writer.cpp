// SubStation Alpha subtitles beside each movie: the recording's date and
// time and the vehicle log (car id, speed), timed by the channel's audio
// position, the clock of the movie.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "codec/gop_format.h"
#include "export_file.h"
#include "gop_exporter.h"

namespace telvask {

bool SplitSsaTime(uint64_t position, uint32_t rate, uint32_t* h, uint32_t* mm, uint32_t* ss, uint32_t* cc) {
    if (rate == 0) return false;
    const uint64_t t = position / rate;
    *h = static_cast<uint32_t>(t / 3600);
    *mm = static_cast<uint32_t>((t / 60) % 60);
    *ss = static_cast<uint32_t>(t % 60);
    *cc = static_cast<uint32_t>((position % rate) * 100 / rate);
    return true;
}

}  // namespace telvask

using namespace telvask;

namespace {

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

// The date and time as asctime writes it, without the day name:
// "Jan  1 00:00:00 1970\n".
void DateTimeText(uint32_t time, char (&out)[100]) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(time);
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    std::snprintf(out, sizeof out, "%.3s%3d %.2d:%.2d:%.2d %d\n", kMonths[tmv.tm_mon % 12], tmv.tm_mday, tmv.tm_hour,
                  tmv.tm_min, tmv.tm_sec, 1900 + tmv.tm_year);
}

}  // namespace

void CGopExporter::WriteSsaText(int32_t c, const char* text) {
    if (c < 0 || c >= FM_MAX_CHANNELS || text == nullptr) return;
    MovSet& s = m_movSets[c];
    // The 1,024-byte line: longer text is cut.
    const size_t n = strnlen(text, 1023);
    PutMov(s, kSsaFile, text, n);
}

void CGopExporter::WriteSsaHeader(int32_t c) {
    if (c < 0 || c >= FM_MAX_CHANNELS) return;
    MovSet& s = m_movSets[c];
    char line[64];
    WriteSsaText(c, "[Script Info]\n");
    WriteSsaText(c, "ScriptType: v4.00\n");
    WriteSsaText(c, "Collisions: Normal\n");
    std::snprintf(line, sizeof line, "PlayResX: %u\n", s.width);
    WriteSsaText(c, line);
    std::snprintf(line, sizeof line, "PlayResY: %u\n", s.height);
    WriteSsaText(c, line);
    WriteSsaText(c, kSsaHeadTail);
    s.ssaHeaderWritten = true;
}

void CGopExporter::WriteSsaEvents(const uint8_t* gop) {
    const MovGop& g = m_movGop;
    const uint32_t channels = g.movChannels < FM_MAX_CHANNELS ? g.movChannels : FM_MAX_CHANNELS;
    auto writes = [&](uint32_t c) {
        const MovSet& s = m_movSets[c];
        return s.wanted && s.usable && !s.failed && s.gops > 0;
    };
    char times[FM_MAX_CHANNELS][80] = {};
    for (uint32_t c = 0; c < channels; ++c) {
        const MovSet& s = m_movSets[c];
        uint32_t h0 = 0, m0 = 0, s0 = 0, c0 = 0, h1 = 0, m1 = 0, s1 = 0, c1 = 0;
        SplitSsaTime(s.prevAudioPos, g.audioRate, &h0, &m0, &s0, &c0);
        SplitSsaTime(s.audioPos, g.audioRate, &h1, &m1, &s1, &c1);
        std::snprintf(times[c], sizeof times[c], "Dialogue: Marked=0,%u:%02u:%02u.%02u,%u:%02u:%02u.%02u,", h0, m0, s0,
                      c0, h1, m1, s1, c1);
    }
    char dateTime[100];
    DateTimeText(g.time, dateTime);
    char piece[64];
    for (uint32_t c = 0; c < channels; ++c) {
        ++m_ssaCounter;
        if (!writes(c)) continue;
        WriteSsaText(static_cast<int32_t>(c), times[c]);
        std::snprintf(piece, sizeof piece, "*Time,%u,0000,0000,0000,,", m_ssaCounter);
        WriteSsaText(static_cast<int32_t>(c), piece);
        WriteSsaText(static_cast<int32_t>(c), dateTime);
    }
    if (g.vehicleLen == 0) return;
    for (uint32_t c = 0; c < channels; ++c) {
        ++m_ssaCounter;
        if (!writes(c)) continue;
        WriteSsaText(static_cast<int32_t>(c), times[c]);
        std::snprintf(piece, sizeof piece, "*Log,%u,0000,0000,0000,,", m_ssaCounter);
        WriteSsaText(static_cast<int32_t>(c), piece);
    }
    // The vehicle-data block: status group (car id), then speed group.
    std::string text;
    const uint8_t* v = gop + (g.gopLen - g.vehicleLen);
    const uint32_t end = g.vehicleLen;
    uint32_t q = sizeof(log_hd);
    const uint8_t flags = end >= 1 ? v[0] : 0;
    bool readable = end >= sizeof(log_hd);
    if (readable && (flags & 0x01)) {
        if (q + sizeof(log_sub_hd) <= end) {
            const uint32_t count = dunmoro::LoadLe16(v + q + 1);
            q += sizeof(log_sub_hd);
            if (count >= 1 && q + sizeof(dvr_data) <= end) {
                // Recorded text: no control characters, no subtitle override codes.
                text += CleanRecordedText(reinterpret_cast<const char*>(v + q), 14, "{}\\");
            }
            const uint64_t next = uint64_t(q) + uint64_t(count) * sizeof(dvr_data);
            if (next > end) readable = false;
            q = static_cast<uint32_t>(next > end ? end : next);
        } else {
            readable = false;
        }
    }
    if (readable && (flags & 0x02)) {
        if (q + sizeof(log_sub_hd) <= end) {
            const uint32_t count = dunmoro::LoadLe16(v + q + 1);
            q += sizeof(log_sub_hd);
            if (count >= 1 && q + sizeof(speed_data) <= end) {
                const int speed = v[q] + (v[q + 1] & 0x0F) * 256;
                const int tenths = v[q + 1] >> 4;
                char sp[32];
                std::snprintf(sp, sizeof sp, "%4d.%01dkm/h ", speed, tenths);
                text += sp;
            }
        }
    }
    text += "\n";
    for (uint32_t c = 0; c < channels; ++c) {
        if (writes(c)) WriteSsaText(static_cast<int32_t>(c), text.c_str());
    }
}
