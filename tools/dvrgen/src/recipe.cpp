// Recipe rules: what the version table allows, and a Recipe's canonical text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "internal.h"

namespace dvrgen {

namespace {

// Maps Damage flags to text names, derives frame rate, GOP length and screen code from a Recipe's
// version, checks a Recipe against the version table, and converts a Recipe to and from one line
// of space-separated key=value text, whose bytes RecipeHash digests. RecipeText writes its
// optional keys only when they differ from the values it skips, and ParseRecipeText reads them
// only when they are present, otherwise leaving a fresh Recipe's value. Required keys appear in
// every text and must all parse, or the parse fails.
struct DamageNameEntry {
    Damage flag;
    const char* name;
};
// DamageName, ParseDamage and AllDamages all scan this table in order, so a flag missing here has
// no name and cannot be parsed.
constexpr DamageNameEntry kDamageNames[] = {
    {kDamageTruncatedFile, "truncated-file"},   {kDamageShortGop, "short-gop"},
    {kDamageJunkSectors, "junk"},               {kDamageOversizeFrame, "oversize-frame"},
    {kDamageZeroClosing, "zero-closing"},       {kDamageBadIndexMagic, "bad-index-magic"},
    {kDamageTruncatedIndex, "truncated-index"}, {kDamageNoIndex, "no-index"},
    {kDamageBadVersion, "bad-version"},
};

// Writes "-" for an empty list so the value is never empty; ParseRecipeText reads "-" back as
// empty for chres.
std::string JoinInts(const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    return s.empty() ? "-" : s;
}

// The whole string must be a base-10 number: "" and "12x" are rejected, "-3" is accepted.
bool ParseInt(const std::string& s, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

// Matches one flag exactly; a combination of flags, or none, gives "none".
const char* DamageName(Damage d) {
    for (const auto& e : kDamageNames)
        if (e.flag == d) return e.name;
    return "none";
}

bool ParseDamage(const std::string& name, Damage* out) {
    for (const auto& e : kDamageNames) {
        if (name == e.name) {
            *out = e.flag;
            return true;
        }
    }
    return false;
}

std::vector<Damage> AllDamages() {
    std::vector<Damage> v;
    for (const auto& e : kDamageNames) v.push_back(e.flag);
    return v;
}

// An fps of 0 means the default: 16 for versions 0 and 1, 15 otherwise.
int EffectiveFps(const Recipe& s) {
    if (s.fps > 0) return s.fps;
    return s.version <= 1 ? 16 : 15;
}

// Versions 3 and 4 put one GOP per second's worth of effective fps frames.
int FramesPerGop(const Recipe& s) {
    switch (s.version) {
        case 0:
        case 1: return 16;
        case 2: return 15;
        default: return EffectiveFps(s);
    }
}

// Version 3 displays at half the effective rate, so its fps must be at least 2 to avoid 0.
int DisplayFps(const Recipe& s) {
    switch (s.version) {
        case 2: return 15;
        case 3: return EffectiveFps(s) / 2;
        default: return EffectiveFps(s);
    }
}

// Examples: version 3 at fps 16 has 16 frames shown at 8 per second, so 2 seconds; version 1 has
// 16 / 16, so 1 second. The result is never below 1.
int GopSeconds(const Recipe& s) {
    int d = DisplayFps(s);
    if (d <= 0) return 1;
    int secs = static_cast<int>(std::lround(static_cast<double>(FramesPerGop(s)) / d));
    return secs < 1 ? 1 : secs;
}

// Versions 3 and 4 take their code from the channel count: 1 gives 1, 4 gives 2, and 8 gives 3.
int ScreenCode(const Recipe& s) {
    switch (s.version) {
        case 0:
        case 1: return 2;
        case 2: return 3;
        default: return s.channels == 1 ? 1 : s.channels == 4 ? 2 : 3;
    }
}

// Res codes 2..6 have fixed cut sizes; any other code returns false and leaves width and height
// untouched.
bool CutSizeForRes(int resCode, int* width, int* height) {
    static const int kSizes[5][2] = {{1280, 712}, {960, 472}, {704, 472}, {704, 240}, {352, 232}};
    if (resCode < 2 || resCode > 6) return false;
    *width = kSizes[resCode - 2][0];
    *height = kSizes[resCode - 2][1];
    return true;
}

bool ValidateRecipe(const Recipe& s, std::string* error) {
    // The first failed rule sets the message and returns false; error may be null.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (s.version < 0 || s.version > 4) return fail("version must be 0..4");
    if (s.version <= 1 && s.channels != 4) return fail("versions 0 and 1 hold 4 channels");
    if (s.version == 2 && s.channels != 8) return fail("version 2 holds 8 channels");
    if (s.version >= 3 && s.channels != 1 && s.channels != 4 && s.channels != 8)
        return fail("versions 3 and 4 hold 1, 4 or 8 channels");
    // 0 passes too, meaning the default rate from EffectiveFps.
    if (s.fps < 0 || s.fps > 31) return fail("fps must be 1..31 (0: default)");
    if (s.version == 3 && EffectiveFps(s) < 2) return fail("version 3 needs fps >= 2");
    if (!s.channelResCodes.empty() && static_cast<int>(s.channelResCodes.size()) != s.channels)
        return fail("channelResCodes needs one code per channel");
    for (int c = 0; c < s.channels; ++c) {
        int code = s.channelResCodes.empty() ? s.resCode : s.channelResCodes[c];
        int w = 0, h = 0;
        if (code < 0 || code > 15) return fail("resCode must be 0..15");
        // A code without a fixed cut size needs explicit even coded dimensions; the height is
        // checked after subtracting the cut rows.
        if (!CutSizeForRes(code, &w, &h)) {
            if (s.codedWidth < kMinPictureWidth || s.codedHeight - kCutRows < kMinPictureHeight ||
                s.codedWidth % 2 || s.codedHeight % 2 || s.codedWidth > 4096 || s.codedHeight > 4096)
                return fail("resCode outside 2..6 needs an even codedWidth/codedHeight of at least 272x128");
        }
    }
    if (s.gops < 0 || s.gops > 1000000) return fail("gops must be 0..1000000");
    if (s.gopVariants < 1 || s.gopVariants > 256) return fail("gopVariants must be 1..256");
    if (s.audio) {
        if (s.version == 4) {
            if (s.audioChannels < 1 || s.audioChannels > 2) return fail("mu-law audio has 1 or 2 channels");
        } else {
            if (s.audioChannels != 1 && s.audioChannels != 2 && s.audioChannels != 4)
                return fail("PCM audio has 1, 2 or 4 channels");
            if (s.pcmRateCode < 0 || s.pcmRateCode > 7) return fail("pcmRateCode must be 0..7");
            if (s.pcmBitsCode < 0 || s.pcmBitsCode > 2) return fail("pcmBitsCode must be 0..2");
        }
        if (s.toneStepHz < 0 || s.toneStepHz > 1000) return fail("toneStepHz must be 0..1000");
    }
    if (s.tyres != 0 && s.tyres != 4 && s.tyres != 6 && s.tyres != 8 && s.tyres != 10 && s.tyres != 12)
        return fail("tyres must be 0, 4, 6, 8, 10 or 12");
    if (s.vehicleRecords < 0 || s.vehicleRecords > 1000) return fail("vehicleRecords must be 0..1000");
    // With damage set and at least one GOP, damageGop may also be -1.
    if (s.damage != kDamageNone && s.gops > 0 && (s.damageGop < -1 || s.damageGop >= s.gops))
        return fail("damageGop out of range");
    for (int g : s.badVersionGops) {
        if (g < 0 || g >= s.gops) return fail("badVersionGops out of range");
    }
    if (s.crf < 0 || s.crf > 51) return fail("crf must be 0..51");
    if (s.kbps < 0 || s.kbps > 100000) return fail("kbps must be 0..100000");
    if (s.detail < 0 || s.detail > 100) return fail("detail must be 0..100");
    if (!s.pictureFile.empty() && s.kbps == 0) return fail("a picture file needs the moving mode (kbps)");
    return true;
}

// Keys come in a fixed order. An empty carId is written as "%", which ParseRecipeText reads back
// as empty.
std::string RecipeText(const Recipe& s) {
    std::ostringstream o;
    o << "version=" << s.version << " channels=" << s.channels << " res=" << s.resCode
      << " chres=" << JoinInts(s.channelResCodes) << " cw=" << s.codedWidth << " chh=" << s.codedHeight
      << " pal=" << (s.pal ? 1 : 0) << " fps=" << s.fps << " gops=" << s.gops << " start=" << s.startTime
      << " variants=" << s.gopVariants << " audio=" << (s.audio ? 1 : 0) << " ach=" << s.audioChannels
      << " rate=" << s.pcmRateCode << " bits=" << s.pcmBitsCode << " vehicle=" << (s.vehicle ? 1 : 0)
      << " groups=" << static_cast<int>(s.vehicleGroups) << " records=" << s.vehicleRecords
      << " tyres=" << s.tyres << " carid=" << detail::Escape(s.carId.empty() ? std::string("%") : s.carId)
      << " damage=" << s.damage << " dgop=" << s.damageGop << " crf=" << s.crf;
    // Only when set, so the texts (and fixture hashes) of earlier recipes stay as they were.
    if (s.toneStepHz != 0) o << " tonestep=" << s.toneStepHz;
    // Only the moving-picture mode names its bit rate, so still-picture recipes keep their text and hash.
    if (s.kbps != 0) o << " kbps=" << s.kbps;
    if (!s.badVersionGops.empty()) o << " badver=" << JoinInts(s.badVersionGops);
    if (s.detail != 100) o << " detail=" << s.detail;
    if (!s.pictureFile.empty()) o << " pictures=" << detail::Escape(s.pictureFile);
    return o.str();
}

bool ParseRecipeText(const std::string& text, Recipe* out) {
    std::string tag;
    std::map<std::string, std::string> kv;
    // The recipe tag is prefixed so that SplitRecord sees a whole record.
    if (!detail::SplitRecord(detail::kRecipeTag + " " + text, &tag, &kv)) return false;
    Recipe s;
    // Fails both when the key is missing and when its value is not a whole number.
    auto num = [&](const char* key, long long* v) {
        auto it = kv.find(key);
        return it != kv.end() && ParseInt(it->second, v);
    };
    long long v = 0;
    if (!num("version", &v)) return false;
    s.version = static_cast<int>(v);
    if (!num("channels", &v)) return false;
    s.channels = static_cast<int>(v);
    if (!num("res", &v)) return false;
    s.resCode = static_cast<int>(v);
    // A missing chres key or "-" leaves channelResCodes empty.
    if (kv.count("chres") && kv["chres"] != "-") {
        std::stringstream ss(kv["chres"]);
        std::string item;
        while (std::getline(ss, item, ',')) {
            if (!ParseInt(item, &v)) return false;
            s.channelResCodes.push_back(static_cast<int>(v));
        }
    }
    if (!num("cw", &v)) return false;
    s.codedWidth = static_cast<int>(v);
    if (!num("chh", &v)) return false;
    s.codedHeight = static_cast<int>(v);
    if (!num("pal", &v)) return false;
    s.pal = v != 0;
    if (!num("fps", &v)) return false;
    s.fps = static_cast<int>(v);
    if (!num("gops", &v)) return false;
    s.gops = static_cast<int>(v);
    if (!num("start", &v)) return false;
    // Values are cast to the field types without range checks; ValidateRecipe performs those
    // checks.
    s.startTime = static_cast<uint32_t>(v);
    if (!num("variants", &v)) return false;
    s.gopVariants = static_cast<int>(v);
    if (!num("audio", &v)) return false;
    s.audio = v != 0;
    if (!num("ach", &v)) return false;
    s.audioChannels = static_cast<int>(v);
    if (!num("rate", &v)) return false;
    s.pcmRateCode = static_cast<int>(v);
    if (!num("bits", &v)) return false;
    s.pcmBitsCode = static_cast<int>(v);
    if (!num("vehicle", &v)) return false;
    s.vehicle = v != 0;
    if (!num("groups", &v)) return false;
    s.vehicleGroups = static_cast<uint8_t>(v);
    if (!num("records", &v)) return false;
    s.vehicleRecords = static_cast<int>(v);
    if (!num("tyres", &v)) return false;
    s.tyres = static_cast<int>(v);
    if (!kv.count("carid")) return false;
    s.carId = kv["carid"] == "%" ? std::string() : detail::Unescape(kv["carid"]);
    if (!num("damage", &v)) return false;
    s.damage = static_cast<uint32_t>(v);
    if (!num("dgop", &v)) return false;
    s.damageGop = static_cast<int>(v);
    if (!num("crf", &v)) return false;
    s.crf = static_cast<int>(v);
    // Optional keys are read only when present, and a malformed value still fails the parse.
    if (kv.count("tonestep")) {
        if (!num("tonestep", &v)) return false;
        s.toneStepHz = static_cast<int>(v);
    }
    if (kv.count("kbps")) {
        if (!num("kbps", &v)) return false;
        s.kbps = static_cast<int>(v);
    }
    if (kv.count("badver")) {
        std::stringstream ss(kv["badver"]);
        std::string item;
        while (std::getline(ss, item, ',')) {
            if (!ParseInt(item, &v)) return false;
            s.badVersionGops.push_back(static_cast<int>(v));
        }
    }
    if (kv.count("detail")) {
        if (!num("detail", &v)) return false;
        s.detail = static_cast<int>(v);
    }
    // out is written only once every key has parsed.
    if (kv.count("pictures")) s.pictureFile = detail::Unescape(kv["pictures"]);
    *out = s;
    return true;
}

uint64_t RecipeHash(const Recipe& s) {
    // Bump the prefix when the written bytes change for the same recipe.
    std::string text = "dvrgen-format-1 " + RecipeText(s);
    // Folds each byte in by xor, then multiplies with 64-bit wraparound, so any change to
    // RecipeText's output changes the hash.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace dvrgen
