// Escaping and record splitting for the manifest text.
#include <cstdio>
#include <sstream>

#include "internal.h"

namespace dvrgen::detail {

// Percent-encodes every byte at or below space, at or above 0x7F, plus '%' and '='. For example "a
// b=c" becomes "a%20b%3Dc", so an escaped value never splits into more tokens or adds an '=' in
// SplitRecord.
std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two hex digits after it to be decoded (either case is accepted). A lone or
        // short '%' such as a trailing "%4" is copied as it is.
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Returns false on a blank line, on a token without '=', or on one starting with '='. kv may be
// partly filled at that point. A repeated key keeps its last value, and values are not unescaped
// here.
bool SplitRecord(const std::string& line, std::string* tag, std::map<std::string, std::string>* kv) {
    std::istringstream in(line);
    std::string tok;
    if (!(in >> *tag)) return false;
    kv->clear();
    while (in >> tok) {
        size_t eq = tok.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        (*kv)[tok.substr(0, eq)] = tok.substr(eq + 1);
    }
    return true;
}

}  // namespace dvrgen::detail
