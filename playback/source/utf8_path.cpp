/*
 * Converts UTF-8 to UTF-16 one sequence at a time, putting U+FFFD in place of malformed input;
 * Utf8PathToWide copies that result into a new zero-terminated buffer for the host.
 */
#include "utf8_path.h"

#include <cstring>
#include <new>

namespace dunmoro {

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Each input byte yields at most one UTF-16 unit (four bytes give two), so this reserve is
    // never exceeded.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        uint32_t cp = 0;
        size_t need = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char16_t>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F; need = 1; min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F; need = 2; min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07; need = 3; min = 0x10000;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        size_t k = 1;
        // Stops at a non-continuation byte; e.g. E2 82 41 breaks at k=2, gives one U+FFFD, skips
        // two bytes and reads 41 as 'A'.
        for (; k <= need && i + k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (k <= need) {
            // Truncated or interrupted sequence: one replacement for what was taken.
            out.push_back(u'\uFFFD');
            i += k;
            continue;
        }
        i += need + 1;
        // Overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogates
        // each become one U+FFFD.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
        } else if (cp >= 0x10000) {
            // For example, U+1F600 leaves 0xF600, giving the pair D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace dunmoro

char16_t* Utf8PathToWide(const char* text) {
    if (text == nullptr) return nullptr;
    const std::u16string wide = dunmoro::Utf8ToUtf16(std::string_view(text, std::strlen(text)));
    // The extra unit holds the terminator.
    auto* buf = new (std::nothrow) char16_t[wide.size() + 1];
    if (buf == nullptr) return nullptr;
    std::memcpy(buf, wide.data(), wide.size() * sizeof(char16_t));
    buf[wide.size()] = u'\0';
    return buf;
}
