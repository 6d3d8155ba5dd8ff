// The raw copy writer: files it writes, unit spacing, closing unit and count,
// short writes taken back, unwritable targets; a copy the file source reopens.
#include <gtest/gtest.h>

#include <kestrova/index_format.h>

#include <csignal>
#include <sys/resource.h>

#include "export_test_util.h"
#include "gop_exporter.h"
#include "raw_copy_writer.h"
#if __has_include("source/file_source.h")
#include "source/file_source.h"
#define HAVE_FILE_SOURCE 1
#endif

using exporttest::Le32;
using exporttest::Le64;
using telvask::RawCopyError;

namespace {

// A GOP-like block: magic, time at byte 12, filler that tells GOPs apart.
std::vector<uint8_t> FakeGop(uint32_t time, size_t length, uint8_t fill) {
    std::vector<uint8_t> g(length, fill);
    const uint32_t words[4] = {0x000001FFu, 4, 0, time};
    std::memcpy(g.data(), words, sizeof words);
    return g;
}

struct Index {
    uint32_t magic = 0, first = 0, last = 0, fourth = 0;
    std::vector<idxData> units;
};

Index ReadIndex(const std::string& path) {
    const auto b = exporttest::ReadFileBytes(path);
    Index ix;
    if (b.size() < 16) return ix;
    ix.magic = Le32(b.data());
    ix.first = Le32(b.data() + 4);
    ix.last = Le32(b.data() + 8);
    ix.fourth = Le32(b.data() + 12);
    for (size_t o = 16; o + 16 <= b.size(); o += 16) {
        ix.units.push_back(idxData{Le32(b.data() + o), Le32(b.data() + o + 4), Le64(b.data() + o + 8)});
    }
    EXPECT_EQ(b.size() % 16, 0u);
    return ix;
}

TEST(RawCopyWriter, UnitEvery120thGopThenClosingUnit) {
    exporttest::TempDir dir("raw250");
    CRawCopyWriter w;
    ASSERT_TRUE(w.Open(dir.File("a.dvr").c_str(), dir.File("a.inx").c_str()));
    std::vector<uint64_t> offsets;
    uint64_t pos = 0;
    for (int i = 0; i < 250; ++i) {
        const size_t len = 512 * static_cast<size_t>(1 + i % 3);
        offsets.push_back(pos);
        ASSERT_TRUE(w.Append(FakeGop(1000 + i, len, static_cast<uint8_t>(i)).data(), static_cast<int32_t>(len)));
        pos += len;
    }
    w.Close();
    EXPECT_FALSE(w.IsOpen());
    const Index ix = ReadIndex(dir.File("a.inx"));
    EXPECT_EQ(ix.magic, kIndexMagic);
    EXPECT_EQ(ix.first, 1u);
    EXPECT_EQ(ix.last, 4u);
    EXPECT_EQ(ix.fourth, 0u);
    ASSERT_EQ(ix.units.size(), 4u);
    const int gopsWithUnit[] = {0, 120, 240};
    for (int u = 0; u < 3; ++u) {
        EXPECT_EQ(ix.units[u].time, 1000u + gopsWithUnit[u]);
        EXPECT_EQ(ix.units[u].flags, 0u);
        EXPECT_EQ(ix.units[u].gopOffset, offsets[gopsWithUnit[u]]);
    }
    EXPECT_EQ(ix.units[3].time, 1249u);
    EXPECT_EQ(ix.units[3].gopOffset, pos);
    EXPECT_EQ(std::filesystem::file_size(dir.File("a.dvr")), pos);
}

TEST(RawCopyWriter, SingleGopAndEmptyCopy) {
    exporttest::TempDir dir("raw1");
    {
        CRawCopyWriter w;
        ASSERT_TRUE(w.Open(dir.File("one.dvr").c_str(), dir.File("one.inx").c_str()));
        ASSERT_TRUE(w.Append(FakeGop(77, 5000, 1).data(), 5000));
        w.Close();
        const Index ix = ReadIndex(dir.File("one.inx"));
        EXPECT_EQ(ix.last, 2u);
        ASSERT_EQ(ix.units.size(), 2u);
        EXPECT_EQ(ix.units[0].time, 77u);
        EXPECT_EQ(ix.units[0].gopOffset, 0u);
        EXPECT_EQ(ix.units[1].time, 77u);
        EXPECT_EQ(ix.units[1].gopOffset, 5000u);
    }
    {
        CRawCopyWriter w;
        ASSERT_TRUE(w.Open(dir.File("none.dvr").c_str(), dir.File("none.inx").c_str()));
        w.Close();
        const Index ix = ReadIndex(dir.File("none.inx"));
        EXPECT_EQ(ix.last, 1u);
        ASSERT_EQ(ix.units.size(), 1u);
        EXPECT_EQ(ix.units[0].gopOffset, 0u);
        EXPECT_EQ(ix.units[0].time, 0u);
    }
}

TEST(RawCopyWriter, OpenWhileOpenAndRefusedAppends) {
    exporttest::TempDir dir("rawopen");
    CRawCopyWriter w;
    EXPECT_FALSE(w.Append(FakeGop(1, 512, 0).data(), 512));
    EXPECT_EQ(w.LastError(), RawCopyError::kRawNotOpen);
    ASSERT_TRUE(w.Open(dir.File("x.dvr").c_str(), dir.File("x.inx").c_str()));
    ASSERT_TRUE(w.Append(FakeGop(1, 512, 0).data(), 512));
    EXPECT_FALSE(w.Open(dir.File("y.dvr").c_str(), dir.File("y.inx").c_str()));
    EXPECT_EQ(w.LastError(), RawCopyError::kRawAlreadyOpen);
    EXPECT_FALSE(std::filesystem::exists(dir.File("y.dvr")));
    EXPECT_FALSE(w.Append(nullptr, 512));
    EXPECT_FALSE(w.Append(FakeGop(1, 512, 0).data(), 8));
    EXPECT_EQ(w.LastError(), RawCopyError::kRawBadGop);
    ASSERT_TRUE(w.Append(FakeGop(2, 512, 0).data(), 512));  // the open files were left alone
    w.Close();
    EXPECT_EQ(std::filesystem::file_size(dir.File("x.dvr")), 1024u);
}

// A file size limit makes the target run out of room part-way through a GOP.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit r = saved_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_);
    }

