// The DVR hard-disk and raw SD card back-ends on generated images, attached
// through fake /sys, /dev and mountinfo trees.
#include <gtest/gtest.h>

#include <dvrgen/dvrgen.h>

#include <cstring>
#include <map>
#include <memory>

#include "../source/message_log.h"
#include "codec/gop_slot.h"
#include "../source/source_test_util.h"
#include "device_test_util.h"
#include "source/disk_source.h"
#include "source/sd_raw_source.h"
#include "source/source_dispatcher.h"

namespace {

using devtest::DeviceEvents;
using devtest::FakeMachine;
using dvrgen::MediaKind;
namespace fs = std::filesystem;

// Holds the shared recording fixture; the media images themselves are written per test under the
// fixture's temporary directory (see Make).
const std::string kFixtures = std::string(KESTROVA_FIXTURE_DIR) + "/device";

// The one recording every medium is cut from, built on first use by the static local's initializer
// and then reused by all tests in the process, so its GOP count and channel count are the same for
// every case.
const dvrgen::Manifest& Recording() {
    static const dvrgen::Manifest m = [] {
        dvrgen::Recipe s;
        s.version = 4;
        s.channels = 4;
        s.resCode = 6;
        s.gops = 12;
        s.gopVariants = 2;
        s.crf = 40;
        s.carId = "KV-DISK";
        s.startTime = 1710000000u;
        return dvrgen::EnsureFixture(s, kFixtures, "recording");
    }();
    return m;
}

// One medium layout per parameter: its kind, whether the ring has wrapped, the unit number of its
// first time unit and a lead-in handed to the recipe as is (only the plain card sets one).
struct Case {
    const char* name;
    MediaKind kind;
    bool wrapped;
    uint32_t firstUnit;
    uint64_t leadIn;
};

// Gtest prints a parameter with this operator in failure messages, so the case's name is shown
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The wrapped cases start a few units below the top of the ring so the numbering crosses it: from
// 0xFFFFC the units run 0xFFFFC, 0xFFFFD, 0xFFFFE, 0xFFFFF, then 1, 2 and on.
const Case kCases[] = {
    {"disk_plain", MediaKind::kDisk, false, 1, 0},
    {"disk_wrapped", MediaKind::kDisk, true, 0xFFFFC, 0},
    {"sd_plain", MediaKind::kSdCard, false, 7, 4096},
    {"sd_wrapped", MediaKind::kSdCard, true, 0xFFFFD, 0},
};

// Maps a kind to the source type Open takes and the events carry; anything that is not a disk
// counts as a card.
int32_t TypeOf(MediaKind k) { return k == MediaKind::kDisk ? kSourceDisk : kSourceSdCard; }

// Each test gets a fresh temporary directory, a fake machine rooted in it, a message log and a
// buffer of the largest GOP size; machine is declared after dir on purpose, since members are
// built in declaration order and it uses dir.Path().
class DeviceTest : public ::testing::Test {
protected:
    // Writes the image for a case with optional damage flags; a failed write is only an EXPECT, so
    // the test goes on with an empty manifest and fails on a later check.
    dvrgen::MediaManifest Make(const Case& c, uint32_t damage = 0) {
        dvrgen::MediaRecipe recipe;
        recipe.kind = c.kind;
        recipe.wrapped = c.wrapped;
        recipe.firstUnit = c.firstUnit;
        recipe.leadIn = c.leadIn;
        recipe.damage = damage;
        dvrgen::MediaManifest m;
        std::string err;
        EXPECT_TRUE(dvrgen::WriteMediaImage(recipe, Recording(), dir.Path() + "/media", c.name, &m, &err)) << err;
        return m;
    }

    // Every file the medium consists of, with its hash.
    std::map<std::string, uint64_t> Hashes(const dvrgen::MediaManifest& m) {
        // The image is always hashed; the three index files only when the manifest names an index
        // directory. Taken before and after a test, the map proves nothing on the medium was
        // written.
        std::map<std::string, uint64_t> h;
        h[m.imagePath] = devtest::HashFile(m.imagePath);
        if (!m.indexDir.empty()) {
            for (const char* f : {"timeindex", "eventindex", "quickindex"}) {
                h[m.indexDir + "/" + f] = devtest::HashFile(m.indexDir + "/" + f);
            }
        }
        return h;
    }

    // Each back-end gets its own probe over the fake machine's roots, so its /sys, /dev and
    // mountinfo lookups see only the fake trees.
    std::shared_ptr<platform::DeviceProbe> Probe() { return platform::MakeSystemDeviceProbe(machine.roots); }

    // The back-ends must be installed before Open; a failed install here returns only from this
    // helper, not from the test. The callback is a plain function, so its reports land in
    // DeviceEvents' shared store.
    void Install(CSourceDispatcher& d) {
        ASSERT_TRUE(d.SetDeviceBackEnds(std::make_unique<CDiskSource>(Probe()), std::make_unique<CSdRawSource>(Probe())));
        d.SetDeviceCallback(&DeviceEvents::Callback);
    }

