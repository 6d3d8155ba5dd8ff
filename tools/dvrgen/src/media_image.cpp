// DVR hard-disk and raw SD card images: the GOPs of a generated recording laid
// out in a ring, with the time, event and quick indexes the DVR keeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "internal.h"

namespace dvrgen {

namespace {

using detail::LeWriter;

// Builds a DVR disk or SD-card image from a generated recording's GOPs, together with index
// records that point into it, and returns a manifest of where everything landed. WriteMediaImage
// checks the recipe and reads every GOP from the recording file, each padded to whole sectors. It
// lays the GOPs into a ring, either in one run or wrapped as newer data, then a junk gap, then
// older data, and derives time, event and quick units from those positions. Damage is applied only
// to the copies that are written, so the manifest keeps the true values. A card carries its header
// sector and three index areas inside the image, while a disk gets an MBR and three index files in
// a sibling directory.
constexpr uint64_t kMiB = 1024 * 1024;
// Largest unit number. NextUnit wraps past it to 1, so the numbering never reaches 0 and slot 0 of
// each index stays free for the header.
constexpr uint32_t kUnitMax = 0xFFFFFu;
// Byte offset of the card's header sector; sdTimeAreaStart must lie at least one sector beyond it.
constexpr uint64_t kSdHeaderOffset = 15872;
// On a card the time, event and quick areas follow one another in this order, and the ring starts
// right after the quick area.
constexpr uint64_t kAreaTime = 16 * kMiB;
constexpr uint64_t kAreaEvent = 16 * kMiB;
constexpr uint64_t kAreaQuick = 128 * kMiB;
// Added behind the older data of a wrapped disk ring only.
constexpr uint64_t kDiskReserve = 10 * kMiB;
// Partition bounds in sectors: the index partition covers sectors 2048..4095 and the ring
// partition starts right after it.
constexpr uint64_t kDiskIndexPartLba = 2048;
constexpr uint64_t kDiskIndexPartSectors = 2048;
constexpr uint64_t kDiskRingLba = 4096;
constexpr uint64_t kSlack = 64 * 1024;  // zeros behind unwrapped data

// Examples: NextUnit(5) is 6 and NextUnit(0xFFFFF) is 1.
uint32_t NextUnit(uint32_t n) { return n >= kUnitMax ? 1 : n + 1; }

// Owns one POSIX descriptor and closes it on destruction; copying is deleted so the descriptor is
// closed only once.
class Fd {
public:
    Fd() = default;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // O_TRUNC empties any existing file, then ftruncate sets the full length, so every region that
    // is never written reads as zeros. If ftruncate fails, the descriptor stays open until Close
    // or the destructor.
    bool Create(const std::string& path, uint64_t size) {
        fd_ = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
    }
    // Writes at an absolute offset without moving a file position. It loops because pwrite may
    // write fewer bytes than asked, and it gives up on a zero or negative return.
    bool Put(uint64_t at, const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Clears fd_ before closing so the destructor cannot close it a second time; with nothing open
    // it reports success.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

// Four little-endian u32 values (16 bytes), then zeros up to size; callers pass 16 or 128, and
// size below 16 would underflow.
std::vector<uint8_t> IndexHeader(uint32_t magic, uint32_t first, uint32_t last, uint32_t fourth, size_t size) {
    std::vector<uint8_t> b;
    LeWriter w(b);
    w.U32(magic);
    w.U32(first);
    w.U32(last);
    w.U32(fourth);
    w.Zeros(size - 16);
    return b;
}

// A 16-byte slot: time, flags, 64-bit offset. The unit number is not stored; the slot's position
// (16 * number) carries it.
std::vector<uint8_t> IndexUnitBytes(const MediaUnit& u) {
    std::vector<uint8_t> b;
    LeWriter w(b);
    w.U32(u.time);
    w.U32(u.flags);
    w.U64(u.offset);
    return b;
}

// One 512-byte sector: 446 zero bytes, four 16-byte partition entries (the index partition, then
// the ring partition or 16 zeros, then 32 zeros for the last two), and the 0x55 0xAA signature.
std::vector<uint8_t> Mbr(uint64_t ringSectors, bool onePartition) {
    std::vector<uint8_t> b;
    LeWriter w(b);
    w.Zeros(446);
    auto entry = [&w](uint8_t type, uint32_t lba, uint32_t sectors) {
        w.U8(0x00);  // not bootable
        w.U8(0xFE);  // CHS fields unused: LBA only
        w.U8(0xFF);
        w.U8(0xFF);
        w.U8(type);
        w.U8(0xFE);
        w.U8(0xFF);
        w.U8(0xFF);
        w.U32(lba);
        w.U32(sectors);
    };
    entry(0x0C, static_cast<uint32_t>(kDiskIndexPartLba), static_cast<uint32_t>(kDiskIndexPartSectors));
    if (onePartition) {
        w.Zeros(16);
    } else {
        entry(0xDA, static_cast<uint32_t>(kDiskRingLba), static_cast<uint32_t>(ringSectors));
    }
    w.Zeros(32);
    w.U8(0x55);
    w.U8(0xAA);
    return b;
}

// The signature is held in a 128-byte text field, and badSignature only appends an X; then 16
// filler bytes, the time area's start as a u64, and zeros to one sector.
std::vector<uint8_t> SdHeaderSector(uint64_t timeAreaStart, bool badSignature) {
    std::vector<uint8_t> b;
    LeWriter w(b);
    const std::string sig = badSignature ? "SD RAW FORMATX" : "SD RAW FORMAT";
    w.Text(sig, 128);
    for (int i = 0; i < 16; ++i) w.U8(0x11);  // not read by the player
    w.U64(timeAreaStart);
    w.Zeros(kSectorSize - b.size());
    return b;
}

// Pseudo-random bytes that depend only on seed, so the same call always yields the same gap
// contents.
std::vector<uint8_t> Junk(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed * 2654435761u + 7u;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(x >> 24);
    }
    // No sector of it may look like a GOP header.
    for (size_t at = 0; at + 4 <= n; at += kSectorSize) b[at] = 0x5A;
    return b;
}

// Reads each GOP at its fileOffset from rec.dvrPath into a buffer rounded up to whole sectors with
// a zero tail. out receives one buffer per GOP in the manifest's order, and it may already hold
// some when a later read fails.
bool ReadRecordingGops(const Manifest& rec, std::vector<std::vector<uint8_t>>* out, std::string* error) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(rec.dvrPath.c_str(), "rb"), &std::fclose);
    if (!f) {
        *error = "cannot open " + rec.dvrPath;
        return false;
    }
    for (const GopEntry& g : rec.gops) {
        std::vector<uint8_t> bytes(detail::RoundUpSector(g.storedSize), 0);
        if (std::fseek(f.get(), static_cast<long>(g.fileOffset), SEEK_SET) != 0 ||
            std::fread(bytes.data(), 1, g.storedSize, f.get()) != g.storedSize) {
            *error = "cannot read GOP " + std::to_string(g.index) + " of " + rec.dvrPath;
            return false;
        }
        out->push_back(std::move(bytes));
    }
    return true;
}

}  // namespace