private:
    rlimit saved_{};
    void (*old_)(int) = nullptr;
};

TEST(RawCopyWriter, ShortWriteIsTakenBackAndReportedAsFull) {
    exporttest::TempDir dir("rawfull");
    CRawCopyWriter w;
    ASSERT_TRUE(w.Open(dir.File("f.dvr").c_str(), dir.File("f.inx").c_str()));
    {
        FileSizeLimit limit(3000);
        EXPECT_TRUE(w.Append(FakeGop(10, 1024, 1).data(), 1024));
        EXPECT_TRUE(w.Append(FakeGop(11, 1024, 2).data(), 1024));
        // 2048 + 2048 > 3000: the write stops part-way.
        EXPECT_FALSE(w.Append(FakeGop(12, 2048, 3).data(), 2048));
        EXPECT_EQ(w.LastError(), RawCopyError::kRawDiskFull);
        EXPECT_EQ(w.GopCounter(), 2);
        EXPECT_EQ(w.DataSize(), 2048);
        EXPECT_EQ(std::filesystem::file_size(dir.File("f.dvr")), 2048u);
        // A smaller one still fits and lands right behind the last whole GOP.
        EXPECT_TRUE(w.Append(FakeGop(13, 512, 4).data(), 512));
    }
    w.Close();
    const auto data = exporttest::ReadFileBytes(dir.File("f.dvr"));
    ASSERT_EQ(data.size(), 2560u);
    EXPECT_EQ(Le32(data.data() + 2048 + 12), 13u);
    const Index ix = ReadIndex(dir.File("f.inx"));
    ASSERT_EQ(ix.units.size(), 2u);
    EXPECT_EQ(ix.units[1].gopOffset, 2560u);
    EXPECT_EQ(ix.units[1].time, 13u);
}

