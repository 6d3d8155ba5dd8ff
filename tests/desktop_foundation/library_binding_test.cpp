/*
 * Exercises the layer that loads the playback library and the export library from the utilities
 * folder under the executable directory, binds their exports and reaches them through lib::
 * forwarders. StartLibraries binds the playback library, runs the caller's player-init callback,
 * and only then binds the export library. Each failure shows one message box and stops the
 * sequence. Fake builds in variant folders under DESKTOP_FAKE_ROOT drive success and each failure,
 * RecordingBoxes captures the boxes, and forwarders with nothing bound return fixed "nothing"
 * answers.
 */
#include "library_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "message_box.h"

using namespace kestrova;

namespace {

// Records the boxes instead of showing them.
class RecordingBoxes : public MessageBoxService {
public:
    // Keeps text and caption in call order and ignores the style word; the count of entries tells
    // how many boxes were raised.
    int Show(const std::wstring& text, const std::wstring& caption, long) override {
        texts.push_back(text);
        captions.push_back(caption);
        return 0;
    }
    std::vector<std::wstring> texts;
    std::vector<std::wstring> captions;
};

// Each variant folder stands in for the executable directory, holding its own utilities folder.
std::string Layout(const std::string& variant) { return std::string(DESKTOP_FAKE_ROOT) + "/" + variant; }

class BindingTest : public ::testing::Test {
protected:
    // Clears any binding left by an earlier test and routes boxes to the recorder before anything
    // can raise one.
    void SetUp() override {
        ResetLibraryBindingForTesting();
        SetMessageBoxService(&boxes_);
        cwd_ = std::filesystem::current_path().string();
    }
    // Undoes each override from SetUp and Start, so the executable directory and box service do
    // not reach the next test.
    void TearDown() override {
        // The current directory is the one the test started in, whatever happened.
        EXPECT_EQ(std::filesystem::current_path().string(), cwd_);
        SetMessageBoxService(nullptr);
        SetExecutableDirectoryForTesting("");
        ResetLibraryBindingForTesting();
    }
    // Points the executable directory at the variant. The callback counts its calls, and with
    // playerInitOk false the && skips zInit, simulating a failed player init.
    bool Start(const std::string& variant, bool playerInitOk = true) {
        SetExecutableDirectoryForTesting(Layout(variant));
        return StartLibraries([&] {
            initCalls_++;
            return playerInitOk && lib::zInit(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    RecordingBoxes boxes_;
    std::string cwd_;
    // Stays 0 when the playback library fails to bind, since the callback runs only after that
    // bind succeeds.
    int initCalls_ = 0;
};

TEST_F(BindingTest, BindsBothLibrariesAndForwards) {
    ASSERT_TRUE(Start("full")) << LastLibraryError() << " boxes=" << boxes_.texts.size();
    EXPECT_TRUE(boxes_.texts.empty());
    EXPECT_EQ(initCalls_, 1);
    EXPECT_TRUE(IsDunmoroBound());
    EXPECT_TRUE(IsTelvaskBound());

    // 19 bytes each, enough for the fakes' version strings.
    char v[19] = {}, t[19] = {}, d[19] = {};
    lib::DunmoroInfo(v, t, d);
    EXPECT_STREQ(v, "fake");
    lib::zExtractInfo(v, t, d);
    EXPECT_STREQ(v, "V1.1");
    EXPECT_TRUE(lib::zOpen(0, "a.dvr", "a.inx"));  // the fake checks the two zero words
    EXPECT_EQ(lib::zTellStatusType(), kStateStopped);
    EXPECT_EQ(lib::zTellScreenNum(), 8u);
    EXPECT_EQ(lib::zTellp(), 0x100000000ull);
    char car[16] = {};
    EXPECT_EQ(lib::zTellCarId(car), 0u);
    EXPECT_STREQ(car, "CAR42");
    int32_t vol = 0;
    EXPECT_TRUE(lib::zTellVoiceVolume(&vol));
    EXPECT_EQ(vol, 75);
    EXPECT_FALSE(lib::zSetVoiceVolume(101));

    // Offsets cross as halves, low half first; the 32-bit result passes unchanged.
    EXPECT_EQ(lib::zStartExtract(0x0000000500000010ull, 0x0000000600000020ull), 0);
    // RTLD_NOLOAD returns the already loaded fake rather than loading a second copy; dlclose then
    // drops only that extra reference. 0x0000000500000010 splits into low 0x10 and high 5, and the
    // end splits into 0x20 and 6.
    void* h = dlopen((Layout("full") + "/utilities/libDunmoro.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto words = reinterpret_cast<const uint32_t* (*)()>(dlsym(h, "FakeLastExtractWords"))();
    EXPECT_EQ(words[0], 0x10u);
    EXPECT_EQ(words[1], 0x5u);
    EXPECT_EQ(words[2], 0x20u);
    EXPECT_EQ(words[3], 0x6u);
    dlclose(h);
    // End 1 is not after start 2, so the fake returns -1 and the forwarder passes it through.
    EXPECT_EQ(lib::zStartExtract(2, 1), -1);
    EXPECT_EQ(lib::zStopExtract(), 0);

    // Words narrowed to their low byte.
    EXPECT_FALSE(lib::zDisplayOsd(0));
    EXPECT_TRUE(lib::zDisplayOsd(1));
    // The fake returns 0x100 for type 1; its low byte is 0, so the forwarder gives false, while
    // 0x101 gives true.
    EXPECT_FALSE(lib::zExtractWrite(1, nullptr, 0, nullptr));  // 0x100: handled
    EXPECT_TRUE(lib::zExtractWrite(0, nullptr, 0, nullptr));   // 0x101: refused
    // False because zExtractPre was never called in this test.
    EXPECT_FALSE(lib::zIsExtractOpened());
    lib::zExtractFin();
}

// The second InitDunmoroLib fails, but the first binding stays in place.
TEST_F(BindingTest, SecondBindFailsAtTheLoad) {
    SetExecutableDirectoryForTesting(Layout("full"));
    ASSERT_TRUE(InitDunmoroLib());
    EXPECT_FALSE(InitDunmoroLib());
    EXPECT_TRUE(IsDunmoroBound());
}

// The no_record build lacks zSetRecord, so the whole library is refused, the error names the
// missing export, and the player callback never runs. The forwarders answer false, -1 and all
// ones.
TEST_F(BindingTest, MissingExportRefusesThePlaybackLibrary) {
    EXPECT_FALSE(Start("no_record"));
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], L"InitDunmoroLib Fail, Please check and try again !");
    EXPECT_EQ(boxes_.captions[0], L"Kestrova");
    EXPECT_EQ(initCalls_, 0);
    EXPECT_FALSE(IsDunmoroBound());
    EXPECT_NE(LastLibraryError().find("zSetRecord"), std::string::npos);
    // Nothing was published: the forwarders answer as for nothing bound.
    EXPECT_FALSE(lib::zRelease());
    EXPECT_EQ(lib::zTellOpenedType(), -1);
    EXPECT_EQ(lib::zTellTotalLen(), ~uint64_t{0});
}

// The playback library binds and the callback runs once before the export library is missed; an
// unbound zExtractWrite answers true, meaning refused.
TEST_F(BindingTest, MissingExportLibrary) {
    EXPECT_FALSE(Start("no_telvask"));
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], L"InitzExtractLib fail, please check and try again!");
    EXPECT_EQ(initCalls_, 1);  // the player was bound and initialised first
    EXPECT_TRUE(IsDunmoroBound());
    EXPECT_FALSE(IsTelvaskBound());
    EXPECT_TRUE(lib::zExtractWrite(1, nullptr, 0, nullptr));  // unbound: refused
}

// The export library is present but lacks zIsExtractOpened, which raises the same box as a missing
// file.
TEST_F(BindingTest, MissingExportOfTheExportLibrary) {
    EXPECT_FALSE(Start("no_opened"));
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], L"InitzExtractLib fail, please check and try again!");
}

// A failed player init stops the sequence before the export library is bound.
TEST_F(BindingTest, PlayerInitFailure) {
    EXPECT_FALSE(Start("full", /*playerInitOk=*/false));
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], L"Player Init Error");
    EXPECT_FALSE(IsTelvaskBound());
}

