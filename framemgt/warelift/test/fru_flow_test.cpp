// FRU loads against palsim's frame model, in virtual time.
#include <gtest/gtest.h>

#include "FrameErrors.h"
#include "FrameSim.h"
#include "Fru.h"

namespace {

using frameimg::dcfRecord;

// The MDA at id 0x98 starts at level 0x200, one below the 0x201 embedded in the DCA's image, so
// reading 0x201 from it after a DCA load shows that the DCA load reached the second FRU as well.
const char* DCA_DUAL = "framefru frame=1 cage=1 id=0x90 type=0x46 level=0x100 port=0x10 feprom=dual embedded=0x201\n"
                       "framefru frame=1 cage=1 id=0x98 type=0x98 level=0x200 port=0x11\n";
const char* DCA_SINGLE = "framefru frame=1 cage=1 id=0x91 type=0x43 level=0x100 port=0x13 feprom=single\n";
const char* BPC_A = "framefru frame=1 side=A cage=0xff id=0x80 type=0xf6 level=0x100 port=0 feprom=single\n";
const char* DSP_MDA = "framefru frame=1 cage=1 id=0x99 type=0x52 level=0x10 port=0x12 feprom=dsp\n";

// The type and image name in each record must match what putImages() stores and what the tests
// pass to load(), and its level must equal the one built into that image. For type 0xf6 that is
// bpc.img at 0x2533.
std::string dcfAll()
{
    return dcfRecord(0x46, "dca.img", 0x1234, 2) + dcfRecord(0x43, "dcas.img", 0x1234, 1) +
           dcfRecord(0xf6, "bpc.img", 0x2533, 1) + dcfRecord(0x52, "mda.dsp", 0x4321, 5);
}

// Has to run before load(), which opens the DCF by version 0x2533 and then the image file named in
// the record.
void putImages(FrameSim& fs)
{
    fs.putDcf(0x2533, dcfAll());
    fs.put("dca.img", frameimg::packetImage(0x1234, 2, 2500));
    fs.put("dcas.img", frameimg::packetImage(0x1234, 2, 1500));
    fs.put("bpc.img", frameimg::packetImage(0x2533, 3, 1000));
    fs.put("mda.dsp", frameimg::dspImage(0x52, 0x4321));
}

// Follows the order a real load takes: read the FRU's current level, compare it in mismatch(),
// then download the record of the given type. Ports 0x101 and 0x102 are the two sides. The return
// value is that of downloadUcode().
int load(FrameSim& fs, uint8_t cage, uint8_t id, int dcfType, Fru** out = nullptr)
{
    Dcf dcf(0x2533);
    // Static so that the pointer handed out through out stays valid after the return, when a test
    // wants to ask the Fru about its result. The next load() replaces the object, and the Fru is
    // tied to fs, so use the pointer before either goes away.
    static std::unique_ptr<Fru> keep;
    keep = std::make_unique<Fru>(cage, id, 0x101, 0x102, &fs.hs, fs.clock);
    if (out) *out = keep.get();
    // A failed level read is recorded but does not stop the load, so the return code checked by
    // the caller still comes from the download.
    EXPECT_EQ(keep->retriveUcodeLevel(), 0);
    keep->mismatch();
    return keep->downloadUcode(dcf.getDcfFru(dcfType), 0x9a665e);
}

TEST(FruFlow, DualLoadSwapsCopiesAndBringsTheMdaDspAlong)
{
    FrameSim fs(DCA_DUAL);
    putImages(fs);
    Fru* fru = nullptr;
    EXPECT_EQ(load(fs, 1, 0x90, 0x46, &fru), 0);
    EXPECT_EQ(fru->getInstallRc(), 0);
    // Both copies hold 0x1234: the load wrote one, swapped to it and then copied it over the
    // other. A load that stopped after the swap would leave the old 0x100 in other.
    EXPECT_EQ(fs.query(1, 0x90), "ok level=0x1234 other=0x1234 rombad=0");
    EXPECT_EQ(fs.query(1, 0x98), "ok level=0x201 other=0x201 rombad=0");
    EXPECT_TRUE(fs.traced("Install passed."));
    EXPECT_TRUE(fs.traced("Fru::finishDualFepromLoad: vp=0x101. downloadMdaDsp. rc=0."));
    // The load waited what the hardware needs: 20 s after the swap, 30 s after the copy...
    EXPECT_GT(fs.clock.ms, 50000);
    // The answer has the form "ok N", so substr(3) skips the word and the blank before stoi()
    // reads the count.
    std::string n = fs.sim.cmd("query count bpa:78");
    EXPECT_GT(std::stoi(n.substr(3)), 20) << n;
}

TEST(FruFlow, SingleLoadsOfACageFruAndOfTheBpc)
{
    FrameSim fs(std::string(DCA_SINGLE) + BPC_A);
    putImages(fs);
    EXPECT_EQ(load(fs, 1, 0x91, 0x43), 0);
    // With a single load the other level keeps the 0x100 the FRU started with, unlike the dual
    // load above, where the copy brings both to the new level.
    EXPECT_EQ(fs.query(1, 0x91), "ok level=0x1234 other=0x100 rombad=0");
    Fru* bpc = nullptr;
    EXPECT_EQ(load(fs, 0xff, 0x80, 0xf6, &bpc), 0);
    EXPECT_EQ(bpc->getFaultSrc(), 0);
    EXPECT_EQ(fs.query(0xff, 0x80), "ok level=0x2533 other=0x100 rombad=0");
    EXPECT_TRUE(fs.traced("Fru::waitForResetAck: vp=0x101."));
}

TEST(FruFlow, DspLoad)
{
    FrameSim fs(DSP_MDA);
    putImages(fs);
    EXPECT_EQ(load(fs, 1, 0x99, 0x52), 0);
    // The new level comes from the DSP image, while the starting level 0x10 remains as the other
    // one.
    EXPECT_EQ(fs.query(1, 0x99), "ok level=0x4321 other=0x10 rombad=0");
}

// A frame that will not take the load fails with the number the operator
// reads, traced with its text; after two failed attempts the ROM is marked bad.
// The last row is one that must not fail.
TEST(FruFlow, RefusingBusyAndBadFrus)
{
    // One row is a FRU with one kind of trouble, the code downloadUcode() must return and the text
    // it must trace. A refusal code is passed on unchanged and traced in decimal: refuse=0x55
    // gives rc=85, which is 5 * 16 + 5.
    struct Case {
        const char* what;
        std::string fru;
        uint8_t cage, id;
        int type;
        int rc;
        const char* trace;
        // Whether the FRU shows rombad=1 afterwards. It stays false where the load is turned down
        // at the redundancy check or at the first packet. The "ROM bad" row sets the flag in its
        // own fabric text, so there it is the starting state too.
        bool romMarked;
    } cases[] = {
        {"not redundant", "framefru frame=1 cage=1 id=0x91 type=0x43 port=0x13 feprom=single notredundant=1\n", 1,
         0x91, 0x43, ERR_REDUNDANCY, "Fru::checkRedundancy: DCA cg=0x1, id=0x91 not redundant. (vp=0x101). rc=1",
         false},
        {"refuses its registers", "framefru frame=1 cage=1 id=0x91 type=0x43 port=0x13 feprom=single refuse=0x55\n", 1,
         0x91, 0x43, 0x55, "Failed first pkt sector. rc=85", false},
        {"program bit busy forever",
                                         "framefru frame=1 cage=1 id=0x90 type=0x46 port=0x10 busy=pgm\n",
         1, 0x90, 0x46, ERR_PGM_BIT, "Failed testFepromSector(), rc=1334", true},
        {"erase never ends", "framefru frame=1 cage=1 id=0x90 type=0x46 port=0x10 busy=erase\n", 1, 0x90, 0x46,
         ERR_ERASE_BIT, "Failed clear Feprom erase, rc=1343", true},
        {"swap never ends", "framefru frame=1 cage=1 id=0x90 type=0x46 port=0x10 busy=swap\n", 1, 0x90, 0x46,
         ERR_SWAP, "Failed swap feprom testing. rc=1338.", true},
        {"copy never ends", "framefru frame=1 cage=1 id=0x90 type=0x46 port=0x10 busy=copy\n", 1, 0x90, 0x46,
         ERR_COPY_BIT, "Failed copy bit clear testing. rc=1336.", true},
        {"ROM bad", "framefru frame=1 cage=1 id=0x99 type=0x52 port=0x12 feprom=dsp rombad=1\n", 1, 0x99, 0x52,
         ERR_ROM_BAD, "Failed downloadDspW196, rc=1347", true},
        {"DSP refuses a record", "framefru frame=1 cage=1 id=0x99 type=0x52 port=0x12 feprom=dsp dsprefuse=0x82\n", 1,
         0x99, 0x52, ERR_DSP_SWAP, "Failed downloadDspW196, rc=1346", true},
        {"DSP takes shorter records", "framefru frame=1 cage=1 id=0x99 type=0x52 port=0x12 feprom=dsp dspmax=0x40\n",
         1, 0x99, 0x52, ERR_DSP_RECORD, "Failed downloadDspW196, rc=1355", true},
        {"MDA DSP copy never ends",
         "framefru frame=1 cage=1 id=0x90 type=0x46 level=0x100 port=0x10 embedded=0x201\n"
         "framefru frame=1 cage=1 id=0x98 level=0x200 port=0x11 busy=copy\n",
         1, 0x90, 0x46, ERR_DSP_PGM, "Fru::downloadMdaDspFeprom: vp=0x101. Copy code failed", true},
        // Answered polls without 0xc4: the SDES and the level decide, and a
        // good controller is loaded, its ROM left alone.
        {"reset never acknowledged", std::string(BPC_A).replace(std::string(BPC_A).size() - 1, 1, " noack=1\n"),
         0xff, 0x80, 0xf6, 0, "Fru::waitForResetAck: vp=0x101.", false},
    };
    for (const auto& c : cases) {
        // A new frame for each row, since a ROM marked bad by one row would otherwise decide the
        // result of the next.
        FrameSim fs(c.fru);
        putImages(fs);
        EXPECT_EQ(load(fs, c.cage, c.id, c.type), c.rc) << c.what;
        EXPECT_TRUE(fs.traced(c.trace)) << c.what;
        std::string q = fs.query(c.cage, c.id);
        // Compares presence with expectation in both directions, so a ROM marked without need
        // fails the test just as a missing mark does.
        EXPECT_EQ(q.find("rombad=1") != std::string::npos, c.romMarked) << c.what << ": " << q;
    }
}

// The image's own counts may reach past its 32 KB: the walk stops at the
// image's end instead of reading beyond it.
TEST(FruFlow, DspWalkStaysInsideTheImage)
{
    FrameSim fs(DSP_MDA);
    putImages(fs);
    // Starts from a well-formed image and then sets the 16-bit byte count at offset 1 and the
    // packet count at offset 3 to 65535, far more than the file holds, so the counts cannot end
    // the walk.
    frameimg::Bytes img = frameimg::dspImage(0x52, 0x4321, 0);
    frameimg::put16le(&img[1], 0xffff);
    frameimg::put16le(&img[3], 0xffff);
    // Plants the value 0xf0 (240) every 243 bytes from offset 85. In a 32768-byte image the last
    // one lands at 85 + 134 * 243 = 32647, and 240 bytes from there would reach 32887, beyond the
    // end.
    for (size_t o = 0x52 + 3; o < img.size(); o += 0xf0 + 3) img[o] = 0xf0;
    fs.put("mda.dsp", img);
    EXPECT_EQ(load(fs, 1, 0x99, 0x52), ERR_DSP_RECORD);
    EXPECT_NE(fs.query(1, 0x99).find("rombad=1"), std::string::npos);
}

TEST(FruFlow, ImageNameMustStayInTheDcfDirectory)
{
    FrameSim fs(DCA_SINGLE);
    fs.putDcf(0x2533, dcfRecord(0x43, "../dcas.img", 0x1234, 1));
    // The file really exists one directory above the DCFs, so the open error comes from the name
    // and not from a missing file.
    lumotest::writeFile(fs.root.at("/var/lumo/correctiveservice/dcas.img"),
                        std::string(1024, '\0'));
    EXPECT_EQ(load(fs, 1, 0x91, 0x43), ERR_UCODE_OPEN);
    EXPECT_TRUE(fs.traced("Exception on opening ucode-file=../dcas.img, rc=1303"));
    // The name is turned down before anything goes to the hardware, hence a count of zero.
    EXPECT_EQ(fs.sim.cmd("query count bpa:78"), "ok 0");
}

TEST(FruFlow, NothingToDoSendsNothing)
{
    FrameSim fs(DCA_SINGLE);
    putImages(fs);
    Dcf dcf(0x2533);
    // Built directly and not through load(), because the level read and mismatch() must be left
    // out: without them downloadUcode() finds nothing to do and returns 0.
    Fru fru(1, 0x91, 0x101, 0x102, &fs.hs, fs.clock);
    EXPECT_EQ(fru.downloadUcode(dcf.getDcfFru(0x43), 1), 0);
    EXPECT_EQ(fs.sim.cmd("query count all"), "ok 0");
}

}  // namespace