    // Starts the search for a medium of `type` and waits for its first report.
    std::vector<DeviceEvents::Event> OpenAndWait(CSourceDispatcher& d, int32_t type) {
        // Cleared first so that WaitFor(1) counts only the report of this open, not one left by an
        // earlier test.
        DeviceEvents::Clear();
        Install(d);
        // All path and number arguments are empty or zero: for a device type the back-ends find
        // the medium themselves and answer through the callback.
        EXPECT_EQ(d.Open(type, "", "", 0, 0, 0, 0), 0);
        return DeviceEvents::WaitFor(1);
    }

    srctest::MessageLog log;
    srctest::TempDir dir;
    FakeMachine machine{fs::path(dir.Path()) / "machine"};
    // Sized to the library's GOP buffer so any single GOP of the recording fits in one read.
    std::vector<uint8_t> buf = std::vector<uint8_t>(dunmoro::kGopBufferSize);
};

class DeviceMediaTest : public DeviceTest, public ::testing::WithParamInterface<Case> {};

// Word 0 of a read GOP is checked as 0x1FF, word 3 as its time and word 8 as its length.
uint32_t GopWord(const std::vector<uint8_t>& b, int i) { return srctest::Get32(b.data() + 4 * i); }

// Index of the GOP (data order) that starts at a data offset, or -1.
int GopAtData(const dvrgen::MediaManifest& m, int64_t d) {
    // A linear search is enough: the manifests hold only a few dozen GOPs. A position that falls
    // inside a GOP rather than at its start gives -1.
    for (size_t i = 0; i < m.gops.size(); ++i) {
        if (static_cast<int64_t>(m.gops[i].dataOffset) == d) return static_cast<int>(i);
    }
    return -1;
}

TEST_P(DeviceMediaTest, OpensThroughDispatcherAndReadsEverything) {
    const Case c = GetParam();
    const dvrgen::MediaManifest m = Make(c);
    machine.Attach(m);
    const auto before = Hashes(m);
    const int32_t type = TypeOf(c.kind);

    {
        CSourceDispatcher d;
        const auto events = OpenAndWait(d, type);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, static_cast<uint32_t>(type));
        EXPECT_EQ(events[0].state, kDeviceOpened);
        EXPECT_EQ(events[0].path, machine.DevPath());
        EXPECT_EQ(d.GetSourceType(), type);

        // Queries.
        EXPECT_EQ(d.GetTotalLength(), m.totalLength);
        EXPECT_EQ(d.GetPosition(), 0u);
        EXPECT_EQ(d.GetBeginTime(), m.beginTime);
        EXPECT_EQ(d.GetEndTime(), m.endTime);
        EXPECT_EQ(d.GetChannelCount(), Recording().recipe.channels);
        EXPECT_EQ(d.GetGopVersion(), 4);
        char carId[16] = {};
        EXPECT_EQ(d.GetCarId(carId), 0);
        EXPECT_STREQ(carId, Recording().recipe.carId.c_str());

        idxHd h{};
        ASSERT_TRUE(d.ReadTimeIndexHeader(&h));
        EXPECT_EQ(h.magic, kIndexMagic);
        EXPECT_EQ(h.firstUnit, m.oldestUnit);
        EXPECT_EQ(h.lastUnit, m.timeLast);
        // The header's fourth word must match the manifest's wrap marker; on a wrapped ring the
        // first unit number is then above the last.
        EXPECT_EQ(h.fourth, m.wrapMarker);
        if (c.wrapped) {
            EXPECT_GT(h.firstUnit, h.lastUnit);
        }
        for (const dvrgen::MediaUnit& u : m.timeUnits) {
            idxData got{};
            ASSERT_TRUE(d.ReadTimeIndexUnit(u.number, &got)) << u.number;
            EXPECT_EQ(got.time, u.time);
            EXPECT_EQ(got.flags, 0u);
            EXPECT_EQ(got.gopOffset, static_cast<uint64_t>(u.dataOffset)) << "unit " << u.number;
        }
        idxData none{};
        // Unit 0 and 0x100000 lie just outside the ring of numbers 1..0xFFFFF, so both reads must
        // fail.
        EXPECT_FALSE(d.ReadTimeIndexUnit(0, &none));
        EXPECT_FALSE(d.ReadTimeIndexUnit(0x100000, &none));

        ASSERT_TRUE(d.ReadEventIndexHeader(&h));
        EXPECT_EQ(h.firstUnit, m.eventFirst);
        EXPECT_EQ(h.lastUnit, m.eventLast);
        for (const dvrgen::MediaUnit& u : m.eventUnits) {
            idxData got{};
            ASSERT_TRUE(d.ReadEventIndexUnit(u.number, &got));
            EXPECT_EQ(got.flags, u.flags);
            EXPECT_EQ(got.gopOffset, static_cast<uint64_t>(u.dataOffset)) << "event " << u.number;
            // Every event unit must carry a nonzero value in the flags' bits from 20 up.
            EXPECT_GE(got.flags >> 20, 1u);
        }
        uint8_t quick[128];
        ASSERT_TRUE(d.ReadQuickIndexHeader(quick));
        EXPECT_EQ(std::vector<uint8_t>(quick, quick + 128), m.quickHeader);
        for (const auto& q : m.quickUnits) {
            ASSERT_TRUE(d.ReadQuickIndexUnit(q.first, quick));
            EXPECT_EQ(std::vector<uint8_t>(quick, quick + 128), q.second) << "quick " << q.first;
            EXPECT_EQ(srctest::Get32(quick), q.first);
        }

        // Forwards: every GOP, in time order, across the wrap.
        std::vector<int> seen;
        int32_t rc;
        for (;;) {
            // The position is taken before the read because ReadNextGop moves it past the GOP it
            // returns; 1 ends the loop at the end of the data, and the size check stops a source
            // that never reports the end.
            const int64_t at = static_cast<int64_t>(d.GetPosition());
            int64_t len = static_cast<int64_t>(buf.size());
            rc = d.ReadNextGop(buf.data(), len);
            if (rc != 0) break;
            const int g = GopAtData(m, at);
            ASSERT_GE(g, 0) << "no GOP at data offset " << at;
            seen.push_back(g);
            EXPECT_EQ(len, m.gops[g].storedSize);
            EXPECT_EQ(GopWord(buf, 0), 0x1FFu);
            EXPECT_EQ(GopWord(buf, 3), m.gops[g].time);
            EXPECT_EQ(GopWord(buf, 8), Recording().gops[m.gops[g].gop].gopLen);
            ASSERT_LE(seen.size(), m.gops.size());
        }
        EXPECT_EQ(rc, 1);
        ASSERT_EQ(seen.size(), m.gops.size());
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
        EXPECT_EQ(d.GetPosition(), m.totalLength);

        // Backwards from the end: every GOP, the last one first.
        std::vector<int> back;
        for (;;) {
            int64_t len = static_cast<int64_t>(buf.size());
            rc = d.ReadPrevGop(buf.data(), len);
            if (rc != 0) break;
            // After ReadPrevGop the position is at the start of the GOP just returned, so it names
            // that GOP; 2 ends the loop at the start of the data.
            const int g = GopAtData(m, static_cast<int64_t>(d.GetPosition()));
            ASSERT_GE(g, 0);
            back.push_back(g);
            EXPECT_EQ(GopWord(buf, 3), m.gops[g].time);
            ASSERT_LE(back.size(), m.gops.size());
        }
        EXPECT_EQ(rc, 2);
        ASSERT_EQ(back.size(), m.gops.size());
        for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], static_cast<int>(m.gops.size() - 1 - i));
        EXPECT_EQ(d.GetPosition(), 0u);

        // Seeking to a unit's offset reads that unit's GOP.
        for (const dvrgen::MediaGop& g : m.gops) {
            // Only GOPs a time unit points at can be reached by unit; the others are passed over.
            if (!g.indexed) continue;
            idxData u{};
            ASSERT_TRUE(d.ReadTimeIndexUnit(g.unit, &u));
            ASSERT_EQ(d.Seek(static_cast<int64_t>(u.gopOffset)), 0);
            int64_t len = static_cast<int64_t>(buf.size());
            ASSERT_EQ(d.ReadNextGop(buf.data(), len), 0);
            EXPECT_EQ(GopWord(buf, 3), g.time);
            EXPECT_EQ(len, g.storedSize);
        }
        // Skips.
        ASSERT_EQ(d.Seek(0), 0);
        int64_t len = static_cast<int64_t>(buf.size());
        // From offset 0, skipping n-1 GOPs reads the last of n.
        ASSERT_EQ(d.SkipAndReadNextGop(static_cast<int32_t>(m.gops.size() - 1), buf.data(), len), 0);
        EXPECT_EQ(GopWord(buf, 3), m.gops.back().time);
        // From the end, behind the last GOP: it and the one before are passed over.
        len = static_cast<int64_t>(buf.size());
        // The previous read left the position behind the last GOP, so skipping 2 passes the last
        // and the one before it and reads GOP n-3: with 12 GOPs, GOP 9.
        ASSERT_EQ(d.SkipAndReadPrevGop(2, buf.data(), len), 0);
        EXPECT_EQ(GopWord(buf, 3), m.gops[m.gops.size() - 3].time);

        // The ends of the data.
        log.Clear();
        // Seeking exactly to the end is allowed and then reading forwards reports 1; one byte past
        // it is refused with a single kind-specific message.
        EXPECT_EQ(d.Seek(static_cast<int64_t>(m.totalLength)), 0);
        len = static_cast<int64_t>(buf.size());
        EXPECT_EQ(d.ReadNextGop(buf.data(), len), 1);
        EXPECT_EQ(d.Seek(static_cast<int64_t>(m.totalLength) + 1), -1);
        EXPECT_EQ(log.TakeCodes(), std::vector<uint32_t>{c.kind == MediaKind::kDisk ? kMessagePositionDiskFailed : kMessagePositionSdFailed});
        ASSERT_EQ(d.Seek(0), 0);
        len = static_cast<int64_t>(buf.size());
        // At offset 0 there is nothing behind, so ReadPrevGop reports 2 and the position stays at
        // 0.
        EXPECT_EQ(d.ReadPrevGop(buf.data(), len), 2);
        EXPECT_EQ(d.GetPosition(), 0u);

        EXPECT_EQ(d.Close(), 0);
        EXPECT_EQ(d.GetSourceType(), kSourceNone);
    }
    // Only the one opened report over the whole life of the dispatcher, close included.
    EXPECT_EQ(DeviceEvents::Snapshot().size(), 1u);
    EXPECT_EQ(Hashes(m), before) << "the medium was written to";
}

