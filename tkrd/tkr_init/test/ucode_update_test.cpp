/*
 * Checks the pending microcode list, a text file holding frame, cage and level for each entry,
 * through reading, writing and removal of entries. Every test gets its own fixture with its own
 * root, so no case sees another's file. Results are compared either as raw file bytes or as the
 * entries read back and flattened to one string.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "CspUcodeUpdate.h"
#include "TestSupport.h"

namespace {

using lumotest::TempRoot;

class UcodeList : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root.at("/var/lumo/correctiveservice/adapter")); }
    std::string file() const { return root.at(UcodeUpdate::FILE_PATH); }
    std::list<ucodeInfo> read(int expectRc = 0)
    {
        std::list<ucodeInfo> out;
        EXPECT_EQ(uu.ucodeRead(out), expectRc);
        return out;
    }
    // Gives "5,2,L1;" for each entry, so one string comparison covers number, order and fields.
    static std::string text(const std::list<ucodeInfo>& l)
    {
        std::string s;
        for (const ucodeInfo& u : l) s += std::to_string(u.frame) + "," + std::to_string(u.cage) + "," + u.timestamp + ";";
        return s;
    }
    TempRoot root;
    UcodeUpdate uu;
};

TEST_F(UcodeList, MissingFile)
{
    EXPECT_TRUE(read(-1).empty());
    EXPECT_EQ(uu.ucodeUpdate(5, 2), -1);
    EXPECT_FALSE(lumotest::fileExists(file()));
}

TEST_F(UcodeList, WriteReadAndPrune)
{
    std::list<ucodeInfo> two{{5, 2, "L1"}, {7, 0, "L2"}};
    ASSERT_EQ(uu.ucodeWrite(two), 0);
    EXPECT_EQ(lumotest::readFile(file()), "5 2 L1\n7 0 L2\n");
    EXPECT_EQ(text(read()), "5,2,L1;7,0,L2;");
    // Removing the last entry deletes the file as well, so the explicit removal below finds
    // nothing and gives -1.
    EXPECT_EQ(uu.ucodeUpdate(5, 2), 0);
    EXPECT_EQ(lumotest::readFile(file()), "7 0 L2\n");
    EXPECT_EQ(uu.ucodeUpdate(7, 0), 0);
    EXPECT_FALSE(lumotest::fileExists(file()));
    EXPECT_EQ(uu.removeUcodeFile(), -1);
}

TEST_F(UcodeList, FileCases)
{
    // A bad number ends the read, so "7 x L2" also costs the sound entry after it; a refused level
    // drops just its own entry.
    struct {
        const char* what;
        const char* content;
        const char* entries;
    } cases[] = {
        {"no final newline", "5 2 L1\n7 0 L2", "5,2,L1;7,0,L2;"},
        {"any white space", "5\t2   L1\n\n7\n0 L2\n", "5,2,L1;7,0,L2;"},
        {"cage not a number", "5 2 L1\n7 x L2\n8 1 L3\n", "5,2,L1;"},
        {"half an entry at the end", "5 2 L1\n7 0\n", "5,2,L1;"},
        {"level with a path", "5 2 ../../etc/passwd\n6 1 a/b\n7 0 rel_2.1-b\n", "7,0,rel_2.1-b;"},
        {"level with dots only", "5 2 ..\n7 0 v..1\n8 0 v.1\n", "8,0,v.1;"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lumotest::writeFile(file(), c.content);
        EXPECT_EQ(text(read()), c.entries);
    }
}

TEST_F(UcodeList, DuplicateCecAndRefusedLevels)
{
    lumotest::writeFile(file(), "5 2 L1\n6 1 L9\n5 2 L3\n");
    // One update removes both entries of frame 5, cage 2, whatever their levels.
    EXPECT_EQ(uu.ucodeUpdate(5, 2), 0);
    EXPECT_EQ(lumotest::readFile(file()), "6 1 L9\n");

    // An entry whose level could leave the image directory is never written.
    EXPECT_EQ(uu.ucodeWrite({{1, 1, "ok"}, {2, 2, "../x"}}), -1);
    // One refused level fails the whole write: the valid entry is not stored and the old file
    // stays.
    EXPECT_EQ(lumotest::readFile(file()), "6 1 L9\n");
    for (const char* bad : {"", "..", "a..b", "a/b", "a b", "x;y", "lvl\n"})
        EXPECT_FALSE(UcodeUpdate::validLevel(bad)) << bad;
    for (const char* good : {"L1", "rel-2.1_b", "A.B.C"}) EXPECT_TRUE(UcodeUpdate::validLevel(good)) << good;
}

}  // namespace
