// The file-pair back-end on small pairs built byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "codec/gop_parser.h"
#include "message_log.h"
#include "source/file_source.h"
#include "source_test_util.h"

using srctest::BuildPair;
using srctest::HandGop;
using srctest::HandPair;
using srctest::MessageLog;

namespace {

// One MiB, the default buffer capacity; it holds every GOP built here whole, the largest being
// 70000 bytes.
constexpr int64_t kBig = 1 << 20;

// Numbers the GOPs in order: tags run 1, 2, 3... and times run t0, t0+1, ...; the time is taken
// before the tag is bumped, so Gops({1000, 3000}, 4, 5000) gives tag 1 at time 5000 and tag 2 at
// time 5001. Tags are one byte, so more than 255 lengths would wrap.
std::vector<HandGop> Gops(std::initializer_list<uint32_t> lengths, uint32_t version = 4, uint32_t t0 = 1000) {
    std::vector<HandGop> out;
    uint8_t tag = 1;
    for (uint32_t len : lengths) {
        HandGop g;
        g.gopLen = len;
        g.version = version;
        g.time = t0 + tag - 1;
        g.tag = tag++;
        out.push_back(g);
    }
    return out;
}

// Tag byte of a GOP read into buf (the payload behind the 40-byte header).
uint8_t Tag(const std::vector<uint8_t>& buf) { return buf[40]; }

// Each test gets its own temp directory, a message log that starts empty and records the source's
// messages, an unopened source and a 1 MiB read buffer.
class FileSourceTest : public ::testing::Test {
protected:
    srctest::TempDir dir;
    MessageLog log;
    CFileSource src;
    std::vector<uint8_t> buf = std::vector<uint8_t>(kBig);

    // Every pair in a test uses the stem "rec", so a second call overwrites the first pair's
    // files.
    HandPair Pair(const std::vector<HandGop>& gops, uint32_t gap = 0) { return BuildPair(dir.File("rec"), gops, gap); }

    // Wraps ReadNextGop's in/out length: capacity goes in, the delivered length comes out through
    // lenOut when one is given, and the return code is passed back as is.
    int32_t Next(int64_t* lenOut = nullptr, int64_t capacity = kBig) {
        int64_t len = capacity;
        const int32_t rc = src.ReadNextGop(buf.data(), len);
        if (lenOut) *lenOut = len;
        return rc;
    }
    int32_t Prev(int64_t* lenOut = nullptr, int64_t capacity = kBig) {
        int64_t len = capacity;
        const int32_t rc = src.ReadPrevGop(buf.data(), len);
        if (lenOut) *lenOut = len;
        return rc;
    }
};

// Three GOPs at times 5000..5002 give index units 1..3 and a closing unit 4; the end time is 5003,
// one more than the last GOP's time.
TEST_F(FileSourceTest, OpenReadsIndexAndFirstHeader) {
    const HandPair p = Pair(Gops({1000, 3000, 600}, 4, 5000));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 7, 9), 0);
    EXPECT_TRUE(src.IsOpen());
    EXPECT_EQ(src.GetTotalLength(), static_cast<int64_t>(p.dataEnd));
    EXPECT_EQ(src.GetPosition(), 0);
    EXPECT_EQ(src.GetBeginTime(), 5000u);
    EXPECT_EQ(src.GetEndTime(), 5003u);
    EXPECT_EQ(src.GetGopVersion(), 4);

    // The channel count is what the header check makes of the first GOP.
    DecodedGopSlot slot{};
    // Parses the same first GOP with the codec's own header check, so the expected channel count
    // comes from the parser and is not written into the test.
    CGopParser parser;
    const std::vector<uint8_t> first = srctest::GopBytes(Gops({1000}, 4)[0], 0);
    ASSERT_EQ(parser.ParseHeader(first.data(), static_cast<uint32_t>(first.size()), &slot), 0);
    EXPECT_EQ(src.GetChannelCount(), slot.channelCount);

    // Filling with 'x' first proves that GetCarId wrote a terminator: the empty string can only
    // come from the call.
    char car[16];
    std::memset(car, 'x', sizeof car);
    EXPECT_EQ(src.GetCarId(car), 0);
    EXPECT_STREQ(car, "");
    EXPECT_EQ(src.GetCarId(nullptr), -1);

    idxHd hd{};
    ASSERT_TRUE(src.ReadTimeIndexHeader(&hd));
    EXPECT_EQ(hd.magic, kIndexMagic);
    EXPECT_EQ(hd.firstUnit, 1u);
    EXPECT_EQ(hd.lastUnit, 4u);
    EXPECT_EQ(hd.fourth, 0u);
    // Unit n holds the start of GOP n and its time; the flags stay zero for hand-built pairs.
    for (uint32_t n = 1; n <= 3; ++n) {
        idxData u{};
        ASSERT_TRUE(src.ReadTimeIndexUnit(n, &u));
        EXPECT_EQ(u.gopOffset, p.offsets[n - 1]);
        EXPECT_EQ(u.time, 5000u + n - 1);
        EXPECT_EQ(u.flags, 0u);
    }
    EXPECT_STREQ(src.DataPath(), p.dvr.c_str());
    EXPECT_STREQ(src.TimeIndexPath(), p.inx.c_str());
    // A file pair has no event index, so its path reads as empty.
    EXPECT_STREQ(src.EventIndexPath(), "");
    // A good open sends no message at all.
    EXPECT_TRUE(MessageLog::Take().empty());
    EXPECT_EQ(src.Close(), 0);
    EXPECT_FALSE(src.IsOpen());
    // Close clears both stored paths as well as the open state.
    EXPECT_STREQ(src.DataPath(), "");
    EXPECT_STREQ(src.TimeIndexPath(), "");
}

