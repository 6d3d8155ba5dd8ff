// Raw copy through range extraction beside `cp` of the same bytes.
//
// A recording of about 1 GiB is generated once (kept in the fixture folder).
// The whole range, first unit to closing unit, is extracted by the playback
// library on its extract thread and written by the clip export library's raw
// copy, driven from the extract callback as the desktop program does; the
// same .dvr is then copied by `cp`. Both read from a warm page cache. The
// figure that matters is the ratio of the two speeds (goal: at least 0.5).
#include <dvrgen/dvrgen.h>
#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>
#include <kestrova/telvask_api.h>
#include <platform/event.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

struct {
    decltype(&zExtractPre) pre = nullptr;
    decltype(&zExtractWrite) write = nullptr;
    decltype(&zExtractFin) fin = nullptr;
    decltype(&zIsExtractOpened) opened = nullptr;
    std::string dataPath, indexPath;
    platform::Event done{true, false};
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
        if (g.opened()) g.fin();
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

}  // namespace

int main(int argc, char** argv) {
    const uint64_t targetBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (uint64_t{1} << 30);
    g.readOnly = argc > 2 && std::strcmp(argv[2], "read-only") == 0;
    dvrgen::Spec spec;
    spec.version = 4;
    spec.channels = 8;
    spec.resCode = 2;
    spec.fps = 15;
    spec.gopVariants = 4;
    spec.crf = 8;  // large pictures, so the range is mostly picture data
    // Size one GOP first, then generate enough of them for the target.
    spec.gops = 4;
    const dvrgen::Manifest probe = dvrgen::EnsureFixture(spec, KESTROVA_FIXTURE_DIR, "bench_raw_copy_probe");
    const uint64_t perGop = probe.dvrSize / probe.gops.size();
    spec.gops = static_cast<int>(targetBytes / perGop + 1);
    std::printf("generating %d GOPs of about %llu bytes...\n", spec.gops, static_cast<unsigned long long>(perGop));
    const dvrgen::Manifest m = dvrgen::EnsureFixture(spec, KESTROVA_FIXTURE_DIR, "bench_raw_copy");

    const std::filesystem::path outDir = std::filesystem::path(KESTROVA_FIXTURE_DIR) / "bench_raw_copy_out";
    std::filesystem::create_directories(outDir);
    g.dataPath = (outDir / "copy.dvr").string();
    g.indexPath = (outDir / "copy.inx").string();
    const std::string cpTarget = (outDir / "cp.dvr").string();

    void* lib = dlopen(TELVASK_SO, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    g.pre = reinterpret_cast<decltype(&zExtractPre)>(dlsym(lib, "zExtractPre"));
    g.write = reinterpret_cast<decltype(&zExtractWrite)>(dlsym(lib, "zExtractWrite"));
    g.fin = reinterpret_cast<decltype(&zExtractFin)>(dlsym(lib, "zExtractFin"));
    g.opened = reinterpret_cast<decltype(&zIsExtractOpened)>(dlsym(lib, "zIsExtractOpened"));
    if (!zInit(0, nullptr, nullptr, nullptr, nullptr, OnExtract, nullptr) ||
        !zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0)) {
        std::fprintf(stderr, "cannot open the recording\n");
        return 1;
    }
    idxHd hd{};
    idxData closing{};
    zTellTimeInxHd(&hd);
    zTellTimeInxUnit(hd.lastUnit, &closing);
    const uint64_t bytes = closing.gopOffset;

    WarmCache(m.dvrPath);
    double best[2] = {1e30, 1e30};
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(cpTarget);
        auto t0 = std::chrono::steady_clock::now();
        const std::string cmd = "cp '" + m.dvrPath + "' '" + cpTarget + "'";
        if (std::system(cmd.c_str()) != 0) return 1;
        best[0] = std::min(best[0], Seconds(t0));

        g.done.Reset();
        std::filesystem::remove(g.dataPath);  // as cp's target: no old file to empty first
        std::filesystem::remove(g.indexPath);
        t0 = std::chrono::steady_clock::now();
        if (zStartExtract(0, 0, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32)) != 0) return 1;
        g.done.Wait();
        best[1] = std::min(best[1], Seconds(t0));
        if (g.finalStage != 2 || g.failed || (!g.readOnly && std::filesystem::file_size(g.dataPath) != bytes)) {
            std::fprintf(stderr, "extraction failed (stage %d)\n", g.finalStage);
            return 1;
        }
    }
    const double mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("range          %.1f MiB (%zu GOPs)\n", mib, m.gops.size());
    std::printf("cp             %.3f s  %.0f MiB/s\n", best[0], mib / best[0]);
    std::printf("extract + copy %.3f s  %.0f MiB/s\n", best[1], mib / best[1]);
    std::printf("speed ratio    %.2f of cp (goal >= 0.50)\n", best[0] / best[1]);

    zRelease();
    dlclose(lib);
    std::filesystem::remove_all(outDir);
    return 0;
}
