// The library's C interface: each export forwards to the one player object.
// No exception crosses it: one that comes up (an allocation that fails, even
// in the player's own construction) gives the export's failure result.
#include <kestrova/dunmoro_api.h>

#include <cstdint>
#include <cstdio>

#include "core/player_core.h"

namespace {
// Unsigned queries report "none" as all bits set, the value -1 converts to.
constexpr uint32_t kNoneU32 = 0xFFFFFFFFu;  // the -1 of the unsigned queries
constexpr uint64_t kNoneU64 = ~0ull;
}  // namespace

// The function try block covers the ThePlayer() call as well as the forwarded call.
DUNMORO_EXPORT bool zInit(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device,
                          cbReserved reserved, cbExtract extract, cbMessage message) try {
    return ThePlayer().Init(video, status, frameInfo, device, reserved, extract, message);
} catch (...) {
    return false;
}

// An exception during release reports true, unlike the other boolean exports, which report false.
DUNMORO_EXPORT bool zRelease() try {
    return ThePlayer().Release();
} catch (...) {
    return true;
}

// This export has no try block: it only formats fixed strings into the caller's buffers.
DUNMORO_EXPORT void DunmoroInfo(char* version, char* buildTime, char* buildDate) {
    // Each buffer holds at least 19 bytes.
    if (version != nullptr) std::snprintf(version, 19, "%s", "4.0.a");
    if (buildTime != nullptr) std::snprintf(buildTime, 19, "%s", "11:50:01");
    if (buildDate != nullptr) std::snprintf(buildDate, 19, "%s", "Nov 10 2015");
}

