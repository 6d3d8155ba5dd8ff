// UTF-8 to UTF-16 conversion of path texts given by the host.
#pragma once

#include <string>
#include <string_view>

namespace dunmoro {
// UTF-16 text of a UTF-8 text; malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
}  // namespace dunmoro

// A new zero-terminated UTF-16 buffer (release with delete[]); null for a null
// text or when the buffer cannot be allocated.
char16_t* Utf8PathToWide(const char* text);