// A closed source answers -1 for reads, lengths and counts, and 0 for times. Close on a closed
// source returns 0. The single expected code shows that only Seek sends a message here.
TEST_F(FileSourceTest, QueriesWhenClosed) {
    int64_t len = kBig;
    EXPECT_EQ(src.ReadNextGop(buf.data(), len), -1);
    EXPECT_EQ(src.ReadPrevGop(buf.data(), len), -1);
    EXPECT_EQ(src.SkipAndReadNextGop(1, buf.data(), len), -1);
    EXPECT_EQ(src.SkipAndReadPrevGop(1, buf.data(), len), -1);
    EXPECT_EQ(src.GetTotalLength(), -1);
    EXPECT_EQ(src.GetPosition(), -1);
    EXPECT_EQ(src.GetBeginTime(), 0u);
    EXPECT_EQ(src.GetEndTime(), 0u);
    EXPECT_EQ(src.GetChannelCount(), -1);
    EXPECT_EQ(src.GetGopVersion(), -1);
    char car[16];
    EXPECT_EQ(src.GetCarId(car), -1);
    idxHd hd;
    idxData u;
    EXPECT_FALSE(src.ReadTimeIndexHeader(&hd));
    EXPECT_FALSE(src.ReadTimeIndexUnit(1, &u));
    EXPECT_FALSE(src.ReadEventIndexHeader(&hd));
    EXPECT_EQ(src.Reopen(), -1);
    EXPECT_EQ(src.Close(), 0);
    EXPECT_EQ(src.Seek(0), -1);
    EXPECT_EQ(MessageLog::TakeCodes(), std::vector<uint32_t>{kMessagePositionNotOpen});
}

// Each broken pair fails to open with its message, leaves the source closed,
// and the same source then opens a good pair.
struct BadOpen {
    // Printed as the test's name by the instantiation's name function.
    const char* name;
    // Picks the breakage applied in the test's switch.
    int kind;
    int64_t message;  // -1: none
};

class FileSourceBadOpen : public FileSourceTest, public ::testing::WithParamInterface<BadOpen> {};

