// dvrgen command line: writes a .dvr/.inx pair (and optionally its manifest).
extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvrgen/dvrgen.h"

namespace {

// Prints the help text to stderr. The list of damage kinds comes from AllDamages and DamageName at
// run time, so the help always matches the kinds the library reports.
void Usage() {
    std::fprintf(stderr,
                 "usage: dvrgen --out DIR/NAME [--version N] [--channels N] [--res CODE] [--fps N]\n"
                 "              [--gops N] [--start EPOCH] [--variants N] [--audio-channels N] [--no-audio]\n"
                 "              [--no-vehicle] [--tyres N] [--records N] [--car-id TEXT] [--pal]\n"
                 "              [--damage KIND]... [--damage-gop N] [--threads N] [--manifest FILE] [--demo]\n"
                 "              [--disk-image DIR | --sd-image DIR] [--wrapped] [--straddle] [--trailing N]\n"
                 "              [--first-unit N]\n"
                 "damage kinds:");
    // Each damage name follows "damage kinds:" on the same line, with a space before it. The
    // newline comes from the next fprintf.
    for (auto d : dvrgen::AllDamages()) std::fprintf(stderr, " %s", dvrgen::DamageName(d));
    std::fprintf(stderr, "\n--demo: 4 channels, version 4, 704x472, 15 fps, 180 GOPs (3 minutes)\n");
    std::fprintf(stderr,
                 "--disk-image DIR: also lay the GOPs out as a DVR hard disk (DIR/NAME.img with its\n"
                 "  index folder DIR/NAME-index); --sd-image DIR: as a raw SD card (DIR/NAME.img);\n"
                 "  --wrapped: the ring has gone round once; --straddle: and the newest GOP overwrote the\n"
                 "  start of an old one; --trailing N: newest GOPs without a time unit (default 2);\n"
                 "  --first-unit N: number of the first time unit\n");
}

// Accepts only a whole decimal string. A null or empty string is rejected, and so is text with
// anything after the digits: "12x" fails because end stops at 'x'. Leading whitespace is skipped
// by strtoll, so " 12" passes.
bool ToInt(const char* s, long long* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    *out = std::strtoll(s, &end, 10);
    return *end == '\0';
}

}  // namespace