TEST_P(DeviceMediaTest, RemovalIsReportedOnce) {
    const Case c = GetParam();
    const dvrgen::MediaManifest m = Make(c);
    machine.Attach(m);
    CSourceDispatcher d;
    ASSERT_EQ(OpenAndWait(d, TypeOf(c.kind)).size(), 1u);
    // Detach removes the medium from the fake trees; the back-end must notice it and report once.
    machine.Detach();
    const auto events = DeviceEvents::WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].state, kDeviceRemoved);
    EXPECT_EQ(events[1].type, static_cast<uint32_t>(TypeOf(c.kind)));
    EXPECT_FALSE(events[1].hasPath);
    // A removal only reports: the source stays open with its type until the host calls Close.
    EXPECT_EQ(d.GetSourceType(), TypeOf(c.kind));  // stays until the host closes
    EXPECT_EQ(d.Close(), 0);
    EXPECT_EQ(DeviceEvents::Snapshot().size(), 2u);
}

TEST_P(DeviceMediaTest, ExtractsRangeBetweenUnits) {
    const Case c = GetParam();
    const dvrgen::MediaManifest m = Make(c);
    machine.Attach(m);
    // The back-end is driven directly here, without the dispatcher: FindMedium fills the four path
    // buffers that OpenMedium then takes.
    std::unique_ptr<CRingSource> src;
    if (c.kind == MediaKind::kDisk) {
        src = std::make_unique<CDiskSource>(Probe());
    } else {
        src = std::make_unique<CSdRawSource>(Probe());
    }
    char p[4][dunmoro::kSourcePathSize] = {};
    ASSERT_TRUE(src->FindMedium(p[0], p[1], p[2], p[3]));
    ASSERT_EQ(src->OpenMedium(p[0], p[1], p[2], p[3]), 0);

    // From the third indexed GOP to the seventh: across the wrap when wrapped.
    std::vector<const dvrgen::MediaGop*> indexed;
    for (const auto& g : m.gops) {
        if (g.indexed) indexed.push_back(&g);
    }
    ASSERT_GE(indexed.size(), 7u);
    // Both ends are data offsets of indexed GOPs, so the range starts and ends on GOP boundaries.
    const int64_t start = static_cast<int64_t>(indexed[2]->dataOffset);
    const int64_t end = static_cast<int64_t>(indexed[6]->dataOffset);

    struct Stage {
        int32_t stage;
        uint32_t a;
        std::vector<uint8_t> data;
    };
    // The record lambda captures nothing, so it reaches the results through a static vector; it is
    // cleared first because the static outlives each parameter run.
    static std::vector<Stage> stages;
    stages.clear();
    auto record = [](int32_t stage, uint32_t a, const uint8_t* data, uint32_t len) {
        stages.push_back({stage, a, data ? std::vector<uint8_t>(data, data + len) : std::vector<uint8_t>{}});
    };
    ASSERT_EQ(src->ExtractRange(start, end, record), 0);
    // Four GOPs from the third indexed one up to, not including, the seventh come in stage 1; then
    // one stage-0 header with 1 and 5 at bytes 4 and 8; then five stage-0 entries, one for each of
    // the five offsets from start to end.
    ASSERT_EQ(stages.size(), 4u + 1u + 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(stages[i].stage, 1);
        EXPECT_EQ(srctest::Get32(stages[i].data.data() + 12), indexed[2 + i]->time);
    }
    EXPECT_EQ(stages[4].stage, 0);
    EXPECT_EQ(srctest::Get32(stages[4].data.data() + 4), 1u);
    EXPECT_EQ(srctest::Get32(stages[4].data.data() + 8), 5u);
    for (int i = 0; i < 5; ++i) {
        const Stage& s = stages[5 + i];
        EXPECT_EQ(s.stage, 0);
        // The entries' second argument steps by 25: 0, 25, 50, 75, 100; each carries, at byte 8,
        // its GOP's offset counted from the range's start, so the first is 0.
        EXPECT_EQ(s.a, static_cast<uint32_t>(i * 25));
        uint64_t off = 0;
        std::memcpy(&off, s.data.data() + 8, 8);
        EXPECT_EQ(off, indexed[2 + i]->dataOffset - static_cast<uint64_t>(start));
    }
    EXPECT_EQ(src->Close(), 0);
    EXPECT_FALSE(src->IsOpen());
}