DUNMORO_EXPORT bool zOpen(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b) try {
    return ThePlayer().Open(type, dataPath, indexPath, a, b);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zOpenEx(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6,
                            uint32_t w7, uint32_t w8, uint32_t w9, uint32_t w10, uint32_t w11, uint32_t w12,
                            uint32_t w13, uint32_t w14, uint32_t w15, uint32_t w16, uint32_t w17, uint32_t w18,
                            uint32_t w19) try {
    // The words are packed in argument order so that OpenEx receives one array and its count.
    const uint32_t words[19] = {w1,  w2,  w3,  w4,  w5,  w6,  w7,  w8,  w9, w10,
                                w11, w12, w13, w14, w15, w16, w17, w18, w19};
    return ThePlayer().OpenEx(words, 19);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zOpenRx(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6) try {
    // The six words reach OpenRx as one array, in argument order.
    const uint32_t words[6] = {w1, w2, w3, w4, w5, w6};
    return ThePlayer().OpenRx(words, 6);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zDownload(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) try {
    return ThePlayer().Download(w1, w2, w3, w4);
} catch (...) {
    return false;
}

DUNMORO_EXPORT uint32_t zStopDownload() try {
    return ThePlayer().StopDownload();
} catch (...) {
    // An exception is reported as 0.
    return 0;
}

DUNMORO_EXPORT bool zPlayMSG(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) try {
    // The text pointer is forwarded as is and may be null; the slot copies it.
    return ThePlayer().PostCommand(command, p1, p2, p3, text);
} catch (...) {
    return false;
}

DUNMORO_EXPORT int32_t zTellStatusType() try {
    return ThePlayer().TellStatusType();
} catch (...) {
    // A failure reports the idle state.
    return kStateIdle;
}

DUNMORO_EXPORT int32_t zTellOpenedType() try {
    return ThePlayer().TellOpenedType();
} catch (...) {
    // A failure reports that no source is open.
    return kSourceNone;
}

DUNMORO_EXPORT uint32_t zTellGopVersion() try {
    return ThePlayer().TellGopVersion();
} catch (...) {
    // Like every unsigned query here, a failure reports kNoneU32.
    return kNoneU32;
}

DUNMORO_EXPORT uint32_t zTellScreenNum() try {
    return ThePlayer().TellScreenNum();
} catch (...) {
    return kNoneU32;
}

DUNMORO_EXPORT uint32_t zTellSampleRate() try {
    return ThePlayer().TellSampleRate();
} catch (...) {
    return kNoneU32;
}

DUNMORO_EXPORT uint32_t zTellSampleBits() try {
    return ThePlayer().TellSampleBits();
} catch (...) {
    return kNoneU32;
}

DUNMORO_EXPORT int32_t zTellFullScreenIdx() try {
    return ThePlayer().TellFullScreenIdx();
} catch (...) {
    // A failure reports -1, like the other signed index queries.
    return -1;
}

DUNMORO_EXPORT bool zSetFullScreen(int32_t index) try {
    return ThePlayer().SetFullScreen(index);
} catch (...) {
    return false;
}

DUNMORO_EXPORT int32_t zTellDivStatus() try {
    return ThePlayer().TellDivStatus();
} catch (...) {
    return -1;
}

DUNMORO_EXPORT bool zSetDivStatus(int32_t layout) try {
    return ThePlayer().SetDivStatus(layout);
} catch (...) {
    return false;
}

DUNMORO_EXPORT uint32_t zTellCarId(char* out) try {
    // The out buffer is forwarded unchecked to the player.
    return ThePlayer().TellCarId(out);
} catch (...) {
    return kNoneU32;
}

DUNMORO_EXPORT bool zOpenVoice() try {
    return ThePlayer().OpenVoice();
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zCloseVoice() try {
    return ThePlayer().CloseVoice();
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zSetVoiceVolume(int32_t volume) try {
    return ThePlayer().SetVoiceVolume(volume);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zTellVoiceVolume(int32_t* volume) try {
    return ThePlayer().TellVoiceVolume(volume);
} catch (...) {
    return false;
}

DUNMORO_EXPORT uint64_t zTellp() try {
    return ThePlayer().Tellp();
} catch (...) {
    // The 64-bit position queries report kNoneU64 on failure.
    return kNoneU64;
}

DUNMORO_EXPORT uint64_t zTellTotalLen() try {
    return ThePlayer().TellTotalLen();
} catch (...) {
    return kNoneU64;
}

DUNMORO_EXPORT uint32_t zTellBegTime() try {
    return ThePlayer().TellBegTime();
} catch (...) {
    return kNoneU32;
}

DUNMORO_EXPORT uint32_t zTellEndTime() try {
    return ThePlayer().TellEndTime();
} catch (...) {
    return kNoneU32;
}

DUNMORO_EXPORT int32_t zStartExtract(uint32_t startLow, uint32_t startHigh, uint32_t endLow, uint32_t endHigh) try {
    // The 64-bit positions arrive as 32-bit halves: startHigh 1 and startLow 16 give 4294967312.
    const uint64_t start = (static_cast<uint64_t>(startHigh) << 32) | startLow;
    const uint64_t end = (static_cast<uint64_t>(endHigh) << 32) | endLow;
    return ThePlayer().StartExtract(start, end);
} catch (...) {
    // A failure to start or stop an extract reports -1.
    return -1;
}

DUNMORO_EXPORT int32_t zStopExtract() try {
    return ThePlayer().StopExtract();
} catch (...) {
    return -1;
}

DUNMORO_EXPORT bool zTellTimeInxHd(idxHd* out) try {
    return ThePlayer().TellTimeInxHd(out);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zTellTimeInxUnit(uint32_t unit, idxData* out) try {
    return ThePlayer().TellTimeInxUnit(unit, out);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zTellEvtInxHd(idxHd* out) try {
    return ThePlayer().TellEvtInxHd(out);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zTellEvtInxUnit(uint32_t unit, idxData* out) try {
    return ThePlayer().TellEvtInxUnit(unit, out);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zTellQuickInxHd(void* out) try {
    // The untyped out pointer is passed straight through.
    return ThePlayer().TellQuickInxHd(out);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zTellQuickInxUnit(uint32_t unit, void* out) try {
    return ThePlayer().TellQuickInxUnit(unit, out);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zSetRecord(const char* stem, uint8_t on) try {
    return ThePlayer().SetRecord(stem, on);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zSetAudioType(uint32_t channel) try {
    return ThePlayer().SetAudioType(channel);
} catch (...) {
    return false;
}

DUNMORO_EXPORT bool zGetGPSData(uint32_t start, uint32_t end, void* latitude, void* longitude) try {
    // Latitude and longitude reach GetGpsData as char buffers.
    return ThePlayer().GetGpsData(start, end, static_cast<char*>(latitude), static_cast<char*>(longitude));
} catch (...) {
    return false;
}

DUNMORO_EXPORT uint32_t zDisplayOsd(uint8_t show) try {
    return ThePlayer().DisplayOsd(show);
} catch (...) {
    // A failure reports 0.
    return 0;
}
