// Skin bitmaps by number: each is a PNG named skin_<number>.png in the
// resource folder (res/ beside the executable unless set otherwise).
#pragma once

#include <wx/image.h>
#include <wx/string.h>

namespace kestrova {

// First and last number of the skin bitmaps.
constexpr int kSkinFirst = 1001;
constexpr int kSkinLast = 1101;

// The folder the skins are read from. Defaults to "<exe dir>/res".
wxString SkinResourceDir();
// Points the lookup at another folder (tests, tools); an empty string
// restores the default. Drops the cache.
void SetSkinResourceDir(const wxString& dir);

// Full path of skin <number>, or an empty string for a number outside
// kSkinFirst..kSkinLast.
wxString SkinBitmapPath(int number);

// Loads skin <number> as a 24-bit image (alpha dropped). Decoded images
// are cached, so repeated loads of the same number are cheap. Returns
// false (and leaves out alone) when the number is unknown or the file is
// missing or unreadable.
bool LoadSkinImage(int number, wxImage& out);

// Like LoadSkinImage, but out shares the cached pixels, so every holder of
// the same skin keeps one copy. The pixels must not be written through it
// (wxImage's own modifiers copy first; writing through GetData() does not).
// For the GUI thread: wxWidgets' reference counts are not atomic.
bool SharedSkinImage(int number, wxImage& out);

// Forgets every cached image.
void ClearSkinCache();

}  // namespace kestrova