// The generator names each instance after its case, so a failure reads as, for example,
// .../disk_plain.
INSTANTIATE_TEST_SUITE_P(Media, DeviceMediaTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Damaged media: found but refused, or not taken for a DVR medium at all.
struct DamageCase {
    // found says whether FindMedium must still take the medium for a DVR medium; when it does, the
    // open must fail instead.
    const char* name;
    MediaKind kind;
    bool wrapped;
    uint32_t damage;
    bool found;
};

// Only the one-partition disk and the card with a bad signature go unrecognised; every other
// damage is found and then refused at open.
const DamageCase kDamage[] = {
    {"disk_bad_units", MediaKind::kDisk, false, dvrgen::kMediaBadUnitNumbers, true},
    {"disk_wrapped_bad_units", MediaKind::kDisk, true, dvrgen::kMediaBadUnitNumbers, true},
    {"disk_newest_outside", MediaKind::kDisk, false, dvrgen::kMediaNewestOutsideRing, true},
    {"disk_short_timeindex", MediaKind::kDisk, false, dvrgen::kMediaShortTimeIndex, true},
    {"disk_one_partition", MediaKind::kDisk, false, dvrgen::kMediaOnePartition, false},
    {"sd_bad_signature", MediaKind::kSdCard, false, dvrgen::kMediaBadSignature, false},
    {"sd_bad_units", MediaKind::kSdCard, true, dvrgen::kMediaBadUnitNumbers, true},
    {"sd_newest_outside", MediaKind::kSdCard, true, dvrgen::kMediaNewestOutsideRing, true},
    {"sd_time_area_beyond_card", MediaKind::kSdCard, false, dvrgen::kMediaShortTimeIndex, true},
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }

class DeviceDamageTest : public DeviceTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DeviceDamageTest, FailsCleanly) {
    const DamageCase& dc = GetParam();
    // Wrapped damage cases start at 0xFFFF0, plain ones at unit 1, with no lead-in.
    const Case c{dc.name, dc.kind, dc.wrapped, dc.wrapped ? 0xFFFF0u : 1u, 0};
    const dvrgen::MediaManifest m = Make(c, dc.damage);
    // & binds tighter than ?:, so the one-partition flag alone decides whether the fake machine
    // shows one partition or two.
    machine.Attach(m, dc.damage & dvrgen::kMediaOnePartition ? 1 : 2);
    const auto before = Hashes(m);

