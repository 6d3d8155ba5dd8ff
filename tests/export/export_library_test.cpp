// The shared library as its host sees it: its C exports and nothing else,
// bound by name with dlopen/dlsym.
#include <gtest/gtest.h>

#include <kestrova/telvask_api.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST(TelvaskLibrary, ExportsExactlyItsCFunctionsAndNoCxxSymbols) {
    const std::string out = RunCommand(std::string("nm -D --defined-only ") + TELVASK_SO);
    std::set<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        const size_t sp = line.rfind(' ');
        if (sp == std::string::npos) continue;
        const std::string name = line.substr(sp + 1);
        EXPECT_NE(name.rfind("_Z", 0), 0u) << "C++ symbol exported: " << name;
        names.insert(name);
    }
    const std::set<std::string> expected = {"zExtractInfo", "zExtractPre", "zExtractWrite", "zExtractFin",
                                            "zIsExtractOpened", "zExtractOutputNames"};
    EXPECT_EQ(names, expected) << out;
}

class Bound : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept loaded, as the host keeps it: unloading also unloads FFmpeg,
        // whose one-time tables would then show as leaks.
        lib_ = dlopen(TELVASK_SO, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(lib_, nullptr) << dlerror();
        info_ = reinterpret_cast<decltype(&zExtractInfo)>(dlsym(lib_, "zExtractInfo"));
        pre_ = reinterpret_cast<decltype(&zExtractPre)>(dlsym(lib_, "zExtractPre"));
        write_ = reinterpret_cast<decltype(&zExtractWrite)>(dlsym(lib_, "zExtractWrite"));
        fin_ = reinterpret_cast<decltype(&zExtractFin)>(dlsym(lib_, "zExtractFin"));
        opened_ = reinterpret_cast<decltype(&zIsExtractOpened)>(dlsym(lib_, "zIsExtractOpened"));
        names_ = reinterpret_cast<decltype(&zExtractOutputNames)>(dlsym(lib_, "zExtractOutputNames"));
        ASSERT_TRUE(info_ && pre_ && write_ && fin_ && opened_ && names_);
    }
    void TearDown() override {
        if (lib_) dlclose(lib_);
    }
    void* lib_ = nullptr;
    decltype(&zExtractInfo) info_ = nullptr;
    decltype(&zExtractPre) pre_ = nullptr;
    decltype(&zExtractWrite) write_ = nullptr;
    decltype(&zExtractFin) fin_ = nullptr;
    decltype(&zIsExtractOpened) opened_ = nullptr;
    decltype(&zExtractOutputNames) names_ = nullptr;
};

TEST_F(Bound, InfoTextsFitNineteenBytes) {
    char v[32], t[32], d[32];
    std::memset(v, 'x', sizeof v);
    std::memset(t, 'x', sizeof t);
    std::memset(d, 'x', sizeof d);
    info_(v, t, d);
    EXPECT_STREQ(v, "V1.1");
    EXPECT_EQ(std::strlen(t), 8u);  // hh:mm:ss
    EXPECT_EQ(std::strlen(d), 11u); // Mmm dd yyyy
    EXPECT_EQ(v[19], 'x');
    info_(nullptr, nullptr, nullptr);
}

TEST_F(Bound, BlockTravelsByValueAndJobOpensOnce) {
    EXTRACT_PARAM p{};
    p.channelCount = 6;
    EXPECT_FALSE(pre_(p));
    EXPECT_FALSE(opened_());
    p.channelCount = 8;
    p.width = 704;
    p.height = 472;
    EXPECT_TRUE(pre_(p));
    EXPECT_TRUE(opened_());
    EXPECT_FALSE(pre_(p));
    EXPECT_EQ(write_(0, nullptr, 0, nullptr), 1);  // index records are refused
    fin_();
    EXPECT_FALSE(opened_());
    fin_();  // nothing open: nothing happens
}

// The host learns where the files went: a taken name gave way to a free
// numbered one. Only whole names are written into a short buffer.
TEST_F(Bound, OutputNamesTellWhereTheFilesWent) {
    char tmpl[] = "/tmp/telvask_names_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ofstream(dir + "/c.dvr") << "older";
    EXTRACT_PARAM p{};
    p.channelCount = 4;
    p.rawWanted = 1;
    std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s/c.dvr", dir.c_str());
    std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s/c.inx", dir.c_str());
    ASSERT_TRUE(pre_(p));
    EXPECT_EQ(names_(nullptr, 0), 0u);  // nothing placed while the job runs
    ASSERT_TRUE(fin_());
    const std::string all = dir + "/c_1.dvr\n" + dir + "/c_1.inx\n";
    char buf[600];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(names_(buf, sizeof buf), all.size());
    EXPECT_EQ(std::string(buf), all);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(names_(buf, static_cast<uint32_t>(all.size() - 1)), all.size());  // no room for the second's end
    EXPECT_EQ(std::string(buf), dir + "/c_1.dvr\n");
    EXPECT_EQ(names_(buf, 1), all.size());
    EXPECT_EQ(std::string(buf), "");
    EXPECT_TRUE(std::filesystem::exists(dir + "/c_1.inx"));
    std::filesystem::remove_all(dir);
}

}  // namespace