// A good pair is built first so the final open can prove that the failed open left nothing behind.
// The broken index starts from units (time, offset): bytes 0..15 are the header, with magic, first
// unit at byte 4 and last unit at byte 8, and unit n is 16 bytes at 16*n, with its offset at +8.
TEST_P(FileSourceBadOpen, FailsCleanly) {
    const BadOpen c = GetParam();
    const HandPair good = Pair(Gops({1000, 2000}));
    std::string dvr = good.dvr, inx = dir.File("bad.inx");
    std::vector<uint8_t> idx = srctest::IndexBytes(kIndexMagic, 1, 3, {{10, 0}, {11, 1024}, {12, good.dataEnd}});
    // Failures of the data file (cases 0, 2 and 10) expect no message. Failures of the index
    // expect exactly one message, with value 0.
    switch (c.kind) {
        case 0: dvr = dir.File("missing.dvr"); srctest::WriteBytes(inx, idx); break;
        case 1: break;  // no index file
        case 2: dvr = dir.Path(); srctest::WriteBytes(inx, idx); break;
        case 3: inx = dir.Path(); break;
        case 4: srctest::WriteBytes(inx, {}); break;
        case 5: idx.resize(16); srctest::WriteBytes(inx, idx); break;
        case 6: idx.resize(idx.size() - 8); srctest::WriteBytes(inx, idx); break;
        // Zeroes the offset of the third unit, the closing one: 16 header bytes, plus two units of
        // 16 bytes, plus 8.
        case 7: srctest::Put64(idx, 16 + 2 * 16 + 8, 0); srctest::WriteBytes(inx, idx); break;
        case 8: srctest::Put32(idx, 4, 0); srctest::WriteBytes(inx, idx); break;
        case 9: srctest::Put32(idx, 8, 0x7FFFFFFF); srctest::WriteBytes(inx, idx); break;
        // A name one byte longer than PATH_MAX once the directory and slash are counted.
        case 10: dvr = dir.Path() + "/" + std::string(PATH_MAX - dir.Path().size(), 'a'); srctest::WriteBytes(inx, idx); break;
        // The good index is written first and only the path handed to Open is made too long, so
        // the failure can come only from the path's length.
        case 12: srctest::WriteBytes(inx, idx); inx = dir.Path() + "/" + std::string(PATH_MAX - dir.Path().size(), 'a'); break;
        // 0x10000003 * 16 = 0x100000030, and its low 32 bits are 0x30 = 48, the byte where unit 3
        // starts.
        case 11: srctest::Put32(idx, 8, 0x10000003); srctest::WriteBytes(inx, idx); break;
        default: FAIL();
    }
    // Clears messages left from building the good pair, so only the failing open's messages are
    // counted.
    MessageLog::Clear();
    EXPECT_EQ(src.Open(dvr.c_str(), inx.c_str(), 0, 0), -1);
    EXPECT_FALSE(src.IsOpen());
    EXPECT_EQ(src.GetTotalLength(), -1);
    const std::vector<srctest::Message> msgs = MessageLog::Take();
    if (c.message < 0) {
        EXPECT_TRUE(msgs.empty());
    } else {
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].code, static_cast<uint32_t>(c.message));
        EXPECT_EQ(msgs[0].value, 0u);
    }
    // The same object must open normally after the failure.
    ASSERT_EQ(src.Open(good.dvr.c_str(), good.inx.c_str(), 0, 0), 0);
    EXPECT_EQ(src.GetTotalLength(), static_cast<int64_t>(good.dataEnd));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSourceBadOpen,
    ::testing::Values(BadOpen{"MissingData", 0, -1}, BadOpen{"MissingIndex", 1, kMessageIndexOpenFailed},
                      BadOpen{"DataIsDirectory", 2, -1}, BadOpen{"IndexIsDirectory", 3, kMessageIndexOpenFailed},
                      BadOpen{"EmptyIndex", 4, kMessageIndexDamaged}, BadOpen{"HeaderOnly", 5, kMessageIndexDamaged},
                      BadOpen{"TruncatedClosingUnit", 6, kMessageIndexDamaged}, BadOpen{"ZeroClosingOffset", 7, kMessageIndexDamaged},
                      BadOpen{"FirstUnitZero", 8, kMessageIndexDamaged}, BadOpen{"LastUnitBeyondFile", 9, kMessageIndexDamaged},
                      BadOpen{"DataPathBeyondTheSystemLimit", 10, -1},
                      BadOpen{"IndexPathBeyondTheSystemLimit", 12, kMessageIndexOpenFailed},
                      // 16 * n wraps in 32 bits onto unit 3; it must not be read as unit 3.
                      BadOpen{"LastUnitWrapsIn32Bits", 11, kMessageIndexDamaged}),
    [](const ::testing::TestParamInfo<BadOpen>& i) { return std::string(i.param.name); });

// The err field carries errno from the failed open of the index.
TEST_F(FileSourceTest, MissingIndexReportsErrno) {
    const HandPair p = Pair(Gops({1000}));
    const std::string inx = dir.File("none.inx");
    EXPECT_EQ(src.Open(p.dvr.c_str(), inx.c_str(), 0, 0), -1);
    const auto msgs = MessageLog::Take();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].code, kMessageIndexOpenFailed);
    EXPECT_EQ(msgs[0].err, static_cast<uint32_t>(ENOENT));
}

// With mode 0 an ordinary user cannot open the index. Root ignores file modes, so under root the
// check moves into a child process.
TEST_F(FileSourceTest, UnreadableIndexFailsCleanly) {
    const HandPair p = Pair(Gops({1000}));
    ASSERT_EQ(::chmod(p.inx.c_str(), 0), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), -1);
        EXPECT_EQ(MessageLog::TakeCodes(), std::vector<uint32_t>{kMessageIndexOpenFailed});
        EXPECT_FALSE(src.IsOpen());
        return;
    }
    // Root reads every file: the same open runs in a child that gave root up.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    // The group is dropped before the user, because after setuid the process can no longer change
    // its group. Exit code 2 marks a failed drop. _exit ends the child without running the
    // parent's destructors; the exit code carries the verdict.
    const auto openAsNobody = [&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const bool refused = src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0) == -1;
        const bool reported = MessageLog::TakeCodes() == std::vector<uint32_t>{kMessageIndexOpenFailed};
        ::_exit(refused && reported && !src.IsOpen() ? 0 : 1);
    };
    // EXPECT_EXIT runs the lambda in a child process, so giving up root there does not affect the
    // test process.
    EXPECT_EXIT(openAsNobody(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileSourceTest, FilesThatFailToReadFailCleanly) {
    // /proc/self/mem opens but reading its first pages fails (EIO), for root too.
    const HandPair p = Pair(Gops({1000}));
    EXPECT_EQ(src.Open(p.dvr.c_str(), "/proc/self/mem", 0, 0), -1);
    const auto msgs = MessageLog::Take();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].code, kMessageIndexDamaged);
    EXPECT_EQ(msgs[0].err, static_cast<uint32_t>(EIO));
    EXPECT_FALSE(src.IsOpen());
    // Unreadable data: the open succeeds without knowing the recording, and
    // reads fail and move on instead of sticking.
    ASSERT_EQ(src.Open("/proc/self/mem", p.inx.c_str(), 0, 0), 0);
    EXPECT_EQ(src.GetChannelCount(), -1);
    int failures = 0;
    int32_t rc;
    while ((rc = Next()) == kSourceReadError && failures < 100) ++failures;
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(MessageLog::Take().empty());
}

