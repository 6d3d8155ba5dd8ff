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

bool SharedSkinImage(int number, wxImage& out) {
    const wxString path = SkinBitmapPath(number);
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_cache.find(number);
    if (it != g_cache.end()) {
        out = it->second;
        return true;
    }
    if (!wxFileName::FileExists(path))
        return false;
    EnsurePngHandler();
    wxImage img;
    {
        wxLogNull quiet;  // a damaged file is a missing skin, not a popup
        if (!img.LoadFile(path, wxBITMAP_TYPE_PNG) || !img.IsOk())
            return false;
    }
    // Key colours decide transparency; an alpha channel would only get in
    // the way of the exact colour comparisons.
    if (img.HasAlpha())
        img.ClearAlpha();
    if (img.HasMask())
        img.SetMask(false);
    g_cache.emplace(number, img);
    out = img;
    return true;
}

bool LoadSkinImage(int number, wxImage& out) {
    wxImage shared;
    if (!SharedSkinImage(number, shared))
        return false;
    out = shared.Copy();
    return true;
}

void ClearSkinCache() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_cache.clear();
}

}  // namespace kestrova