TEST(RawCopyWriter, FullTargetThroughTheJobKeepsTheJobAndItsCode) {
    exporttest::TempDir dir("jobfull");
    const dvrgen::Manifest m = dvrgen::EnsureFixture(exporttest::SmallSpec(3), KESTROVA_FIXTURE_DIR, "export_small");
    exporttest::GopSet set;
    exporttest::LoadGops(m, &set);
    CGopExporter job;
    ASSERT_TRUE(job.Open(exporttest::RawParam(*set.gops[0].table, dir.File("c.dvr"), dir.File("c.inx"))));
    {
        FileSizeLimit limit(set.gops[0].bytes.size() + 100);
        EXPECT_EQ(job.Write(1, set.gops[0].bytes.data(), static_cast<uint32_t>(set.gops[0].bytes.size()),
                            set.gops[0].table.get()),
                  0);
        EXPECT_EQ(job.LastError(), telvask::ExportError::kNone);
        EXPECT_EQ(job.Write(1, set.gops[1].bytes.data(), static_cast<uint32_t>(set.gops[1].bytes.size()),
                            set.gops[1].table.get()),
                  0);
        EXPECT_EQ(job.LastError(), telvask::ExportError::kRawWriteFailed);
        EXPECT_EQ(job.RawCopy().LastError(), RawCopyError::kRawDiskFull);
    }
    job.Finish();
    EXPECT_EQ(std::filesystem::file_size(dir.File("c.dvr")), set.gops[0].bytes.size());
}

TEST(RawCopyWriter, GeneratedGopsCopiedAndReopened) {
    exporttest::TempDir dir("reopen");
    const dvrgen::Manifest m = dvrgen::EnsureFixture(exporttest::SmallSpec(130), KESTROVA_FIXTURE_DIR, "export_130");
    exporttest::GopSet set;
    exporttest::LoadGops(m, &set);
    CGopExporter job;
    ASSERT_TRUE(job.Open(exporttest::RawParam(*set.gops[0].table, dir.File("r.dvr"), dir.File("r.inx"))));
    std::vector<uint8_t> expected;
    for (auto& g : set.gops) {
        ASSERT_EQ(job.Write(1, g.bytes.data(), static_cast<uint32_t>(g.bytes.size()), g.table.get()), 0);
        expected.insert(expected.end(), g.bytes.begin(), g.bytes.end());
    }
    job.Finish();
    EXPECT_EQ(exporttest::ReadFileBytes(dir.File("r.dvr")), expected);
    const Index ix = ReadIndex(dir.File("r.inx"));
    ASSERT_EQ(ix.units.size(), 3u);  // GOPs 1 and 121, then the closing unit
    EXPECT_EQ(ix.units[0].gopOffset, 0u);
    EXPECT_EQ(ix.units[1].gopOffset, m.gops[120].fileOffset);
    EXPECT_EQ(ix.units[1].time, m.gops[120].time);
    EXPECT_EQ(ix.units[2].gopOffset, expected.size());
#ifdef HAVE_FILE_SOURCE
    CFileSource src;
    ASSERT_EQ(src.Open(dir.File("r.dvr").c_str(), dir.File("r.inx").c_str()), 0);
    EXPECT_EQ(src.GetTotalLength(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(src.GetBeginTime(), m.gops[0].time);
    EXPECT_EQ(src.GetEndTime(), m.gops.back().time);
    EXPECT_EQ(src.GetChannelCount(), 4);
    std::vector<uint8_t> buf(12582912);
    size_t n = 0;
    for (;;) {
        int64_t len = static_cast<int64_t>(buf.size());
        const int32_t rc = src.ReadNextGop(buf.data(), len);
        if (rc == 1) break;
        ASSERT_EQ(rc, 0);
        ASSERT_LT(n, set.gops.size());
        ASSERT_EQ(static_cast<size_t>(len), set.gops[n].bytes.size());
        EXPECT_EQ(0, std::memcmp(buf.data(), set.gops[n].bytes.data(), static_cast<size_t>(len)));
        ++n;
    }
    EXPECT_EQ(n, set.gops.size());
    src.Close();
#endif
}

}  // namespace
