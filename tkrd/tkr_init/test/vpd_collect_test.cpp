// VPD collection: the parsers of the VPD formats, and whole collections of
// an adapter, a BPA and a chassis fed with replies into a real VPD store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>

#include "../../tkr_comm/test/XferRig.h"
#include "BPA_MSGs.h"
#include "CSP_MSGs.h"
#include "CecRig.h"
#include "CspVpd.h"
#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "LumoPath.h"
#include "TKR_Init.h"
#include "TestSupport.h"
#include "vpdDB.h"

namespace {

// Initialised before the tests start, so the private root is in place by the time a fixture
// touches a path; KeywordVpd asserts the result.
const bool privateRoot = xferrig::runUnderPrivateRoot();

using Buf = std::vector<uint8_t>;

// Keyword VPD: identifier `ds`, then the keyword block; `sumDelta` spoils
// the checksum byte.
Buf keywordVpd(const std::string& ds, const std::vector<std::pair<std::string, std::string>>& kws,
               int sumDelta = 0)
{
    // Tag 0x82, then the identifier length, low byte first. The high byte is fixed at 0, so an
    // identifier must stay below 256 bytes.
    Buf b = {0x82, uint8_t(ds.size()), 0};
    b.insert(b.end(), ds.begin(), ds.end());
    Buf block;
    for (const auto& [k, v] : kws) {
        block.insert(block.end(), k.begin(), k.end());
        // The length is one byte and counts the value alone: "PN" with "123456" makes a 9-byte
        // entry of two name bytes, the length 6 and six characters.
        block.push_back(uint8_t(v.size()));
        block.insert(block.end(), v.begin(), v.end());
    }
    // The checksum starts at the 0x84 tag, so the identifier in front of it does not count.
    size_t at = b.size();
    b.push_back(0x84);
    b.push_back(uint8_t(block.size()));
    b.push_back(0);
    b.insert(b.end(), block.begin(), block.end());
    unsigned sum = 0;
    for (size_t i = at; i < b.size(); ++i) sum += b[i];
    b.push_back(0x79);
    // Brings the sum from the 0x84 tag up to the block's end, plus this byte, to 0 modulo 256; the
    // 0x79 tag stays out of it. A sum ending in 0x30 gives 0xD0, and a sumDelta of 1 turns that
    // into 0xD1.
    b.push_back(uint8_t(0x100 - (sum & 0xFF) + sumDelta));
    b.resize(256, 0);
    return b;
}

// Power FRU with the selected-byte checksum (or, `allSum`, the sum of
// bytes 0-253), spoiled by `sumDelta`.
Buf powerFru(const std::string& cc, const std::string& pn, const std::string& ec, const std::string& sn,
             bool allSum = false, int sumDelta = 0)
{
    // Fields have fixed places and no lengths: cc from 1, pn from 5, ec from 12, sn from 22. A cc
    // over 4 or a pn over 7 characters would run into the next field.
    Buf b(256, 0);
    std::memcpy(&b[1], cc.data(), cc.size());
    std::memcpy(&b[5], pn.data(), pn.size());
    std::memcpy(&b[12], ec.data(), ec.size());
    std::memcpy(&b[22], sn.data(), sn.size());
    b[120] = 0x33;   // a selected byte besides the fields
    b[200] = 0x44;   // a byte outside the selection
    unsigned sel = 0, all = 0;
    // Stops before bytes 254 and 255, which hold the sum itself.
    for (int i = 0; i < 254; ++i) {
        all += b[size_t(i)];
        // The mask has one bit per byte, lowest bit first: byte 120 is bit 0 of mask byte 15.
        if (seeprom_chk_sum_mask[size_t(i / 8)] & (1u << (i % 8))) sel += b[size_t(i)];
    }
    unsigned s = (allSum ? all : sel) + unsigned(sumDelta);
    // The sum is stored as 16 bits, high byte first.
    b[254] = uint8_t(s >> 8);
    b[255] = uint8_t(s);
    return b;
}

// The pointer is good just as long as the Buf lives; a temporary Buf lasts until the end of the
// full call expression.
const char* chars(const Buf& b) { return reinterpret_cast<const char*>(b.data()); }

TEST(VpdFormats, KeywordVpd)
{
    ASSERT_TRUE(privateRoot);
    struct Case {
        const char* name;
        Buf data;
        int rc;
        std::string ds, pn, sn, cc;
    };
    // The identifier would cover bytes 3 to 256, one more than the 256-byte buffer has.
    Buf longId(256, 0);
    longId[0] = 0x82;
    longId[1] = 254;   // runs past the buffer: the walk ends
    Buf idOnly = {0x82, 3, 0, 'A', 'B', 'C'};
    idOnly.resize(256, 0);
    // The result is 0 for readable data, -1 for an erased EEPROM and -2 for a wrong checksum,
    // which still fills the fields. A value longer than its field is cut: sixteen serial
    // characters become twelve.
    const Case cases[] = {
        {"part example", keywordVpd("ABCD", {{"PN", "123456"}}), 0, "ABCD", "123456", "", ""},
        {"bad checksum keeps fields", keywordVpd("ABCD", {{"PN", "123456"}}, 1), -2, "ABCD", "123456", "", ""},
        {"all keywords, others skipped",
         keywordVpd("ADAPTER", {{"PN", "12R3456"}, {"ZZ", "skip"}, {"SN", "YL1234567"}, {"CC", "28E7"}}), 0,
         "ADAPTER", "12R3456", "YL1234567", "28E7"},
        {"value cut to its field", keywordVpd("D", {{"SN", "0123456789ABCDEF"}}), 0, "D", "", "0123456789AB", ""},
        {"erased", Buf(256, 0xFF), -1, "", "", "", ""},
        {"identifier past the end", longId, 0, "", "", "", ""},
        {"identifier only", idOnly, 0, "ABC", "", "", ""},
    };
    for (const Case& c : cases) {
        fru_stanza f;
        EXPECT_EQ(buildVPD::getSwitchFru(chars(c.data), f), c.rc) << c.name;
        EXPECT_EQ(f.getDS(), c.ds) << c.name;
        EXPECT_EQ(f.getPN(), c.pn) << c.name;
        EXPECT_EQ(f.getSN(), c.sn) << c.name;
        EXPECT_EQ(f.getCC(), c.cc) << c.name;
        EXPECT_EQ(f.getYL(), "") << c.name;
    }
}

TEST(VpdFormats, PowerFruChecksums)
{
    struct Case {
        const char* name;
        Buf data;
        int rc;
    };
    // Either sum is accepted. Byte 200 lies outside the selection, so the two sums differ and each
    // case proves its own rule; adding 5 to the selected sum matches neither.
    const Case cases[] = {
        {"selected sum", powerFru("2A1B", "1234567", "H12345", "YH10AB12345"), 0},
        {"sum of all bytes", powerFru("2A1B", "1234567", "H12345", "YH10AB12345", true), 0},
        {"neither", powerFru("2A1B", "1234567", "H12345", "YH10AB12345", false, 5), -2},
    };
    for (const Case& c : cases) {
        fru_stanza f;
        EXPECT_EQ(buildVPD::getPowerFru(chars(c.data), f), c.rc) << c.name;
        EXPECT_EQ(f.getCC(), "2A1B") << c.name;
        EXPECT_EQ(f.getPN(), "1234567") << c.name;
        EXPECT_EQ(f.getEC(), "H12345") << c.name;
        EXPECT_EQ(f.getSN(), "YH10AB12345") << c.name;
        // The FN field is the part number with a blank in front.
        EXPECT_EQ(f.getFN(), " 1234567") << c.name;
    }
    fru_stanza f;
    EXPECT_EQ(buildVPD::getPowerFru(chars(Buf(256, 0xFF)), f), -1);
    EXPECT_EQ(f.getPN(), "");
}

TEST(VpdFormats, MtmsAndTimeStamp)
{
    mtms a, b;
    // The CEC form has a '*' between type and serial, 16 characters in all; the other form runs
    // both together in 15. Both must split into the same two fields.
    EXPECT_EQ(buildVPD::getCECMtms("9999-999*1234567", a), 0);
    EXPECT_EQ(buildVPD::getMtms("9999-9991234567", b), 0);
    for (const mtms* m : {&a, &b}) {
        EXPECT_EQ(m->getTM(), "9999-999");
        EXPECT_EQ(m->getSE(), "1234567");
    }
    char erased[16];
    std::memset(erased, 0xFF, sizeof erased);
    EXPECT_EQ(buildVPD::getMtms(erased, a), -1);

    // 14 Mar 2026 09:05:03 UTC; a zone name of any length leaves the date
    // whole and the field terminated.
    const time_t t = 1773479103;
    const char* old = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. After the loop
    // `old` serves just to tell whether TZ was set at all.
    std::string keep = old ? old : "";
    for (const char* tz : {"UTC0", "ABCD-1", "ABCDEFGH-2"}) {
        setenv("TZ", tz, 1);
        tzset();
        std::string s = buildVPD::timeStamp(t);
        EXPECT_LT(s.size(), 28u) << tz << ": " << s;
        EXPECT_EQ(s.substr(0, 10), "Sat Mar 14") << tz;
        EXPECT_EQ(s.substr(s.size() - 4), "2026") << tz << ": " << s;
        smaVPD r;
        r.setTimestamp(s.c_str());
        EXPECT_EQ(r.getTimestamp(), s);
    }
    // TZ still holds the long zone from the last pass, whose full name must not appear in the
    // text.
    EXPECT_EQ(buildVPD::timeStamp(t).find("ABCDEFGH"), std::string::npos);
    if (old) setenv("TZ", keep.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// Gives each test a VPD store of its own and makes it the global writeVPD that the collection
// writes through.
class VpdCollect : public cecrig::CecTest {
protected:
    void SetUp() override
    {
        cecrig::CecTest::SetUp();
        store = std::make_unique<vpdDB>();
        writeVPD = store.get();
    }
    void TearDown() override
    {
        // Cleared before the store is destroyed, so the global is not left pointing at a freed
        // object.
        writeVPD = nullptr;
        store.reset();
        cecrig::CecTest::TearDown();
    }
    // Counts the hardware log entries of one component and code in the whole log file.
    static int hwLogs(unsigned component, unsigned code)
    {
        std::string text = lumotest::readFile(lumo::path("/var/lumo/log/notary.log"));
        char head[64];
        // The code is searched in decimal and the component in hex: 0x50 with 0xF0F4 becomes
        // "QjSwtHWErrLog 61684 comp=0x50 ".
        std::snprintf(head, sizeof head, "QjSwtHWErrLog %u comp=0x%02x ", code, component);
        int n = 0;
        for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++n;
        return n;
    }
    // A BPA or chassis reply: the EEPROM bytes after status and sequence.
    static void eeprom(VPDget& v, MSG* m, const Buf& data, int rc = 0)
    {
        // The queued request itself is turned into its reply. Its user1 still holds the FRU id,
        // while the EEPROM bytes from payload offset 2 on overwrite the id at payload[3].
        m->returncode = rc;
        std::memset(m->payload, 0, 2);
        std::memcpy(m->payload + 2, data.data(), std::min<size_t>(data.size(), 256));
        m->hw.length = uint32_t(2 + data.size());
        v.handleVPDresp(m);
    }
    std::unique_ptr<vpdDB> store;
};

TEST_F(VpdCollect, ChassisRecordIsWrittenOnceAfterTheLastReply)
{
    loc_id_t loc = frameCage(3, 1, CHASSIS);
    VPDget v(loc);
    v.FRUids = {232, 160};
    v.sendVPDreads();
    cecrig::Msgs reqs = cecrig::queued(OUTPUT_MSGQ);
    // FRUids names two FRUs, yet three reads go out: FRU 1, the enclosure, is read first without
    // being listed.
    ASSERT_EQ(reqs.size(), 3u);
    const unsigned char frus[] = {1, 232, 160};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i]->hw.msgtype, BPA_READEEPROM);
        EXPECT_EQ(reqs[i]->hw.user1, frus[i]);
        EXPECT_EQ(reqs[i]->payload[3], frus[i]);
    }
    EXPECT_EQ(v.ack_count, 3);

