// Raw copy through range extraction beside `cp` of the same bytes, for small
// and for large GOPs.
//
// For each GOP size a recording is generated once (kept in the fixture
// folder). The whole range, first unit to closing unit, is extracted by the
// playback library on its extract thread and written by the clip export
// library's raw copy, driven from the extract callback as the desktop program
// does; the same .dvr is then copied by `cp`. Both read from a warm page
// cache. The raw copy syncs its files before it moves them to their names,
// so two figures are taken side by side: without a sync (cp alone against the
// copy up to its close) and with one (cp and a sync of its target against the
// whole copy, close included). The figure that matters is the ratio of the
// two speeds per GOP size (goal: at least 0.5 for each).
//
// usage: raw_copy_bench [bytes per case] [all | read-only] [small | large]
#include <dvrgen/dvrgen.h>
#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>
#include <kestrova/telvask_api.h>
#include <platform/event.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

struct {
    decltype(&zExtractPre) pre = nullptr;
    decltype(&zExtractWrite) write = nullptr;
    decltype(&zExtractFin) fin = nullptr;
    decltype(&zIsExtractOpened) opened = nullptr;
    std::string dataPath, indexPath;
    platform::Event done{true, false};
    std::chrono::steady_clock::time_point closing;  // the final stage, before the job's close
    int finalStage = 0;
    bool failed = false;
    bool readOnly = false;  // extraction alone, nothing written (to see where the time goes)
} g;

