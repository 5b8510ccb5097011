/*
 * Checks how Dcf reads, refuses and prints DCF files, and how the file helpers replace and list
 * files. Tests that need files first build a DcfDir, whose private root makes the fixed DCF path
 * lead into scratch space, write their input with put, and then read it by version or by path.
 * Refusals come as thrown ints, which thrown() turns into values to compare.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iostream>
#include <sstream>

#include "Dcf.h"
#include "FrameErrors.h"
#include "FrameFiles.h"
#include "FrameImages.h"
#include "LumoPath.h"
#include "TestSupport.h"

namespace {

using frameimg::dcfRecord;

struct DcfDir {
    lumotest::TempRoot root;
    std::string dir;
    DcfDir()
    {
        // The path is resolved after root exists, because it has to point inside the private root.
        dir = lumo::path(Dcf::DCF_DIR_PATH);
        mkdir(root.at("/var/lumo/correctiveservice").c_str(), 0755);
        mkdir(dir.c_str(), 0755);
    }
    std::string put(const std::string& name, const std::string& text)
    {
        lumotest::writeFile(dir + name, text);
        return dir + name;
    }
};

// Gives 0 when nothing is thrown, so a success can be compared like an error code. Exceptions
// other than int pass through and fail the test.
int thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0;
}

TEST(Dcf, ReadsByVersionAndByPath)
{
    DcfDir d;
    std::string text = "# 2533 20260101\n" + dcfRecord(0x46, "dca.bin", 0x1234, 2) +
                       "123\n" +                    // a comment record: one token
                       dcfRecord(0xf6, "bpc.bin", 0xbeef, 1) + "\t23 " +
                       dcfRecord(0x46, "other.bin", 0x9999, 2) +   // a later record of a type is ignored
                       dcfRecord(0, "zero.bin", 1, 1) + "  \n\n";
    d.put("dcf.2533", text);
    Dcf byVersion(0x2533);
    EXPECT_EQ(byVersion.level, 0x2533);
    EXPECT_EQ(byVersion.file_name, Dcf::DCF_DIR_PATH + "dcf.2533");
    // Two types remain, 0x46 and 0xf6: the second 0x46 record and the record of type 0 add
    // nothing.
    ASSERT_EQ(byVersion.frus.size(), 2u);
    EXPECT_EQ(byVersion.getFruUcodeLevel(0x46), 0x1234);
    EXPECT_EQ(byVersion.getDcfFru(0x46)->code_file_id, "dca.bin");
    EXPECT_EQ(byVersion.getFruFepromType(0xf6), 1);
    EXPECT_FALSE(byVersion.isFruTypeInDcf(0));
    // An unknown type gives 0 and does not throw.
    EXPECT_EQ(byVersion.getFruFepromType(-1), 0);
    const DcfFru* r = byVersion.getDcfFru(0xf6);
    EXPECT_EQ(r->sector_buffer_address, frameimg::SECTOR_BUFFER);
    EXPECT_EQ(r->init_sector_bufr_mask, 2);
    EXPECT_EQ(r->sdes_size, frameimg::SDES_SIZE);

    // The reader by path takes a one-character marker that the level may follow.
    std::string p = d.put("x.dcf", "#2600 d\n" + dcfRecord(0x52, "mda.bin", 7, 5));
    Dcf byPath(p);
    // Here the level is joined to the marker, as in #2600, and is still read in full.
    EXPECT_EQ(byPath.level, 0x2600);
    EXPECT_EQ(byPath.frus.size(), 1u);
}

TEST(Dcf, VersionNames)
{
    EXPECT_EQ(Dcf::fileNameOf(0x2533), "dcf.2533");
    EXPECT_EQ(Dcf::fileNameOf(0xb014), "dcf.b014");
    // Names are padded to four hex digits, but a wider number, as in the next check, is not cut.
    EXPECT_EQ(Dcf::fileNameOf(0xff), "dcf.00ff");
    EXPECT_EQ(Dcf::fileNameOf(0x12345), "dcf.12345");
}

TEST(Dcf, Refusals)
{
    DcfDir d;
    std::string good = dcfRecord(0x46, "dca.bin", 0x1234, 2);
    // The name says 2533 and the header 2534. Only the reader by version knows which level to
    // expect, so only it can report the mismatch.
    d.put("dcf.2533", "# 2534 d\n" + good);
    EXPECT_EQ(thrown([] { Dcf x(-1); }), ERR_DCF_OPEN);
    EXPECT_EQ(thrown([] { Dcf x(0x7777); }), ERR_DCF_OPEN);
    EXPECT_EQ(thrown([] { Dcf x(0x2533); }), ERR_DCF_LEVEL);
    // the same file by path is read normally
    EXPECT_EQ(thrown([&] { Dcf x(d.dir + "dcf.2533"); }), 0);
    d.put("default", "# 2533 d\n");
    EXPECT_EQ(thrown([] { Dcf x(std::string("default")); }), ERR_DCF_OPEN);
    EXPECT_EQ(thrown([] { Dcf x(std::string("def")); }), ERR_DCF_OPEN);

    // Records that cannot be read: 1317, whatever came before them.
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"not hex", "z46" + good.substr(2)},
        {"type too wide", "10000 " + good.substr(3)},
        {"mask too wide", dcfRecord(0x46, "a", 1, 2).substr(0, dcfRecord(0x46, "a", 1, 2).size() - 2) + "10000\n"},
        {"pgm reg is 16 bits", [] {
             std::string s = dcfRecord(0x46, "a", 1, 2);
             // Register 200 becomes 10200, which needs 17 bits, while the rest of the record stays
             // valid.
             size_t at = s.find(" 200 10 ");
             return s.replace(at, 4, " 10200");
         }()},
        {"file id of 13 characters", dcfRecord(0x46, "abcdefghijklm", 1, 2)},
        {"last record cut short", good + "47 b 1 2 3"},
        {"level not hex", ""},
    };
    for (const auto& c : cases) {
        // The level case has an empty body, so its header alone causes the error; the other cases
        // have a good header and a good first record.
        std::string head = std::string(c.what) == "level not hex" ? "# x d\n" : "# 2533 d\n";
        d.put("dcf.2533", head + good + c.body);
        EXPECT_EQ(thrown([] { Dcf x(0x2533); }), ERR_DCF_RECORD) << c.what;
    }
    // "0x" prefixes are read, and exactly-fitting values are accepted.
    d.put("dcf.2533",
          "# 0x2533 d\n0xfffe f 0xffff 0x1ff ffffffff ffff ffff ffffffff ffff ffffffff ffff ffffffff ffffffff ffff "
          "ffffffff ffff ffffffff ffff ffffffff ffff ffffffff ffffffff ffffffff ffff ffffffff ffff ffffffff ffff");
    // This last record has no newline after it and is still complete.
    Dcf ok(0x2533);
    EXPECT_EQ(ok.getFruUcodeLevel(0xfffe), 0xffff);
    EXPECT_EQ(ok.getFruFepromType(0xfffe), 0xff);   // low 8 bits
}

TEST(Dcf, DisplayIsHexAndNumbered)
{
    DcfDir d;
    std::string text = "# 2533 d\n";
    for (int t = 1; t <= 10; ++t) text += dcfRecord(unsigned(0x40 + t), "f", 1, 2);
    std::string path = d.put("dcf.2533", text);
    Dcf x(path);
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    x.display();
    // Printing 255 shows the state display leaves behind: the stream is still in hex, so it comes
    // out as ff.
    std::cout << 255;
    // The old buffer goes back before out is destroyed and before a failed check could print;
    // std::dec then undoes the hex mode for later tests.
    std::cout.rdbuf(old);
    std::cout << std::dec;
    std::string s = out.str();
    EXPECT_EQ(s.find("Dcf Version: 2533 (FRU number=a)\n1.\nType=41, Ucode file=f, Ucode level=1, feprom type=2, "
                     "sector buffer address=8000, feprom pgm reg=200, feprom pgm mask=10,"),
              0u)
        << s;
    // Numbering is hex too, so the tenth record is headed a.
    EXPECT_NE(s.find("\na.\nType=4a,"), std::string::npos);
    EXPECT_NE(s.find(", copy in progress_mask=1, rom bad reg=201"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 4), "\n\nff");
}

TEST(Dcf, IsDownlevelReadsTheDirectory)
{
    DcfDir d;
    d.put("dcf.2533", "# 2533 d\n");
    Dcf low(0x2533);
    EXPECT_FALSE(low.isDownlevel());
    d.put("dcf.2600", "# 2600 d\n");
    d.put("dcf.zzzz", "");
    d.put("dcf.99999999999", "");
    // Only 2600 counts as newer. The names ending in zzzz, which is not hex, and 99999999999,
    // which does not fit 32 bits, are skipped; otherwise the check on 2600 below would find a
    // higher level.
    EXPECT_TRUE(low.isDownlevel());
    Dcf high(0x2600);
    EXPECT_FALSE(high.isDownlevel());
}

TEST(Dcf, CodeFilePathStaysInTheDirectory)
{
    DcfFru r;
    // A slash or two dots in a row anywhere in the name give an empty path, even for the harmless
    // x..y, as does an empty name.
    for (const char* bad : {"../etc/x", "a/b", "..", "", "x..y"}) {
        r.code_file_id = bad;
        EXPECT_EQ(r.codeFilePath(), "") << bad;
    }
    r.code_file_id = "dca.bin";
    EXPECT_EQ(r.codeFilePath(), Dcf::DCF_DIR_PATH + "dca.bin");
}

}  // namespace

namespace {

TEST(FrameFiles, ReplaceAndList)
{
    DcfDir d;
    std::string path = Dcf::DCF_DIR_PATH + "last_installed";
    EXPECT_TRUE(replaceFile(path, "one\n"));
    EXPECT_EQ(lumotest::readFile(lumo::path(path)), "one\n");
    EXPECT_TRUE(replaceFile(path, "two\n"));
    EXPECT_EQ(lumotest::readFile(lumo::path(path)), "two\n");
    d.put("dcf.2533", "");
    d.put("dcf.0100", "");
    // no scratch file is left behind
    EXPECT_EQ(listNames(Dcf::DCF_DIR_PATH, ""), (std::vector<std::string>{"dcf.0100", "dcf.2533", "last_installed"}));
    // The prefix filters the names, and the result is sorted whatever order the directory gives.
    EXPECT_EQ(listNames(Dcf::DCF_DIR_PATH, "dcf."), (std::vector<std::string>{"dcf.0100", "dcf.2533"}));
    // A missing directory is not created: replacing gives false, and listing gives an empty
    // result, not an error.
    EXPECT_FALSE(replaceFile("/var/lumo/none/x", "a"));
    EXPECT_TRUE(listNames("/var/lumo/none", "").empty());
}

}  // namespace