    // Eight characters of type and model and seven of serial, with neither separator nor
    // terminator: "7045-SW4" and "1234567".
    Buf enclosure(15);
    std::memcpy(enclosure.data(), "7045-SW41234567", 15);
    eeprom(v, reqs[0].get(), enclosure);
    eeprom(v, reqs[1].get(), keywordVpd("SWITCH BOARD", {{"PN", "44P1234"}, {"SN", "YL12345"}}));
    vpdDB reader(0);
    chassisVPD got;
    // A result of 4 means there is no record yet, although the enclosure and the board have been
    // answered.
    EXPECT_EQ(reader.getSwitchvpd(3, 1, got), 4) << "written before the last reply";
    eeprom(v, reqs[2].get(), keywordVpd("RISER", {{"PN", "11P2222"}}, 3));
    EXPECT_TRUE(v.writesToVPD);
    ASSERT_EQ(reader.getSwitchvpd(3, 1, got), 0);
    EXPECT_EQ(got.getSWmtms().getTM(), "7045-SW4");
    EXPECT_EQ(got.getSWmtms().getSE(), "1234567");
    EXPECT_EQ(got.getSWfru().getPN(), "44P1234");
    EXPECT_EQ(got.getSWfru().getYL(), "P1");
    EXPECT_EQ(got.getRiser(0).getPN(), "11P2222") << "a bad checksum keeps the fields";
    // Riser ids start at 160 and location codes at C1, so FRU 160 is riser 0 at P1-C1 and FRU 164
    // is riser 4 at P1-C5.
    EXPECT_EQ(got.getRiser(0).getYL(), "P1-C1");
    EXPECT_EQ(hwLogs(0x50, 0xF0F4), 1);
    EXPECT_FALSE(got.getTimestamp().empty());

