// The raw copy writer: files it writes, unit spacing, closing unit and count,
// full targets and taken names that never leave a copy under the final names;
// a copy the file source reopens.
#include <gtest/gtest.h>

#include <kestrova/index_format.h>

#include <algorithm>
#include <fstream>

#include "../support/file_size_limit.h"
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
    // The vector starts filled with `fill`, then its first 16 bytes are overwritten by four 32-bit
    // words in host byte order, so `time` lands at bytes 12 to 15. `length` must be at least 16
    // for those words to fit. Every caller here passes 512 or more.
    std::vector<uint8_t> g(length, fill);
    const uint32_t words[4] = {0x000001FFu, 4, 0, time};
    std::memcpy(g.data(), words, sizeof words);
    return g;
}

// The index file as read back: a 16-byte header of four little-endian 32-bit words, then one
// 16-byte unit per entry. Fields stay zero when the file is shorter than its header.
struct Index {
    uint32_t magic = 0, first = 0, last = 0, fourth = 0;
    std::vector<idxData> units;
};

// Reads the header, then walks whole 16-byte units from offset 16: two 32-bit words and a 64-bit
// offset. A trailing partial unit is not read, and the size check below fails the test instead.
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

// 250 GOPs of 512, 1024, 1536, 512, ... bytes. A unit is written for GOPs 0, 120 and 240, then one
// closing unit, four in all, and the header's `last` matches that count.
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
    EXPECT_TRUE(w.Close());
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
    // The closing unit takes the last GOP's time, 1000 + 249, and points just past the data, at
    // its total size.
    EXPECT_EQ(ix.units[3].time, 1249u);
    EXPECT_EQ(ix.units[3].gopOffset, pos);
    EXPECT_EQ(std::filesystem::file_size(dir.File("a.dvr")), pos);
}

// One GOP gives a start unit and a closing unit with the same time, 77, at offsets 0 and 5000. A
// copy with no GOPs still gets its closing unit, with time and offset both 0.
TEST(RawCopyWriter, SingleGopAndEmptyCopy) {
    exporttest::TempDir dir("raw1");
    {
        CRawCopyWriter w;
        ASSERT_TRUE(w.Open(dir.File("one.dvr").c_str(), dir.File("one.inx").c_str()));
        ASSERT_TRUE(w.Append(FakeGop(77, 5000, 1).data(), 5000));
        EXPECT_TRUE(w.Close());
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
        EXPECT_TRUE(w.Close());
        const Index ix = ReadIndex(dir.File("none.inx"));
        EXPECT_EQ(ix.last, 1u);
        ASSERT_EQ(ix.units.size(), 1u);
        EXPECT_EQ(ix.units[0].gopOffset, 0u);
        EXPECT_EQ(ix.units[0].time, 0u);
    }
}

// Append before Open fails with `kRawNotOpen`. A second Open is refused without creating `y.dvr`.
// A null buffer and an 8-byte length are refused, yet the writer stays usable: the two accepted
// 512-byte GOPs give 1024 bytes.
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
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(std::filesystem::file_size(dir.File("x.dvr")), 1024u);
}

using testsupport::FileSizeLimit;

// Names in the folder, sorted.
std::vector<std::string> FolderNames(const exporttest::TempDir& dir) {
    std::vector<std::string> names;
    // `directory_iterator` yields names in no set order, so they are sorted before they are
    // compared.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Temporary files of the raw copy left in the folder.
std::vector<std::string> TempNames(const exporttest::TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& n : FolderNames(dir)) {
        // `rfind` from position 0 matches only at the start, making this a prefix test for the
        // writer's temporary names.
        if (n.rfind("temp_raw_", 0) == 0) out.push_back(n);
    }
    return out;
}

