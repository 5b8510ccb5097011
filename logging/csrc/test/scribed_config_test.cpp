#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ScribedConfig.h"
#include "TestSupport.h"
#include "TraceRecords.h"

using namespace scribedtest;

namespace {

TEST(ScribedConfigLine, AppliesKnownKeysExactly)
{
    struct Case {
        const char* line;
        std::string appl;
        int32_t level;
        int32_t limit;
    };
    // Start values: appl "X", level 2, limit 50.
    const Case cases[] = {
        {"detail_level=WARNING\n", "X", 8, 50},
        {"detail_level=HARDWARE_ERR", "X", 128, 50},
        {"detail_level=warning\n", "X", 2, 50},     // words are upper case only
        {"detail_level= WARNING\n", "X", 2, 50},    // no blanks around
        {"detail_level=8\n", "X", 2, 50},           // only words, not numbers
        {"appl_name=TKR_VPD\n", "TKR_VPD", 2, 50},
        {"appl_name=a=b c \n", "a=b c ", 2, 50},    // the whole value, after the first "="
        {"appl_name=\n", "X", 2, 50},               // no value: skipped
        {"appl_name\n", "X", 2, 50},
        {"APPL_NAME=Y\n", "X", 2, 50},
        {" appl_name=Y\n", "X", 2, 50},
        {"byte_limit=1000\n", "X", 2, 1000},
        {"byte_limit=  -12abc\n", "X", 2, -12},
        {"byte_limit=abc\n", "X", 2, 0},
        {"byte_limit=99999999999\n", "X", 2, INT32_MAX},
        {"colour=red\n", "X", 2, 50},
    };
    for (const Case& c : cases) {
        ScribedConfig cfg;
        cfg.appl = "X";
        cfg.level = 2;
        cfg.byteLimit = 50;
        applyConfigLine(c.line, cfg);
        EXPECT_EQ(cfg.appl, c.appl) << c.line;
        EXPECT_EQ(cfg.level, c.level) << c.line;
        EXPECT_EQ(cfg.byteLimit, c.limit) << c.line;
    }
}

class ConfigFile : public ::testing::Test {
protected:
    lumotest::TempRoot root;
    std::string path = root.at("/opt/lumo/data/scribed.config");

    // Gives the file a modification time of its own, as a later edit would.
    void write(const std::string& text, long nsec)
    {
        lumotest::writeFile(path, text);
        timespec t[2] = {{1600000000, nsec}, {1600000000, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    }
};

TEST_F(ConfigFile, FollowsChangesAndKeepsWhatANewFileLacks)
{
    ConfigWatcher w;
    EXPECT_EQ(w.pass(), ScribedConfig());   // absent: defaults

    write("detail_level=WARNING\nappl_name=TKR_VPD\nbyte_limit=1234\n", 1);
    ScribedConfig a = w.pass();
    EXPECT_EQ(a.level, 8);
    EXPECT_EQ(a.appl, "TKR_VPD");
    EXPECT_EQ(a.byteLimit, 1234);

    // Same modification time: not read again.
    write("detail_level=COMMENTS\n", 1);
    EXPECT_EQ(w.pass(), a);

    // Changed within the same second: seen, and the missing keys keep
    // their values.
    write("detail_level=COMMENTS\n", 2);
    ScribedConfig b = w.pass();
    EXPECT_EQ(b.level, 4);
    EXPECT_EQ(b.appl, "TKR_VPD");
    EXPECT_EQ(b.byteLimit, 1234);

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(w.pass(), ScribedConfig());

    // The time last seen outlives the file's absence: a file back with that
    // time is not read again, one with a new time is.
    write("appl_name=BACK\n", 2);
    EXPECT_EQ(w.pass(), ScribedConfig());
    write("appl_name=BACK\n", 3);
    EXPECT_EQ(w.pass().appl, "BACK");
}

TEST_F(ConfigFile, UnreadableFileGivesTheDefaults)
{
    if (geteuid() == 0) GTEST_SKIP() << "the super user reads any file";
    ConfigWatcher w;
    write("appl_name=Z\n", 1);
    EXPECT_EQ(w.pass().appl, "Z");
    write("appl_name=Y\n", 2);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(w.pass(), ScribedConfig());
}

TEST_F(ConfigFile, LongLinesAreReadInPiecesOf127)
{
    ConfigWatcher w;
    // The key's line is cut after 127 characters; the tail reads as a line
    // of its own, which here is a valid setting.
    std::string longName(127 - std::string("appl_name=").size(), 'n');
    write("appl_name=" + longName + "byte_limit=77\n", 1);
    ScribedConfig c = w.pass();
    EXPECT_EQ(c.appl, longName);
    EXPECT_EQ(c.byteLimit, 77);
}

TEST(ScribedFilter, ApplicationOrLevel)
{
    struct Case {
        const char* appl;
        uint32_t level;
        const char* confAppl;
        int32_t confLevel;
        bool kept;
    };
    const Case cases[] = {
        {"TKR_Ext", 1, "TKR", 1, true},
        {"TKR_Ext", 0, "TKR", 1, false},
        {"TKR", 0, "TKR", 1, true},
        {"TKR_Ext", 9, "TKR", 8, true},     // value compared, not bits
        {"TKR_Ext", 4, "TKR", 8, false},
        {"TKR_VPD", 4, "TKR_VPD", 8, true},
        {"TKR_VPDX", 4, "TKR_VPD", 8, false},
        {"tkr", 0, "TKR", 1, false},
        {"TKR_Ext", 0x80000000u, "TKR", 128, true},   // unsigned comparison
        {"TKR_Ext", 1, "TKR", -1, false},             // -1 is the largest level
    };
    for (const Case& c : cases) {
        trace_rec_t r = makeRecord(c.appl, c.level, "m");
        EXPECT_EQ(passesFilter(r, c.confAppl, c.confLevel), c.kept)
            << c.appl << " " << c.level << " " << c.confAppl << " " << c.confLevel;
    }
    // An application name that fills its field without a NUL.
    trace_rec_t full = makeRecord("", 0, "m");
    std::memset(full.appl_name, 'A', sizeof full.appl_name);
    EXPECT_TRUE(passesFilter(full, std::string(32, 'A'), 1));
    EXPECT_FALSE(passesFilter(full, std::string(33, 'A'), 1));
}

}  // namespace
