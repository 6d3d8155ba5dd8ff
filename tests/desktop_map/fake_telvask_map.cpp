// Stand-in for the clip export library: its five exports, doing nothing.
#define TELVASK_BUILDING
#include <kestrova/telvask_api.h>

#include <cstring>

TELVASK_EXPORT void zExtractInfo(char* version, char* buildTime, char* buildDate) {
    std::strcpy(version, "fake");
    std::strcpy(buildTime, "00:00:00");
    std::strcpy(buildDate, "Jan 1 2000");
}
TELVASK_EXPORT bool zExtractPre(EXTRACT_PARAM) { return false; }
TELVASK_EXPORT int32_t zExtractWrite(int32_t, const uint8_t*, uint32_t, fmData*) { return 1; }
TELVASK_EXPORT bool zExtractFin() { return true; }
TELVASK_EXPORT bool zIsExtractOpened() { return false; }
