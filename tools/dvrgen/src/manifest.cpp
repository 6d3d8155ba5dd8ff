// Manifest as line-oriented text: "tag key=value ..." records, read back by the fixture cache.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "internal.h"

namespace dvrgen {

namespace {

using detail::Escape;
using detail::Unescape;

// The low 12 bits are the whole part and the top 4 bits are tenths. Example: raw 0x3041 gives
// 0x041 = 65 plus 3 / 10, so 65.3.
double TenthsValue(uint16_t raw) { return (raw & 0xFFF) + ((raw >> 12) & 0xF) / 10.0; }

// Writes both raw and the one-decimal value. On reading back only raw is used, and the value is
// recomputed with TenthsValue.
std::string TenthsText(const TenthsRecord& r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "raw=%u value=%.1f", r.raw, r.value);
    return buf;
}

// Looks up fields of one parsed record. A missing or unparsable field clears ok and yields 0 or an
// empty string, so a caller can read every field of a line and check ok once afterwards.
class Reader {
public:
    explicit Reader(std::map<std::string, std::string>& kv) : kv_(kv) {}
    bool ok = true;
    long long I(const char* key) {
        auto it = kv_.find(key);
        if (it == kv_.end()) {
            ok = false;
            return 0;
        }
        char* end = nullptr;
        long long v = std::strtoll(it->second.c_str(), &end, 10);
        // An empty value, or any character after the number, marks the field bad. The partial
        // number is still returned.
        if (it->second.empty() || *end) ok = false;
        return v;
    }
    uint64_t U(const char* key) {
        auto it = kv_.find(key);
        if (it == kv_.end()) {
            ok = false;
            return 0;
        }
        char* end = nullptr;
        unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
        if (it->second.empty() || *end) ok = false;
        return v;
    }
    std::string S(const char* key) {
        auto it = kv_.find(key);
        if (it == kv_.end()) {
            ok = false;
            return {};
        }
        // A lone "%" is the marker Str writes for an empty string. A real value never looks like
        // this, because Escape turns '%' into a %XX sequence, so every other value is unescaped.
        return it->second == "%" ? std::string() : Unescape(it->second);
    }

private:
    std::map<std::string, std::string>& kv_;
};

// Every value must be a single token after '='. An empty string becomes "%", and anything else is
// escaped so that spaces and '=' cannot split the record.
std::string Str(const std::string& s) { return s.empty() ? std::string("%") : Escape(s); }

}  // namespace

// Writes records in a fixed order: header, recipe, pair, format, index, units, then each gop
// followed by its frame and vehicle lines, then "end". The reader attaches frame and vehicle lines
// to the gop just before them, so this order must be kept.
std::string ManifestToText(const Manifest& m) {
    std::ostringstream o;
    o << "dvrgen-manifest 1\n";
    // The recipe line is the tag, one space, then RecipeText. The reader strips exactly the tag
    // plus that one character before parsing.
    o << detail::kRecipeTag << " " << RecipeText(m.recipe) << "\n";
    o << "pair dvr=" << Str(m.dvrPath) << " inx=" << Str(m.inxPath) << " hasIndex=" << (m.hasIndex ? 1 : 0)
      << " dvrSize=" << m.dvrSize << " inxSize=" << m.inxSize << "\n";
    o << "format fpg=" << m.framesPerGop << " displayFps=" << m.displayFps << " fps=" << m.fps
      << " screen=" << m.screenCode << " audioKind=" << m.audioKind << " rate=" << m.sampleRate
      << " bits=" << m.sampleBits << " ach=" << m.audioChannels << " rateCode=" << m.rateCode
      << " bitsCode=" << m.bitsCode << " achCode=" << m.audioChCode << " ulawPayload=" << m.ulawPayload
      << " ulawFrameHeader=" << m.ulawFrameHeader << " ulawFrames=" << m.ulawFramesPerGop << "\n";
    o << "index magic=" << m.indexMagic << " first=" << m.firstUnit << " last=" << m.lastUnit
      << " fourth=" << m.fourthWord << "\n";
    for (const auto& u : m.units) o << "unit time=" << u.time << " flags=" << u.flags << " offset=" << u.offset << "\n";
    for (const auto& g : m.gops) {
        // groups and the other one-byte fields below are cast to int so that they print as
        // numbers, not characters.
        o << "gop i=" << g.index << " offset=" << g.fileOffset << " gopLen=" << g.gopLen << " stored=" << g.storedSize
          << " time=" << g.time << " version=" << g.version << " channels=" << g.channels
          << " fpg=" << g.framesPerGop << " prevLen=" << g.prevLenField << " variant=" << g.variant
          << " damage=" << g.damage << " audioOffset=" << g.audioOffset << " audioLen=" << g.audioLen
          << " audioFirst=" << g.audioFirstSample << " audioSamples=" << g.audioSamples
          << " vehicleOffset=" << g.vehicleOffset << " vehicleLen=" << g.vehicleLen
          << " groups=" << static_cast<int>(g.vehicle.groups) << "\n";
        for (const auto& f : g.frames)
            o << "frame ch=" << f.channel << " no=" << f.frameNo << " hdr=" << f.headerOffset
              << " off=" << f.payloadOffset << " len=" << f.length << " lenField=" << f.frameLenField
              << " type=" << f.frameType << " res=" << f.resCode << " w=" << f.width << " h=" << f.height << "\n";
        const VehicleBlock& v = g.vehicle;
        for (const auto& r : v.status)
            o << "status car=" << Str(r.carId) << " temp=" << r.temperature << " alarms=" << int(r.alarms)
              << " relays=" << int(r.relays) << "\n";
        for (const auto& r : v.speed) o << "speed " << TenthsText(r) << "\n";
        for (const auto& r : v.gps) o << "gps lat=" << Str(r.lat) << " lon=" << Str(r.lon) << " alt=" << Str(r.alt) << "\n";
        for (const auto& r : v.gsensor) o << "gsensor x=" << r.x << " y=" << r.y << " z=" << r.z << "\n";
        // The tyre group is written only when bit 0x10 of groups is set. The reader needs no such
        // test, because these lines exist only in that case.
        if (v.groups & 0x10) {
            const TyreGroup& t = v.tyres;
            o << "tyres records=" << t.recordCount << " head=" << t.headCode << " t1=" << t.trailer1Code
              << " t2=" << t.trailer2Code << " link=" << int(t.linkByte) << " l0=" << t.link[0] << " l1=" << t.link[1]
              << " l2=" << t.link[2] << "\n";
            for (const auto& e : t.entries)
                o << "tyre no=" << e.number << " status=" << int(e.status) << " state=" << e.state
                  << " tempByte=" << int(e.tempByte) << " temp=" << e.temperature << " pressure=" << e.pressure
                  << "\n";
        }
        for (const auto& r : v.voltage) o << "voltage " << TenthsText(r) << "\n";
    }
    // Without this closing record, the reader rejects the text as cut short.
    o << "end\n";
    return o.str();
}

