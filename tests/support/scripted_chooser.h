// The open-file dialog answered by the test: `next` is the file chosen, an
// empty `next` cancels.
#pragma once

#include <string>

#include "desktop_services.h"

namespace wxtest {

class ScriptedChooser final : public kestrova::FileChooser {
public:
    bool ChooseFileToOpen(wxWindow*, const std::wstring&, const std::wstring&, const std::wstring& filter,
                          std::wstring* path) override {
        ++calls;
        lastFilter = filter;
        if (next.empty()) return false;
        *path = next;
        return true;
    }
    std::wstring next;
    std::wstring lastFilter;
    int calls = 0;
};

}  // namespace wxtest
