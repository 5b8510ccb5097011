// BPA requests as they leave the builders, and the decoding of their
// replies, hostile ones included.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BPA_MSGs.h"
#include "BuilderRig.h"
#include "DCA_MSGs.h"

namespace {

using namespace builderrig;

const loc_id_t L = at(0x12, 5);

void bpaFamily(const MSG& m)
{
    EXPECT_EQ(m.hw.major, 0x80);
    EXPECT_EQ(m.hw.minor, 0x54);
    EXPECT_EQ(m.hw.cageid, 0xFF);
    EXPECT_EQ(m.hw.loc, L);
    EXPECT_EQ(m.retry, 0);
}

class BpaBuilders : public BuilderTest {};

TEST_F(BpaBuilders, PacketsAsTheCommandsNeedThem)
{
    // Each row gives the builder call, the expected message type and class, a value that is L's
    // 0x12 unless the call supplies its own (0x33 to 0x36), the length and the payload. The
    // payload is a command byte, a zero, then the arguments, so a raw {0x31, 5, 6, 7} grows from 4
    // bytes to 5. Two-byte arguments go high byte first: an EEPROM count of 258 becomes 1, 2. A
    // LED action of 7 is lowered to 4. Environment version 3 adds the cage and has length 4,
    // version 2 stops at length 3.
    const std::vector<BuildCase> table = {
        {"raw", [](PktLib& p) { return p.BpaRaw(L, {0x64}); }, HS_RAW, typeid(BPA_MSG), 0x12, 2,
         {0x64, 0}},
        {"raw with arguments", [](PktLib& p) { return p.BpaRaw(L, {0x31, 5, 6, 7}); }, HS_RAW,
         typeid(BPA_MSG), 0x12, 5, {0x31, 0, 5, 6, 7}},
        {"led", [](PktLib& p) { return p.LEDControl(L, 2); }, BPA_LEDCONTROL, typeid(BPA_MSG), 0x12,
         5, {0x27, 0, 5, 0, 2}},
        {"led action above 4", [](PktLib& p) { return p.LEDControl(L, 7); }, BPA_LEDCONTROL,
         typeid(BPA_MSG), 0x12, 5, {0x27, 0, 5, 0, 4}},
        {"power on", [](PktLib& p) { return p.PowerOnBoundry(L); }, BPA_POWERONBOUNDRY,
         typeid(BPA_MSG), 0x12, 4, {0x85, 0, 5, 0xFF}},
        {"power off", [](PktLib& p) { return p.PowerOffBoundry(L); }, BPA_POWEROFFBOUNDRY,
         typeid(BPA_MSG), 0x12, 4, {0x84, 0, 5, 0xFF}},
        {"available frus", [](PktLib& p) { return p.GetAvailableFRUs(L, 0x33); },
         BPA_GETAVAILABLEFRUS, typeid(GetAvailableFRUs_MSG), 0x33, 2, {0x33, 0}},
        {"fru info", [](PktLib& p) { return p.GetFRUInfo(L, 0x91, 0x34); }, BPA_GETFRUINFO,
         typeid(BPA_MSG), 0x34, 5, {0xA2, 0, 5, 0x91, 3}},
        {"downloadable frus", [](PktLib& p) { return p.GetDownloadabFRUs(L); },
         BPA_GETDOWNLOADABFRUS, typeid(BPA_MSG), 0x12, 2, {0x35, 0}},
        {"eeprom", [](PktLib& p) { return p.ReadEEPROM(L, 0x80, 0x10, 258, 0x44); }, BPA_READEEPROM,
         typeid(ReadEEPROM_MSG), 0x12, 7, {0x31, 0, 5, 0x80, 0x10, 1, 2}},
        {"get frame", [](PktLib& p) { return p.BPAGetFrame(L, 0x35); }, BPA_GETFRAME,
         typeid(GetFrame_MSG), 0x35, 2, {0x64, 0}},
        {"set frame", [](PktLib& p) { return p.BPASetFrame(L, 0x36, 0x0102); }, BPA_SETFRAME,
         typeid(BPA_MSG), 0x36, 4, {0x63, 0, 1, 2}},
        {"current", [](PktLib& p) { return p.ReadVoltageCurrent(L, 3, 4, 0x45); },
         BPA_READVOLTAGECURRENT, typeid(BPA_MSG), 0x12, 5, {0x1A, 0, 5, 3, 4}},
        {"volts", [](PktLib& p) { return p.ReadVoltageVolts(L, 3, 4, 0x46); }, BPA_READVOLTAGEVOLTS,
         typeid(BPA_MSG), 0x12, 5, {0x1B, 0, 5, 3, 4}},
        {"environment v3", [](PktLib& p) { return p.GetEnvironmental(L, 3); }, BPA_GETENVIRONMENTAL,
         typeid(BPA_MSG), 0x12, 4, {0x26, 0, 3, 5}},
        {"environment v2", [](PktLib& p) { return p.GetEnvironmental(L, 2); }, BPA_GETENVIRONMENTAL,
         typeid(BPA_MSG), 0x12, 3, {0x26, 0, 2, 0}},
    };
    runTable(table, bpaFamily);
}

TEST_F(BpaBuilders, CorrelatorsAndTheExternalClient)
{
    // Two fields named user1 are kept apart here: the builder's last argument, 0x44, lands in the
    // packet header, while SetExtInfo's client descriptor 17 and its value 0x2B stay on the
    // message object.
    auto eeprom = expectPending([](PktLib& p) {
        p.SetExtInfo(17, 0x2B);
        return p.ReadEEPROM(L, 1, 2, 3, 0x44);
    });
    ASSERT_TRUE(eeprom);
    EXPECT_EQ(eeprom->hw.user1, 0x44);
    EXPECT_EQ(eeprom->clientfd, 17);
    EXPECT_EQ(eeprom->user1, 0x2B);

    auto volts = expectPending([](PktLib& p) { return p.ReadVoltageVolts(L, 3, 4, 0x46); });
    ASSERT_TRUE(volts);
    EXPECT_EQ(volts->hw.user1, 0x46);
    EXPECT_EQ(volts->clientfd, -1) << "no client set";
}

TEST_F(BpaBuilders, RequestsThatAreNotBuilt)
{
    PktLib pkt(OWN_Q);
    EXPECT_EQ(pkt.BpaRaw(L, {}), -1);
    // Cleared first, so that the EBADMSG below can only have been set by this call.
    errno = 0;
    EXPECT_EQ(pkt.GetConfiguredFRUs(L), -1);
    EXPECT_EQ(errno, EBADMSG);
    // These two calls leave no trace: nothing is pending and nothing comes back on the caller's
    // own queue, so the return value is the only sign of failure. The oversized vector below does
    // produce an error message.
    EXPECT_TRUE(pkt.mlist.empty());
    EXPECT_TRUE(takeAll(OWN_Q).empty());

    // A raw vector longer than the BPA packet is handed back, not cut.
    auto m = expectRefused([](PktLib& p) { return p.BpaRaw(L, std::vector<unsigned char>(258, 1)); },
                           MSG_PKTLIB_ERR);
    // The largest raw vector that fits: 257 bytes plus the zero inserted after the command byte
    // make 258. One byte more is the refused case above.
    auto fits = expectPending([](PktLib& p) { return p.BpaRaw(L, std::vector<unsigned char>(257, 1)); });
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->hw.length, 258);
}

