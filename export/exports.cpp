// The five exports of the clip export library; everything else is hidden.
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

TELVASK_EXPORT bool zExtractPre(EXTRACT_PARAM param) { return TheExporter().Open(param); }

TELVASK_EXPORT int32_t zExtractWrite(int32_t type, const uint8_t* gop, uint32_t length, fmData* info) {
    return TheExporter().Write(type, gop, length, info);
}

TELVASK_EXPORT bool zExtractFin() { return TheExporter().Finish(); }

TELVASK_EXPORT bool zIsExtractOpened() { return TheExporter().IsOpen(); }

TELVASK_EXPORT uint32_t zExtractOutputNames(char* names, uint32_t size) {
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
}