    // A riser plug after the first pass reads that riser alone and rewrites it.
    v.riserCardPlugged(4, 1);
    reqs = cecrig::queued(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]->hw.user1, 164);
    eeprom(v, reqs[0].get(), keywordVpd("RISER", {{"PN", "11P5555"}}));
    vpdDB again(0);
    ASSERT_EQ(again.getSwitchvpd(3, 1, got), 0);
    EXPECT_EQ(got.getRiser(4).getPN(), "11P5555");
    EXPECT_EQ(got.getRiser(4).getYL(), "P1-C5");
    // The rewrite starts from the kept record, so the riser read in the first pass is still there.
    EXPECT_EQ(got.getRiser(0).getPN(), "11P2222");

    // While a first pass runs, a plug only queues its FRU id.
    v.reads_initiated = true;
    v.writesToVPD = false;
    v.riserCardPlugged(7, 1);
    EXPECT_TRUE(cecrig::queued(OUTPUT_MSGQ).empty());
    EXPECT_EQ(v.FRUids.back(), 167);
}

TEST_F(VpdCollect, BpaSidesAndRemoteErrors)
{
    loc_id_t loc = frameCage(3, 255, BPA);
    VPDget v(loc);
    // Selects the second side: the results land in the Bpc2, Bpr2 and Bpd2 fields, with location
    // codes that start with P2.
    v.BPAnum = 2;
    // The replies map in this order: 128 to Bpc2 at P2-X4, 137 to Bpr2(1) at P2-V2 and 130 to
    // Bpd2(1) at P2-X2.
    v.FRUids = {128, 137, 130};
    Buf enclosure(15);
    std::memcpy(enclosure.data(), "9119-5909876543", 15);
    vpdDB reader(0);
    bpaVPD got;
    // A remote error is not taken: the pass ends without a record.
    v.sendVPDreads();
    cecrig::Msgs reqs = cecrig::queued(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 4u);
    eeprom(v, reqs[0].get(), enclosure);
    eeprom(v, reqs[1].get(), powerFru("2A1B", "1111111", "E1", "S1"));
    reqs[2]->returncode = MSG_REMOTE_ERR_BPA;
    // The remote error costs the whole pass its record, even though the enclosure and one FRU were
    // read well and the last reply still comes in.
    EXPECT_EQ(v.handleVPDresp(reqs[2].get()), -1);
    eeprom(v, reqs[3].get(), Buf(256, 0xFF), 2);
    EXPECT_EQ(reader.getBPAvpd(3, 255, got), 4);

    // The first pass had a failed read too, so the log is judged by its growth and not by its
    // total.
    const int before = hwLogs(0x70, 0xF0F3);
    // The same object runs a second, full pass, which shows that the spoiled one left nothing
    // behind that blocks it.
    v.sendVPDreads();
    reqs = cecrig::queued(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 4u);
    eeprom(v, reqs[0].get(), enclosure);
    eeprom(v, reqs[1].get(), powerFru("2A1B", "1111111", "E1", "S1"));
    eeprom(v, reqs[2].get(), powerFru("2A1C", "2222222", "E2", "S2"));
    eeprom(v, reqs[3].get(), Buf(256, 0xFF), 2);
    ASSERT_EQ(reader.getBPAvpd(3, 255, got), 0);
    EXPECT_EQ(got.getMtms().getTM(), "9119-590");
    EXPECT_EQ(got.getMtms().getSE(), "9876543");
    EXPECT_EQ(got.getBpc2().getPN(), "1111111");
    EXPECT_EQ(got.getBpc2().getYL(), "P2-X4");
    EXPECT_EQ(got.getBpr2(1).getPN(), "2222222");
    EXPECT_EQ(got.getBpr2(1).getYL(), "P2-V2");
    EXPECT_EQ(got.getBpd2(1).getPN(), "") << "a failed read is no VPD";
    // The location code is set even for a FRU that could not be read, so the record shows which
    // place is empty.
    EXPECT_EQ(got.getBpd2(1).getYL(), "P2-X2");
    EXPECT_EQ(got.getBpc1().getPN(), "");
    EXPECT_EQ(hwLogs(0x70, 0xF0F3), before + 1);
}