TEST_F(BpaBuilders, PowerOnResetQueuesOffOnAndReset)
{
    PktLib pkt(OWN_Q);
    EXPECT_EQ(pkt.powerOnReset(7, 3), 0);
    // powerOnReset queues its requests itself, so nothing is left pending and the messages are
    // already on OUTPUT_MSGQ, in the order they must be sent.
    EXPECT_TRUE(pkt.mlist.empty());
    std::vector<MSG*> out = takeAll(OUTPUT_MSGQ);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->hw.msgtype, BPA_POWEROFFBOUNDRY);
    EXPECT_EQ(out[1]->hw.msgtype, BPA_POWERONBOUNDRY);
    EXPECT_EQ(out[2]->hw.msgtype, DCA_RESET);
    for (MSG* m : out) {
        EXPECT_EQ(m->hw.loc.frame, 7u);
        EXPECT_EQ(m->hw.loc.uid, 3u);
        EXPECT_EQ(m->msgstate, MSG_REQUEST);
        delete m;
    }
    // The request list still counts all three after they were taken off the queue and deleted;
    // only its size is looked at here.
    EXPECT_EQ(pkt.reqlist.size(), 3u);
}

// ---- decoders

// A reply as the transport leaves it in the request object.
template <class T>
std::unique_ptr<T> reply(const std::vector<uint8_t>& bytes, uint16_t length)
{
    // The length is set apart from the bytes, so a test can claim more or less than it supplies,
    // as the 4000-byte case with five real bytes does. The bytes are copied unchecked and must fit
    // the payload array.
    std::unique_ptr<T> m(new T);
    for (size_t i = 0; i < bytes.size(); ++i) m->payload[i] = bytes[i];
    m->hw.length = length;
    return m;
}