// GOPs gathered into batches and GOPs larger than a batch, interleaved: the
// data file holds them in order and the units point at their starts.
TEST(RawCopyWriter, GatheredAndLargeGopsKeepOrderAndOffsets) {
    // The five sizes cycle over 130 GOPs and straddle `kWriteBatchBytes`: below it, one past it,
    // exactly it, and three quarters of it. `DataSize` must count gathered bytes too, so it equals
    // everything appended so far.
    exporttest::TempDir dir("rawmix");
    CRawCopyWriter w;
    ASSERT_TRUE(w.Open(dir.File("m.dvr").c_str(), dir.File("m.inx").c_str()));
    const size_t sizes[] = {700, CRawCopyWriter::kWriteBatchBytes + 512, 20 * 1024, CRawCopyWriter::kWriteBatchBytes,
                            3 * CRawCopyWriter::kWriteBatchBytes / 4};
    std::vector<uint8_t> expected;
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 130; ++i) {
        const size_t len = sizes[i % 5];
        const auto gop = FakeGop(5000 + i, len, static_cast<uint8_t>(i * 7));
        offsets.push_back(expected.size());
        expected.insert(expected.end(), gop.begin(), gop.end());
        ASSERT_TRUE(w.Append(gop.data(), static_cast<int32_t>(len)));
        EXPECT_EQ(w.DataSize(), static_cast<int64_t>(expected.size()));
    }
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(exporttest::ReadFileBytes(dir.File("m.dvr")), expected);
    const Index ix = ReadIndex(dir.File("m.inx"));
    EXPECT_EQ(ix.last, 3u);
    ASSERT_EQ(ix.units.size(), 3u);
    EXPECT_EQ(ix.units[0].gopOffset, 0u);
    EXPECT_EQ(ix.units[0].time, 5000u);
    // 130 GOPs give units at GOPs 0 and 120 and a closing unit at the end, time 5000 + 129.
    EXPECT_EQ(ix.units[1].gopOffset, offsets[120]);
    EXPECT_EQ(ix.units[1].time, 5120u);
    EXPECT_EQ(ix.units[2].gopOffset, expected.size());
    EXPECT_EQ(ix.units[2].time, 5129u);
    // After a good Close, no `temp_raw_` file is left behind.
    EXPECT_EQ(TempNames(dir), std::vector<std::string>{});
}

// Small GOPs are gathered and large ones written straight through; a full
// target breaks the copy in both ways, and a broken copy leaves nothing.
TEST(RawCopyWriter, FullTargetBreaksTheCopyForGood) {
    // 64 KiB GOPs are gathered into batches, while GOPs of one and a half batches are written
    // straight through. Each size must reach the limit by its own path.
    const size_t sizes[] = {64 * 1024, 3 * CRawCopyWriter::kWriteBatchBytes / 2};
    for (const size_t gopBytes : sizes) {
        SCOPED_TRACE(gopBytes);
        exporttest::TempDir dir("rawfull");
        CRawCopyWriter w;
        ASSERT_TRUE(w.Open(dir.File("f.dvr").c_str(), dir.File("f.inx").c_str()));
        // Open already creates both temporary files, before any GOP arrives.
        EXPECT_EQ(TempNames(dir).size(), 2u);
        bool closed = true;
        {
            // The limit holds only inside this block, so the Close below also runs under it.
            FileSizeLimit limit(5 * 1024 * 1024 + 1000);
            int appended = 0;
            while (appended < 200 && w.Append(FakeGop(appended, gopBytes, 1).data(), static_cast<int32_t>(gopBytes))) {
                ++appended;
            }
            // Fewer than 200 accepted GOPs shows the limit was reached; with 64 KiB GOPs this
            // needs more than 80 of them.
            ASSERT_LT(appended, 200);
            EXPECT_TRUE(w.Failed());
            EXPECT_EQ(w.LastError(), RawCopyError::kRawDiskFull);
            // Nothing more is taken, not even a GOP that would still fit.
            EXPECT_FALSE(w.Append(FakeGop(999, 512, 2).data(), 512));
            closed = w.Close();
        }
        EXPECT_FALSE(closed);
        EXPECT_FALSE(w.IsOpen());
        // A broken copy leaves the folder empty: no temporary files and no final names.
        EXPECT_EQ(FolderNames(dir), std::vector<std::string>{});
    }
}

// A failure that shows only when the gathered GOPs go out at the end.
TEST(RawCopyWriter, FailureAtCloseRemovesTheCopy) {
    exporttest::TempDir dir("rawclose");
    CRawCopyWriter w;
    ASSERT_TRUE(w.Open(dir.File("f.dvr").c_str(), dir.File("f.inx").c_str()));
    bool closed = true;
    {
        // Two 1024-byte GOPs, 2048 bytes in all, both fit in the gathered batch. Only the write at
        // Close passes the 2000-byte limit, so the failure appears there.
        FileSizeLimit limit(2000);
        EXPECT_TRUE(w.Append(FakeGop(10, 1024, 1).data(), 1024));
        EXPECT_TRUE(w.Append(FakeGop(11, 1024, 2).data(), 1024));  // gathered: the file does not grow yet
        closed = w.Close();
    }
    EXPECT_FALSE(closed);
    EXPECT_EQ(w.LastError(), RawCopyError::kRawDiskFull);
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{});
}

