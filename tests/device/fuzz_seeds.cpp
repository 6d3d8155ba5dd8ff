// Writes well-formed inputs for the fuzzers from generated recordings and
// media images, so that fuzzing starts past the header and layout checks.
// Usage: device_fuzz_seeds KIND DIR, KIND one of
//   sd, disk  card and disk images (sd_header_fuzz, disk_source_fuzz)
//   pair      file pairs, whole and damaged (index_reader_fuzz, range_extract_fuzz, gps_track_fuzz)
//   gop       GOPs of every version (gop_walk_fuzz, mov_walk_fuzz, export_writers_fuzz)
//   map       "app:" addresses with a disk's indexes (map_address_fuzz)
//   quick     a disk's quick, time and event indexes (find_quick_index_fuzz)
//   probe     a fake /sys tree and mount table of a disk image (device_probe_fuzz)
//   text      a recording's GPS texts (desktop_text_fuzz)
#include <dvrgen/dvrgen.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The byte offset at which SdSeed reads the header sector, and the length DiskSeed removes from
// the ring of a wrapped disk.
constexpr uint64_t kSdHeaderOffset = 15872;
constexpr uint64_t kDiskReserve = 10485760;

// Reads exactly n bytes starting at `at`. A seek or read that falls short throws, so the range
// must lie inside the file.
std::vector<uint8_t> ReadRange(const std::string& path, uint64_t at, uint64_t n) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b(n);
    f.seekg(static_cast<std::streamoff>(at));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    if (!f) throw std::runtime_error("cannot read " + path);
    return b;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    // The file is read whole as bytes. An empty file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes the length little-endian, so 300 becomes 0x2C, 0x01. Larger values throw rather than
// wrap, because a wrapped length would split the seed in the wrong place.
void PutU16(std::vector<uint8_t>& b, size_t v) {
    if (v > 0xFFFF) throw std::runtime_error("a seed part does not fit its 16-bit length");
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Append(std::vector<uint8_t>& b, const std::vector<uint8_t>& part) { b.insert(b.end(), part.begin(), part.end()); }

// The fuzzers put zeros behind the ring bytes themselves.
std::vector<uint8_t> WithoutZeroTail(std::vector<uint8_t> b) {
    // Trailing zeros are cut, then the length is rounded back up to a whole sector. With 2000
    // bytes whose last nonzero byte is byte 700, 1024 bytes are kept. std::min stops the rounding
    // from growing a buffer whose own length is not a whole sector; an all-zero buffer becomes
    // empty.
    size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) --n;
    b.resize(std::min(b.size(), (n + 511) / 512 * 512));
    return b;
}

// [u16 index length][512-byte header sector][time area up to its last unit][ring]
std::vector<uint8_t> SdSeed(const dvrgen::MediaManifest& m) {
    uint32_t maxUnit = 0;
    for (const auto& u : m.timeUnits) maxUnit = std::max(maxUnit, u.number);
    // The index covers units 0 to the highest one, at 16 bytes each, so a highest unit of 5 gives
    // 96 bytes. With no units it is still 16 bytes.
    const uint64_t indexLen = 16ull * (maxUnit + 1);
    std::vector<uint8_t> seed;
    PutU16(seed, indexLen);
    Append(seed, ReadRange(m.imagePath, kSdHeaderOffset, 512));
    Append(seed, ReadRange(m.imagePath, m.timeAreaStart, indexLen));
    // The ring is read from ringStart to the end of the image.
    Append(seed, WithoutZeroTail(ReadRange(m.imagePath, m.ringStart, m.imageSize - m.ringStart)));
    return seed;
}