TEST(BpaDecode, FrameNumber)
{
    // Byte 0 is the controller's status, and the frame number sits in bytes 2 and 3, high byte
    // first: 0x01, 0x23 gives 0x0123.
    auto m = reply<GetFrame_MSG>({0, 0, 0x01, 0x23}, 4);
    m->Decode();
    EXPECT_EQ(m->GetRet(), MSG_GOOD);
    EXPECT_EQ(m->frame, 0x0123);

    // A nonzero status wins over the data: the frame bytes are present but must not be taken, so
    // frame stays 0.
    auto bad = reply<GetFrame_MSG>({0x0A, 0, 0x01, 0x23}, 4);
    bad->Decode();
    EXPECT_EQ(bad->GetRet(), MSG_REMOTE_ERR_BPA);
    EXPECT_EQ(bad->frame, 0);

    // One byte short: the low half of the frame number is missing.
    auto shortReply = reply<GetFrame_MSG>({0, 0, 0x01}, 3);
    shortReply->Decode();
    EXPECT_EQ(shortReply->GetRet(), MSG_CONSTRUCT_ERR);
}

// One reply and what Decode must make of it; frus lists only the entries the reply adds.
struct FruCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t length;
    int rc;
    std::vector<std::pair<int, int>> frus;   // {cage, fru}
};