// The export job's raw copy: a target that fills part-way, final names taken,
// a stop part-way, a whole range. Finish's result tells, and the final names
// hold either a whole pair of the GOPs written or nothing of this job.
TEST(RawCopyWriter, JobOutcomeTable) {
    // More than two batches in total makes a limit of half the total trip while GOPs are still
    // being written, not only at Finish.
    const dvrgen::Manifest m = dvrgen::EnsureFixture(exporttest::SmallRecipe(130), KESTROVA_FIXTURE_DIR, "export_130");
    exporttest::GopSet set;
    exporttest::LoadGops(m, &set);
    ASSERT_EQ(set.gops.size(), 130u);
    uint64_t total = 0;
    for (const auto& g : set.gops) total += g.bytes.size();
    ASSERT_GT(total, 2 * CRawCopyWriter::kWriteBatchBytes);  // the failure comes while GOPs are still written

    enum class Taken { kNone, kData, kIndex };
    struct Case {
        const char* name;
        rlim_t limit;      // file size limit during the job; 0: none
        Taken taken;       // a final name that exists before the job
        size_t gops;       // GOPs written before Finish (a stop ends early)
        bool finished;     // Finish's result
        telvask::ExportError error;
    };
    const Case cases[] = {
        {"target fills part-way", static_cast<rlim_t>(total / 2), Taken::kNone, 130, false,
         telvask::ExportError::kRawWriteFailed},
        {"data name taken", 0, Taken::kData, 130, true, telvask::ExportError::kNone},
        {"index name taken", 0, Taken::kIndex, 130, true, telvask::ExportError::kNone},
        {"stopped part-way", 0, Taken::kNone, 70, true, telvask::ExportError::kNone},
        {"whole range", 0, Taken::kNone, 130, true, telvask::ExportError::kNone},
    };
    const std::string oldBytes = "an older recording";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exporttest::TempDir dir("rawjob");
        const std::string dvr = dir.File("c.dvr"), inx = dir.File("c.inx");
        // `takenPath` is used only when a name is taken; for `kNone` it merely holds `inx`.
        const std::string takenPath = c.taken == Taken::kData ? dvr : inx;
        if (c.taken != Taken::kNone) std::ofstream(takenPath, std::ios::binary) << oldBytes;

        CGopExporter job;
        ASSERT_TRUE(job.Open(exporttest::RawParam(*set.gops[0].table, dvr, inx)));
        std::vector<uint8_t> expected;
        bool finished = false;
        {
            // The limit exists only for cases that set one, and it is lifted when the block ends,
            // after Finish.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.limit != 0) limit = std::make_unique<FileSizeLimit>(c.limit);
            for (size_t i = 0; i < c.gops; ++i) {
                auto& g = set.gops[i];
                ASSERT_EQ(job.Write(1, g.bytes.data(), static_cast<uint32_t>(g.bytes.size()), g.table.get()), 0);
                expected.insert(expected.end(), g.bytes.begin(), g.bytes.end());
            }
            // With a limit, the write failure is already in `LastError` before Finish, even though
            // every Write returned 0.
            if (c.limit != 0) {
                EXPECT_EQ(job.LastError(), telvask::ExportError::kRawWriteFailed);
            }
            finished = job.Finish();
        }
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(job.LastError(), c.error);
        // The raw copy is the job's only output, so a failed job counts exactly one failed output.
        EXPECT_EQ(job.FailedOutputs(), c.finished ? 0 : 1);

        if (c.taken != Taken::kNone) {
            // The older file is left as it was, and its partner name stays
            // free: the pair goes under the first number free for both.
            const auto kept = exporttest::ReadFileBytes(takenPath);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), oldBytes);
            EXPECT_FALSE(std::filesystem::exists(c.taken == Taken::kData ? inx : dvr));
            // The folder holds the untouched older file plus the new pair under `_1`. No temporary
            // files remain.
            EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{c.taken == Taken::kData ? "c.dvr" : "c.inx",
                                                                  "c_1.dvr", "c_1.inx"}));
            EXPECT_EQ(exporttest::ReadFileBytes(dir.File("c_1.dvr")), expected);
            EXPECT_EQ(ReadIndex(dir.File("c_1.inx")).units.back().gopOffset, expected.size());
            EXPECT_EQ(job.PlacedNames(), (std::vector<std::string>{dir.File("c_1.dvr"), dir.File("c_1.inx")}));
            continue;
        }
        // Whether the job succeeded or failed, no temporary file of the copy survives.
        EXPECT_EQ(TempNames(dir), std::vector<std::string>{});
        if (!c.finished) {
            // A failed copy leaves neither final name behind.
            EXPECT_EQ(FolderNames(dir), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(exporttest::ReadFileBytes(dvr), expected);
        const Index ix = ReadIndex(inx);
        // The header's `last` equals the unit count. Even a stopped job has a start unit and a
        // closing unit.
        EXPECT_EQ(ix.last, ix.units.size());
        ASSERT_GE(ix.units.size(), 2u);
        EXPECT_EQ(ix.units.back().gopOffset, expected.size());
        // The closing unit carries the time of the last GOP written. For the stop after 70 GOPs
        // that is GOP 69, not the range's end.
        EXPECT_EQ(ix.units.back().time, m.gops[c.gops - 1].time);
    }
}