// [u16 index length][u16 mount-table length][u8 flags][timeindex][mount table][ring less its reserve]
std::vector<uint8_t> DiskSeed(const dvrgen::MediaManifest& m) {
    const std::vector<uint8_t> index = ReadAll(m.indexDir + "/timeindex");
    // A fixed mount table: the system disk, a stick whose mount point holds a space written as the
    // mountinfo escape \040, and /proc.
    const std::string mounts =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "36 22 8:17 / /media/usb\\040stick rw,nosuid - vfat /dev/sdb1 rw\n"
        "37 22 0:21 / /proc rw - proc proc rw\n";
    // A wrapped image has kDiskReserve bytes taken off its ring length. An unwrapped one keeps the
    // whole ring.
    const uint64_t ring = m.wrapped ? m.ringLength - kDiskReserve : m.ringLength;
    std::vector<uint8_t> seed;
    PutU16(seed, index.size());
    PutU16(seed, mounts.size());
    // The flags byte is always zero in these seeds.
    seed.push_back(0);
    Append(seed, index);
    seed.insert(seed.end(), mounts.begin(), mounts.end());
    Append(seed, WithoutZeroTail(ReadRange(m.imagePath, m.ringStart, ring)));
    return seed;
}


void WriteSeed(const fs::path& out, const std::string& name, const std::vector<uint8_t>& seed) {
    std::ofstream f(out / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    f.close();
    if (!f.good()) throw std::runtime_error("cannot write a seed into " + out.string());
}

void WriteText(const fs::path& out, const std::string& name, const std::string& text) {
    WriteSeed(out, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// A small recording: short seeds, quick to generate.
dvrgen::Recipe SmallRecording(int version, int channels) {
    // fps is 2 from version 3 on and 0 before. There is one audio channel for version 4 and two
    // otherwise. The 6 GOPs are cut further by callers that need shorter seeds.
    dvrgen::Recipe s;
    s.version = version;
    s.channels = channels;
    s.fps = version >= 3 ? 2 : 0;
    s.resCode = 6;
    s.gops = 6;
    s.gopVariants = 2;
    s.crf = 51;
    s.threads = 1;
    s.audioChannels = version == 4 ? 1 : 2;
    s.carId = "KV-SEED";
    return s;
}

// [u16 index length][u8][u8][u8 ops][index][data], the layout of the file-pair fuzzers.
void PairSeeds(const fs::path& work, const fs::path& out) {
    // Each entry names the fixture and its seeds, and gives the damage flags and recording version
    // to generate.
    struct Pair {
        const char* name;
        uint32_t damage;
        int version;
    } pairs[] = {
        {"whole", dvrgen::kDamageNone, 4},
        {"v3", dvrgen::kDamageNone, 3},
        {"truncated_index", dvrgen::kDamageTruncatedIndex, 4},
        {"zero_closing", dvrgen::kDamageZeroClosing, 4},
        {"bad_index_magic", dvrgen::kDamageBadIndexMagic, 4},
        {"truncated_file", dvrgen::kDamageTruncatedFile, 4},
        {"short_gop_junk", dvrgen::kDamageShortGop | dvrgen::kDamageJunkSectors, 4},
    };
    for (const Pair& p : pairs) {
        // Without sound the files stay a few KiB: many runs a second.
        dvrgen::Recipe s = SmallRecording(p.version, 1);
        s.damage = p.damage;
        s.audio = false;
        s.gops = 4;
        // EnsureFixture is called by name under `work`, so each pair gets its own fixture.
        const dvrgen::Manifest m = dvrgen::EnsureFixture(s, work.string(), std::string("pair_") + p.name);
        const std::vector<uint8_t> index = ReadAll(m.inxPath);
        const std::vector<uint8_t> data = ReadAll(m.dvrPath);
        // Two readings of the selector bytes: units 1 to 8 (or a read
        // capacity of 32 KiB), and a long range.
        const uint8_t selectors[][2] = {{0x01, 0x08}, {0x00, 0x3F}};
        // Each pair yields two seeds, "_0" and "_1", which differ only in the two selector bytes
        // and the ops byte, 0x0E or 0x02.
        for (size_t k = 0; k < 2; ++k) {
            std::vector<uint8_t> seed;
            PutU16(seed, index.size());
            seed.push_back(selectors[k][0]);
            seed.push_back(selectors[k][1]);
            seed.push_back(k == 0 ? 0x0E : 0x02);
            Append(seed, index);
            Append(seed, data);
            WriteSeed(out, std::string("pair_") + p.name + "_" + std::to_string(k), seed);
        }
    }
}

// Every GOP of a recording of each version, as stored.
void GopSeeds(const fs::path& work, const fs::path& out) {
    // Each row is {version, channels}. Version 4 appears with both 4 and 8 channels.
    const int layouts[][2] = {{0, 4}, {1, 4}, {2, 8}, {3, 4}, {4, 4}, {4, 8}};
    for (const auto& l : layouts) {
        dvrgen::Recipe s = SmallRecording(l[0], l[1]);
        s.gops = 2;
        const std::string name = "gop_v" + std::to_string(l[0]) + "_" + std::to_string(l[1]);
        const dvrgen::Manifest m = dvrgen::EnsureFixture(s, work.string(), name);
        const std::vector<uint8_t> data = ReadAll(m.dvrPath);
        for (const dvrgen::GopEntry& g : m.gops) {
            // A GOP that the manifest places beyond the file throws, rather than slicing past the
            // end of the vector.
            if (g.fileOffset + g.storedSize > data.size()) throw std::runtime_error("GOP beyond its file");
            WriteSeed(out, name + "_" + std::to_string(g.index),
                      std::vector<uint8_t>(data.begin() + static_cast<long>(g.fileOffset),
                                           data.begin() + static_cast<long>(g.fileOffset + g.storedSize)));
        }
    }
}

// A default media recipe with the kind set to disk, built from the shared "recording" fixture that
// TextSeeds also uses. A failed write throws the generator's error text.
dvrgen::MediaManifest DiskImage(const fs::path& work) {
    const dvrgen::Manifest rec = dvrgen::EnsureFixture(SmallRecording(4, 1), work.string(), "recording");
    dvrgen::MediaRecipe recipe;
    recipe.kind = dvrgen::MediaKind::kDisk;
    dvrgen::MediaManifest m;
    std::string err;
    if (!dvrgen::WriteMediaImage(recipe, rec, work.string(), "disk", &m, &err)) throw std::runtime_error(err);
    return m;
}

// Keeps the first 16 bytes. A shorter file is padded with zeros by resize.
std::vector<uint8_t> Head16(const std::string& path) {
    std::vector<uint8_t> b = ReadAll(path);
    b.resize(16);
    return b;
}

// [u16 address length][address][quick header][time header][quick units][time units]
void MapSeeds(const fs::path& work, const fs::path& out) {
    const dvrgen::MediaManifest m = DiskImage(work);
    const std::vector<uint8_t> timeIndex = ReadAll(m.indexDir + "/timeindex");
    // The blob is in the order that the comment above MapSeeds gives. Each time unit's 16 bytes
    // are copied from offset 16 * number in the timeindex file.
    std::vector<uint8_t> indexes = m.quickHeader;
    Append(indexes, Head16(m.indexDir + "/timeindex"));
    for (const auto& q : m.quickUnits) Append(indexes, q.second);
    for (const dvrgen::MediaUnit& u : m.timeUnits) {
        const size_t at = 16ull * u.number;
        if (at + 16 > timeIndex.size()) throw std::runtime_error("time unit beyond its index");
        indexes.insert(indexes.end(), timeIndex.begin() + static_cast<long>(at), timeIndex.begin() + static_cast<long>(at + 16));
    }
    // The number of the first quick unit, or 1 when there are none, goes into the two search
    // addresses.
    const uint32_t unit = m.quickUnits.empty() ? 1 : m.quickUnits.front().first;
    const std::string addresses[] = {"app:search&" + std::to_string(unit), "app:search& -" + std::to_string(unit),
                                     "app:nomal&", "app:GetFocus&", "APP:Online&", "file:///x/gis.html"};
    // One seed per address, map_0 to map_5, each followed by the same index blob.
    for (size_t k = 0; k < std::size(addresses); ++k) {
        std::vector<uint8_t> seed;
        PutU16(seed, addresses[k].size());
        seed.insert(seed.end(), addresses[k].begin(), addresses[k].end());
        Append(seed, indexes);
        WriteSeed(out, "map_" + std::to_string(k), seed);
    }
}

// [quick header][time header][event header][u8 search][u8 units][i16 threshold][quick units]
void QuickSeeds(const fs::path& work, const fs::path& out) {
    const dvrgen::MediaManifest m = DiskImage(work);
    // Four seeds, one per search value 0 to 3. The threshold is a little-endian i16 of 0 for
    // search 0 and 20 otherwise.
    for (uint8_t search = 0; search < 4; ++search) {
        std::vector<uint8_t> seed = m.quickHeader;
        Append(seed, Head16(m.indexDir + "/timeindex"));
        Append(seed, Head16(m.indexDir + "/eventindex"));
        seed.push_back(search);
        // The unit count is cut to 8 bits, so it is only right for fewer than 256 quick units.
        seed.push_back(static_cast<uint8_t>(m.quickUnits.size()));
        seed.push_back(search == 0 ? 0 : 20);
        seed.push_back(0);
        for (const auto& q : m.quickUnits) Append(seed, q.second);
        WriteSeed(out, "quick_" + std::to_string(search), seed);
    }
}

// "path=content" lines of a fake /sys/block, "--", then mountinfo.
void ProbeSeeds(const fs::path& work, const fs::path& out) {
    const dvrgen::MediaManifest m = DiskImage(work);
    // Converts bytes to 512-byte sectors, rounded down.
    auto sectors = [](uint64_t bytes) { return std::to_string(bytes / 512); };
    // sdb has the disk image's size and two partitions laid out like the image. loop0 has the same
    // size, loop1 is empty, and ram0 is 8 sectors.
    const std::string disk = "sdb/size=" + sectors(m.imageSize) + "\nsdb/removable=1\nsdb/dev=8:16\n" +
                             "sdb/queue/logical_block_size=512\n" + "sdb/sdb1/partition=1\nsdb/sdb1/start=" +
                             sectors(m.indexPartStart) + "\nsdb/sdb1/size=" + sectors(m.indexPartSize) +
                             "\nsdb/sdb1/dev=8:17\n" + "sdb/sdb2/partition=2\nsdb/sdb2/start=" + sectors(m.ringStart) +
                             "\nsdb/sdb2/size=" + sectors(m.ringLength) + "\nsdb/sdb2/dev=8:18\n" +
                             "loop0/size=" + sectors(m.imageSize) + "\nloop0/dev=7:0\nloop1/size=0\nram0/size=8\n";
    const std::string mounts =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "36 22 8:17 / /media/usb\\040stick rw,nosuid - vfat /dev/sdb1 rw\n"
        "37 22 0:21 / /proc rw - proc proc rw\n";
    // The same tree is written twice, once followed by "--" and a mount table and once with no
    // table at all.
    WriteText(out, "probe_disk", disk + "--\n" + mounts);
    WriteText(out, "probe_no_mounts", disk);
}

// The fixed-width GPS texts of a recording: longitude, latitude, altitude.
void TextSeeds(const fs::path& work, const fs::path& out) {
    const dvrgen::Manifest m = dvrgen::EnsureFixture(SmallRecording(4, 1), work.string(), "recording");
    // At most four texts are written, each the longitude, latitude and altitude strings joined
    // together. Only a recording without any position throws.
    int k = 0;
    for (const dvrgen::GopEntry& g : m.gops) {
        for (const dvrgen::GpsRecord& r : g.vehicle.gps) {
            if (k >= 4) return;
            WriteText(out, "gps_" + std::to_string(k++), r.lon + r.lat + r.alt);
        }
    }
    if (k == 0) throw std::runtime_error("the recording holds no position");
}

}  // namespace

int main(int argc, char** argv) {
    // With any argument count other than two, the kind is empty, so the usage message is printed
    // and the exit status is 2.
    const std::string kind = argc == 3 ? argv[1] : "";
    const std::string kinds[] = {"sd", "disk", "pair", "gop", "map", "quick", "probe", "text"};
    if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) {
        std::fprintf(stderr, "usage: device_fuzz_seeds sd|disk|pair|gop|map|quick|probe|text DIR\n");
        return 2;
    }
    const bool sd = kind == "sd";
    const fs::path out = argv[2];
    std::error_code ec;
    // A work directory per process id, so that runs at the same time do not share fixtures. It is
    // removed on every exit after this point.
    const fs::path work = fs::temp_directory_path() / ("device_fuzz_seeds." + std::to_string(::getpid()));
    try {
        fs::create_directories(out);
        fs::create_directories(work);
        // The kinds other than sd and disk build their own fixtures and return here.
        if (kind != "sd" && kind != "disk") {
            if (kind == "pair") PairSeeds(work, out);
            if (kind == "gop") GopSeeds(work, out);
            if (kind == "map") MapSeeds(work, out);
            if (kind == "quick") QuickSeeds(work, out);
            if (kind == "probe") ProbeSeeds(work, out);
            if (kind == "text") TextSeeds(work, out);
            fs::remove_all(work, ec);
            return 0;
        }
        // A small recording keeps the seeds short.
        dvrgen::Recipe s;
        // One recording of 10 GOPs backs all four media layouts.
        s.version = 4;
        s.channels = 1;
        s.fps = 4;
        s.resCode = 6;
        s.gops = 10;
        s.gopVariants = 2;
        s.crf = 51;
        s.threads = 1;
        s.carId = "KV-SEED";
        const dvrgen::Manifest rec = dvrgen::EnsureFixture(s, work.string(), "recording");

        struct Layout {
            const char* name;
            bool wrapped;
            bool straddle;
            int trailing;
        };
        // Each layout is {name, wrapped, straddle, trailing GOPs}. The straddle layouts also get 8
        // gap sectors instead of 3.
        const Layout layouts[] = {
            {"plain", false, false, 2},
            {"wrapped", true, false, 2},
            {"straddle", true, true, 0},
            {"straddle_trailing", true, true, 2},
        };
        for (const Layout& l : layouts) {
            dvrgen::MediaRecipe recipe;
            recipe.kind = sd ? dvrgen::MediaKind::kSdCard : dvrgen::MediaKind::kDisk;
            recipe.wrapped = l.wrapped;
            recipe.straddle = l.straddle;
            recipe.trailingGops = l.trailing;
            recipe.gapSectors = l.straddle ? 8 : 3;
            dvrgen::MediaManifest m;
            std::string err;
            if (!dvrgen::WriteMediaImage(recipe, rec, work.string(), l.name, &m, &err)) {
                throw std::runtime_error(err);
            }
            const std::vector<uint8_t> seed = sd ? SdSeed(m) : DiskSeed(m);
            // The seeds are named "<kind>_seed_<layout>". argv[1] is the kind checked above.
            std::ofstream f(out / (std::string(argv[1]) + "_seed_" + l.name), std::ios::binary);
            f.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
            if (!f.good()) throw std::runtime_error("cannot write a seed into " + out.string());
        }
    } catch (const std::exception& e) {
        // Any error is printed, the work directory is removed, and the exit status is 1.
        std::fprintf(stderr, "device_fuzz_seeds: %s\n", e.what());
        fs::remove_all(work, ec);
        return 1;
    }
    fs::remove_all(work, ec);
    return 0;
}