// Every option fills recipe or media first; generation starts only after the whole command line is
// read. Exit code 2 means a usage error, 1 means generating or writing failed, and 0 means
// success.
int main(int argc, char** argv) {
    // Keeps libav from printing anything below errors, so the summary lines are not mixed with
    // encoder chatter.
    av_log_set_level(AV_LOG_ERROR);
    dvrgen::Recipe recipe;
    std::string out, manifestPath, mediaDir;
    dvrgen::MediaRecipe media;
    bool channelsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Reads the next argument as a number and moves i past it. If the next argument is missing
        // or not numeric, the program prints, for example, "--fps needs a number" and exits with 2
        // on the spot.
        auto value = [&](long long* v) {
            if (i + 1 >= argc || !ToInt(argv[i + 1], v)) {
                std::fprintf(stderr, "dvrgen: %s needs a number\n", a.c_str());
                std::exit(2);
            }
            ++i;
        };
        // One scratch value is used by every numeric option. Each option casts it to its field's
        // type.
        long long v = 0;
        // Text options need a following argument. When one is the last argument, this test fails
        // and the option falls through to the unknown-argument branch, so "--out" alone reports
        // "unknown argument '--out'".
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--manifest" && i + 1 < argc) {
            manifestPath = argv[++i];
        } else if ((a == "--disk-image" || a == "--sd-image") && i + 1 < argc) {
            mediaDir = argv[++i];
            media.kind = a == "--disk-image" ? dvrgen::MediaKind::kDisk : dvrgen::MediaKind::kSdCard;
        } else if (a == "--wrapped") {
            media.wrapped = true;
        } else if (a == "--straddle") {
            media.straddle = true;
        } else if (a == "--trailing") {
            value(&v);
            media.trailingGops = int(v);
        } else if (a == "--first-unit") {
            value(&v);
            media.firstUnit = uint32_t(v);
        } else if (a == "--car-id" && i + 1 < argc) {
            recipe.carId = argv[++i];
        } else if (a == "--damage" && i + 1 < argc) {
            dvrgen::Damage d;
            if (!dvrgen::ParseDamage(argv[++i], &d)) {
                std::fprintf(stderr, "dvrgen: unknown damage kind '%s'\n", argv[i]);
                Usage();
                return 2;
            }
            // Damage kinds are OR-ed together, so repeated --damage options combine rather than
            // replace each other.
            recipe.damage |= d;
        } else if (a == "--version") {
            value(&v);
            recipe.version = int(v);
        } else if (a == "--channels") {
            value(&v);
            recipe.channels = int(v);
            channelsGiven = true;
        } else if (a == "--res") {
            value(&v);
            recipe.resCode = int(v);
        } else if (a == "--fps") {
            value(&v);
            recipe.fps = int(v);
        } else if (a == "--gops") {
            value(&v);
            recipe.gops = int(v);
        } else if (a == "--start") {
            value(&v);
            recipe.startTime = uint32_t(v);
        } else if (a == "--variants") {
            value(&v);
            recipe.gopVariants = int(v);
        } else if (a == "--audio-channels") {
            value(&v);
            recipe.audioChannels = int(v);
        } else if (a == "--tyres") {
            value(&v);
            recipe.tyres = int(v);
        } else if (a == "--records") {
            value(&v);
            recipe.vehicleRecords = int(v);
        } else if (a == "--damage-gop") {
            value(&v);
            recipe.damageGop = int(v);
        } else if (a == "--threads") {
            value(&v);
            recipe.threads = int(v);
        } else if (a == "--no-audio") {
            recipe.audio = false;
        } else if (a == "--no-vehicle") {
            recipe.vehicle = false;
        } else if (a == "--pal") {
            recipe.pal = true;
        } else if (a == "--demo") {
            recipe.version = 4;
            recipe.channels = 4;
            recipe.resCode = 4;
            recipe.fps = 15;
            recipe.gops = 180;
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "dvrgen: unknown argument '%s'\n", a.c_str());
            Usage();
            return 2;
        }
    }
    // --out is the only required option. Without it, the program prints usage and exits with 2.
    if (out.empty()) {
        Usage();
        return 2;
    }
    // Versions 0 to 2 have a fixed channel count; follow it unless one was asked for.
    if (!channelsGiven) recipe.channels = recipe.version == 2 ? 8 : recipe.version >= 3 ? recipe.channels : 4;

    // The timer covers generation, the manifest write and the media image. The printed seconds
    // therefore include all three.
    auto t0 = std::chrono::steady_clock::now();
    dvrgen::Manifest m;
    std::string err;
    if (!dvrgen::Generate(recipe, out, &m, &err)) {
        std::fprintf(stderr, "dvrgen: %s\n", err.c_str());
        return 1;
    }
    // The manifest is written only when asked for, and only after Generate has filled m.
    if (!manifestPath.empty() && !dvrgen::WriteManifestFile(m, manifestPath, &err)) {
        std::fprintf(stderr, "dvrgen: %s\n", err.c_str());
        return 1;
    }
    if (!mediaDir.empty()) {
        dvrgen::MediaManifest mm;
        // The image name is the part of --out after the last '/'. With no slash, npos + 1 wraps to
        // 0 and the whole string is used: "out/rec1" gives "rec1", and "rec1" stays "rec1".
        const std::string name = out.substr(out.find_last_of('/') + 1);
        if (!dvrgen::WriteMediaImage(media, m, mediaDir, name, &mm, &err)) {
            std::fprintf(stderr, "dvrgen: %s\n", err.c_str());
            return 1;
        }
        // The media summary is printed before the main recording line, with the range of time-unit
        // numbers and a ", wrapped" note when the ring has gone round.
        std::printf("%s: %llu bytes, data %llu bytes, time units %u..%u%s\n", mm.imagePath.c_str(),
                    static_cast<unsigned long long>(mm.imageSize), static_cast<unsigned long long>(mm.totalLength),
                    mm.timeFirst, mm.timeLast, mm.wrapped ? ", wrapped" : "");
    }
    // Elapsed wall time in seconds, taken from the steady clock so that system clock changes do
    // not affect it.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %zu GOPs, %llu bytes, version %d, %d channels, %.2f s\n", m.dvrPath.c_str(), m.gops.size(),
                static_cast<unsigned long long>(m.dvrSize), recipe.version, recipe.channels, secs);
    return 0;
}