// Cycles through 1..14: k = 0 gives 1, k = 13 gives 14, k = 14 gives 1 again.
int MediaEventType(int k) { return 1 + k % 14; }

// One 128-byte quick record whose readings vary with j: 16 bytes of unit, speed and signed values,
// the tyre pairs, zeros to byte 84, then three text fields and zeros to 128.
std::vector<uint8_t> MediaQuickUnit(uint32_t unit, int j) {
    std::vector<uint8_t> b;
    LeWriter w(b);
    w.U32(unit);
    w.U16(static_cast<uint32_t>(30 + j % 90));  // speed, km/h
    w.U16(j % 5 == 1 ? 250u : 20u + static_cast<uint32_t>(j % 10));  // 250 stands for -6
    // Signed values are stored as two's-complement bytes; j % 7 - 3 ranges over -3..3.
    w.U8(static_cast<uint8_t>(static_cast<int8_t>(j % 7 - 3)));
    w.U8(static_cast<uint8_t>(static_cast<int8_t>(-(j % 5))));
    w.U8(static_cast<uint8_t>(static_cast<int8_t>(63)));
    w.U8(0);
    w.U8(4);  // tyre count
    w.Zeros(3);
    for (int i = 0; i < 4; ++i) {
        w.U8(static_cast<uint32_t>(100 + i + j % 10));  // PSI
        w.U8(static_cast<uint32_t>(40 + 25 + i));       // 25 degrees + 40
    }
    // Pads to byte 84, where the position texts begin.
    w.Zeros(84 - b.size());
    w.Text("2232.1234N", 10);
    w.Zeros(2);
    // 1000 + j % 9000 always has four digits, so "11403." plus four digits plus "E" fills exactly
    // the 11-byte field.
    w.Text("11403." + std::to_string(1000 + j % 9000) + "E", 11);
    w.Zeros(1);
    w.Text("  123.4", 7);
    w.Zeros(128 - b.size());
    return b;
}

