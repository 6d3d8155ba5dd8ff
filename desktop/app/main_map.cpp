// The map in the main window: the page the browser shows, the page's script
// calls for new positions and clears, the "app:" addresses the page navigates
// to, and the seeks that a page or a tool dialog asks for.
#include "main_map.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "library_binding.h"
#include "main_dlg.h"
#include "map_dlg.h"
#include "text_helpers.h"
#include "app_config.h"

namespace kestrova {

namespace {
std::mutex g_pageFolderLock;
std::string g_pageFolderOverride;

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);  // little-endian, like the records
    return v;
}
}  // namespace

std::string MapPageFolder() {
    {
        std::lock_guard<std::mutex> lock(g_pageFolderLock);
        if (!g_pageFolderOverride.empty()) return g_pageFolderOverride;
    }
    const std::string exeDir = ExecutableDirectory();
    if (exeDir.empty()) return {};
    return (exeDir == "/" ? std::string() : exeDir) + "/utilities/dep";
}

void SetMapPageFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_pageFolderLock);
    g_pageFolderOverride = folder;
}

std::wstring MapPagePath(const char* file) {
    const std::string folder = MapPageFolder();
    if (folder.empty() || !file) return {};
    return Utf8ToWide(folder + "/" + file);
}

const char* MapPageFile(int mapType) { return mapType == 1 ? kYandexPageFile : kGooglePageFile; }

int64_t ParseDecimal64(std::wstring_view text) {
    size_t i = 0;
    while (i < text.size() &&
           (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n' || text[i] == L'\v' || text[i] == L'\f' ||
            text[i] == L'\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Accumulate as a negative number, which reaches INT64_MIN.
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const int digit = text[i] - L'0';
        if (saturated) continue;
        if (value < (INT64_MIN + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? INT64_MIN : INT64_MAX;
    if (negative) return value;
    return value == INT64_MIN ? INT64_MAX : -value;
}

bool MapUnitInRange(uint32_t n, uint32_t first, uint32_t last) {
    if (first <= last) return n >= first && n <= last;
    // A wrapped index: first .. 0xFFFFF, then 1 .. last.
    return (n >= first && n <= kIndexUnitMax) || (n >= 1 && n <= last);
}

MapIndexReader LibraryMapIndexReader() {
    MapIndexReader r;
    r.quickHeader = [](void* out) { return lib::zTellQuickInxHd(out); };
    r.timeHeader = [](idxHd* out) { return lib::zTellTimeInxHd(out); };
    r.quickUnit = [](uint32_t n, void* out) { return lib::zTellQuickInxUnit(n, out); };
    r.timeUnit = [](uint32_t n, idxData* out) { return lib::zTellTimeInxUnit(n, out); };
    return r;
}

bool QuickUnitSeekOffset(const MapIndexReader& reader, uint32_t n, uint64_t* offset) {
    if (!reader.quickHeader || !reader.timeHeader || !reader.quickUnit || !reader.timeUnit || !offset) return false;
    uint8_t quickHeader[128] = {};
    if (!reader.quickHeader(quickHeader)) return false;
    if (!MapUnitInRange(n, ReadU32(quickHeader + 4), ReadU32(quickHeader + 8))) return false;
    idxHd timeHeader{};
    if (!reader.timeHeader(&timeHeader)) return false;
    if (!MapUnitInRange(n, timeHeader.firstUnit, timeHeader.lastUnit)) return false;
    uint8_t quickUnit[128] = {};
    if (!reader.quickUnit(n, quickUnit)) return false;
    // The unit number comes from the medium: it must name a unit of the time
    // index before the library is asked for it.
    const uint32_t timeUnitNumber = ReadU32(quickUnit);
    if (!MapUnitInRange(timeUnitNumber, timeHeader.firstUnit, timeHeader.lastUnit)) return false;
    idxData unit{};
    if (!reader.timeUnit(timeUnitNumber, &unit)) return false;
    *offset = unit.gopOffset;
    return true;
}

}  // namespace kestrova

using namespace kestrova;

// ---- the main window's side of the page ----------------------------------------------

void COmbrantDlg::StartMapPage() {
    const std::wstring page = MapPagePath(kStartPageFile);
    if (page.empty() || !m_browser) return;
    m_startPage = page;
    m_browser->Navigate(page);
    if (m_page.AttachDocument(m_browser->get_Document())) {
        m_browser->Refresh();
        m_browser->Update();
    }
}

void COmbrantDlg::LoadMapPage(int type) {
    const std::wstring page = MapPagePath(MapPageFile(type));
    if (page.empty() || !m_browser) return;
    // The page caller stays with the document it was given at the start.
    m_browser->Navigate(page);
}

int COmbrantDlg::OnMapCommand(int command, const MapPoint& point) {
    if (m_shutDown) return 0;
    switch (command) {
    case 1:
        m_page.CallScriptFunction(kScriptClearAllN);
        if (m_browser) m_browser->Update();
        break;
    case 2: {
        const std::vector<std::wstring> args{point.plate, point.time, point.latitude, point.longitude};
        if (m_bMapInMainWindow) {
            m_page.CallScriptFunction(kScriptAddGLatLngN, args);
            if (m_browser) m_browser->Update();
        } else if (m_dlgMapWindow) {
            m_dlgMapWindow->Gis().Page().CallScriptFunction(kScriptAddGLatLngN, args);
            m_dlgMapWindow->Gis().UpdateBrowser();
        }
        break;
    }
    case 4:
        m_page.CallScriptFunction(kScriptClearAllO);
        break;
    default:
        break;
    }
    return 0;
}

int COmbrantDlg::OnSeekToPosition(int mode, const std::wstring& position) {
    if (m_shutDown) return 0;
    const int64_t pos = ParseDecimal64(position);
    // Nothing open answers all bits set, which no position is below.
    const int64_t total = static_cast<int64_t>(lib::zTellTotalLen());
    if (pos < 0 || pos >= total) return 0;
    g_bSeekDoneRequest = 1;
    const uint64_t p = static_cast<uint64_t>(pos);
    if (PlaybackUiState == 2) {
        SendCommand(kCmdSeek, 0, static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 32));
    } else if (mode == 1) {
        g_nPendingSeekPos = p;
        g_bPendingSeek = 1;
    } else if (mode == 0) {
        g_nPendingSeekPos = p;
        g_bPendingSeek = 1;
        SendCommand(kCmdPlay, static_cast<uintptr_t>(AudioChannelSetting.load()));
    }
    g_bSliderDragging = 0;
    return 0;
}

bool COmbrantDlg::OnBrowserNavigate(const std::wstring& url) {
    if (UrlHasPrefix(url, kAppNomal)) return true;
    if (UrlHasPrefix(url, kAppSearch)) {
        if (m_shutDown) return true;
        const auto n = static_cast<uint32_t>(ParseDecimal64(std::wstring_view(url).substr(kAppSearch.size())));
        uint64_t offset = 0;
        if (!QuickUnitSeekOffset(LibraryMapIndexReader(), n, &offset)) return true;
        g_bPendingSeek = 1;
        SendCommand(kCmdSeek, 1, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32));
        return true;
    }
    if (UrlHasPrefix(url, kAppGetFocus)) {
        if (m_browser) m_browser->SetFocus();
        return true;
    }
    // Other "app:" addresses are not this window's, but never leave the page.
    return IsAppAddress(url);
}
