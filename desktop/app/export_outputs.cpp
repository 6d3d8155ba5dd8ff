#include "export_outputs.h"

#include <unistd.h>

#include "language_table.h"
#include "text_helpers.h"

namespace kestrova {

std::wstring ExportNamesText(const std::vector<std::string>& placed) {
    if (placed.empty()) return std::wstring();
    std::wstring text = Lang(StrId::IDS_STRING_EXPORT_NAMES);
    for (const std::string& path : placed) {
        const size_t slash = path.find_last_of('/');
        text += L"\n" + Utf8ToWide(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return text;
}

void RemoveExportOutputs(const std::vector<std::string>& names) {
    for (const std::string& name : names) (void)unlink(name.c_str());
}

}  // namespace kestrova
