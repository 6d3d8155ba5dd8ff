// Stand-in for the playback library: every export the desktop program binds,
// with trivial answers, so the binding layer can be tested on its own.
// FAKE_OMIT_<name> leaves an export out; FAKE_WITH_zDownload adds zDownload.
#define DUNMORO_BUILDING
#include <kestrova/dunmoro_api.h>

#include <cstring>

// FAKE_VISIBLE gives C linkage and default visibility, so the test helper below stays exported
// under its plain name and dlsym can find it.
#define FAKE_VISIBLE extern "C" __attribute__((visibility("default")))

namespace {
// Written only by zStartExtract and read through FakeLastExtractWords; holds start low, start
// high, end low and end high, in that order, and stays zero until the first zStartExtract.
uint32_t g_words[4];
}

// The four words of the last zStartExtract, for the tests.
FAKE_VISIBLE const uint32_t* FakeLastExtractWords() { return g_words; }

// Copies fixed strings into the caller's buffers, which must hold at least 11 bytes, the size of
// "Jan 1 2000" with its terminator.
DUNMORO_EXPORT void DunmoroInfo(char* version, char* buildTime, char* buildDate) {
    std::strcpy(version, "fake");
    std::strcpy(buildTime, "00:00:00");
    std::strcpy(buildDate, "Jan 1 2000");
}
DUNMORO_EXPORT bool zInit(DunmoroWindow, cbStatus, cbFrameInfo, cbDevice, cbReserved, cbExtract, cbMessage) {
    return true;
}
DUNMORO_EXPORT bool zRelease() { return true; }
// Succeeds only when type, a and b are all 0, so any nonzero word passed by the forwarder makes
// the call fail.
DUNMORO_EXPORT bool zOpen(int32_t type, const char*, const char*, uint32_t a, uint32_t b) {
    return type == 0 && a == 0 && b == 0;
}
// 5 is the value the binding test compares with kStateStopped.
DUNMORO_EXPORT int32_t zTellStatusType() { return 5; }
DUNMORO_EXPORT int32_t zTellOpenedType() { return 0; }
DUNMORO_EXPORT uint32_t zTellGopVersion() { return 4; }
DUNMORO_EXPORT bool zPlayMSG(uint32_t, uintptr_t, uint32_t, uint32_t, const char*) { return true; }
DUNMORO_EXPORT uint32_t zTellScreenNum() { return 8; }
DUNMORO_EXPORT uint32_t zTellSampleRate() { return 8000; }
DUNMORO_EXPORT uint32_t zTellSampleBits() { return 16; }
DUNMORO_EXPORT int32_t zTellFullScreenIdx() { return 0; }
DUNMORO_EXPORT bool zSetFullScreen(int32_t) { return true; }
DUNMORO_EXPORT int32_t zTellDivStatus() { return 0; }
DUNMORO_EXPORT bool zSetDivStatus(int32_t) { return true; }
DUNMORO_EXPORT uint32_t zTellCarId(char* out) {
    std::strcpy(out, "CAR42");
    return 0;
}
DUNMORO_EXPORT bool zOpenVoice() { return true; }
DUNMORO_EXPORT bool zCloseVoice() { return true; }
// Accepts 0 through 100 only; 101 or -1 returns false.
DUNMORO_EXPORT bool zSetVoiceVolume(int32_t v) { return v >= 0 && v <= 100; }
DUNMORO_EXPORT bool zTellVoiceVolume(int32_t* v) {
    *v = 75;
    return true;
}
// Both lengths lie above 32 bits, so a caller that kept only 32 bits would read 0 instead of
// 0x100000000.
DUNMORO_EXPORT uint64_t zTellp() { return 0x100000000ull; }
DUNMORO_EXPORT uint64_t zTellTotalLen() { return 0x200000000ull; }
DUNMORO_EXPORT uint32_t zTellBegTime() { return 1; }
DUNMORO_EXPORT uint32_t zTellEndTime() { return 2; }
// Records the four words as they arrive, then rebuilds each 64-bit offset as high shifted left by
// 32 ORed with low: startLow 0x10 and startHigh 5 give 0x500000010. Returns 0 only when end is
// strictly greater than start; equal offsets or a reversed range give -1.
DUNMORO_EXPORT int32_t zStartExtract(uint32_t startLow, uint32_t startHigh, uint32_t endLow, uint32_t endHigh) {
    g_words[0] = startLow;
    g_words[1] = startHigh;
    g_words[2] = endLow;
    g_words[3] = endHigh;
    const uint64_t start = (uint64_t{startHigh} << 32) | startLow;
    const uint64_t end = (uint64_t{endHigh} << 32) | endLow;
    return end > start ? 0 : -1;
}
DUNMORO_EXPORT int32_t zStopExtract() { return 0; }
DUNMORO_EXPORT bool zTellTimeInxHd(idxHd*) { return true; }
DUNMORO_EXPORT bool zTellTimeInxUnit(uint32_t, idxData*) { return true; }
DUNMORO_EXPORT bool zTellEvtInxHd(idxHd*) { return true; }
DUNMORO_EXPORT bool zTellEvtInxUnit(uint32_t, idxData*) { return true; }
DUNMORO_EXPORT bool zTellQuickInxHd(void*) { return true; }
DUNMORO_EXPORT bool zTellQuickInxUnit(uint32_t, void*) { return true; }
#ifndef FAKE_OMIT_zSetRecord
// Building with FAKE_OMIT_zSetRecord drops this export, so a library lacking one required name can
// be produced.
DUNMORO_EXPORT bool zSetRecord(const char*, uint8_t) { return true; }
#endif
DUNMORO_EXPORT bool zSetAudioType(uint32_t) { return true; }
DUNMORO_EXPORT bool zGetGPSData(uint32_t, uint32_t, void*, void*) { return true; }
// A word whose low byte is 0: the forwarder narrows it to false.
DUNMORO_EXPORT uint32_t zDisplayOsd(uint8_t show) { return show ? 0x101u : 0x100u; }
#ifdef FAKE_WITH_zDownload
// Present only with FAKE_WITH_zDownload, and always answers false.
DUNMORO_EXPORT bool zDownload(uint32_t, uint32_t, uint32_t, uint32_t) { return false; }
#endif