TEST_F(FileSourceTest, SecondOpenRefused) {
    const HandPair p = Pair(Gops({1000}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    // A second Open and a Reopen on an open source are both refused, and the first open stays in
    // use.
    EXPECT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), -1);
    EXPECT_EQ(src.Reopen(), -1);
    EXPECT_TRUE(src.IsOpen());
}

TEST_F(FileSourceTest, AnyIndexMagicOpens) {
    const HandPair p = Pair(Gops({1000, 1000}));
    // The magic is not checked: any value opens and is read back unchanged.
    std::vector<uint8_t> idx = srctest::IndexBytes(0xDEADBEEFu, 1, 3, {{1, 0}, {2, 1024}, {3, p.dataEnd}});
    srctest::WriteBytes(p.inx, idx);
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    idxHd hd{};
    ASSERT_TRUE(src.ReadTimeIndexHeader(&hd));
    EXPECT_EQ(hd.magic, 0xDEADBEEFu);
}

TEST_F(FileSourceTest, NonAsciiPathOpens) {
    // The stem holds raw UTF-8 bytes; the path must pass through Open and DataPath byte for byte.
    const std::string stem = dir.File("Fahrt \xC3\xBC\xE6\x97\xA5\xF0\x9F\x9A\x97");
    const HandPair p = BuildPair(stem, Gops({700, 900}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    EXPECT_STREQ(src.DataPath(), p.dvr.c_str());
    EXPECT_EQ(Next(), 0);
}

TEST_F(FileSourceTest, SeekRoundsAndChecksRange) {
    const HandPair p = Pair(Gops({1000, 2000, 700}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    // Seek rounds up to the next sector boundary: 1 becomes 512.
    EXPECT_EQ(src.Seek(1), 0);
    EXPECT_EQ(src.GetPosition(), 512);
    // Seeking exactly to the data end is allowed; the next read reports the end (1) and sends no
    // message.
    EXPECT_EQ(src.Seek(static_cast<int64_t>(p.dataEnd)), 0);
    EXPECT_EQ(Next(), 1);
    EXPECT_TRUE(MessageLog::Take().empty());
    // Past the end, negative values and INT64_MAX are all refused, and each refusal sends one
    // out-of-range message.
    EXPECT_EQ(src.Seek(static_cast<int64_t>(p.dataEnd) + 1), -1);
    EXPECT_EQ(src.Seek(-1), -1);
    EXPECT_EQ(src.Seek(INT64_MAX), -1);
    EXPECT_EQ(MessageLog::TakeCodes(), (std::vector<uint32_t>{kMessagePositionOutOfRange, kMessagePositionOutOfRange, kMessagePositionOutOfRange}));
    // Every unit's offset reads that unit's GOP.
    for (size_t i = 0; i < p.offsets.size(); ++i) {
        ASSERT_EQ(src.Seek(static_cast<int64_t>(p.offsets[i])), 0);
        int64_t len = 0;
        ASSERT_EQ(Next(&len), 0);
        EXPECT_EQ(Tag(buf), i + 1);
    }
}

// 512 lies inside GOP 1, which holds 1000 bytes and so fills sectors 0 and 1. The read goes
// forward to GOP 2 and does not go back to GOP 1's start.
TEST_F(FileSourceTest, SeekIntoGopReadsTheNextOne) {
    const HandPair p = Pair(Gops({1000, 2000, 700}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(src.Seek(1), 0);
    ASSERT_EQ(Next(), 0);
    EXPECT_EQ(Tag(buf), 2);
}

// Versions 0-3 count prevLen in bytes, 4 and above in sectors.
class FileSourceWalk : public FileSourceTest, public ::testing::WithParamInterface<uint32_t> {};

// The lengths cover exact and off-by-one sector sizes: 512 fills one sector, 513 needs two, and
// 70000 rounds up to 70144, which is 137 sectors.
TEST_P(FileSourceWalk, ForwardsThenBackwardsVisitsEveryGop) {
    const uint32_t version = GetParam();
    const HandPair p = Pair(Gops({1000, 4000, 512, 513, 70000, 800}, version));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    EXPECT_EQ(src.GetGopVersion(), static_cast<int32_t>(version));
    std::vector<uint8_t> forward;
    int64_t len = 0;
    int32_t rc;
    while ((rc = Next(&len)) == 0) {
        forward.push_back(Tag(buf));
        EXPECT_EQ(len % 512, 0);
        // Each delivered length is the GOP's length rounded up to whole sectors. forward.size() -
        // 1 is the index of the GOP just pushed.
        EXPECT_EQ(static_cast<uint64_t>(len), srctest::RoundUp512(Gops({1000, 4000, 512, 513, 70000, 800})[forward.size() - 1].gopLen));
        // Every delivered GOP starts with the magic word 0x1FF.
        EXPECT_EQ(srctest::Get32(buf.data()), 0x1FFu);
    }
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(forward, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(p.dataEnd));

    // From the end, the last GOP delivered comes first.
    std::vector<uint8_t> backward;
    while ((rc = Prev(&len)) == 0) {
        backward.push_back(Tag(buf));
        // After a backward read the position is the start of the GOP it delivered, so the next
        // Prev goes one GOP further back.
        EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(p.offsets[Tag(buf) - 1]));
    }
    // 2 means the beginning; asking again at position 0 keeps returning 2.
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(backward, (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(src.GetPosition(), 0);
    EXPECT_EQ(Prev(), 2);
}

// At the data end no GOP starts at the position: the GOP before it is the
// last GOP, known by its first header and not by a frame record inside it
// that starts a sector too. A last GOP that runs past the data end cannot be
// read whole and is passed over.
TEST_F(FileSourceTest, PrevFromTheEndDeliversTheLastGop) {
    // Plants a copy of GOP 3's 40-byte header at a sector start inside GOP 3 and renumbers it as
    // frame 2. A backward scan from the data end meets this copy first, yet it must deliver GOP 3
    // from its real start.
    HandPair p = Pair(Gops({1000, 2000, 3000}));
    std::vector<uint8_t> data = srctest::ReadAll(p.dvr);
    const size_t record = p.offsets[2] + 1024;  // a frame record of the last GOP: frame 2
    std::copy(data.begin() + static_cast<int64_t>(p.offsets[2]), data.begin() + static_cast<int64_t>(p.offsets[2]) + 40,
              data.begin() + static_cast<int64_t>(record));
    srctest::Put32(data, record + 4, (2u << 24) | 4u);
    srctest::WriteBytes(p.dvr, data);
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(src.Seek(static_cast<int64_t>(p.dataEnd)), 0);
    ASSERT_EQ(Prev(), 0);
    EXPECT_EQ(Tag(buf), 3);
    EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(p.offsets[2]));
    // Skipping from the end passes over the last GOP first.
    ASSERT_EQ(src.Seek(static_cast<int64_t>(p.dataEnd)), 0);
    int64_t len = kBig;
    // A skip count of 1 passes over GOP 3, so GOP 2 is read.
    ASSERT_EQ(src.SkipAndReadPrevGop(1, buf.data(), len), 0);
    EXPECT_EQ(Tag(buf), 2);
    ASSERT_EQ(src.Close(), 0);

    // The closing unit cuts the last GOP short.
    srctest::WriteBytes(p.inx, srctest::IndexBytes(0x1738BABEu, 1, 4,
                                                   {{1000, 0}, {1001, p.offsets[1]}, {1002, p.offsets[2]}, {1003, record}}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(src.Seek(static_cast<int64_t>(record)), 0);
    ASSERT_EQ(Prev(), 0);
    EXPECT_EQ(Tag(buf), 2);
    EXPECT_TRUE(MessageLog::Take().empty());
}

// Versions 0 and 3 count prevLen in bytes and version 4 counts it in sectors, so both ways of
// walking back are used.
INSTANTIATE_TEST_SUITE_P(Versions, FileSourceWalk, ::testing::Values(0u, 3u, 4u));

// Prev leaves the position at the start of the GOP it delivered, so the following Next reads that
// same GOP again.
TEST_F(FileSourceTest, PrevThenNextDeliversTheSameGop) {
    const HandPair p = Pair(Gops({1000, 2000, 3000, 600}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(src.Seek(static_cast<int64_t>(p.offsets[3])), 0);
    ASSERT_EQ(Prev(), 0);
    EXPECT_EQ(Tag(buf), 3);
    ASSERT_EQ(Next(), 0);
    EXPECT_EQ(Tag(buf), 3);
}

TEST_F(FileSourceTest, PrevAtStartGivesBeginning) {
    const HandPair p = Pair(Gops({1000, 2000}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    EXPECT_EQ(Prev(), 2);
    EXPECT_EQ(src.GetPosition(), 0);
    // Inside the first GOP (prevLen 0) the scan walks back to 0.
    ASSERT_EQ(src.Seek(512), 0);
    EXPECT_EQ(Prev(), 2);
    EXPECT_EQ(src.GetPosition(), 0);
    ASSERT_EQ(src.Seek(static_cast<int64_t>(p.offsets[1])), 0);
    ASSERT_EQ(Prev(), 0);
    EXPECT_EQ(Tag(buf), 1);
    EXPECT_EQ(Prev(), 2);
}

TEST_F(FileSourceTest, SkipReads) {
    const HandPair p = Pair(Gops({1000, 2000, 3000, 600, 900}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    int64_t len = kBig;
    // A skip count of 0 is refused in both directions.
    EXPECT_EQ(src.SkipAndReadNextGop(0, buf.data(), len), -1);
    EXPECT_EQ(src.SkipAndReadPrevGop(0, buf.data(), len), -1);
    // From 0 this passes over GOPs 1 and 2 and reads GOP 3. The position then rests at GOP 4's
    // start, just after the GOP that was read.
    ASSERT_EQ(src.SkipAndReadNextGop(2, buf.data(), len), 0);
    EXPECT_EQ(Tag(buf), 3);
    EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(p.offsets[3]));
    len = kBig;
    // From GOP 4 only GOPs 4 and 5 remain, fewer than the five to pass over, so the answer is the
    // end.
    EXPECT_EQ(src.SkipAndReadNextGop(5, buf.data(), len), 1);

    ASSERT_EQ(src.Seek(static_cast<int64_t>(p.offsets[4])), 0);
    len = kBig;
    // From GOP 5's start it passes over GOPs 4 and 3, reads GOP 2, and stops at GOP 2's start.
    ASSERT_EQ(src.SkipAndReadPrevGop(2, buf.data(), len), 0);
    EXPECT_EQ(Tag(buf), 2);
    EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(p.offsets[1]));
    len = kBig;
    // Passing over GOP 1 leaves nothing to read, so the answer is the beginning and the position
    // is 0.
    EXPECT_EQ(src.SkipAndReadPrevGop(1, buf.data(), len), 2);
    EXPECT_EQ(src.GetPosition(), 0);
}

// The scan must pass over a magic word whose GOP length is 0, and over a whole header that starts
// at byte 600, not on a sector boundary. Only real GOPs are delivered: 900 rounds up to 1024, so
// GOP a fills 1536..2559 and GOP b starts at 2560.
TEST_F(FileSourceTest, MisalignedHeaderAndZeroLengthAreSkipped) {
    HandPair p = Pair(Gops({1000, 1000}));
    // Data: sector 0 magic with gopLen 0, a GOP header at 600 (not a sector
    // start), then a GOP at 1536 and one at 2560.
    std::vector<uint8_t> data(4096, 0);
    srctest::Put32(data, 0, 0x1FFu);
    const std::vector<uint8_t> g1 = srctest::GopBytes(Gops({300})[0], 0);
    std::copy(g1.begin(), g1.end(), data.begin() + 600);
    HandGop a = Gops({900})[0];
    a.tag = 7;
    HandGop b = Gops({900})[0];
    b.tag = 8;
    const std::vector<uint8_t> ga = srctest::GopBytes(a, 0), gb = srctest::GopBytes(b, 2);
    std::copy(ga.begin(), ga.end(), data.begin() + 1536);
    std::copy(gb.begin(), gb.end(), data.begin() + 2560);
    srctest::WriteBytes(p.dvr, data);
    srctest::WriteBytes(p.inx, srctest::IndexBytes(kIndexMagic, 1, 2, {{1, 1536}, {2, 4096}}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(Next(), 0);
    EXPECT_EQ(Tag(buf), 7);
    ASSERT_EQ(Next(), 0);
    EXPECT_EQ(Tag(buf), 8);
    EXPECT_EQ(Next(), 1);
}

TEST_F(FileSourceTest, GopLargerThanBufferMovesOnAfterSecondFailure) {
    const HandPair p = Pair(Gops({1000, 50000, 700}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(Next(), 0);
    const int64_t start = static_cast<int64_t>(p.offsets[1]);
    // The first refusal leaves the position at the GOP's start, so the caller can retry with a
    // bigger buffer.
    EXPECT_EQ(Next(nullptr, 4096), -3);
    EXPECT_EQ(src.GetPosition(), start);
    int64_t len = 0;
    ASSERT_EQ(Next(&len), 0);  // a large enough buffer delivers it
    EXPECT_EQ(Tag(buf), 2);
    // 50000 rounds up to 50176, which is 98 sectors.
    EXPECT_EQ(len, static_cast<int64_t>(srctest::RoundUp512(50000)));

    // Failing twice on the same spot moves on, so a reader never sticks.
    ASSERT_EQ(src.Seek(start), 0);
    EXPECT_EQ(Next(nullptr, 4096), -3);
    EXPECT_EQ(src.GetPosition(), start);
    // A second refusal at the same spot moves the position on, and the GOP after it, 700 bytes
    // long, fits the small buffer.
    EXPECT_EQ(Next(nullptr, 4096), -3);
    EXPECT_GT(src.GetPosition(), start);
    ASSERT_EQ(Next(nullptr, 4096), 0);
    EXPECT_EQ(Tag(buf), 3);
}

TEST_F(FileSourceTest, PrevGopLargerThanBufferFails) {
    const HandPair p = Pair(Gops({50000, 700}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(src.Seek(static_cast<int64_t>(p.offsets[1])), 0);
    // Unlike Next, a refused backward read still moves to the GOP's start, here 0, so the
    // following Prev reports the beginning.
    EXPECT_EQ(Prev(nullptr, 4096), -3);
    EXPECT_EQ(src.GetPosition(), 0);
    EXPECT_EQ(Prev(nullptr, 4096), 2);
}

// Two GOPs give units 1..3, where 3 is the closing unit at the data end. Units 0 and 4 are out of
// range and a null output is refused.
TEST_F(FileSourceTest, UnitNumbers) {
    const HandPair p = Pair(Gops({1000, 1000}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    idxData u{};
    EXPECT_FALSE(src.ReadTimeIndexUnit(0, &u));
    EXPECT_FALSE(src.ReadTimeIndexUnit(4, &u));
    EXPECT_FALSE(src.ReadTimeIndexUnit(0x80000000u, &u));  // negative as a signed number
    // 0x10000001 * 16 wraps in 32 bits to 16, the offset of unit 1.
    EXPECT_FALSE(src.ReadTimeIndexUnit(0x10000001u, &u));  // would be unit 1 with a 32-bit offset
    EXPECT_TRUE(src.ReadTimeIndexUnit(3, &u));
    EXPECT_EQ(u.gopOffset, p.dataEnd);
    EXPECT_FALSE(src.ReadTimeIndexUnit(1, nullptr));
}

// The open still succeeds when no header is accepted; the channel count and version stay unknown
// (-1) and the position returns to 0.
TEST_F(FileSourceTest, RefusedHeadersLeaveFactsUnknown) {
    // 120 GOPs whose version the header check refuses: all 100 attempts fail.
    std::vector<HandGop> gops;
    for (int i = 0; i < 120; ++i) {
        HandGop g;
        g.gopLen = 600;
        g.version = 9;
        g.tag = static_cast<uint8_t>(i);
        gops.push_back(g);
    }
    const HandPair p = Pair(gops);
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    EXPECT_EQ(src.GetChannelCount(), -1);
    EXPECT_EQ(src.GetGopVersion(), -1);
    EXPECT_EQ(src.GetPosition(), 0);
}

// Reading does not apply the header check: the first Next still delivers GOP 1 even when its
// version is refused. The earliest accepted GOP decides the version, whatever the GOPs after it
// hold.
TEST_F(FileSourceTest, ScanTakesFirstAcceptedHeader) {
    // Versions of six GOPs (9: refused) and the version the scan must find:
    // every GOP is looked at in turn, none is passed over.
    struct ScanCase {
        std::vector<uint32_t> versions;
        int32_t expected;
    };
    const ScanCase cases[] = {
        {{9, 9, 3, 4, 4, 4}, 3},
        {{9, 3, 9, 4, 4, 9}, 3},
        {{9, 9, 9, 9, 3, 4}, 3},
        {{9, 9, 9, 9, 9, 4}, 4},
        {{4, 3, 3, 3, 3, 3}, 4},
    };
    for (const ScanCase& c : cases) {
        std::vector<HandGop> gops = Gops({600, 600, 600, 600, 600, 600}, 9);
        for (size_t i = 0; i < gops.size(); ++i) gops[i].version = c.versions[i];
        const HandPair p = Pair(gops);
        ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
        EXPECT_EQ(src.GetGopVersion(), c.expected) << ::testing::PrintToString(c.versions);
        EXPECT_EQ(src.GetPosition(), 0);
        ASSERT_EQ(Next(), 0);
        EXPECT_EQ(Tag(buf), 1);
        // Closing is needed before the next case, since a second Open on an open source is
        // refused.
        ASSERT_EQ(src.Close(), 0);
    }
}

TEST_F(FileSourceTest, JunkAndTruncatedDataEndReads) {
    // Junk sectors between GOPs are passed over; a closing unit beyond the
    // file's end makes the cut-off last GOP a read error, then the end.
    HandPair p = Pair(Gops({1000, 1000, 1000}), 2);
    std::vector<uint8_t> data = srctest::ReadAll(p.dvr);
    // Overwrites the first sector with a pattern, so the first read has junk to pass over.
    for (size_t i = 0; i < 512; ++i) data[i] = static_cast<uint8_t>(i * 7);
    const uint64_t fullEnd = data.size();
    data.resize(data.size() - 300);
    srctest::WriteBytes(p.dvr, data);
    // The closing unit points at the untruncated size, 300 bytes past the file's real end.
    srctest::WriteBytes(p.inx, srctest::IndexBytes(kIndexMagic, 1, 2, {{1, p.offsets[0]}, {9, fullEnd}}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    std::vector<int32_t> results;
    for (int i = 0; i < 20; ++i) {
        const int32_t rc = Next();
        // Tags are stored times ten (10, 20, 30) so they cannot be confused with return codes such
        // as -3 or 1. The loop is capped at 20 calls.
        results.push_back(rc == kSourceOk ? Tag(buf) * 10 : rc);
        if (rc == kSourceEnd) break;
    }
    EXPECT_EQ(results, (std::vector<int32_t>{10, 20, -3, 1}));
}

TEST_F(FileSourceTest, ReadLoopOverJunkEnds) {
    // A data file of junk with magic words everywhere: every read ends.
    HandPair p = Pair(Gops({1000}));
    // All 64 sectors start with the magic word and hold varying values at +16 and +32; every third
    // sector gets 0xFFFFFFF0 at +32.
    std::vector<uint8_t> data(512 * 64);
    for (size_t s = 0; s < 64; ++s) {
        srctest::Put32(data, s * 512, 0x1FFu);
        srctest::Put32(data, s * 512 + 4, 4);
        srctest::Put32(data, s * 512 + 16, static_cast<uint32_t>(s * 37 % 9));
        srctest::Put32(data, s * 512 + 32, s % 3 == 0 ? 0xFFFFFFF0u : static_cast<uint32_t>(s * 1000));
    }
    srctest::WriteBytes(p.dvr, data);
    srctest::WriteBytes(p.inx, srctest::IndexBytes(kIndexMagic, 1, 2, {{1, 0}, {2, data.size()}}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    int calls = 0;
    while (Next(nullptr, 8192) != 1 && calls < 1000) ++calls;
    EXPECT_LT(calls, 1000);
    ASSERT_EQ(src.Seek(static_cast<int64_t>(data.size())), 0);
    calls = 0;
    while (Prev(nullptr, 8192) != 2 && calls < 1000) ++calls;
    EXPECT_LT(calls, 1000);
}

TEST_F(FileSourceTest, CloneHoldsPathsOnlyAndReopens) {
    const HandPair p = Pair(Gops({1000, 2000}));
    ASSERT_EQ(src.Open(p.dvr.c_str(), p.inx.c_str(), 0, 0), 0);
    ASSERT_EQ(Next(), 0);
    // The copy carries only the paths. It is closed, so its position reads -1, and Reopen starts
    // it at 0, not at the original's position after one read.
    std::unique_ptr<CSourceBase> copy = src.CloneForExtract();
    EXPECT_FALSE(copy->IsOpen());
    EXPECT_STREQ(copy->DataPath(), p.dvr.c_str());
    EXPECT_EQ(copy->GetPosition(), -1);
    ASSERT_EQ(copy->Reopen(), 0);
    EXPECT_EQ(copy->GetPosition(), 0);
    EXPECT_EQ(copy->GetTotalLength(), src.GetTotalLength());
    // Separate handles: closing the original leaves the copy reading.
    EXPECT_EQ(src.Close(), 0);
    int64_t len = kBig;
    ASSERT_EQ(copy->ReadNextGop(buf.data(), len), 0);
    EXPECT_EQ(Tag(buf), 1);
    EXPECT_EQ(copy->Reopen(), -1);
}

// A 64 GiB sparse data file with a million index units. The process's read-byte count is taken
// before and after Open, to show the open's reads stay small and do not grow with the size.
TEST_F(FileSourceTest, LargeSparsePairOpensInConstantWork) {
    const std::string stem = dir.File("big");
    constexpr uint64_t kSize = uint64_t{64} << 30;
    constexpr uint32_t kUnits = 1000000;
    ASSERT_TRUE(srctest::BuildSparsePair(stem, kSize, kUnits));
    const std::string dvr = stem + ".dvr", inx = stem + ".inx";
    const uint64_t before = srctest::ProcessReadBytes();
    ASSERT_EQ(src.Open(dvr.c_str(), inx.c_str(), 0, 0), 0);
    const uint64_t readBytes = srctest::ProcessReadBytes() - before;
    // Index header, two units, one sector and one GOP.
    EXPECT_LT(readBytes, 64u * 1024u);
    EXPECT_EQ(src.GetTotalLength(), static_cast<int64_t>(kSize));
    EXPECT_EQ(src.GetGopVersion(), 4);
    EXPECT_EQ(src.GetBeginTime(), 1700000000u);
    // The end time is the begin time plus kUnits - 1.
    EXPECT_EQ(src.GetEndTime(), 1700000000u + kUnits - 1);
    idxData u{};
    ASSERT_TRUE(src.ReadTimeIndexUnit(kUnits - 1, &u));
    // The unit's offset lies past 4 GiB, so offsets are handled in 64 bits; Seek lands there
    // exactly because the offset is already on a sector boundary.
    EXPECT_GT(u.gopOffset, uint64_t{1} << 32);
    ASSERT_EQ(src.Seek(static_cast<int64_t>(u.gopOffset)), 0);
    EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(u.gopOffset));
}

}  // namespace
