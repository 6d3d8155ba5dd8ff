#include "skin_resources.h"

#include <map>
#include <mutex>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace kestrova {
namespace {

std::mutex g_lock;
wxString g_dir;  // empty: default
std::map<int, wxImage> g_cache;

wxString DefaultDir() {
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    exe.AppendDir(wxS("res"));
    return exe.GetPath();
}

void EnsurePngHandler() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
}

}  // namespace

wxString SkinResourceDir() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_dir.empty() ? DefaultDir() : g_dir;
}

void SetSkinResourceDir(const wxString& dir) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_dir = dir;
    g_cache.clear();
}

wxString SkinBitmapPath(int number) {
    if (number < kSkinFirst || number > kSkinLast)
        return wxString();
    wxFileName f(SkinResourceDir(), wxString::Format(wxS("skin_%d.png"), number));
    return f.GetFullPath();
}

namespace {

// The cached image of skin <number>, decoded on first use; null when the
// number is unknown or the file is missing or unreadable. Call with g_lock
// held.
const wxImage* CachedSkinLocked(int number, const wxString& path) {
    auto it = g_cache.find(number);
    if (it != g_cache.end())
        return &it->second;
    if (!wxFileName::FileExists(path))
        return nullptr;
    EnsurePngHandler();
    wxImage img;
    {
        wxLogNull quiet;  // a damaged file is a missing skin, not a popup
        if (!img.LoadFile(path, wxBITMAP_TYPE_PNG) || !img.IsOk())
            return nullptr;
    }
    // Key colours decide transparency; an alpha channel would only get in
    // the way of the exact colour comparisons.
    if (img.HasAlpha())
        img.ClearAlpha();
    if (img.HasMask())
        img.SetMask(false);
    return &g_cache.emplace(number, img).first->second;
}

// Skin <number> from the cache into out: a copy of its pixels, or the
// cached image itself. The reference count changes under the lock.
bool FromCache(int number, wxImage& out, bool copy) {
    const wxString path = SkinBitmapPath(number);
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> lk(g_lock);
    const wxImage* cached = CachedSkinLocked(number, path);
    if (cached == nullptr)
        return false;
    out = copy ? cached->Copy() : *cached;
    return true;
}

}  // namespace

bool LoadSkinImage(int number, wxImage& out) { return FromCache(number, out, /*copy=*/true); }

bool SharedSkinImage(int number, wxImage& out) { return FromCache(number, out, /*copy=*/false); }

void ClearSkinCache() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_cache.clear();
}

}  // namespace kestrova