TEST_F(VpdCollect, AdapterWithFailedVpdReadGetsItsMtmsAndOneLog)
{
    loc_id_t loc = cecrig::sma(2);
    VPDget v(loc);
    GetCECMTMS_MSG mt;
    mt.hw.msgtype = CSP_GETCECMTMS;
    // Copies exactly the 16 characters, without a terminator.
    std::memcpy(mt.mtms, "9117-570*1234567", 16);
    // Stands for the one outstanding MTMS request, which this test never sends; its reply comes
    // before the VPD read, and the object keeps the MTMS until the record is written.
    v.ack_count = 1;
    v.handleVPDresp(&mt);
    v.sendVPDreads();
    cecrig::Msgs reqs = cecrig::queued(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_EQ(reqs[0]->hw.msgtype, CSP_GETSMAVPD);
    reqs[0]->returncode = 2;
    reqs[0]->hw.loc = loc;
    const int before = hwLogs(0x30, 0xF0F3);
    v.handleVPDresp(reqs[0].get());
    EXPECT_TRUE(v.writesToVPD);
    std::list<smaVPD> got;
    vpdDB reader(0);
    ASSERT_EQ(reader.getSMAvpd(cecrig::FRAME, cecrig::CAGE, 2, got), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front().getCECmtms().getTM(), "9117-570");
    EXPECT_EQ(got.front().getCECmtms().getSE(), "1234567");
    // The failed read leaves the FRU fields empty, but the record is written all the same with the
    // MTMS and a time stamp.
    EXPECT_EQ(got.front().getSmafru().getPN(), "");
    EXPECT_FALSE(got.front().getTimestamp().empty());
    EXPECT_EQ(hwLogs(0x30, 0xF0F3), before + 1);
}


// Riser plugs through the controller: a plug after the first pass reads that
// riser alone into the kept record, a plug of a chassis without a collection
// starts one first pass that reads the chassis whole.
TEST_F(VpdCollect, RiserPlugLeavesEveryFruOfTheChassisRecord)
{
    TKR_Init t;
    ASSERT_EQ(devDB.createDeviceAndLinkEntries(3, 1, NSB), 0);
    ASSERT_EQ(devDB.createDeviceAndLinkEntries(3, 2, NSB), 0);
    Buf enclosure(15);
    std::memcpy(enclosure.data(), "7045-SW41234567", 15);
    // Every queued read answered by its FRU id.
    auto answer = [&](VPDget& v) {
        // Takes the messages off the queue, so each call answers just the reads sent since the
        // last one. The part number carries the FRU id, for example "11P2164" for 164, which later
        // shows which read filled which riser.
        for (auto& m : cecrig::queued(OUTPUT_MSGQ)) {
            const unsigned fru = m->hw.user1;
            if (fru == 1)
                eeprom(v, m.get(), enclosure);
            else if (fru == 232)
                eeprom(v, m.get(), keywordVpd("SWITCH BOARD", {{"PN", "44P1234"}}));
            else
                eeprom(v, m.get(), keywordVpd("RISER", {{"PN", "11P" + std::to_string(2000 + fru)}}));
        }
    };
    // RiserVPDChange notes the change and readVPD afterwards lets the reads go out, so both calls
    // are needed before answer finds anything.
    auto plug = [&](unsigned cage, unsigned slot) {
        RiserStatChg_MSG m;
        m.hw.loc = frameCage(3, cage, NSB);
        m.cur[slot] = 0x80;
        t.RiserVPDChange(&m);
        t.readVPD();
    };
    loc_id_t loc = frameCage(3, 1, CHASSIS);
    VPDget first(loc);
    first.FRUids = {232, 164};
    first.BPAnum = 1;
    // The list holds a copy, so the state is checked on the list's object from here on and not on
    // `first`.
    t.VPDgetList.push_back(first);
    t.readVPD();
    answer(t.VPDgetList.front());
    ASSERT_TRUE(t.VPDgetList.front().writesToVPD);

    // Slot 0 is FRU 160, which the first pass did not read; riser 4 from that pass must survive
    // next to it.
    plug(1, 0);
    answer(t.VPDgetList.front());
    vpdDB reader(0);
    chassisVPD got;
    ASSERT_EQ(reader.getSwitchvpd(3, 1, got), 0);
    EXPECT_EQ(got.getSWmtms().getTM(), "7045-SW4");
    EXPECT_EQ(got.getSWfru().getPN(), "44P1234");
    EXPECT_EQ(got.getRiser(0).getPN(), "11P2160");
    EXPECT_EQ(got.getRiser(4).getPN(), "11P2164");

    // No collection object yet for f3-2.
    plug(2, 3);
    // The plug on cage 2 has added a second collection, and the one for cage 1 stays at the front.
    ASSERT_EQ(t.VPDgetList.size(), 2u);
    answer(t.VPDgetList.back());
    vpdDB reader2(0);
    ASSERT_EQ(reader2.getSwitchvpd(3, 2, got), 0);
    // The enclosure data proves a whole first pass: a read of the riser alone would leave the MTMS
    // empty.
    EXPECT_EQ(got.getSWmtms().getTM(), "7045-SW4");
    EXPECT_EQ(got.getSWmtms().getSE(), "1234567");
    EXPECT_EQ(got.getRiser(3).getPN(), "11P2163");
}

}  // namespace
