/*
 * Loads the playback and export libraries at run time and routes every call to them through
 * null-checked forwarders. Each binder loads its library through LoadBesideExecutable and resolves
 * every export named in its X-macro list into a local pointer set. It copies that set into the
 * file-wide globals and sets its bound flag only when every export resolved. The forwarders in lib
 * read those globals, and a null slot makes them return a fixed fallback instead of calling.
 * StartLibraries fixes the order of playback binding, the caller's player start and export
 * binding, and the test hooks replace the executable folder or clear all of this state.
 */
#include "library_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "message_box.h"
#include "text_helpers.h"

namespace kestrova {

namespace {

// Exports in binding order.
#define KESTROVA_DUNMORO_EXPORTS(X) \
    X(DunmoroInfo)                  \
    X(zInit)                        \
    X(zRelease)                     \
    X(zOpen)                        \
    X(zTellStatusType)              \
    X(zTellOpenedType)              \
    X(zTellGopVersion)              \
    X(zPlayMSG)                     \
    X(zTellScreenNum)               \
    X(zTellSampleRate)              \
    X(zTellSampleBits)              \
    X(zTellFullScreenIdx)           \
    X(zSetFullScreen)               \
    X(zTellDivStatus)               \
    X(zSetDivStatus)                \
    X(zTellCarId)                   \
    X(zOpenVoice)                   \
    X(zCloseVoice)                  \
    X(zSetVoiceVolume)              \
    X(zTellVoiceVolume)             \
    X(zTellp)                       \
    X(zTellTotalLen)                \
    X(zTellBegTime)                 \
    X(zTellEndTime)                 \
    X(zStartExtract)                \
    X(zStopExtract)                 \
    X(zTellTimeInxHd)               \
    X(zTellTimeInxUnit)             \
    X(zTellEvtInxHd)                \
    X(zTellEvtInxUnit)              \
    X(zTellQuickInxHd)              \
    X(zTellQuickInxUnit)            \
    X(zSetRecord)                   \
    X(zSetAudioType)                \
    X(zGetGPSData)                  \
    X(zDisplayOsd)

// Kept apart from the playback list because each list drives its own pointer struct, binder and
// count check.
#define KESTROVA_TELVASK_EXPORTS(X) \
    X(zExtractInfo)                 \
    X(zExtractPre)                  \
    X(zExtractWrite)                \
    X(zExtractFin)                  \
    X(zIsExtractOpened)

struct DunmoroPointers {
// decltype of the address of the global declaration gives each slot exactly the signature the API
// header declares, so a signature change there retypes the slot with no edit here.
#define KESTROVA_PTR(name) decltype(&::name) name = nullptr;
    KESTROVA_DUNMORO_EXPORTS(KESTROVA_PTR)
};
// The pointer macro is still defined here and is undefined only after this list, so both structs
// use the same slot definition.
struct TelvaskPointers {
    KESTROVA_TELVASK_EXPORTS(KESTROVA_PTR)
#undef KESTROVA_PTR
    // Optional: a library without it places files only under the names asked for.
    decltype(&::zExtractOutputNames) zExtractOutputNames = nullptr;
};

#define KESTROVA_COUNT(name) +1
// Each export expands to "+1", so the expression becomes 0 followed by one +1 per entry; adding or
// removing an export without updating the count stops the build.
static_assert(0 KESTROVA_DUNMORO_EXPORTS(KESTROVA_COUNT) == 36, "36 playback exports are bound");
static_assert(0 KESTROVA_TELVASK_EXPORTS(KESTROVA_COUNT) == 5, "5 export-library exports are bound");
#undef KESTROVA_COUNT

// Holders keep the loaded modules; a non-null module is what LoadBesideExecutable treats as
// already loaded.
LibraryHolder g_dunmoroLib;
LibraryHolder g_telvaskLib;
DunmoroPointers g_dunmoro;
TelvaskPointers g_telvask;
bool g_dunmoroBound = false;
bool g_telvaskBound = false;
std::string g_lastError;
// When non-empty, replaces ExecutableDirectory() as the base folder; only the test hook sets it.
std::string g_exeDirOverride;

// Everything before the last '/', with a root-level file kept as "/": "/a/utilities/libDunmoro.so"
// gives "/a/utilities", "/lib.so" gives "/", and a path without '/' gives empty.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Steps shared by both binders: resolve, load with the library's folder as the
// current directory, and restore the previous one whatever happened.
bool LoadBesideExecutable(LibraryHolder& holder, const std::string& libPart) {
    const std::string exeDir = g_exeDirOverride.empty() ? ExecutableDirectory() : g_exeDirOverride;
    if (exeDir.empty()) return false;
    const std::string libPath = exeDir + libPart;
    const std::string libFolder = ParentFolder(libPath);
    if (libFolder.empty()) return false;
    // Checked before the directory changes, so a repeated call leaves the current directory and
    // g_lastError as they were.
    if (holder.module) return false;  // loaded once per process

    std::error_code ec;
    // The previous directory is captured first; without it there would be nothing to return to, so
    // the load is not tried.
    const std::filesystem::path saved = std::filesystem::current_path(ec);
    if (ec) return false;
    if (::chdir(libFolder.c_str()) != 0) {
        g_lastError = "cannot enter " + libFolder;
        return false;
    }
    std::string error;
    const bool loaded = LoadDll(holder, libPath, error);
    // The way back is tried whether or not the load worked, and both results are kept separately.
    const bool restored = ::chdir(saved.c_str()) == 0;
    if (!loaded) {
        g_lastError = error;
        return false;
    }
    // A successful load still reports false when the old directory could not be entered again; the
    // module stays held, so a later call stops at the once-per-process check.
    return restored;
}

template <class T>
bool Bind(void* module, const char* name, T& slot) {
    // A missing name sets g_lastError to "missing export <name>" and leaves the slot as it was.
    void* p = GetDllProc(module, name);
    if (!p) {
        g_lastError.assign("missing export ").append(name);
        return false;
    }
    slot = reinterpret_cast<T>(p);
    return true;
}

}  // namespace

// The macro below returns at the first missing export, leaving g_dunmoro and g_dunmoroBound
// untouched while the library itself stays loaded.
bool InitDunmoroLib(const std::string& libPart) {
    if (!LoadBesideExecutable(g_dunmoroLib, libPart)) return false;
    // Bind into a scratch set and publish only a complete one.
    DunmoroPointers p;
    void* module = g_dunmoroLib.module;
#define KESTROVA_BIND(name) \
    if (!Bind(module, #name, p.name)) return false;
    KESTROVA_DUNMORO_EXPORTS(KESTROVA_BIND)
    g_dunmoro = p;
    g_dunmoroBound = true;
    return true;
}

bool InitzExtractLib(const std::string& libPart) {
    if (!LoadBesideExecutable(g_telvaskLib, libPart)) return false;
    TelvaskPointers p;
    void* module = g_telvaskLib.module;
    // The same binding macro is reused, so a missing export returns false before the optional
    // lookup below.
    KESTROVA_TELVASK_EXPORTS(KESTROVA_BIND)
#undef KESTROVA_BIND
    p.zExtractOutputNames = reinterpret_cast<decltype(p.zExtractOutputNames)>(GetDllProc(module, "zExtractOutputNames"));
    g_telvask = p;
    g_telvaskBound = true;
    return true;
}

bool StartLibraries(const std::function<bool()>& initPlayer) {
    if (!InitDunmoroLib()) {
        ShowMessageBox(kInitDunmoroFailText);
        return false;
    }
    // An empty function counts as a failed start. The playback library is bound first because the
    // player start calls lib::zInit, which does nothing until its pointer is set.
    if (!initPlayer || !initPlayer()) {
        ShowMessageBox(kPlayerInitErrorText);
        return false;
    }
    // Tried only after the player started, so an export-library failure can follow a successful
    // zInit.
    if (!InitzExtractLib()) {
        ShowMessageBox(kInitExtractFailText);
        return false;
    }
    return true;
}

std::string LastLibraryError() { return g_lastError; }

void SetExecutableDirectoryForTesting(const std::string& folder) { g_exeDirOverride = folder; }

void ResetLibraryBindingForTesting() {
    // Pointers are cleared before the modules are closed, so forwarders fall back instead of
    // calling into unmapped code; the null modules then let the binders load again.
    g_dunmoro = DunmoroPointers{};
    g_telvask = TelvaskPointers{};
    g_dunmoroBound = false;
    g_telvaskBound = false;
    g_lastError.clear();
    if (g_dunmoroLib.module) dlclose(g_dunmoroLib.module);
    if (g_telvaskLib.module) dlclose(g_telvaskLib.module);
    g_dunmoroLib.module = nullptr;
    g_telvaskLib.module = nullptr;
}

bool IsDunmoroBound() { return g_dunmoroBound; }
bool IsTelvaskBound() { return g_telvaskBound; }

namespace lib {

namespace {
// All-ones results returned by the unbound forwarders of unsigned queries.
constexpr uint32_t kNone32 = 0xFFFFFFFFu;
constexpr uint64_t kNone64 = ~uint64_t{0};
constexpr size_t kExtractParamSize = 5340;

// Tolerates a null buffer; otherwise leaves an empty C string so the caller reads no stale text.
void ClearText(char* p) {
    if (p) *p = '\0';
}
}  // namespace

void DunmoroInfo(char* version, char* buildTime, char* buildDate) {
    if (g_dunmoro.DunmoroInfo) {
        g_dunmoro.DunmoroInfo(version, buildTime, buildDate);
        return;
    }
    ClearText(version);
    ClearText(buildTime);
    ClearText(buildDate);
}

bool zInit(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device, cbReserved reserved,
           cbExtract extract, cbMessage message) {
    return g_dunmoro.zInit && g_dunmoro.zInit(video, status, frameInfo, device, reserved, extract, message);
}
bool zRelease() { return g_dunmoro.zRelease && g_dunmoro.zRelease(); }
bool zOpen(int32_t type, const char* dataPath, const char* indexPath) {
    return g_dunmoro.zOpen && g_dunmoro.zOpen(type, dataPath, indexPath, 0, 0);
}
// Unbound fallbacks differ per query: the status type gives 0, the signed queries give -1, and the
// unsigned ones give all ones.
int32_t zTellStatusType() { return g_dunmoro.zTellStatusType ? g_dunmoro.zTellStatusType() : 0; }
int32_t zTellOpenedType() { return g_dunmoro.zTellOpenedType ? g_dunmoro.zTellOpenedType() : -1; }
uint32_t zTellGopVersion() { return g_dunmoro.zTellGopVersion ? g_dunmoro.zTellGopVersion() : kNone32; }
bool zPlayMSG(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
    return g_dunmoro.zPlayMSG && g_dunmoro.zPlayMSG(command, p1, p2, p3, text);
}
uint32_t zTellScreenNum() { return g_dunmoro.zTellScreenNum ? g_dunmoro.zTellScreenNum() : kNone32; }
uint32_t zTellSampleRate() { return g_dunmoro.zTellSampleRate ? g_dunmoro.zTellSampleRate() : kNone32; }
uint32_t zTellSampleBits() { return g_dunmoro.zTellSampleBits ? g_dunmoro.zTellSampleBits() : kNone32; }
int32_t zTellFullScreenIdx() { return g_dunmoro.zTellFullScreenIdx ? g_dunmoro.zTellFullScreenIdx() : -1; }
bool zSetFullScreen(int32_t index) { return g_dunmoro.zSetFullScreen && g_dunmoro.zSetFullScreen(index); }
int32_t zTellDivStatus() { return g_dunmoro.zTellDivStatus ? g_dunmoro.zTellDivStatus() : -1; }
bool zSetDivStatus(int32_t layout) { return g_dunmoro.zSetDivStatus && g_dunmoro.zSetDivStatus(layout); }
uint32_t zTellCarId(char* out16) { return g_dunmoro.zTellCarId ? g_dunmoro.zTellCarId(out16) : kNone32; }
bool zSetVoiceVolume(int32_t volume) { return g_dunmoro.zSetVoiceVolume && g_dunmoro.zSetVoiceVolume(volume); }
bool zTellVoiceVolume(int32_t* volume) { return g_dunmoro.zTellVoiceVolume && g_dunmoro.zTellVoiceVolume(volume); }
uint64_t zTellp() { return g_dunmoro.zTellp ? g_dunmoro.zTellp() : kNone64; }
uint64_t zTellTotalLen() { return g_dunmoro.zTellTotalLen ? g_dunmoro.zTellTotalLen() : kNone64; }
uint32_t zTellBegTime() { return g_dunmoro.zTellBegTime ? g_dunmoro.zTellBegTime() : kNone32; }
uint32_t zTellEndTime() { return g_dunmoro.zTellEndTime ? g_dunmoro.zTellEndTime() : kNone32; }
int32_t zStartExtract(uint64_t start, uint64_t end) {
    if (!g_dunmoro.zStartExtract) return -1;
    // Each 64-bit position travels as its low then high 32-bit half; start 0x100000010 becomes
    // 0x10 and 1.
    return g_dunmoro.zStartExtract(static_cast<uint32_t>(start), static_cast<uint32_t>(start >> 32),
                                   static_cast<uint32_t>(end), static_cast<uint32_t>(end >> 32));
}
int32_t zStopExtract() { return g_dunmoro.zStopExtract ? g_dunmoro.zStopExtract() : -1; }
bool zTellTimeInxHd(idxHd* out) { return g_dunmoro.zTellTimeInxHd && g_dunmoro.zTellTimeInxHd(out); }
bool zTellTimeInxUnit(uint32_t unit, idxData* out) {
    return g_dunmoro.zTellTimeInxUnit && g_dunmoro.zTellTimeInxUnit(unit, out);
}
bool zTellEvtInxHd(idxHd* out) { return g_dunmoro.zTellEvtInxHd && g_dunmoro.zTellEvtInxHd(out); }
bool zTellEvtInxUnit(uint32_t unit, idxData* out) {
    return g_dunmoro.zTellEvtInxUnit && g_dunmoro.zTellEvtInxUnit(unit, out);
}
bool zTellQuickInxHd(void* out128) { return g_dunmoro.zTellQuickInxHd && g_dunmoro.zTellQuickInxHd(out128); }
bool zTellQuickInxUnit(uint32_t unit, void* out128) {
    return g_dunmoro.zTellQuickInxUnit && g_dunmoro.zTellQuickInxUnit(unit, out128);
}
bool zSetAudioType(uint32_t channel) { return g_dunmoro.zSetAudioType && g_dunmoro.zSetAudioType(channel); }
bool zGetGPSData(uint32_t a, uint32_t b, void* c, void* d) {
    return g_dunmoro.zGetGPSData && g_dunmoro.zGetGPSData(a, b, c, d);
}
bool zDisplayOsd(uint8_t show) {
    return g_dunmoro.zDisplayOsd && static_cast<uint8_t>(g_dunmoro.zDisplayOsd(show)) != 0;
}

void zExtractInfo(char* version, char* buildTime, char* buildDate) {
    if (g_telvask.zExtractInfo) {
        g_telvask.zExtractInfo(version, buildTime, buildDate);
        return;
    }
    ClearText(version);
    ClearText(buildTime);
    ClearText(buildDate);
}
#if __has_include(<kestrova/extract_param.h>)
bool zExtractPre(const EXTRACT_PARAM& param) {
    static_assert(sizeof(EXTRACT_PARAM) == kExtractParamSize);
    return g_telvask.zExtractPre && g_telvask.zExtractPre(param);
}
#else
// Until the block's own header exists: a byte block of the same size and
// alignment travels by value exactly as the block does.
bool zExtractPre(const EXTRACT_PARAM& param) {
    struct alignas(4) Block {
        unsigned char bytes[kExtractParamSize];
    };
    if (!g_telvask.zExtractPre) return false;
    Block copy;
    std::memcpy(copy.bytes, &param, sizeof copy.bytes);
    // Through the generic function-pointer type, the export is then called as one taking the
    // kExtractParamSize-byte block by value.
    auto generic = reinterpret_cast<void (*)()>(g_telvask.zExtractPre);
    return reinterpret_cast<bool (*)(Block)>(generic)(copy);
}
#endif
bool zExtractWrite(int32_t type, uint8_t* gop, uint32_t length, fmData* info) {
    if (!g_telvask.zExtractWrite) return true;  // refused
    return static_cast<uint8_t>(g_telvask.zExtractWrite(type, gop, length, info)) != 0;
}
bool zExtractFin() {
    return g_telvask.zExtractFin ? g_telvask.zExtractFin() : false;
}
bool zIsExtractOpened() { return g_telvask.zIsExtractOpened && g_telvask.zIsExtractOpened(); }
// Two calls: one with no buffer to learn the length, one into a zero-filled buffer of that length
// plus one.
std::vector<std::string> zExtractOutputNames() {
    std::vector<std::string> names;
    if (!g_telvask.zExtractOutputNames) return names;
    const uint32_t need = g_telvask.zExtractOutputNames(nullptr, 0);
    std::string text(static_cast<size_t>(need) + 1, '\0');
    const uint32_t got = g_telvask.zExtractOutputNames(text.data(), static_cast<uint32_t>(text.size()));
    // Cut to the shorter of the reported length and the first NUL, so neither an overstated count
    // nor an embedded NUL lets stray bytes into the names.
    text.resize(std::min<size_t>(got, std::strlen(text.c_str())));
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        // Only names ended by '\n' count: "a\n\nb" yields just "a", since the empty line is
        // skipped and the unterminated tail is dropped.
        if (end == std::string::npos) break;
        if (end > pos) names.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

}  // namespace lib

}  // namespace kestrova
