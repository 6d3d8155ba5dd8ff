// zSetRecord: the .dvr/.inx pair it creates and closes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <kestrova/index_format.h>

#include "../support/file_size_limit.h"
#include "core/player_core.h"
#include "core/player_globals.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint64_t>(Le32(b, at)) | (static_cast<uint64_t>(Le32(b, at + 4)) << 32);
}

class RecordIndex : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("record_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        stem_ = (dir_ / "rec").string();
    }
    void TearDown() override {
        ThePlayer().ForTests().Record().Shutdown();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string stem_;
};

TEST_F(RecordIndex, StartThenStopGivesEmptyDataAndHeaderWithClosingUnit) {
    CPlayerCore& p = ThePlayer();
    ASSERT_TRUE(p.SetRecord(stem_.c_str(), 1));
    EXPECT_EQ(p.ForTests().Record().ForTests().recording, 1);
    // While recording: the header of a pair with no unit yet.
    std::vector<uint8_t> inx = ReadAll(stem_ + ".inx");
    ASSERT_EQ(inx.size(), 16u);
    EXPECT_EQ(Le32(inx, 0), kIndexMagic);
    EXPECT_EQ(Le32(inx, 4), 1u);
    EXPECT_EQ(Le32(inx, 8), 0u);
    EXPECT_EQ(Le32(inx, 12), 0u);

    ASSERT_TRUE(p.SetRecord(stem_.c_str(), 0));
    EXPECT_EQ(p.ForTests().Record().ForTests().recording, 0);
    EXPECT_FALSE(p.ForTests().Record().ForTests().dataOpen);
    EXPECT_FALSE(p.ForTests().Record().ForTests().indexOpen);
    EXPECT_EQ(fs::file_size(stem_ + ".dvr"), 0u);
    inx = ReadAll(stem_ + ".inx");
    ASSERT_EQ(inx.size(), 32u);
    EXPECT_EQ(Le32(inx, 0), kIndexMagic);
    EXPECT_EQ(Le32(inx, 4), 1u);
    EXPECT_EQ(Le32(inx, 8), 1u);  // one unit: the closing one
    EXPECT_EQ(Le32(inx, 12), 0u);
    EXPECT_EQ(Le32(inx, 16), 0u);  // the record time nobody sets
    EXPECT_EQ(Le32(inx, 20), 0u);
    EXPECT_EQ(Le64(inx, 24), 0u);
}

TEST_F(RecordIndex, ClosingUnitCarriesTheDataSizeAndTheRecordTime) {
    CPlayerCore& p = ThePlayer();
    ASSERT_TRUE(p.SetRecord(stem_.c_str(), 1));
    // Whatever reached the data file meanwhile is counted by the closing unit.
    const std::vector<uint8_t> bytes(1536, 0xAB);
    ASSERT_TRUE(p.ForTests().Record().AppendDataForTests(bytes.data(), bytes.size()));
    p.ForTests().Record().SetClosingTimeForTests(1262304000u);
    ASSERT_TRUE(p.SetRecord(stem_.c_str(), 0));
    p.ForTests().Record().SetClosingTimeForTests(0);
    const std::vector<uint8_t> inx = ReadAll(stem_ + ".inx");
    ASSERT_EQ(inx.size(), 32u);
    EXPECT_EQ(Le32(inx, 8), 1u);
    EXPECT_EQ(Le32(inx, 16), 1262304000u);
    EXPECT_EQ(Le64(inx, 24), 1536u);
}