    std::unique_ptr<CRingSource> src;
    if (dc.kind == MediaKind::kDisk) {
        src = std::make_unique<CDiskSource>(Probe());
    } else {
        src = std::make_unique<CSdRawSource>(Probe());
    }
    char p[4][dunmoro::kSourcePathSize] = {};
    ASSERT_EQ(src->FindMedium(p[0], p[1], p[2], p[3]), dc.found);
    if (dc.found) {
        // A refused open must leave nothing half open: not open, a length of -1 and reads that
        // fail with -1.
        EXPECT_EQ(src->OpenMedium(p[0], p[1], p[2], p[3]), -1);
        EXPECT_FALSE(src->IsOpen());
        EXPECT_EQ(src->GetTotalLength(), -1);
        int64_t len = static_cast<int64_t>(buf.size());
        EXPECT_EQ(src->ReadNextGop(buf.data(), len), -1);

        // Through the dispatcher: found, open failed, state 0.
        CSourceDispatcher d;
        // Through the dispatcher the same medium is found and reported once with the open-failed
        // state, and closing still succeeds.
        const auto events = OpenAndWait(d, TypeOf(dc.kind));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].state, kDeviceOpenFailed);
        EXPECT_EQ(d.Close(), 0);
    }
    // Checked for found and unfound media alike: probing a damaged medium must not write to it
    // either.
    EXPECT_EQ(Hashes(m), before);
}