// With no libraries at all the failure is reported at the playback library. The unbound
// DunmoroInfo empties the first buffer and accepts null for the other two.
TEST_F(BindingTest, NoLibrariesAtAll) {
    EXPECT_FALSE(Start("nothing_here"));
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], L"InitDunmoroLib Fail, Please check and try again !");
    EXPECT_FALSE(LastLibraryError().empty());
    // Unbound forwarders do nothing and answer "nothing open".
    char v[19] = "x";
    lib::DunmoroInfo(v, nullptr, nullptr);
    EXPECT_STREQ(v, "");
    EXPECT_EQ(lib::zTellScreenNum(), 0xFFFFFFFFu);
    // The fake would return 0 for start 0 and end 1, so -1 shows the forwarder had nothing to
    // call.
    EXPECT_EQ(lib::zStartExtract(0, 1), -1);
}

TEST_F(BindingTest, ExtraExportsMakeNoDifference) {
    // with_download adds zDownload, and an export beyond those bound is simply ignored.
    EXPECT_TRUE(Start("with_download"));
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(BindingTest, UnloadableFileIsRefused) {
    // A file of that name that is no library.
    const std::string dir = std::string(DESKTOP_FAKE_ROOT) + "/broken";
    std::filesystem::create_directories(dir + "/utilities");
    FILE* f = fopen((dir + "/utilities/libDunmoro.so").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not an ELF file", f);
    fclose(f);
    EXPECT_FALSE(Start("broken"));
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], L"InitDunmoroLib Fail, Please check and try again !");
}

// The real playback library of this build, when it has been built.
TEST_F(BindingTest, BindsTheRealPlaybackLibrary) {
    // The built program's own folder; the stat assertion turns a missing library into a hard
    // failure rather than a skip.
    const std::string bin = KESTROVA_BIN_DIR;
    struct stat st{};
    // Built with this test: a missing library is a broken fixture.
    ASSERT_EQ(stat((bin + "/utilities/libDunmoro.so").c_str(), &st), 0) << "libDunmoro.so missing from " << bin;
    SetExecutableDirectoryForTesting(bin);
    if (!InitDunmoroLib()) {
        GTEST_FAIL() << "real libDunmoro.so did not bind: " << LastLibraryError();
    }
    char v[19] = {}, t[19] = {}, d[19] = {};
    lib::DunmoroInfo(v, t, d);
    // "4.0.a" is the version the real library reports, and with no file open zTellOpenedType
    // answers -1.
    EXPECT_STREQ(v, "4.0.a");
    EXPECT_EQ(lib::zTellOpenedType(), -1);  // nothing open
}

}  // namespace