void OnExtract(int32_t stage, uint32_t, const uint8_t* data, uint32_t len, fmData* info) {
    if (stage == 1 && g.readOnly) return;
    if (stage == 1) {
        if (!g.opened()) {
            EXTRACT_PARAM p{};
            p.channelCount = info->channels;
            p.sampleRate = info->sampleRate;
            p.sampleBits = info->sampleBits;
            p.width = info->lastWidth;
            p.height = info->lastHeight;
            p.rawWanted = 1;
            std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s", g.dataPath.c_str());
            std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s", g.indexPath.c_str());
            if (!g.pre(p)) g.failed = true;
        }
        if (g.write(1, data, len, info) != 0) g.failed = true;
    } else if (stage != 0 && stage != -2) {
        g.closing = std::chrono::steady_clock::now();
        if (g.opened() && !g.fin()) g.failed = true;
        g.finalStage = stage;
        g.done.Set();
    }
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void WarmCache(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    static char buf[1 << 20];
    while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
    }
    std::fclose(f);
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

struct Case {
    const char* name;
    dvrgen::Recipe recipe;
};

// Version 4 GOPs of `channels` pictures of a resolution code (or a coded size
// for a code outside the table), `fps` frames each, at an x264 rate factor.
dvrgen::Recipe CaseRecipe(int channels, int resCode, int codedWidth, int codedHeight, int fps, int crf) {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = channels;
    s.resCode = resCode;
    s.codedWidth = codedWidth;
    s.codedHeight = codedHeight;
    s.fps = fps;
    s.crf = crf;
    s.gopVariants = 4;
    return s;
}

struct Ratios {
    bool ok = false;
    double ratio[2] = {};  // cp's time over the copy's: without, with a final sync
};

// Generates the recording of one case (about `targetBytes`), then times cp
// and the raw copy side by side.
Ratios RunCase(const Case& c, uint64_t targetBytes) {
    dvrgen::Recipe recipe = c.recipe;
    // Size one GOP first, then generate enough of them for the target.
    recipe.gops = 4;
    const std::string stem = std::string("bench_raw_copy_") + c.name;
    const dvrgen::Manifest probe = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, stem + "_probe");
    const uint64_t perGop = probe.dvrSize / probe.gops.size();
    recipe.gops = static_cast<int>(targetBytes / perGop + 1);
    std::printf("%s GOPs: generating %d GOPs of about %llu bytes...\n", c.name, recipe.gops,
                static_cast<unsigned long long>(perGop));
    std::fflush(stdout);
    const dvrgen::Manifest m = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, stem);

    const std::filesystem::path outDir = std::filesystem::path(KESTROVA_FIXTURE_DIR) / "bench_raw_copy_out";
    std::filesystem::create_directories(outDir);
    g.dataPath = (outDir / "copy.dvr").string();
    g.indexPath = (outDir / "copy.inx").string();
    const std::string cpTarget = (outDir / "cp.dvr").string();

    if (!zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0)) {
        std::fprintf(stderr, "cannot open the recording\n");
        return {};
    }
    idxHd hd{};
    idxData closing{};
    zTellTimeInxHd(&hd);
    zTellTimeInxUnit(hd.lastUnit, &closing);
    const uint64_t bytes = closing.gopOffset;

    WarmCache(m.dvrPath);
    // Best of five: [0] without a final sync, [1] with one.
    double cpBest[2] = {1e30, 1e30}, copyBest[2] = {1e30, 1e30};
    for (int round = 0; round < 5; ++round) {
        Run("sync");  // neither side pays for the other's dirty pages
        std::filesystem::remove(cpTarget);
        auto t0 = std::chrono::steady_clock::now();
        if (!Run("cp '" + m.dvrPath + "' '" + cpTarget + "'")) return {};
        cpBest[0] = std::min(cpBest[0], Seconds(t0));
        if (!Run("sync '" + cpTarget + "'")) return {};
        cpBest[1] = std::min(cpBest[1], Seconds(t0));

        Run("sync");
        g.done.Reset();
        g.failed = false;
        std::filesystem::remove(g.dataPath);  // as cp's target: no old file in the way
        std::filesystem::remove(g.indexPath);
        t0 = std::chrono::steady_clock::now();
        if (zStartExtract(0, 0, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32)) != 0) return {};
        g.done.Wait();
        copyBest[1] = std::min(copyBest[1], Seconds(t0));
        copyBest[0] = std::min(copyBest[0], std::chrono::duration<double>(g.closing - t0).count());
        if (g.finalStage != 2 || g.failed || (!g.readOnly && std::filesystem::file_size(g.dataPath) != bytes)) {
            std::fprintf(stderr, "extraction failed (stage %d)\n", g.finalStage);
            return {};
        }
    }
    // The player holds one recording at a time: close this one for the next case.
    zPlayMSG(kCmdClose, 0, 0, 0, nullptr);
    for (int i = 0; i < 500 && zTellOpenedType() != -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::filesystem::remove_all(outDir);

    const double mib = static_cast<double>(bytes) / (1 << 20);
    const double gops = static_cast<double>(m.gops.size());
    std::printf("  range %.1f MiB in %zu GOPs\n", mib, m.gops.size());
    Ratios r;
    for (int sync = 0; sync < 2; ++sync) {
        std::printf("  %s  cp %.3f s %5.0f MiB/s   extract + copy %.3f s %5.0f MiB/s (%.1f us/GOP, cp %.1f)  "
                    "ratio %.2f\n",
                    sync ? "with a final sync" : "without a sync   ", cpBest[sync], mib / cpBest[sync], copyBest[sync],
                    mib / copyBest[sync], copyBest[sync] / gops * 1e6, cpBest[sync] / gops * 1e6,
                    cpBest[sync] / copyBest[sync]);
        r.ratio[sync] = cpBest[sync] / copyBest[sync];
    }
    std::fflush(stdout);
    r.ok = true;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t targetBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (uint64_t{1} << 29);
    g.readOnly = argc > 2 && std::strcmp(argv[2], "read-only") == 0;
    const char* only = argc > 3 ? argv[3] : nullptr;

    // Small: four CIF channels, about 28 KB a GOP. Large: eight channels of
    // 2816 x 2000 lossless, about 6 MB a GOP.
    const Case cases[2] = {{"small", CaseRecipe(4, 6, 0, 0, 15, 30)}, {"large", CaseRecipe(8, 7, 2816, 2008, 30, 0)}};

    void* lib = dlopen(TELVASK_SO, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    g.pre = reinterpret_cast<decltype(&zExtractPre)>(dlsym(lib, "zExtractPre"));
    g.write = reinterpret_cast<decltype(&zExtractWrite)>(dlsym(lib, "zExtractWrite"));
    g.fin = reinterpret_cast<decltype(&zExtractFin)>(dlsym(lib, "zExtractFin"));
    g.opened = reinterpret_cast<decltype(&zIsExtractOpened)>(dlsym(lib, "zIsExtractOpened"));
    if (!zInit(0, nullptr, nullptr, nullptr, nullptr, OnExtract, nullptr)) {
        std::fprintf(stderr, "cannot start the playback library\n");
        return 1;
    }
    Ratios ratio[2];
    for (int i = 0; i < 2; ++i) {
        if (only != nullptr && std::strcmp(only, cases[i].name) != 0) continue;
        ratio[i] = RunCase(cases[i], targetBytes);
        if (!ratio[i].ok) return 1;
    }
    std::printf("speed ratio of cp (goal >= 0.50 each)\n");
    std::printf("  without a sync     small GOPs %.2f  large GOPs %.2f\n", ratio[0].ratio[0], ratio[1].ratio[0]);
    std::printf("  with a final sync  small GOPs %.2f  large GOPs %.2f\n", ratio[0].ratio[1], ratio[1].ratio[1]);
    zRelease();
    dlclose(lib);
    return 0;
}
