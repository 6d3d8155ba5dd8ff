// The library's C interface: each export forwards to the one player object.
#include <kestrova/dunmoro_api.h>

#include <cstdio>

#include "core/player_core.h"

DUNMORO_EXPORT bool zInit(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device,
                          cbReserved reserved, cbExtract extract, cbMessage message) {
    return ThePlayer().Init(video, status, frameInfo, device, reserved, extract, message);
}

DUNMORO_EXPORT bool zRelease() { return ThePlayer().Release(); }

DUNMORO_EXPORT void DunmoroInfo(char* version, char* buildTime, char* buildDate) {
    // Each buffer holds at least 19 bytes.
    if (version != nullptr) std::snprintf(version, 19, "%s", "4.0.a");
    if (buildTime != nullptr) std::snprintf(buildTime, 19, "%s", "11:50:01");
    if (buildDate != nullptr) std::snprintf(buildDate, 19, "%s", "Nov 10 2015");
}

DUNMORO_EXPORT bool zOpen(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b) {
    return ThePlayer().Open(type, dataPath, indexPath, a, b);
}

DUNMORO_EXPORT bool zOpenEx(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6,
                            uint32_t w7, uint32_t w8, uint32_t w9, uint32_t w10, uint32_t w11, uint32_t w12,
                            uint32_t w13, uint32_t w14, uint32_t w15, uint32_t w16, uint32_t w17, uint32_t w18,
                            uint32_t w19) {
    const uint32_t words[19] = {w1,  w2,  w3,  w4,  w5,  w6,  w7,  w8,  w9, w10,
                                w11, w12, w13, w14, w15, w16, w17, w18, w19};
    return ThePlayer().OpenEx(words, 19);
}

DUNMORO_EXPORT bool zOpenRx(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6) {
    const uint32_t words[6] = {w1, w2, w3, w4, w5, w6};
    return ThePlayer().OpenRx(words, 6);
}

DUNMORO_EXPORT bool zDownload(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
    return ThePlayer().Download(w1, w2, w3, w4);
}

DUNMORO_EXPORT uint32_t zStopDownload() { return ThePlayer().StopDownload(); }

DUNMORO_EXPORT bool zPlayMSG(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
    return ThePlayer().PostCommand(command, p1, p2, p3, text);
}

DUNMORO_EXPORT int32_t zTellStatusType() { return ThePlayer().TellStatusType(); }
DUNMORO_EXPORT int32_t zTellOpenedType() { return ThePlayer().TellOpenedType(); }
DUNMORO_EXPORT uint32_t zTellGopVersion() { return ThePlayer().TellGopVersion(); }
DUNMORO_EXPORT uint32_t zTellScreenNum() { return ThePlayer().TellScreenNum(); }
DUNMORO_EXPORT uint32_t zTellSampleRate() { return ThePlayer().TellSampleRate(); }
DUNMORO_EXPORT uint32_t zTellSampleBits() { return ThePlayer().TellSampleBits(); }
DUNMORO_EXPORT int32_t zTellFullScreenIdx() { return ThePlayer().TellFullScreenIdx(); }
DUNMORO_EXPORT bool zSetFullScreen(int32_t index) { return ThePlayer().SetFullScreen(index); }
DUNMORO_EXPORT int32_t zTellDivStatus() { return ThePlayer().TellDivStatus(); }
DUNMORO_EXPORT bool zSetDivStatus(int32_t layout) { return ThePlayer().SetDivStatus(layout); }
DUNMORO_EXPORT uint32_t zTellCarId(char* out) { return ThePlayer().TellCarId(out); }
DUNMORO_EXPORT bool zOpenVoice() { return ThePlayer().OpenVoice(); }
DUNMORO_EXPORT bool zCloseVoice() { return ThePlayer().CloseVoice(); }
DUNMORO_EXPORT bool zSetVoiceVolume(int32_t volume) { return ThePlayer().SetVoiceVolume(volume); }
DUNMORO_EXPORT bool zTellVoiceVolume(int32_t* volume) { return ThePlayer().TellVoiceVolume(volume); }
DUNMORO_EXPORT uint64_t zTellp() { return ThePlayer().Tellp(); }
DUNMORO_EXPORT uint64_t zTellTotalLen() { return ThePlayer().TellTotalLen(); }
DUNMORO_EXPORT uint32_t zTellBegTime() { return ThePlayer().TellBegTime(); }
DUNMORO_EXPORT uint32_t zTellEndTime() { return ThePlayer().TellEndTime(); }

DUNMORO_EXPORT int32_t zStartExtract(uint32_t startLow, uint32_t startHigh, uint32_t endLow, uint32_t endHigh) {
    const uint64_t start = (static_cast<uint64_t>(startHigh) << 32) | startLow;
    const uint64_t end = (static_cast<uint64_t>(endHigh) << 32) | endLow;
    return ThePlayer().StartExtract(start, end);
}

DUNMORO_EXPORT int32_t zStopExtract() { return ThePlayer().StopExtract(); }

DUNMORO_EXPORT bool zTellTimeInxHd(idxHd* out) { return ThePlayer().TellTimeInxHd(out); }
DUNMORO_EXPORT bool zTellTimeInxUnit(uint32_t unit, idxData* out) { return ThePlayer().TellTimeInxUnit(unit, out); }
DUNMORO_EXPORT bool zTellEvtInxHd(idxHd* out) { return ThePlayer().TellEvtInxHd(out); }
DUNMORO_EXPORT bool zTellEvtInxUnit(uint32_t unit, idxData* out) { return ThePlayer().TellEvtInxUnit(unit, out); }
DUNMORO_EXPORT bool zTellQuickInxHd(void* out) { return ThePlayer().TellQuickInxHd(out); }
DUNMORO_EXPORT bool zTellQuickInxUnit(uint32_t unit, void* out) { return ThePlayer().TellQuickInxUnit(unit, out); }
DUNMORO_EXPORT bool zSetRecord(const char* stem, uint8_t on) { return ThePlayer().SetRecord(stem, on); }
DUNMORO_EXPORT bool zSetAudioType(uint32_t channel) { return ThePlayer().SetAudioType(channel); }

DUNMORO_EXPORT bool zGetGPSData(uint32_t start, uint32_t end, void* latitude, void* longitude) {
    return ThePlayer().GetGpsData(start, end, static_cast<char*>(latitude), static_cast<char*>(longitude));
}

DUNMORO_EXPORT uint32_t zDisplayOsd(uint8_t show) { return ThePlayer().DisplayOsd(show); }