bool WriteMediaImage(const MediaRecipe& recipe, const Manifest& rec, const std::string& dir, const std::string& name,
                     MediaManifest* out, std::string* error) {
    namespace fs = std::filesystem;
    // A null error pointer is redirected to a local string so the failure paths can always assign
    // to it.
    std::string dummy;
    if (!error) error = &dummy;
    if (!out) {
        *error = "no manifest given";
        return false;
    }
    const bool sd = recipe.kind == MediaKind::kSdCard;
    const int n = static_cast<int>(rec.gops.size());
    // older is how many GOPs from the start of the recording lie after the gap when wrapped;
    // unwrapped, all n count as older and newer is 0.
    const int older = recipe.wrapped ? recipe.olderGops : n;
    const int newer = n - older;
    if (recipe.firstUnit < 1 || recipe.firstUnit > kUnitMax) {
        *error = "first unit outside 1..0xFFFFF";
        return false;
    }
    // leadIn must be whole sectors. earlierLapUnits needs a wrapped ring and may not exceed older,
    // because those units take their offsets from the last older GOPs.
    if (recipe.trailingGops < 0 || recipe.overwrittenUnits < 0 || recipe.eventEvery < 1 || recipe.leadIn % kSectorSize ||
        recipe.earlierLapUnits < 0 || (recipe.earlierLapUnits > 0 && (!recipe.wrapped || recipe.earlierLapUnits > older))) {
        *error = "bad media recipe";
        return false;
    }
    if (recipe.wrapped) {
        // Laid on GOP starts, the overwritten units' offsets need as many
        // indexed newer GOPs in front of the newest.
        const int newerIndexed = newer - recipe.trailingGops;
        // Without straddling, lost unit i takes newer GOP older + i's offset, so the lost count
        // must stay below the indexed newer GOPs. Example: n = 10, older = 6, trailingGops = 1
        // gives newerIndexed = 3, so at most 2 lost units. At least two gap sectors keep segBEnd +
        // one sector, where the junk event points, inside the gap.
        if (older < 1 || newerIndexed < 1 ||
            (!recipe.straddle && recipe.overwrittenUnits > 0 && recipe.overwrittenUnits >= newerIndexed) ||
            (recipe.straddle && recipe.overwrittenUnits < 1) || recipe.gapSectors < 2) {
            *error = "wrapped image needs older GOPs, indexed newer GOPs beyond the overwritten units and a gap";
            return false;
        }
    } else if (n - recipe.trailingGops < 1) {
        *error = "no indexed GOP";
        return false;
    }
    // The time area must be sector-aligned and start behind the header sector.
    if (sd && (recipe.sdTimeAreaStart < kSdHeaderOffset + kSectorSize || recipe.sdTimeAreaStart % kSectorSize)) {
        *error = "time area must lie behind the header sector, on a sector";
        return false;
    }

    std::vector<std::vector<uint8_t>> bytes;
    if (!ReadRecordingGops(rec, &bytes, error)) return false;
    // A straddling lost unit starts one sector into the newest GOP, so that GOP must span at least
    // two sectors.
    if (recipe.wrapped && recipe.straddle && bytes.back().size() < 2 * kSectorSize) {
        *error = "the newest GOP is too short to straddle an old one";
        return false;
    }

    MediaManifest m;
    m.kind = recipe.kind;
    m.recording = rec;
    m.wrapped = recipe.wrapped;
    // std::filesystem::create_directories throws on failure here, since no error_code is passed.
    fs::create_directories(dir);
    m.imagePath = (fs::path(dir) / (name + ".img")).string();

    // Ring positions are medium offsets: from the ring partition's start on a
    // disk, from the card's start on a card.
    uint64_t base = 0;
    // On a card the areas follow sdTimeAreaStart: the event area is 16 MiB later, the quick area
    // 32 MiB later, and the ring 160 MiB later. base is the ring start, so card ring positions are
    // absolute.
    if (sd) {
        m.timeAreaStart = recipe.sdTimeAreaStart;
        m.eventAreaStart = m.timeAreaStart + kAreaTime;
        m.quickAreaStart = m.eventAreaStart + kAreaEvent;
        m.ringStart = m.quickAreaStart + kAreaQuick;
        base = m.ringStart;
    } else {
        m.indexPartStart = kDiskIndexPartLba * kSectorSize;
        m.indexPartSize = kDiskIndexPartSectors * kSectorSize;
        m.ringStart = kDiskRingLba * kSectorSize;
    }

    m.gops.resize(n);
    // Data offsets count the recording as one stream from its oldest GOP, so newer GOPs begin at
    // sumOlder.
    uint64_t sumOlder = 0;
    for (int g = 0; g < older; ++g) sumOlder += bytes[g].size();
    uint64_t ringEnd = 0;  // medium offset of the ring's end
    // Unwrapped: leadIn bytes, then every GOP back to back. The ring ends kSlack past the data,
    // leaving a zero tail.
    if (!recipe.wrapped) {
        uint64_t pos = base + recipe.leadIn;
        m.segAStart = pos;
        for (int g = 0; g < n; ++g) {
            m.gops[g].ringOffset = pos;
            m.gops[g].dataOffset = pos - m.segAStart;
            pos += bytes[g].size();
        }
        m.segAEnd = pos;
        m.totalLength = pos - m.segAStart;
        ringEnd = pos + kSlack;
    } else {
        // Wrapped: newer GOPs from base (segment B), gapSectors of junk, then older GOPs (segment
        // A). Example: older sizes 1024 and 1024, a newer one of 512, gap g: the newer GOP sits at
        // base and the older ones at base+512+g and base+1536+g, with data offsets 2048, 0 and
        // 1024.
        uint64_t pos = base;
        m.segBStart = pos;
        for (int g = older; g < n; ++g) {
            m.gops[g].ringOffset = pos;
            m.gops[g].dataOffset = sumOlder + (pos - base);
            pos += bytes[g].size();
        }
        m.segBEnd = pos;
        pos += static_cast<uint64_t>(recipe.gapSectors) * kSectorSize;
        m.segAStart = pos;
        for (int g = 0; g < older; ++g) {
            m.gops[g].ringOffset = pos;
            m.gops[g].dataOffset = pos - m.segAStart;
            pos += bytes[g].size();
        }
        m.segAEnd = pos;
        // totalLength counts GOP bytes only, without the gap.
        m.totalLength = sumOlder + (m.segBEnd - m.segBStart);
        ringEnd = sd ? pos : pos + kDiskReserve;
    }
    for (int g = 0; g < n; ++g) {
        m.gops[g].gop = g;
        m.gops[g].storedSize = static_cast<uint32_t>(bytes[g].size());
        m.gops[g].time = rec.gops[g].time;
    }
    m.beginTime = m.gops[0].time;
    m.endTime = m.gops[n - 1].time;
    // Card ring positions are absolute, so the image ends at ringEnd; disk positions are relative,
    // so the image is the ring partition's start plus the ring's length.
    if (sd) {
        m.ringLength = ringEnd - m.ringStart;
        m.imageSize = ringEnd;
    } else {
        m.ringLength = ringEnd;
        m.imageSize = m.ringStart + m.ringLength;
    }

    // Time units: the previous lap's lost ones, then one per indexed GOP in time order.
    const int gopSeconds = GopSeconds(rec.recipe);
    uint32_t number = recipe.firstUnit;
    const int lost = recipe.wrapped ? recipe.overwrittenUnits : 0;
    // Units of the lap before the lost ones: their GOPs lay where the older
    // data's last GOPs are now.
    const int earlier = recipe.wrapped ? recipe.earlierLapUnits : 0;
    // Example with lost = 2, earlier = 1, gapSectors = 2, gopSeconds = 1 and oldest time t: the
    // earlier unit gets t-5, the lost ones t-4 and t-3, so the times keep rising toward t.
    for (int i = 0; i < earlier; ++i) {
        MediaUnit u;
        u.number = number;
        u.time = m.gops[0].time - static_cast<uint32_t>((lost + earlier - i + recipe.gapSectors) * gopSeconds);
        u.offset = m.gops[older - earlier + i].ringOffset;
        u.dataOffset = -1;  // overwritten by the older data
        m.timeUnits.push_back(u);
        number = NextUnit(number);
    }
    // Straddling: the last lost GOP started one sector into the newest GOP
    // and its tail is the junk in front of the oldest data; the others
    // started on sectors spread over the newer data before it.
    const uint64_t straddled = m.gops[n - 1].ringOffset + kSectorSize;
    // spread is the sector step that spaces the lost units before the straddled one. Example:
    // straddled 10 sectors past base with lost = 3 gives spread 3, so the units land at sectors 1
    // and 4 and then at straddled.
    const uint64_t spread = lost > 1 ? (straddled - base) / kSectorSize / static_cast<uint64_t>(lost) : 0;
    for (int i = 0; i < lost; ++i) {
        MediaUnit u;
        u.number = number;
        u.time = m.gops[0].time - static_cast<uint32_t>((lost - i + recipe.gapSectors) * gopSeconds);
        if (recipe.straddle) {
            u.offset = i == lost - 1 ? straddled : base + (1 + static_cast<uint64_t>(i) * spread) * kSectorSize;
        } else {
            u.offset = m.gops[older + i].ringOffset;
        }
        u.dataOffset = -1;  // overwritten by the newer data
        m.timeUnits.push_back(u);
        number = NextUnit(number);
    }
    // The first unit with real data; any earlier and lost units are numbered before it.
    m.oldestUnit = number;
    // The last trailingGops GOPs get no unit and keep indexed false.
    for (int g = 0; g < n - recipe.trailingGops; ++g) {
        MediaUnit u;
        u.number = number;
        u.time = m.gops[g].time;
        u.offset = m.gops[g].ringOffset;
        u.dataOffset = static_cast<int64_t>(m.gops[g].dataOffset);
        m.gops[g].indexed = true;
        m.gops[g].unit = number;
        m.timeUnits.push_back(u);
        number = NextUnit(number);
    }
    m.timeMagic = kIndexMagic;
    m.timeFirst = m.timeUnits.front().number;
    m.timeLast = m.timeUnits.back().number;
    m.wrapMarker = recipe.wrapped ? 1 : 0;
    if (!recipe.wrapped) m.oldestUnit = m.timeFirst;

    // Events: one whose GOP lies in the junk between newest and oldest data,
    // then one for every eventEvery-th real unit.
    int k = 0;
    // Wrapped only: this event reuses the first time unit's number and time, but points one sector
    // into the junk gap.
    if (recipe.wrapped) {
        MediaUnit e;
        e.time = m.timeUnits.front().time;
        // Flags carry the unit number in the low 20 bits (kUnitMax fits there) and the event type
        // from bit 20 up.
        e.flags = m.timeUnits.front().number | (static_cast<uint32_t>(MediaEventType(k++)) << 20);
        e.offset = m.segBEnd + kSectorSize;
        e.dataOffset = -1;
        m.eventUnits.push_back(e);
    }
    // Earlier and lost units get no events of their own. Counting from the first real unit, every
    // eventEvery-th one gets an event; with eventEvery 3 that is real units 0, 3, 6 and so on.
    const size_t stale = static_cast<size_t>(lost + earlier);
    for (size_t j = stale; j < m.timeUnits.size(); ++j) {
        if ((j - stale) % static_cast<size_t>(recipe.eventEvery) != 0) continue;
        const MediaUnit& t = m.timeUnits[j];
        MediaUnit e;
        e.time = t.time;
        e.flags = t.number | (static_cast<uint32_t>(MediaEventType(k++)) << 20);
        e.offset = t.offset;
        e.dataOffset = t.dataOffset;
        m.eventUnits.push_back(e);
    }
    // Events are numbered 1..count in list order, so event slot 0 stays free for the header.
    for (size_t i = 0; i < m.eventUnits.size(); ++i) m.eventUnits[i].number = static_cast<uint32_t>(i + 1);
    m.eventFirst = 1;
    m.eventLast = static_cast<uint32_t>(m.eventUnits.size());

    // Quick units carry the number of their time unit.
    m.quickHeader = IndexHeader(kIndexMagic, m.timeFirst, m.timeLast, m.wrapMarker, 128);
    // Every time unit, the stale ones included, gets a quick record keyed by its number and
    // written at 128 * number.
    for (size_t j = 0; j < m.timeUnits.size(); ++j) {
        m.quickUnits.emplace_back(m.timeUnits[j].number,
                                  MediaQuickUnit(m.timeUnits[j].number, static_cast<int>(j)));
    }

    // Damage to the stored index (the manifest keeps the truth).
    uint32_t storedFirst = m.timeFirst, storedLast = m.timeLast;
    std::vector<MediaUnit> storedUnits = m.timeUnits;
    // Only the stored first and last numbers are damaged; the manifest and the quick header keep
    // the true ones.
    if (recipe.damage & kMediaBadUnitNumbers) {
        storedFirst = 0;
        storedLast = 0xFFFFFFFFu;
    }
    // Moves the newest stored unit's offset far beyond any image size.
    if (recipe.damage & kMediaNewestOutsideRing) storedUnits.back().offset = 0x7FFFFFFFFFFF0000ull;
    uint64_t storedT = m.timeAreaStart;
    // On a card the header then points the time area one MiB past the image's end.
    if (sd && (recipe.damage & kMediaShortTimeIndex)) storedT = m.imageSize + kMiB;

    // Unit numbers wrap, so the highest number, not the last one, sizes the disk index files.
    uint32_t maxUnit = 0;
    for (const MediaUnit& u : m.timeUnits) maxUnit = std::max(maxUnit, u.number);
    uint32_t maxEvent = m.eventLast;

    // The image.
    Fd img;
    if (!img.Create(m.imagePath, m.imageSize)) {
        *error = "cannot create " + m.imagePath;
        return false;
    }
    bool ok = true;
    // Without GOPs the ring stays zero-filled, since Create already sized the file.
    if (!(recipe.damage & kMediaNoGops)) {
        for (int g = 0; g < n; ++g) {
            // Card ring positions are already absolute; disk ones are offset by the ring
            // partition's start.
            const uint64_t at = sd ? m.gops[g].ringOffset : m.ringStart + m.gops[g].ringOffset;
            ok = ok && img.Put(at, bytes[g]);
        }
        if (recipe.wrapped) {
            const uint64_t gap = m.segAStart - m.segBEnd;
            // Junk fills exactly the gap between segBEnd and segAStart; the fixed seed makes
            // repeated runs give the same image.
            ok = ok && img.Put(sd ? m.segBEnd : m.ringStart + m.segBEnd, Junk(gap, 77));
        }
    }
    const std::vector<uint8_t> timeHeader = IndexHeader(m.timeMagic, storedFirst, storedLast, m.wrapMarker, 16);
    const std::vector<uint8_t> eventHeader = IndexHeader(kIndexMagic, m.eventFirst, m.eventLast, m.wrapMarker, 16);
    if (sd) {
        // The damage bit converts to the bool parameter: any set flag bit means true.
        ok = ok && img.Put(kSdHeaderOffset, SdHeaderSector(storedT, recipe.damage & kMediaBadSignature));
        ok = ok && img.Put(m.timeAreaStart, timeHeader);
        for (const MediaUnit& u : storedUnits) ok = ok && img.Put(m.timeAreaStart + 16ull * u.number, IndexUnitBytes(u));
        ok = ok && img.Put(m.eventAreaStart, eventHeader);
        for (const MediaUnit& u : m.eventUnits) ok = ok && img.Put(m.eventAreaStart + 16ull * u.number, IndexUnitBytes(u));
        ok = ok && img.Put(m.quickAreaStart, m.quickHeader);
        for (const auto& q : m.quickUnits) ok = ok && img.Put(m.quickAreaStart + 128ull * q.first, q.second);
    } else {
        // A disk image gets only the MBR; the index partition stays zeros, and its content goes
        // into the files below.
        ok = ok && img.Put(0, Mbr(m.ringLength / kSectorSize, recipe.damage & kMediaOnePartition));
    }
    // Close is attempted even after a failed write, so the descriptor is always released.
    ok = img.Close() && ok;
    if (!ok) {
        *error = "cannot write " + m.imagePath;
        return false;
    }

    if (!sd) {
        m.indexDir = (fs::path(dir) / (name + "-index")).string();
        fs::create_directories(m.indexDir);
        Fd t, e, q;
        const std::string tp = m.indexDir + "/timeindex", ep = m.indexDir + "/eventindex",
                          qp = m.indexDir + "/quickindex";
        // Sized for slots 0..maxUnit, each 16 bytes, with the header in slot 0.
        ok = t.Create(tp, 16ull * (maxUnit + 1)) && t.Put(0, timeHeader);
        for (const MediaUnit& u : storedUnits) ok = ok && t.Put(16ull * u.number, IndexUnitBytes(u));
        ok = t.Close() && ok;
        // Cutting the file to 8 bytes leaves only half of the header.
        if (ok && (recipe.damage & kMediaShortTimeIndex)) ok = ::truncate(tp.c_str(), 8) == 0;
        ok = ok && e.Create(ep, 16ull * (maxEvent + 1)) && e.Put(0, eventHeader);
        for (const MediaUnit& u : m.eventUnits) ok = ok && e.Put(16ull * u.number, IndexUnitBytes(u));
        ok = e.Close() && ok;
        ok = ok && q.Create(qp, 128ull * (maxUnit + 1)) && q.Put(0, m.quickHeader);
        for (const auto& u : m.quickUnits) ok = ok && q.Put(128ull * u.first, u.second);
        ok = q.Close() && ok;
        if (!ok) {
            *error = "cannot write the index files in " + m.indexDir;
            return false;
        }
    }
    *out = std::move(m);
    return true;
}

}  // namespace dvrgen