TEST_F(RecordIndex, StartTruncatesExistingFilesAndRefusesWhatCannotBeCreated) {
    CPlayerCore& p = ThePlayer();
    {
        std::ofstream(stem_ + ".dvr") << "old data";
        std::ofstream(stem_ + ".inx") << "old index that is longer";
    }
    ASSERT_TRUE(p.SetRecord(stem_.c_str(), 1));
    ASSERT_TRUE(p.SetRecord(stem_.c_str(), 0));
    EXPECT_EQ(fs::file_size(stem_ + ".dvr"), 0u);
    EXPECT_EQ(fs::file_size(stem_ + ".inx"), 32u);

    // The data file cannot be created: nothing is left open, no index made.
    const std::string noFolder = (dir_ / "missing" / "rec").string();
    EXPECT_FALSE(p.SetRecord(noFolder.c_str(), 1));
    EXPECT_FALSE(p.ForTests().Record().ForTests().dataOpen);
    EXPECT_FALSE(p.ForTests().Record().ForTests().indexOpen);
    // Only the index name is blocked (a folder in its place): the data file
    // that did open is closed again.
    const std::string stem2 = (dir_ / "blocked").string();
    fs::create_directories(stem2 + ".inx");
    EXPECT_FALSE(p.SetRecord(stem2.c_str(), 1));
    EXPECT_FALSE(p.ForTests().Record().ForTests().dataOpen);
    EXPECT_FALSE(p.ForTests().Record().ForTests().indexOpen);
    EXPECT_EQ(p.ForTests().Record().ForTests().recording, 0);
    EXPECT_FALSE(p.SetRecord(nullptr, 1));
}

TEST_F(RecordIndex, StopWithoutRecordingTouchesNothingAndRestartFinishesThePrevious) {
    CPlayerCore& p = ThePlayer();
    EXPECT_FALSE(p.SetRecord(stem_.c_str(), 0));
    EXPECT_FALSE(fs::exists(stem_ + ".inx"));

    const std::string first = (dir_ / "first").string();
    ASSERT_TRUE(p.SetRecord(first.c_str(), 1));
    ASSERT_TRUE(p.SetRecord(stem_.c_str(), 1));
    // The first pair was closed as a stop closes it.
    EXPECT_EQ(fs::file_size(first + ".inx"), 32u);
    EXPECT_EQ(Le32(ReadAll(first + ".inx"), 8), 1u);
    // Shut-down finishes the open one the same way.
    p.ForTests().Record().Shutdown();
    EXPECT_EQ(fs::file_size(stem_ + ".inx"), 32u);
    EXPECT_FALSE(p.ForTests().Record().ForTests().indexOpen);
}

// Writes that do not reach the files fail the start or the stop: a header
// that does not fit, a closing unit or count that does not fit.
TEST_F(RecordIndex, WritesThatDoNotReachTheFilesFailStartAndStop) {
    CPlayerCore& p = ThePlayer();
    struct Case {
        const char* name;
        rlim_t startLimit;  // file size limit during the start (0: none)
        rlim_t stopLimit;   // during the stop
        bool started, stopped;
    };
    const Case cases[] = {
        {"header does not fit", 8, 0, false, false},
        {"closing unit does not fit", 0, 20, true, false},
        {"everything fits", 0, 32, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool started = false;
        {
            std::unique_ptr<testsupport::FileSizeLimit> limit;
            if (c.startLimit != 0) limit = std::make_unique<testsupport::FileSizeLimit>(c.startLimit);
            started = p.SetRecord(stem_.c_str(), 1);
        }
        EXPECT_EQ(started, c.started);
        if (!started) {
            EXPECT_FALSE(p.ForTests().Record().ForTests().dataOpen);
            EXPECT_FALSE(p.ForTests().Record().ForTests().indexOpen);
            EXPECT_EQ(p.ForTests().Record().ForTests().recording, 0);
            continue;
        }
        bool stopped = false;
        {
            std::unique_ptr<testsupport::FileSizeLimit> limit;
            if (c.stopLimit != 0) limit = std::make_unique<testsupport::FileSizeLimit>(c.stopLimit);
            stopped = p.SetRecord(stem_.c_str(), 0);
        }
        EXPECT_EQ(stopped, c.stopped);
        // Closed either way.
        EXPECT_FALSE(p.ForTests().Record().ForTests().dataOpen);
        EXPECT_FALSE(p.ForTests().Record().ForTests().indexOpen);
        if (c.stopped) {
            EXPECT_EQ(fs::file_size(stem_ + ".inx"), 32u);
        }
    }
}

}  // namespace