// Builds into a local Manifest and assigns to *out only on success, so *out is untouched on any
// failure. error may be null.
bool ManifestFromText(const std::string& text, Manifest* out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::istringstream in(text);
    std::string line;
    // The first line must be exactly this header; otherwise nothing else is read.
    if (!std::getline(in, line) || line != "dvrgen-manifest 1") return fail("not a dvrgen manifest");
    Manifest m;
    bool ended = false;
    int lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        // Blank lines are skipped but still counted, so error line numbers match the text.
        if (line.empty()) continue;
        std::string tag;
        std::map<std::string, std::string> kv;
        if (!detail::SplitRecord(line, &tag, &kv)) return fail("bad line " + std::to_string(lineNo));
        Reader r(kv);
        // The most recent gop so far, or null before the first one. Frame and vehicle lines are
        // added to it.
        GopEntry* g = m.gops.empty() ? nullptr : &m.gops.back();
        if (tag == detail::kRecipeTag) {
            // Recipe text is parsed from the raw line, not the split map. Reader r is never used
            // for it, so ok stays true.
            if (!ParseRecipeText(line.substr(detail::kRecipeTag.size() + 1), &m.recipe)) {
                return fail("bad " + detail::kRecipeTag + " line");
            }
        } else if (tag == "pair") {
            m.dvrPath = r.S("dvr");
            m.inxPath = r.S("inx");
            m.hasIndex = r.I("hasIndex") != 0;
            m.dvrSize = r.U("dvrSize");
            m.inxSize = r.U("inxSize");
        } else if (tag == "format") {
            m.framesPerGop = int(r.I("fpg"));
            m.displayFps = int(r.I("displayFps"));
            m.fps = int(r.I("fps"));
            m.screenCode = int(r.I("screen"));
            m.audioKind = int(r.I("audioKind"));
            m.sampleRate = int(r.I("rate"));
            m.sampleBits = int(r.I("bits"));
            m.audioChannels = int(r.I("ach"));
            m.rateCode = int(r.I("rateCode"));
            m.bitsCode = int(r.I("bitsCode"));
            m.audioChCode = int(r.I("achCode"));
            m.ulawPayload = int(r.I("ulawPayload"));
            m.ulawFrameHeader = int(r.I("ulawFrameHeader"));
            m.ulawFramesPerGop = int(r.I("ulawFrames"));
        } else if (tag == "index") {
            m.indexMagic = uint32_t(r.U("magic"));
            m.firstUnit = uint32_t(r.U("first"));
            m.lastUnit = uint32_t(r.U("last"));
            m.fourthWord = uint32_t(r.U("fourth"));
        } else if (tag == "unit") {
            // The braces fill the unit in the order time, flags, offset, which is the order
            // ManifestToText writes them.
            m.units.push_back({uint32_t(r.U("time")), uint32_t(r.U("flags")), r.U("offset")});
        } else if (tag == "gop") {
            GopEntry e;
            e.index = int(r.I("i"));
            e.fileOffset = r.U("offset");
            e.gopLen = uint32_t(r.U("gopLen"));
            e.storedSize = uint32_t(r.U("stored"));
            e.time = uint32_t(r.U("time"));
            e.version = int(r.I("version"));
            e.channels = int(r.I("channels"));
            e.framesPerGop = int(r.I("fpg"));
            e.prevLenField = uint32_t(r.U("prevLen"));
            e.variant = int(r.I("variant"));
            e.damage = uint32_t(r.U("damage"));
            e.audioOffset = uint32_t(r.U("audioOffset"));
            e.audioLen = uint32_t(r.U("audioLen"));
            e.audioFirstSample = r.U("audioFirst");
            e.audioSamples = uint32_t(r.U("audioSamples"));
            e.vehicleOffset = uint32_t(r.U("vehicleOffset"));
            e.vehicleLen = uint32_t(r.U("vehicleLen"));
            // Only groups is restored here. The vehicle records themselves come from the status,
            // speed, gps, gsensor, tyres, tyre and voltage lines that follow.
            e.vehicle.groups = uint8_t(r.U("groups"));
            m.gops.push_back(std::move(e));
        } else if (tag == "end") {
            // Anything after "end" is ignored.
            ended = true;
            break;
        } else {
            // Frame and vehicle lines need a gop to belong to. Any such line before the first gop
            // fails the whole parse.
            if (!g) return fail("record before the first gop at line " + std::to_string(lineNo));
            VehicleBlock& v = g->vehicle;
            if (tag == "frame") {
                FrameEntry f;
                f.channel = int(r.I("ch"));
                f.frameNo = int(r.I("no"));
                f.headerOffset = uint32_t(r.U("hdr"));
                f.payloadOffset = uint32_t(r.U("off"));
                f.length = uint32_t(r.U("len"));
                f.frameLenField = uint32_t(r.U("lenField"));
                f.frameType = int(r.I("type"));
                f.resCode = int(r.I("res"));
                f.width = int(r.I("w"));
                f.height = int(r.I("h"));
                g->frames.push_back(f);
            } else if (tag == "status") {
                v.status.push_back({r.S("car"), int(r.I("temp")), uint8_t(r.U("alarms")), uint8_t(r.U("relays"))});
                // The car id is padded with NULs, or cut, to 14 bytes. "AB" becomes "AB" followed
                // by 12 NULs.
                v.status.back().carId.resize(14, '\0');
            } else if (tag == "speed" || tag == "voltage") {
                TenthsRecord t;
                t.raw = uint16_t(r.U("raw"));
                // The value is recomputed from raw rather than read from value=, so it always
                // agrees with the raw bits.
                t.value = TenthsValue(t.raw);
                (tag == "speed" ? v.speed : v.voltage).push_back(t);
            } else if (tag == "gps") {
                v.gps.push_back({r.S("lat"), r.S("lon"), r.S("alt")});
            } else if (tag == "gsensor") {
                v.gsensor.push_back({int(r.I("x")), int(r.I("y")), int(r.I("z"))});
            } else if (tag == "tyres") {
                TyreGroup& t = v.tyres;
                t.recordCount = int(r.I("records"));
                t.headCode = int(r.I("head"));
                t.trailer1Code = int(r.I("t1"));
                t.trailer2Code = int(r.I("t2"));
                t.linkByte = uint8_t(r.U("link"));
                t.link = {int(r.I("l0")), int(r.I("l1")), int(r.I("l2"))};
            } else if (tag == "tyre") {
                TyreEntry e;
                e.number = int(r.I("no"));
                e.status = uint8_t(r.U("status"));
                e.state = int(r.I("state"));
                e.tempByte = uint8_t(r.U("tempByte"));
                e.temperature = int(r.I("temp"));
                e.pressure = int(r.I("pressure"));
                v.tyres.entries.push_back(e);
            } else {
                return fail("unknown record '" + tag + "' at line " + std::to_string(lineNo));
            }
        }
        // One check per line, after all of its fields have been read. Any missing or malformed
        // field fails with that line's number.
        if (!r.ok) return fail("missing or bad field at line " + std::to_string(lineNo));
    }
    // A text that parses cleanly but never reaches "end" is still rejected.
    if (!ended) return fail("manifest is cut short");
    *out = std::move(m);
    return true;
}

bool WriteManifestFile(const Manifest& m, const std::string& path, std::string* error) {
    // Truncates any existing file. Failures to open or to write both show up in the stream state,
    // which is tested after close.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << ManifestToText(m);
    f.close();
    if (!f) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

// Reads the whole file into memory and parses it with ManifestFromText. Only a failure to open is
// reported here; all other errors come from the parser.
bool ReadManifestFile(const std::string& path, Manifest* out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    return ManifestFromText(s.str(), out, error);
}

}  // namespace dvrgen
