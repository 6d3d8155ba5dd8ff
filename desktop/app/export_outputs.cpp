#include "export_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova {

namespace {

std::string FieldText(const char (&field)[kExtractPathBytes]) { return std::string(field, strnlen(field, sizeof field)); }

void AddName(std::vector<std::string>* names, const std::string& name) {
    if (name.empty()) return;
    struct stat st {};
    // Only a name that surely holds nothing counts; any other answer keeps it.
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) names->push_back(name);
}

}  // namespace

std::vector<std::string> UnusedExportNames(const EXTRACT_PARAM& param) {
    std::vector<std::string> names;
    if (param.rawWanted) {
        AddName(&names, FieldText(param.rawDataPath));
        AddName(&names, FieldText(param.rawIndexPath));
    }
    for (size_t c = 0; c < kExtractMaxChannels; ++c) {
        if (param.aviWanted[c]) AddName(&names, FieldText(param.aviPath[c]));
        if (param.movWanted[c]) {
            const std::string base = FieldText(param.movBasePath[c]);
            if (base.empty()) continue;
            AddName(&names, base + ".mov");
            AddName(&names, base + ".ssa");
        }
    }
    if (param.mosaicWanted) AddName(&names, FieldText(param.mosaicPath));
    return names;
}

void RemoveExportOutputs(const std::vector<std::string>& names) {
    for (const std::string& name : names) (void)unlink(name.c_str());
}

}  // namespace kestrova