INSTANTIATE_TEST_SUITE_P(Damage, DeviceDamageTest, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// Wrapped rings as a DVR leaves them while it records without pause: the
// header's first unit is stale, units of the previous lap point into the
// newest data, the newest GOP may have overwritten the start of an old one,
// and GOPs may follow the newest unit. Also rings with a stretch behind the
// newest data longer than any GOP (blank or damaged sectors), with a time
// unit that cannot be read, and with units of the lap before the previous
// one still in the index. Played from the oldest intact GOP to the newest,
// in time order, on disk and card alike.
struct RingCase {
    const char* name;
    MediaKind kind;
    bool straddle;
    int trailingGops;
    int overwrittenUnits;
    int gapSectors;
    uint32_t firstUnit;
    int earlierLapUnits;
    // The index points into the manifest's time units, not at a unit number; the number is looked
    // up in the test.
    int unreadableUnit;  // index in the manifest's time units of one that fails to read; -1 none
};

std::ostream& operator<<(std::ostream& os, const RingCase& c) { return os << c.name; }

// Past the largest GOP the open looks for the oldest header behind the newest data.
constexpr int kLongGap = 14 * 1024 * 1024 / 512;

// Each card case has a disk twin of the same name; disk_earlier_lap and disk_unreadable_newer_unit
// have no card twin.
const RingCase kRings[] = {
    {"disk_lost_units_on_gop_starts", MediaKind::kDisk, false, 2, 2, 3, 0xFFFFC, 0, -1},
    {"disk_straddle_newest_indexed", MediaKind::kDisk, true, 0, 3, 40, 5, 0, -1},
    {"disk_straddle_gops_behind_newest_unit", MediaKind::kDisk, true, 2, 2, 40, 5, 0, -1},
    {"disk_straddle_units_wrap", MediaKind::kDisk, true, 2, 3, 40, 0xFFFFE, 0, -1},
    {"disk_long_gap", MediaKind::kDisk, false, 2, 2, kLongGap, 0xFFFFC, 0, -1},
    {"disk_long_gap_straddle", MediaKind::kDisk, true, 0, 3, kLongGap, 5, 0, -1},
    {"disk_long_gap_earlier_lap", MediaKind::kDisk, false, 0, 0, kLongGap, 0xFFFFE, 3, -1},
    {"disk_earlier_lap", MediaKind::kDisk, false, 2, 0, 3, 7, 2, -1},
    {"disk_unreadable_older_unit", MediaKind::kDisk, false, 2, 2, 3, 0xFFFFC, 0, 4},
    {"disk_long_gap_unreadable_units", MediaKind::kDisk, false, 2, 2, kLongGap, 0xFFFFC, 0, 3},
    {"disk_unreadable_newer_unit", MediaKind::kDisk, true, 2, 3, 40, 5, 0, 9},
    {"sd_lost_units_on_gop_starts", MediaKind::kSdCard, false, 2, 2, 3, 0xFFFFC, 0, -1},
    {"sd_straddle_newest_indexed", MediaKind::kSdCard, true, 0, 3, 40, 5, 0, -1},
    {"sd_straddle_gops_behind_newest_unit", MediaKind::kSdCard, true, 2, 2, 40, 5, 0, -1},
    {"sd_straddle_units_wrap", MediaKind::kSdCard, true, 2, 3, 40, 0xFFFFE, 0, -1},
    {"sd_long_gap", MediaKind::kSdCard, false, 2, 2, kLongGap, 0xFFFFC, 0, -1},
    {"sd_long_gap_straddle", MediaKind::kSdCard, true, 0, 3, kLongGap, 5, 0, -1},
    {"sd_long_gap_earlier_lap", MediaKind::kSdCard, false, 0, 0, kLongGap, 0xFFFFE, 3, -1},
    {"sd_unreadable_older_unit", MediaKind::kSdCard, false, 2, 2, 3, 0xFFFFC, 0, 4},
    {"sd_long_gap_unreadable_units", MediaKind::kSdCard, false, 2, 2, kLongGap, 0xFFFFC, 0, 3},
};

// A medium whose time index has one unit that cannot be read (a bad sector).
template <class Medium>
class BadUnitMedium : public Medium {
public:
    // Wraps either back-end; with a bad unit of 0 no read is refused, since the ring's numbers
    // start at 1.
    BadUnitMedium(std::shared_ptr<platform::DeviceProbe> probe, uint32_t bad) : Medium(std::move(probe)), bad_(bad) {}

protected:
    bool RawIndexUnit(int which, uint32_t unit, uint8_t* out, size_t size) override {
        // Only reads of that one time-index unit fail; event and quick-index reads and all other
        // units go through to the real back-end.
        if (which == Medium::kTimeIndex && unit == bad_) return false;
        return Medium::RawIndexUnit(which, unit, out, size);
    }

private:
    uint32_t bad_;
};

class WrappedRingTest : public DeviceTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(WrappedRingTest, PlaysOldestIntactGopToNewest) {
    const RingCase& c = GetParam();
    dvrgen::MediaRecipe recipe;
    recipe.kind = c.kind;
    recipe.wrapped = true;
    recipe.straddle = c.straddle;
    recipe.trailingGops = c.trailingGops;
    recipe.overwrittenUnits = c.overwrittenUnits;
    recipe.gapSectors = c.gapSectors;
    recipe.firstUnit = c.firstUnit;
    recipe.earlierLapUnits = c.earlierLapUnits;
    dvrgen::MediaManifest m;
    std::string err;
    ASSERT_TRUE(dvrgen::WriteMediaImage(recipe, Recording(), dir.Path() + "/rings", c.name, &m, &err)) << err;
    ASSERT_GE(m.gops.size(), 8u);
    // A first unit above the last means the numbering should have crossed 0xFFFFF, so the manifest
    // must show the same wrap.
    if (c.firstUnit > m.timeLast) {
        ASSERT_LT(m.timeLast, m.timeFirst) << "the units were meant to wrap past 0xFFFFF";
    }
    uint32_t bad = 0;
    if (c.unreadableUnit >= 0) {
        ASSERT_LT(static_cast<size_t>(c.unreadableUnit), m.timeUnits.size());
        bad = m.timeUnits[static_cast<size_t>(c.unreadableUnit)].number;
        // The oldest and the newest units bound the walk, so the failing unit is kept strictly
        // between them.
        ASSERT_NE(bad, m.oldestUnit) << "the unreadable unit must lie inside the walk";
        ASSERT_NE(bad, m.timeLast);
    }
    machine.Attach(m);
    const auto before = Hashes(m);
    const int32_t type = TypeOf(c.kind);

    CSourceDispatcher d;
    DeviceEvents::Clear();
    // Both back-ends are wrapped with the same bad unit; only the one for the opened type is used.
    ASSERT_TRUE(d.SetDeviceBackEnds(std::make_unique<BadUnitMedium<CDiskSource>>(Probe(), bad),
                                    std::make_unique<BadUnitMedium<CSdRawSource>>(Probe(), bad)));
    d.SetDeviceCallback(&DeviceEvents::Callback);
    ASSERT_EQ(d.Open(type, "", "", 0, 0, 0, 0), 0);
    const auto events = DeviceEvents::WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].state, kDeviceOpened);

    // Begin and end times are the first and last GOP of the manifest, which lists only the oldest
    // intact GOP through the newest.
    EXPECT_EQ(d.GetBeginTime(), m.gops.front().time);
    EXPECT_EQ(d.GetEndTime(), m.gops.back().time);
    EXPECT_EQ(d.GetTotalLength(), m.totalLength);

    // Forwards from data offset 0: every intact GOP once, times strictly rising.
    ASSERT_EQ(d.Seek(0), 0);
    std::vector<uint32_t> times;
    int32_t rc;
    for (;;) {
        int64_t len = static_cast<int64_t>(buf.size());
        rc = d.ReadNextGop(buf.data(), len);
        if (rc != 0) break;
        times.push_back(GopWord(buf, 3));
        ASSERT_LE(times.size(), m.gops.size());
    }
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(times.size(), m.gops.size());
    EXPECT_EQ(times.front(), m.gops.front().time);
    EXPECT_EQ(times.back(), m.gops.back().time);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]) << "GOP " << i;
    EXPECT_EQ(d.GetPosition(), m.totalLength);

    // Units: the oldest intact one is the first; lost units map nowhere; the
    // others name their GOP's data offset.
    idxHd h{};
    ASSERT_TRUE(d.ReadTimeIndexHeader(&h));
    EXPECT_EQ(h.firstUnit, m.oldestUnit);
    EXPECT_EQ(h.lastUnit, m.timeLast);
    for (const dvrgen::MediaUnit& u : m.timeUnits) {
        idxData got{};
        // The failing unit must fail through the dispatcher as well, not be filled in from
        // elsewhere.
        if (u.number == bad) {
            EXPECT_FALSE(d.ReadTimeIndexUnit(u.number, &got));
            continue;
        }
        ASSERT_TRUE(d.ReadTimeIndexUnit(u.number, &got)) << u.number;
        EXPECT_EQ(got.gopOffset, static_cast<uint64_t>(u.dataOffset)) << "unit " << u.number;
    }
    for (const dvrgen::MediaUnit& u : m.eventUnits) {
        idxData got{};
        ASSERT_TRUE(d.ReadEventIndexUnit(u.number, &got)) << u.number;
        EXPECT_EQ(got.gopOffset, static_cast<uint64_t>(u.dataOffset)) << "event " << u.number;
    }
    EXPECT_EQ(d.Close(), 0);
    EXPECT_EQ(Hashes(m), before) << "the medium was written to";
}