TEST(RawCopyWriter, GeneratedGopsCopiedAndReopened) {
    exporttest::TempDir dir("reopen");
    const dvrgen::Manifest m = dvrgen::EnsureFixture(exporttest::SmallRecipe(130), KESTROVA_FIXTURE_DIR, "export_130");
    exporttest::GopSet set;
    exporttest::LoadGops(m, &set);
    CGopExporter job;
    ASSERT_TRUE(job.Open(exporttest::RawParam(*set.gops[0].table, dir.File("r.dvr"), dir.File("r.inx"))));
    std::vector<uint8_t> expected;
    for (auto& g : set.gops) {
        ASSERT_EQ(job.Write(1, g.bytes.data(), static_cast<uint32_t>(g.bytes.size()), g.table.get()), 0);
        expected.insert(expected.end(), g.bytes.begin(), g.bytes.end());
    }
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(exporttest::ReadFileBytes(dir.File("r.dvr")), expected);
    const Index ix = ReadIndex(dir.File("r.inx"));
    ASSERT_EQ(ix.units.size(), 3u);  // GOPs 1 and 121, then the closing unit
    EXPECT_EQ(ix.units[0].gopOffset, 0u);
    // The copy's offset for GOP 120 must equal the offset the manifest records for that GOP.
    EXPECT_EQ(ix.units[1].gopOffset, m.gops[120].fileOffset);
    EXPECT_EQ(ix.units[1].time, m.gops[120].time);
    EXPECT_EQ(ix.units[2].gopOffset, expected.size());
#ifdef HAVE_FILE_SOURCE
    // The file source reopens the pair. Its length, begin and end times and channel count must
    // agree with the GOPs written.
    CFileSource src;
    ASSERT_EQ(src.Open(dir.File("r.dvr").c_str(), dir.File("r.inx").c_str()), 0);
    EXPECT_EQ(src.GetTotalLength(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(src.GetBeginTime(), m.gops[0].time);
    EXPECT_EQ(src.GetEndTime(), m.gops.back().time);
    EXPECT_EQ(src.GetChannelCount(), 4);
    std::vector<uint8_t> buf(12582912);
    size_t n = 0;
    for (;;) {
        // `len` goes in as the buffer's capacity and comes back as the length of the GOP read.
        int64_t len = static_cast<int64_t>(buf.size());
        const int32_t rc = src.ReadNextGop(buf.data(), len);
        // `kSourceEnd` ends the walk. Any other nonzero code fails the test.
        if (rc == kSourceEnd) break;
        ASSERT_EQ(rc, 0);
        ASSERT_LT(n, set.gops.size());
        ASSERT_EQ(static_cast<size_t>(len), set.gops[n].bytes.size());
        // Each GOP must come back byte for byte, in the order it was written.
        EXPECT_EQ(0, std::memcmp(buf.data(), set.gops[n].bytes.data(), static_cast<size_t>(len)));
        ++n;
    }
    EXPECT_EQ(n, set.gops.size());
    src.Close();
#endif
}

}  // namespace
