// Stand-in for the clip export library: the five exports of a job (the list
// of names placed, which the program does without, is left out).
// FAKE_OMIT_<name> leaves an export out.
#include <cstdint>
#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
bool g_open = false;
}

FAKE_EXPORT void zExtractInfo(char* version, char* buildTime, char* buildDate) {
    std::strcpy(version, "V1.1");
    std::strcpy(buildTime, "00:00:00");
    std::strcpy(buildDate, "Jan 1 2000");
}
// The parameter block arrives by value; the stand-in does not read it.
FAKE_EXPORT bool zExtractPre() {
    g_open = true;
    return true;
}
// 0x100 | refused: the forwarder keeps only the low byte.
FAKE_EXPORT int32_t zExtractWrite(int32_t type, uint8_t*, uint32_t, void*) { return 0x100 | (type == 1 ? 0 : 1); }
FAKE_EXPORT bool zExtractFin() {
    g_open = false;
    return true;
}
#ifndef FAKE_OMIT_zIsExtractOpened
FAKE_EXPORT bool zIsExtractOpened() { return g_open; }
#endif
