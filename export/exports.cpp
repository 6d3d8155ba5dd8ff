// The six exports of the clip export library; everything else is hidden.
// No exception crosses the C interface: one that comes up (an allocation
// that fails) gives the export's failure result.
#include <kestrova/telvask_api.h>

#include <cstring>
#include <string>

#include "gop_exporter.h"

namespace {
void CopyText(char* out, const char* text) {
    if (out == nullptr) return;
    std::strncpy(out, text, 18);
    out[18] = '\0';
}
}  // namespace

TELVASK_EXPORT void zExtractInfo(char* version, char* buildTime, char* buildDate) {
    CopyText(version, "V1.1");
    CopyText(buildTime, __TIME__);
    CopyText(buildDate, __DATE__);
}

TELVASK_EXPORT bool zExtractPre(EXTRACT_PARAM param) try {
    return TheExporter().Open(param);
} catch (...) {
    return false;
}

TELVASK_EXPORT int32_t zExtractWrite(int32_t type, const uint8_t* gop, uint32_t length, fmData* info) try {
    return TheExporter().Write(type, gop, length, info);
} catch (...) {
    return 1;  // refused
}

TELVASK_EXPORT bool zExtractFin() try {
    return TheExporter().Finish();
} catch (...) {
    return false;
}

TELVASK_EXPORT bool zIsExtractOpened() try {
    return TheExporter().IsOpen();
} catch (...) {
    return false;
}

TELVASK_EXPORT uint32_t zExtractOutputNames(char* names, uint32_t size) try {
    std::string list;
    size_t whole = 0;  // bytes of the names that fit
    for (const std::string& name : TheExporter().PlacedNames()) {
        list += name;
        list += '\n';
        if (list.size() < size) whole = list.size();
    }
    if (names != nullptr && size > 0) {
        std::memcpy(names, list.data(), whole);
        names[whole] = '\0';
    }
    return static_cast<uint32_t>(list.size());
} catch (...) {
    return 0;
}