TEST(BpaDecode, CageLinesOfTheFruList)
{
    // After two leading bytes come lines of a length, a cage and its FRUs, where the length counts
    // the cage and FRUs but not itself: 3, 1, 5, 6 is cage 1 with FRUs 5 and 6. Length 0 takes up
    // just its own byte, and length 1 names a cage without FRUs. A line that overruns fails the
    // whole reply, so the good cage 1 line before it adds nothing either.
    const std::vector<FruCase> table = {
        {"empty", {0, 0}, 2, MSG_GOOD, {}},
        {"two lines", {0, 0, 3, 1, 5, 6, 2, 2, 9}, 9, MSG_GOOD, {{1, 5}, {1, 6}, {2, 9}}},
        {"short lines add nothing", {0, 0, 0, 1, 7, 2, 3, 0x46}, 8, MSG_GOOD, {{3, 0x46}}},
        {"controller error", {0x0A, 0, 3, 1, 5, 6}, 6, MSG_REMOTE_ERR_BPA, {}},
        // A line whose length runs past what was sent.
        {"line longer than the reply", {0, 0, 3, 1, 5, 6, 9, 2, 9}, 9, MSG_CONSTRUCT_ERR, {}},
        {"line length at the end", {0, 0, 2, 1, 5, 4}, 6, MSG_CONSTRUCT_ERR, {}},
        // A length field beyond the packet: the walk stays inside the BPA
        // envelope.
        {"length beyond the packet", {0, 0, 255, 1, 5}, 4000, MSG_CONSTRUCT_ERR, {}},
    };
    for (const FruCase& c : table) {
        SCOPED_TRACE(c.name);
        auto m = reply<GetAvailableFRUs_MSG>(c.bytes, c.length);
        m->frulist.emplace_back(9, 9, 9);   // entries already there stay
        m->Decode();
        EXPECT_EQ(m->GetRet(), c.rc);
        // The extra one is the entry put in before Decode, which is why the loop below compares
        // from index 1.
        ASSERT_EQ(m->frulist.size(), c.frus.size() + 1);
        for (size_t i = 0; i < c.frus.size(); ++i) {
            EXPECT_EQ(m->frulist[i + 1].uid, c.frus[i].first);
            EXPECT_EQ(m->frulist[i + 1].fru, c.frus[i].second);
            EXPECT_EQ(m->frulist[i + 1].codelevel, 0u);
        }
    }
}

TEST(BpaDecode, LongFruListOfAFullPacket)
{
    // Lines of 9 FRUs each fill the 256 data bytes; every id is taken.
    std::vector<uint8_t> b = {0, 0};
    int cage = 0;
    // A line takes 11 bytes: its length, the cage and 9 FRUs. From 2 bytes the loop adds 23 lines
    // and stops at 255, since another would reach 266; that makes 207 FRUs.
    while (b.size() + 11 <= 258) {
        b.push_back(10);
        b.push_back(uint8_t(cage++));
        for (int i = 0; i < 9; ++i) b.push_back(uint8_t(0x80 + i));
    }
    auto m = reply<GetAvailableFRUs_MSG>(b, uint16_t(b.size()));
    m->Decode();
    EXPECT_EQ(m->GetRet(), MSG_GOOD);
    EXPECT_EQ(m->frulist.size(), size_t(cage) * 9);
}

}  // namespace

namespace {

TEST(BpaDump, DecodedFieldsAfterTheFamilyDump)
{
    auto frame = reply<GetFrame_MSG>({0, 0, 0x01, 0x23}, 4);
    frame->Decode();
    std::ostringstream fo;
    frame->dump(fo);
    EXPECT_NE(fo.str().find("BPA MSG DUMP START: "), std::string::npos);
    EXPECT_NE(fo.str().find("Frame  : 0123\n"), std::string::npos) << fo.str();

    auto frus = reply<GetAvailableFRUs_MSG>({0, 0, 3, 1, 5, 0x46, 2, 0x1A, 9}, 9);
    // The list's heading takes its frame from the request's location, not from the reply bytes, so
    // it is set by hand.
    frus->hw.loc.frame = 0x2C;
    frus->Decode();
    std::ostringstream lo;
    frus->dump(lo);
    // Frame, cage and FRU numbers are printed in lower-case hex without padding: 0x2C as 2c, 0x1A
    // as 1a. The frame number dump above pads to four digits.
    EXPECT_NE(lo.str().find("FRU list for frame 2c\nCage 1 Fru 5 | Cage 1 Fru 46 | Cage 1a Fru 9 | \n"),
              std::string::npos)
        << lo.str();

    // A failed reply shows the message and its status, no fields.
    auto bad = reply<GetAvailableFRUs_MSG>({0x0A, 0, 3, 1, 5, 6}, 6);
    bad->Decode();
    std::ostringstream bo;
    bad->dump(bo);
    EXPECT_NE(bo.str().find("MSG DUMP START"), std::string::npos);
    EXPECT_EQ(bo.str().find("FRU list"), std::string::npos);
}

}  // namespace