INSTANTIATE_TEST_SUITE_P(Rings, WrappedRingTest, ::testing::ValuesIn(kRings),
                         [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

// A disk whose ring has wrapped: the oldest unit lives in memory only.
TEST_F(DeviceTest, WrappedDiskKeepsTheOldestUnitInMemory) {
    const Case c{"disk_seam", MediaKind::kDisk, true, 0xFFFFC, 0};
    const dvrgen::MediaManifest m = Make(c);
    machine.Attach(m);
    // Two rounds show the first open left the medium as it was: the second open finds the same
    // paths and the same in-memory first unit.
    for (int round = 0; round < 2; ++round) {
        CDiskSource src(Probe());
        char p[4][dunmoro::kSourcePathSize] = {};
        ASSERT_TRUE(src.FindDvrDisk(p[0], p[1], p[2], p[3]));
        EXPECT_EQ(std::string(p[1]), m.indexDir + "/timeindex");
        EXPECT_EQ(std::string(p[3]), m.indexDir + "/quickindex");
        ASSERT_EQ(src.Open(p[0], p[1], p[2], p[3]), 0);
        // The oldest unit is kept in memory only; the header on disk still carries the manifest's
        // first unit, as the next check shows.
        EXPECT_EQ(src.FirstUnitOverride(), m.oldestUnit);
        const std::vector<uint8_t> onDisk = srctest::ReadAll(m.indexDir + "/timeindex");
        ASSERT_GE(onDisk.size(), 16u);
        EXPECT_EQ(srctest::Get32(onDisk.data() + 4), m.timeFirst);  // untouched
        // A copy for an extraction opens the same way.
        std::unique_ptr<CSourceBase> copy = src.CloneForExtract();
        ASSERT_EQ(copy->Reopen(), 0);
        EXPECT_EQ(copy->GetTotalLength(), static_cast<int64_t>(m.totalLength));
        idxHd h{};
        ASSERT_TRUE(copy->ReadTimeIndexHeader(&h));
        EXPECT_EQ(h.firstUnit, m.oldestUnit);
        copy->Close();
        src.Close();
    }
}

// The card's header and index-area arithmetic.
TEST(SdLayoutTest, HeaderAndUnitPlaces) {
    // A header sector: the 13-byte text at the start and a 64-bit value at byte 144, written
    // lowest byte first.
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data(), "SD RAW FORMAT", 13);
    for (int i = 0; i < 8; ++i) sector[144 + i] = static_cast<uint8_t>(0x100000ull >> (8 * i));
    uint64_t t = 0;
    ASSERT_TRUE(dunmoro::ParseSdHeader(sector.data(), sector.size(), &t));
    EXPECT_EQ(t, 0x100000u);
    // The value plus two 16 MiB areas and one 128 MiB area: 1048576 + 33554432 + 134217728 =
    // 168820736.
    EXPECT_EQ(t + 16777216u * 2 + 134217728u, 168820736u);  // the ring's start
    // The byte right after the 13-byte text must end it: any other byte there refuses the header.
    sector[13] = 'X';
    EXPECT_FALSE(dunmoro::ParseSdHeader(sector.data(), sector.size(), &t));
    std::memset(sector.data(), 'A', 128);  // no terminator within the text
    EXPECT_FALSE(dunmoro::ParseSdHeader(sector.data(), sector.size(), &t));

    // A unit's byte place is its number times the unit size, split into a sector start and a byte
    // within it: 33 * 16 = 528 = 512 + 16.
    int64_t at = 0;
    size_t slot = 0;
    ASSERT_TRUE(dunmoro::SdAreaUnitPlace(33, 16, 16777216, &at, &slot));
    EXPECT_EQ(at, 512);
    EXPECT_EQ(slot, 16u);  // slot 1 of the second sector
    // The top unit fills the area's last bytes: 0xFFFFF * 16 + 16 = 16777216, the area's size.
    ASSERT_TRUE(dunmoro::SdAreaUnitPlace(0xFFFFF, 16, 16777216, &at, &slot));
    EXPECT_EQ(at + static_cast<int64_t>(slot) + 16, 16777216);
    // With 128-byte units, unit 5 sits at 5 * 128 = 640 = 512 + 128.
    ASSERT_TRUE(dunmoro::SdAreaUnitPlace(5, 128, 134217728, &at, &slot));
    EXPECT_EQ(at, 512);
    EXPECT_EQ(slot, 128u);
    // Numbers outside 1..0xFFFFF have no place, 0xFFFFFFFF included.
    EXPECT_FALSE(dunmoro::SdAreaUnitPlace(0, 16, 16777216, &at, &slot));
    EXPECT_FALSE(dunmoro::SdAreaUnitPlace(0x100000, 16, 16777216, &at, &slot));
    EXPECT_FALSE(dunmoro::SdAreaUnitPlace(0xFFFFFFFFu, 128, 134217728, &at, &slot));
}

// The disk image's partition table says what the fake /sys tree says.
TEST_F(DeviceTest, DiskImageCarriesItsPartitionTable) {
    const Case c{"disk_mbr", MediaKind::kDisk, true, 1, 0};
    const dvrgen::MediaManifest m = Make(c);
    std::vector<uint8_t> img(512);
    {
        std::ifstream f(m.imagePath, std::ios::binary);
        f.read(reinterpret_cast<char*>(img.data()), 512);
    }
    // The boot sector ends in the 0x55 0xAA signature.
    EXPECT_EQ(img[510], 0x55);
    EXPECT_EQ(img[511], 0xAA);
    // The 16-byte partition entries start at 446 and 462; each holds its first sector at byte 8
    // and its sector count at byte 12, in 512-byte sectors. The first entry is the index
    // partition, the second the ring, which runs to the image's end.
    EXPECT_EQ(srctest::Get32(img.data() + 446 + 8) * 512ull, m.indexPartStart);
    EXPECT_EQ(srctest::Get32(img.data() + 462 + 8) * 512ull, m.ringStart);
    EXPECT_EQ(srctest::Get32(img.data() + 462 + 12) * 512ull, m.ringLength);
    EXPECT_EQ(m.ringStart + m.ringLength, m.imageSize);
    // The older data ends 10 MiB before the ring's end.
    EXPECT_EQ(m.segAEnd + 10485760ull, m.ringLength);
}

}  // namespace
