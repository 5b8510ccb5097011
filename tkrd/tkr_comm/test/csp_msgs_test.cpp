// CSP, table and SCOM requests as they leave the builders, and the decoding
// of their replies, hostile ones included.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BuilderRig.h"
#include "DumpCheck.h"
#include "CSP_MSGs.h"
#include "MP_Regs_Cmd.h"

namespace {

using namespace builderrig;

const loc_id_t L = at(0x12, 5, 3);   // adapter chip 3: device 7

// Builds the eight bytes that open the requests in these tables. Byte 4 is zero here and holds the
// status in a reply, as CspDecode::reply shows, and the last three bytes tell one command from
// another. Length checks count these eight bytes too, so a request with no further data is
// expected to be 8 long.
std::vector<uint8_t> head(uint8_t cmd, uint8_t res, uint8_t op)
{
    return {0x80, 0, 0, 0, 0, cmd, res, op};
}

// Takes the left operand by value, so appending works on a copy and shared constants such as
// SELECT stay unchanged. A chain like head(...) + SELECT + EIGHT therefore reads in wire order
// from left to right.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Eight-byte block that follows the header where a request names one adapter. The last byte is the
// device number of L, so a test that used another chip here would need a different block.
const std::vector<uint8_t> SELECT = {1, 0, 0, 0, 0, 0, 0, 7};

// Counts upwards from first and wraps at 256, so seq(256, 0) yields 0 to 255 with each byte equal
// to its index. Rising values make a shifted, reversed or shortened copy show up, which a constant
// fill would hide.
std::vector<uint8_t> seq(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

// 120 bytes is the parameter block of SetNoteEvent: 8 header bytes, 1 event byte and these 120
// make the expected 129.
const std::vector<uint8_t> PARAM = seq(120, 1);
// EIGHT covers 0x51 to 0x58 and DATA24 covers 0x61 to 0x78. The ranges do not overlap, so a
// builder that swapped the two pointers would produce different bytes.
const std::vector<uint8_t> EIGHT = seq(8, 0x51);
const std::vector<uint8_t> DATA24 = seq(24, 0x61);

// Holds for both build tables because L and C2 share frame and cage and differ only in the chip.
// The clientfd of -1 and the zero user1 pin that requests of this family belong to no external
// client, and a fresh request starts with no retries counted.
void cspFamily(const MSG& m)
{
    EXPECT_EQ(m.hw.major, 0x40);
    EXPECT_EQ(m.hw.minor, 0x57);
    EXPECT_EQ(m.hw.cageid, 5);
    EXPECT_TRUE(sameFrameCage(m.hw.loc, L));
    EXPECT_EQ(m.clientfd, -1);
    EXPECT_EQ(m.user1, 0);
    EXPECT_EQ(m.retry, 0);
}

class CspBuilders : public BuilderTest {};

// Each row pairs a builder call with the request it must leave behind. Several commands share the
// same header bytes, for example the csp version and node version reads, or link info and the raw
// case, so the command constant and the message type are compared as well as the bytes.
TEST_F(CspBuilders, ServiceProcessorCommands)
{
    // The number after the type is the caller's own value where the builder takes one (0x40 for
    // mtms), and otherwise 0x12 or 0; after it come the length and the exact bytes. Byte order
    // differs by command: the 1800 of begin download goes out as 0x07 0x08, high byte first, while
    // send service packet puts 258 out as 2, 1 and adapter state set turns 0x01020304 into 4, 3,
    // 2, 1. Clear note sends event 3 as 8, which is 1 << 3, and the lock string keeps its
    // terminator: 8 + 1 + 5 + 1 = 14.
    const std::vector<BuildCase> table = {
        {"raw", [](PktLib& p) { return p.CspRaw(L, {1, 7, 0x18}); }, HS_RAW, typeid(CSP2_MSG), 0x12,
         8, head(1, 7, 0x18)},
        {"mtms", [](PktLib& p) { return p.GetCECMTMS(L, 0x40); }, CSP_GETCECMTMS,
         typeid(GetCECMTMS_MSG), 0x40, 8, head(1, 1, 3)},
        {"location code", [](PktLib& p) { return p.GetCECLocationCode(L, 0x41); },
         CSP_GETCECLOCATIONCODE, typeid(GetCECLocationCode_MSG), 0x41, 8, head(1, 1, 4)},
        {"get", [](PktLib& p) { return p.CspGet(L, CSP_GETCECSTATUS, 2, 0x33, 0x42); },
         CSP_GETCECSTATUS, typeid(CSP_MSG), 0x42, 8, head(1, 2, 0x33)},
        {"notification status", [](PktLib& p) { return p.ReadEventNote(L); },
         CSP_READNOTIFICATIONSTATUS, typeid(CSP_MSG), 0, 8, head(1, 1, 0x17)},
        {"cec status", [](PktLib& p) { return p.GetCECStatus(L); }, CSP_GETCECSTATUS,
         typeid(CSP_MSG), 0, 8, head(1, 1, 0x18)},
        {"csp version", [](PktLib& p) { return p.GetCSPVersion(L); }, CSP_GETCSPVERSION,
         typeid(CSP_MSG), 0, 8, head(1, 1, 0x1F)},
        {"node version", [](PktLib& p) { return p.GetNodeVersion(L); }, CSP_GETNODEVERSION,
         typeid(CSP_MSG), 0, 8, head(1, 1, 0x1F)},
        {"firmware level", [](PktLib& p) { return p.GetESWFirmwareLevel(L); },
         CSP_GETESWFIRMWARELEVEL, typeid(CSP_MSG), 0, 8, head(1, 1, 0x35)},
        {"tkr info", [](PktLib& p) { return p.GetTkrInfo(L); }, CSP_GETTKRINFO, typeid(CSP_MSG), 0,
         8, head(1, 7, 0x28)},
        {"tkr get event", [](PktLib& p) { return p.TkrGetEvent(L, 0x43); }, CSP_TKRGETEVENT,
         typeid(TkrGetEvent_MSG), 0x43, 8, head(1, 1, 0x46)},
        {"event note", [](PktLib& p) { return p.GetEventNote(L, 0x44); }, CSP_GETEVENTNOTIFICATION,
         typeid(GetEventNote_MSG), 0x44, 8, head(1, 1, 0x16)},
        {"poll frequency", [](PktLib& p) { return p.GetPollFreq(L, 0x45); }, CSP_GETPOLLFREQ,
         typeid(GetPollFreq_MSG), 0x45, 8, head(1, 1, 0x23)},
        {"system info", [](PktLib& p) { return p.GetCspSysInfo(L, 0xA0000001); }, CSP_GETSYSINFO,
         typeid(GetCspSysInfo_MSG), 0x12, 16,
         head(1, 1, 0x50) + std::vector<uint8_t>{0, 1, 0, 0, 0xA0, 0, 0, 1}},
        {"link info", [](PktLib& p) { return p.GetSmaLinkInfo(L, 0x46); }, CSP_GETSMALINKINFO,
         typeid(GetSmaLinkInfo_MSG), 0x46, 8, head(1, 7, 0x18)},
        {"begin download", [](PktLib& p) { return p.CspBeginDownload(L, 1800, 1, 2); },
         CSP_BEGINDOWNLOAD, typeid(CspBeginDownload_MSG), 0x12, 12,
         head(1, 7, 0x51) + std::vector<uint8_t>{0, 0, 0x07, 0x08}},
        {"end download", [](PktLib& p) { return p.CspEndDownload(L); }, CSP_ENDDOWNLOAD,
         typeid(CspEndDownload_MSG), 0x12, 8, head(1, 7, 0x52)},
        {"ipl delay", [](PktLib& p) { return p.SetIplDelay(L, 6); }, CSP_SETIPLDELAY,
         typeid(SetIplDelay_MSG), 0x12, 9, head(6, 1, 0x47) + std::vector<uint8_t>{6}},
        {"adapter vpd", [](PktLib& p) { return p.GetSmaVpd(L); }, CSP_GETSMAVPD,
         typeid(GetSmaVpd_MSG), 0x12, 16, head(1, 7, 0x24) + SELECT},
        {"adapter state", [](PktLib& p) { return p.GetSmaState(L, 9); }, CSP_GETSMASTATE,
         typeid(GetSmaState_MSG), 0x12, 8, head(1, 7, 5)},
        {"frame number", [](PktLib& p) { return p.GetFrameNumber(L, 0x47); }, CSP_GETFRAMENUMBER,
         typeid(GetFrameNumber_MSG), 0x47, 8, head(1, 9, 2)},
        {"time of day", [](PktLib& p) { return p.GetCECTOD(L); }, CSP_GETCECTOD,
         typeid(GetCECTOD_MSG), 0x12, 8, head(1, 1, 0x1A)},
        {"trace log", [](PktLib& p) { return p.GetTraceLog(L, 3); }, CSP_GETTRACELOG,
         typeid(GetTraceLog_MSG), 0x12, 8, head(1, 1, 0x40)},
        {"lock", [](PktLib& p) { return p.SetLockValue(L, 1, "kavu1"); }, CSP_SETLOCKVALUE,
         typeid(SetLockValue_MSG), 0x12, 14,
         head(2, 1, 0x14) + std::vector<uint8_t>{1, 'k', 'a', 'v', 'u', '1', 0}},
        {"event note settings", [](PktLib& p) { return p.EventNoteSettings(L, 0x01020304, 0x0A0B0C0D); },
         CSP_SETEVENTNOTE, typeid(CSP_MSG), 0x12, 16,
         head(2, 1, 0x16) + std::vector<uint8_t>{1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}},
        {"tkr set event", [](PktLib& p) { return p.TkrSetEvent(L, 256, 0, 0x48); }, CSP_TKRSETEVENT,
         typeid(CSP_MSG), 0x48, 16, head(6, 1, 0x46) + std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0}},
        {"clear note", [](PktLib& p) { return p.ClearNoteEvent(L, 0x1234, 3); }, CSP_CLEARNOTE,
         typeid(CSP_MSG), 0, 11, head(6, 1, 0x17) + std::vector<uint8_t>{0x12, 0x34, 8}},
        {"set note", [](PktLib& p) { return p.SetNoteEvent(L, 4, PARAM.data()); }, CSP_SETNOTE,
         typeid(CSP_MSG), 0x12, 129, head(2, 1, 0x18) + std::vector<uint8_t>{4} + PARAM},
        {"set frame number", [](PktLib& p) { return p.SetFrameNumber(L, 0x49, 0x0102); },
         CSP_SETFRAMENUMBER, typeid(SetFrameNumber_MSG), 0x49, 10,
         head(2, 9, 2) + std::vector<uint8_t>{1, 2}},
        {"adapter state set", [](PktLib& p) { return p.SetSmaState(L, 0x01020304, EIGHT.data()); },
         CSP_SETSMASTATE, typeid(SetSmaState_MSG), 0x12, 20,
         head(2, 7, 5) + std::vector<uint8_t>{4, 3, 2, 1} + EIGHT},
        {"adapter reset", [](PktLib& p) { return p.ResetSma(L, 0x80); }, CSP_RESETSMA,
         typeid(ResetSma_MSG), 0x12, 17, head(6, 7, 0x16) + SELECT + std::vector<uint8_t>{0x80}},
        {"fatal dump", [](PktLib& p) { return p.MpFatalDump(L, EIGHT.data()); }, CSP_MPFATALDUMP,
         typeid(MpFatalDump_MSG), 0x12, 25,
         head(6, 7, 0x21) + SELECT + EIGHT + std::vector<uint8_t>{0}},
        {"send service packet",
         [](PktLib& p) { return p.SendServicePacket(L, 2, 258, EIGHT.data(), DATA24.data()); },
         CSP_SENDSERVICEPACKET, typeid(SendServicePacket_MSG), 0x12, 52,
         head(6, 7, 0x1A) + SELECT + std::vector<uint8_t>{2, 0, 2, 1} + EIGHT + DATA24},
        {"receive service packet", [](PktLib& p) { return p.ReceiveServicePacket(L); },
         CSP_RECEIVESERVICEPACKET, typeid(ReceiveServicePacket_MSG), 0x12, 16,
         head(1, 7, 0x1A) + SELECT},
        {"verify link, count and port",
         [](PktLib& p) { return p.VerifyLink(L, 5, 0x0102, 0x0C, 9, EIGHT.data(), DATA24.data()); },
         CSP_VERIFYLINK, typeid(VerifyLink_MSG), 0x12, 56,
         head(2, 7, 0x25) + SELECT + std::vector<uint8_t>{5, 0, 0, 0, 1, 2, 0x0C, 9} +
             std::vector<uint8_t>(32, 0)},
        {"verify link, route and data",
         [](PktLib& p) { return p.VerifyLink(L, 5, 0x0102, 0x03, 9, EIGHT.data(), DATA24.data()); },
         CSP_VERIFYLINK, typeid(VerifyLink_MSG), 0x12, 56,
         head(2, 7, 0x25) + SELECT + std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0x03, 0} + EIGHT +
             DATA24},
        {"verify link data",
         [](PktLib& p) {
             // Here the four numbers travel as four-byte big-endian words, giving 8 + 8 + 16 + 8 +
             // 24 = 64 bytes. The two VerifyLink rows above use a tighter layout in which the mask
             // picks the fields: 0x0C sends count and port and zeroes the 32 bytes of route and
             // data, and 0x03 does the reverse.
             return p.VerifyLinkData(L, 5, 0x0102, 0x0F, 9, EIGHT.data(), DATA24.data());
         },
         CSP_VERIFYLINKDATA, typeid(VerifyLinkData_MSG), 0x12, 64,
         head(6, 7, 0x53) + SELECT +
             std::vector<uint8_t>{0, 0, 0, 5, 0, 0, 1, 2, 0, 0, 0, 0x0F, 0, 0, 0, 9} + EIGHT +
             DATA24},
    };
    runTable(table, cspFamily);
}

// Same frame and cage as L but another chip, so an offset that depends on the chip comes out
// differently from one computed for L.
const loc_id_t C2 = at(0x12, 5, 2);

// Table offsets may be moved into the region of the addressed chip. Open write of 0x8005 at 16 for
// chip 3 sends 3 * 32768 + 16 = 0x18010, and a read of file 6 at 0x10 for chip 2 sends 2 * 8192 +
// 0x10 = 0x4010. Open write of file 7 and the write of entries to file 6 must leave the offset as
// given.
TEST_F(CspBuilders, TablesAndScomRegisters)
{
    const std::vector<uint8_t> wdata = {1, 2, 3};
    const uint8_t d8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t m8[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    // The second record gets nothing but a mask, so its expected bytes also pin the defaults of
    // MP_Regs_Cmd_t.
    std::vector<MP_Regs_Cmd_t> two(2);
    two[0].cmd = CMD_WRITE;
    two[0].chipID = 7;
    two[0].SCOMaddr = 0x0A0B;
    two[0].regval = 0x1122334455667788ull;
    two[1].dataMask = 0xFF;
    // A record is 32 bytes: four single-byte fields with the command second, then chip id, address
    // and an unused word of four bytes each, then eight bytes of data and eight of mask, high byte
    // first.
    const std::vector<uint8_t> rec0 = {1, 1, 0, 1, 0, 0, 0, 7, 0, 0, 0x0A, 0x0B, 0, 0, 0, 0,
                                       0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                       0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> rec1(32, 0);
    // Bytes 0 and 3 are 1 without being set by the test, since a default record is already marked
    // valid with select mode 1. The command byte stays 0, the same value a single read sends.
    rec1[0] = 1;
    rec1[3] = 1;
    rec1[31] = 0xFF;
    // One SCOM record for adapter device 7, register 0x1234.
    auto scom = [](const std::vector<uint8_t>& data, const std::vector<uint8_t>& mask, uint8_t op) {
        // The header is followed by a big-endian count of 1 in two bytes, two zero bytes and one
        // record: 8 + 4 + 16 + 8 + 8 = 44. Only the operation, data and mask vary between the
        // single-register rows.
        return head(1, 1, 0x28) + std::vector<uint8_t>{0, 1, 0, 0, 1, op, 0, 1, 0, 0, 0, 7, 0, 0,
                                                        0x12, 0x34, 0, 0, 0, 0} +
               data + mask;
    };
    // Stands for values that must not leave the builder. A read sends neither data nor mask
    // although the caller passes both, a write sends the data alone, and only read-modify-write
    // sends the two together.
    const std::vector<uint8_t> Z8(8, 0);

    // The integer and the byte-array overloads of AccessSCOMRegister must produce identical bytes
    // for the same values, which is why both are compared against the scom helper. Two records in
    // the list form give 12 + 2 * 32 = 76 bytes.
    const std::vector<BuildCase> table = {
        {"open read", [](PktLib& p) { return p.OpenReadTable(L, 7, 1); }, CSP_OPENREADTABLE,
         typeid(OpenReadTable_MSG), 0x12, 12, head(1, 8, 0x1B) + std::vector<uint8_t>{0, 0, 0, 7}},
        {"open write, adapter region",
         [](PktLib& p) { return p.OpenWriteTable(L, 0x8005, 16, 0x100, 1, 0, 0); },
         CSP_OPENWRITETABLE, typeid(OpenWriteTable_MSG), 0x12, 21,
         head(1, 8, 0x1C) + std::vector<uint8_t>{0, 0, 0x80, 0x05, 0, 1, 0x80, 0x10, 0, 0, 1, 0, 1}},
        {"open write, plain file", [](PktLib& p) { return p.OpenWriteTable(L, 7, 16, 0x100, 0, 0, 0); },
         CSP_OPENWRITETABLE, typeid(OpenWriteTable_MSG), 0x12, 21,
         head(1, 8, 0x1C) + std::vector<uint8_t>{0, 0, 0, 7, 0, 0, 0, 16, 0, 0, 1, 0, 0}},
        {"read entries, adapter region",
         [](PktLib& p) { return p.ReadTableEntries(C2, 6, 0x10, 0x40, 0); }, CSP_READTBL,
         typeid(ReadTableEntries_MSG), 0x12, 20,
         head(1, 8, 0x19) + std::vector<uint8_t>{0, 0, 0, 6, 0, 0, 0x40, 0x10, 0, 0, 0, 0x40}},
        {"write entries, offset unchanged",
         [&](PktLib& p) { return p.WriteTableEntries(C2, 6, 0x10, 3, wdata.data(), 0, 0); },
         CSP_WRITETBL, typeid(WriteTableEntries_MSG), 0x12, 23,
         head(6, 8, 0x19) + std::vector<uint8_t>{0, 0, 0, 6, 0, 0, 0, 0x10, 0, 0, 0, 3, 1, 2, 3}},
        {"close", [](PktLib& p) { return p.CloseTableEntries(L, 4, 1, 0, 0); }, CSP_CLOSETBL,
         typeid(CloseTableEntries_MSG), 0x12, 13,
         head(6, 8, 0x1B) + std::vector<uint8_t>{0, 0, 0, 4, 1}},
        {"file size", [](PktLib& p) { return p.GetFilesize(L, 4); }, CSP_GETFILESIZE,
         typeid(GetFilesize_MSG), 0x12, 12, head(1, 8, 0x1D) + std::vector<uint8_t>{0, 0, 0, 4}},
        {"error files", [](PktLib& p) { return p.GetSmaErrors(L, 2); }, CSP_GETSMAERRORFILE,
         typeid(GetSmaErrors_MSG), 0x12, 9, head(1, 8, 0x28) + std::vector<uint8_t>{2}},
        {"scom read", [](PktLib& p) { return p.AccessSCOMRegister(L, 0, 0x1234, 0x0102030405060708ull, 5, 0, 0); },
         CSP_ACCESSSCOMREG, typeid(SCOMRegister_MSG), 0x12, 44, scom(Z8, Z8, 0)},
        {"scom write", [](PktLib& p) { return p.AccessSCOMRegister(L, 1, 0x1234, 0x0102030405060708ull, 5, 0, 0); },
         CSP_ACCESSSCOMREG, typeid(SCOMRegister_MSG), 0x12, 44, scom(seq(8, 1), Z8, 1)},
        {"scom read-modify-write",
         [](PktLib& p) { return p.AccessSCOMRegister(L, 2, 0x1234, 0x0102030405060708ull, 0x090A0B0C0D0E0F10ull, 0, 0); },
         CSP_ACCESSSCOMREG, typeid(SCOMRegister_MSG), 0x12, 44, scom(seq(8, 1), seq(8, 9), 2)},
        {"scom bytes, write", [&](PktLib& p) { return p.AccessSCOMRegister(L, 1, 0x1234, d8, m8, 0, 0); },
         CSP_ACCESSSCOMREG, typeid(SCOMRegister_MSG), 0x12, 44, scom(seq(8, 1), Z8, 1)},
        {"scom bytes, read-modify-write", [&](PktLib& p) { return p.AccessSCOMRegister(L, 2, 0x1234, d8, m8, 0, 0); },
         CSP_ACCESSSCOMREG, typeid(SCOMRegister_MSG), 0x12, 44, scom(seq(8, 1), seq(8, 9), 2)},
        {"scom list", [&](PktLib& p) { return p.AccessSCOMRegister(L, two, 0, 0); }, CSP_ACCESSSCOMREG,
         typeid(SCOMRegister_MSG), 0x12, 76, head(1, 1, 0x28) + std::vector<uint8_t>{0, 2, 0, 0} + rec0 + rec1},
    };
    runTable(table, cspFamily);
}

TEST_F(CspBuilders, RequestObjectsKeepWhatTheirCallersNeed)
{
    // The last two arguments are not part of the request bytes. They must survive in the header's
    // user1 and user2 so that the caller can match the reply to its own context.
    auto ow = expectPending([](PktLib& p) { return p.OpenWriteTable(L, 0x8005, 16, 0x100, 1, 0x11, 0x22); });
    ASSERT_TRUE(ow);
    // The cast is unchecked. It relies on the typeid comparison that the table test makes for this
    // same builder.
    auto& w = static_cast<OpenWriteTable_MSG&>(*ow);
    EXPECT_EQ(w.fileid, 0x8005u);
    // The stored offset is the one sent, already moved to the region of chip 3 (98320), not the 16
    // the caller passed.
    EXPECT_EQ(w.realoffset, 16u + 3 * 32768);
    EXPECT_EQ(w.hw.user1, 0x11);
    EXPECT_EQ(w.hw.user2, 0x22);

    // File 0x8006 at offset 0 for chip 2 lands at 2 * 8192, the same shift that file 6 gets in the
    // table test.
    auto rd = expectPending([](PktLib& p) { return p.ReadTableEntries(C2, 0x8006, 0, 0x40, 0x33); });
    ASSERT_TRUE(rd);
    auto& r = static_cast<ReadTableEntries_MSG&>(*rd);
    EXPECT_EQ(r.fileid, 0x8006u);
    EXPECT_EQ(r.realoffset, 16384u);
    // Stays null until Decode finds the data in a reply, so a null pointer tells users of the
    // request that there is nothing to read yet.
    EXPECT_EQ(r.dataoffset, nullptr);

    std::vector<MP_Regs_Cmd_t> recs(3);
    recs[1].SCOMaddr = 0x42;
    auto list = expectPending([&](PktLib& p) { return p.AccessSCOMRegister(L, recs, 0, 0); });
    ASSERT_TRUE(list);
    auto& s = static_cast<SCOMRegister_MSG&>(*list);
    ASSERT_EQ(s.scomlist.size(), 3u);
    // The payload carries the records in wire order, but the list kept for the caller must still
    // read as plain integers, so encoding may not be done in place on the stored list.
    EXPECT_EQ(s.scomlist[1].SCOMaddr, 0x42u) << "host order";

    auto single = expectPending([](PktLib& p) { return p.AccessSCOMRegister(L, 0, 1, 0, 0, 0, 0); });
    ASSERT_TRUE(single);
    // Only the list form keeps its records. A single access leaves the list empty, and code that
    // walks it must cope with that.
    EXPECT_TRUE(static_cast<SCOMRegister_MSG&>(*single).scomlist.empty());

    // The builders of this family carry no external client.
    auto v = expectPending([](PktLib& p) {
        // Sets client details on the library object before the build, so the checks below would
        // fail if this builder picked them up.
        p.SetExtInfo(17, 3);
        return p.GetCECTOD(L);
    });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->clientfd, -1);
    EXPECT_EQ(v->user1, 0);
}

// Each limit is tried from both sides where an accepted value is known, so moving a bound by one
// in either direction fails a case here.
TEST_F(CspBuilders, RefusedRequests)
{
    // One byte more than fits. A write of 1388 bytes fills a request of 20 + 1388 = 1408, which is
    // accepted below, so 1389 would make 1409.
    std::vector<uint8_t> big(1389, 1);
    expectRefused([](PktLib& p) { return p.CspRaw(L, {1, 7}); }, MSG_PKTLIB_ERR);
    // CspRaw puts five bytes in front of what it is given, so 1404 bytes would make 1409. The
    // two-byte call above is refused because command, resource and operation are all needed.
    expectRefused([](PktLib& p) { return p.CspRaw(L, std::vector<unsigned char>(1404, 1)); }, MSG_PKTLIB_ERR);
    expectRefused([&](PktLib& p) { return p.WriteTableEntries(L, 4, 0, 1389, big.data(), 0, 0); },
                  MSG_PKTLIB_ERR);
    expectRefused([](PktLib& p) { return p.SetLockValue(L, 1, std::string(255, 'k')); }, MSG_PKTLIB_ERR);
    auto scom = expectRefused(
        [](PktLib& p) { return p.AccessSCOMRegister(L, std::vector<MP_Regs_Cmd_t>(22), 0, 0); },
        MSG_PKTLIB_ERR);
    ASSERT_TRUE(scom);
    // 12 is the header plus the count word: the refusal comes before any record is added to the
    // request.
    EXPECT_EQ(scom->hw.length, 12);

    auto w = expectPending([&](PktLib& p) { return p.WriteTableEntries(L, 4, 0, 1388, big.data(), 0, 0); });
    ASSERT_TRUE(w);
    EXPECT_EQ(w->hw.length, 1408);
    // 21 records make 12 + 21 * 32 = 684 bytes, and 22 would still fit a request. The reply is
    // what sets the bound, as it returns the request records followed by the results: 12 + 2 * 21
    // * 32 = 1356 stays within 1408, while 22 records would need 1420.
    auto s = expectPending(
        [](PktLib& p) { return p.AccessSCOMRegister(L, std::vector<MP_Regs_Cmd_t>(21), 0, 0); });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->hw.length, 684);

    // No vport for the identity reads: nowhere to send them.
    expectRefused([](PktLib& p) { return p.GetCECMTMS(at(0x7F, 9), 0); }, MSG_FRAMEDOWN_ERR);
    expectRefused([](PktLib& p) { return p.GetCECLocationCode(at(0x7F, 9), 0); }, MSG_FRAMEDOWN_ERR);
}

TEST_F(CspBuilders, MasterOnlyRequestsOnABackup)
{
    // Takes the master role away before the builders run, since they look at it when called. The
    // same kinds of call succeed in the table tests, so the role is what makes them fail here.
    TKR_Glob::setQMV(false);
    const std::vector<uint8_t> b(8, 0);
    const uint8_t d8[8] = {};
    // Several calls pass a null data pointer, so the role has to be tested before any data is
    // copied; the other order would crash instead of returning an error. The list form is refused
    // even with one default record, whose command byte is that of a read, so the role check there
    // does not depend on what the records ask for.
    const std::vector<std::function<int(PktLib&)>> refused = {
        [](PktLib& p) { return p.SetIplDelay(L, 3); },
        [](PktLib& p) { return p.SetLockValue(L, 1, "k"); },
        [](PktLib& p) { return p.EventNoteSettings(L, 1, 2); },
        [](PktLib& p) { return p.TkrSetEvent(L, 256, 0, 0); },
        [](PktLib& p) { return p.ClearNoteEvent(L, 1, 2); },
        [](PktLib& p) { return p.SetNoteEvent(L, 1, nullptr); },
        [](PktLib& p) { return p.SetFrameNumber(L, 1, 2); },
        [](PktLib& p) { return p.SetSmaState(L, 1, nullptr); },
        [](PktLib& p) { return p.ResetSma(L, 1); },
        [](PktLib& p) { return p.MpFatalDump(L, nullptr); },
        [](PktLib& p) { return p.OpenWriteTable(L, 4, 0, 8, 0, 0, 0); },
        [&](PktLib& p) { return p.WriteTableEntries(L, 4, 0, 8, b.data(), 0, 0); },
        [](PktLib& p) { return p.CloseTableEntries(L, 4, 1, 0, 0); },
        [](PktLib& p) { return p.AccessSCOMRegister(L, 1, 1, 1, 0, 0, 0); },
        [](PktLib& p) { return p.AccessSCOMRegister(L, 2, 1, 1, 1, 0, 0); },
        [&](PktLib& p) { return p.AccessSCOMRegister(L, 1, 1, d8, d8, 0, 0); },
        [](PktLib& p) { return p.AccessSCOMRegister(L, std::vector<MP_Regs_Cmd_t>(1), 0, 0); },
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        // The calls have no names, so the index is what identifies a failing entry.
        SCOPED_TRACE(i);
        expectRefused(refused[i], MSG_NOTQMV_ERR);
    }
    // The record count is checked before the role.
    expectRefused([](PktLib& p) { return p.AccessSCOMRegister(L, std::vector<MP_Regs_Cmd_t>(22), 0, 0); },
                  MSG_PKTLIB_ERR);
    // Reads go out from a backup too.
    EXPECT_TRUE(expectPending([](PktLib& p) { return p.AccessSCOMRegister(L, 0, 1, 0, 0, 0, 0); }));
    // The byte-array overload has to make the same exception for operation 0. With the same arrays
    // and operation 1 it is refused above.
    EXPECT_TRUE(expectPending([&](PktLib& p) { return p.AccessSCOMRegister(L, 0, 1, d8, d8, 0, 0); }));
    EXPECT_TRUE(expectPending([](PktLib& p) { return p.OpenReadTable(L, 7, 0); }));
    EXPECT_TRUE(expectPending([](PktLib& p) { return p.ReadTableEntries(L, 7, 0, 8, 0); }));
    EXPECT_TRUE(expectPending([](PktLib& p) { return p.GetCspSysInfo(L, 0); }));
}

// ---- decoders

constexpr uint32_t OTHER_IP = 0x0A0102FE;

// Decoders are driven without a transport: reply() forges a received message, the test sets
// whatever fields the builder would have stored, then calls Decode and looks at the result.
class CspDecode : public ::testing::Test {
protected:
    // Decode compares the address in the message with this one to tell replies to own requests
    // from copies of another node's traffic, so it must be set before any decoding.
    void SetUp() override { TKR_Glob::myip = OWN_IP; }
    void TearDown() override
    {
        // Both are process-wide. The location code test changes QuenlorPMU, and leaving it set
        // would alter the cage results of later tests.
        TKR_Glob::myip = 0;
        TKR_Glob::QuenlorPMU = false;
    }

    // A reply as the transport copies it into the request: the data bytes
    // from byte 8 behind a good status.
    template <class T>
    static std::unique_ptr<T> reply(const std::vector<uint8_t>& data, uint32_t ip = OWN_IP,
                                    int length = -1, uint8_t status = 0)
    {
        // The request fields are left as constructed, so a test that needs a builder's value such
        // as fileid must assign it between this call and Decode.
        std::unique_ptr<T> m(new T);
        // The fifth byte is the status. Zero is success, and a nonzero value makes Decode report
        // MSG_REMOTE_ERR_CSP and leave the decoded fields alone.
        const uint8_t h[8] = {0x80, 0, 0, 0, status, 1, 1, 0};
        std::memcpy(m->payload, h, 8);
        // There is no bounds check, so the data plus the eight header bytes must fit the payload.
        // Bytes behind the data are not written here.
        for (size_t i = 0; i < data.size(); ++i) m->payload[8 + i] = data[i];
        // By default the length matches what was copied. An explicit one lets a test claim more
        // than it sent, such as 4096, to see whether a decoder relies on the claim. It is stored
        // in 16 bits.
        m->hw.length = uint16_t(length < 0 ? int(8 + data.size()) : length);
        m->hw.ip = ip;
        return m;
    }
    // Pads with zero bytes up to the field width, which also supplies the terminator. A width no
    // greater than the string length leaves no terminator, and a smaller one cuts the text.
    static std::vector<uint8_t> text(const std::string& s, size_t width)
    {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.resize(width, 0);
        return v;
    }
};

TEST_F(CspDecode, IdentityOfTheCec)
{
    // The model takes 9 bytes and the serial number 8, each including its terminator, so the
    // second string starts right behind the first.
    auto m = reply<GetCECMTMS_MSG>(text("8B10-100", 9) + text("10ABCDE", 8));
    m->Decode();
    EXPECT_EQ(m->GetRet(), MSG_GOOD);
    EXPECT_EQ(m->machine, "8B10-100");
    EXPECT_EQ(m->sn, "10ABCDE");
    // The literal is split because "\010" would be read as one octal escape instead of a zero byte
    // followed by "10". The 16 bytes are 8 + 1 + 7, leaving out the final terminator.
    EXPECT_EQ(std::memcmp(m->mtms, "8B10-100\0" "10ABCDE", 16), 0);

    // The model is present in the payload, yet it must not be taken over once the status reports a
    // failure.
    auto err = reply<GetCECMTMS_MSG>(text("8B10-100", 9), OWN_IP, -1, 0x21);
    err->Decode();
    EXPECT_EQ(err->GetRet(), MSG_REMOTE_ERR_CSP);
    EXPECT_TRUE(err->machine.empty());
}

TEST_F(CspDecode, CageFromTheLocationCode)
{
    struct Case {
        const char* code;
        bool quenlor;
        int uid;
        int cage;
    };
    // The number is read from behind the first dot up to the first non-digit, so "U787A.18.5"
    // gives 18 and "x9" gives 0. Only its low eight bits are kept: 300 becomes 300 - 256 = 44, and
    // a number too large to convert ends as 0xFF. A cage of 255 marks a number that maps to no
    // cage.
    const std::vector<Case> table = {
        {"U787A.13-P1", false, 13, 7},  {"U787A.13-P1", true, 13, 6},
        {"U787A-P1", false, 0, 255},    {"U787A.32", false, 32, 0},
        {"U787A.18.5", false, 18, 0},   {"U787A.21", false, 21, 255},
        {"U787A.21", true, 21, 3},      {"U787A.1", true, 1, 255},
        {"U787A.300", false, 44, 255},  {"U.99999999999999999999", false, 0xFF, 255},
        {"U787A.x9", false, 0, 255},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.code);
        // Must be set before Decode, because it selects the mapping: number 13 is cage 7 without
        // it and cage 6 with it.
        TKR_Glob::QuenlorPMU = c.quenlor;
        auto m = reply<GetCECLocationCode_MSG>(text(c.code, 40));
        m->Decode();
        EXPECT_EQ(m->GetRet(), MSG_GOOD);
        EXPECT_EQ(m->locode, c.code);
        EXPECT_EQ(m->physical_uid, c.uid);
        EXPECT_EQ(m->cage, c.cage);
    }
    // A code without its terminator ends with the reply.
    auto cut = reply<GetCECLocationCode_MSG>({'U', '.', '2'});
    // The reply is 8 + 3 = 11 bytes long, so these digits lie just behind its end. A decoder that
    // looked for a terminator instead of honouring the length would read 2777 and more.
    std::memset(cut->payload + 11, '7', 50);
    cut->Decode();
    EXPECT_EQ(cut->locode, "U.2");
    // Uses the mapping left by the last table row, where the flag is false.
    EXPECT_EQ(cut->cage, 2);
}

TEST_F(CspDecode, FixedFieldReplies)
{
    // The state byte is the ninth data byte and the ready mask the last four. 0xA0 sets only the
    // bits 0x80 and 0x20, so past_download_window has to look at a different bit from these two.
    auto sys = reply<GetCspSysInfo_MSG>({0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0x30, 0, 0, 0});
    sys->Decode();
    EXPECT_EQ(sys->stateInfo, 0xA0);
    EXPECT_EQ(sys->adapters_ready(), 1u);
    EXPECT_EQ(sys->past_download_window(), 0u);
    EXPECT_EQ(sys->csp_table_access(), 1u);
    // Counted from the top, 0x30000000 sets bits 2 and 3. Chip n is found at bit n + 2, so chips 0
    // and 1 are ready and chip 2, at bit 4, is not.
    EXPECT_EQ(sys->adapter_ready, 0x30000000u);
    EXPECT_EQ(sys->isReady(0), 1u) << "chip 0 is device bit 2";
    EXPECT_EQ(sys->isReady(1), 1u);
    EXPECT_EQ(sys->isReady(2), 0u);

    // The frequency is a big-endian pair, 0x012C = 300, while timeout and status are single bytes
    // and the name follows as text.
    auto poll = reply<GetPollFreq_MSG>(std::vector<uint8_t>{0x01, 0x2C, 30, 1} + text("kavu1", 8));
    poll->Decode();
    EXPECT_EQ(poll->freq, 300);
    EXPECT_EQ(poll->timeout, 30);
    EXPECT_EQ(poll->stat, 1);
    EXPECT_EQ(poll->lumoname, "kavu1");

    auto tod = reply<GetCECTOD_MSG>({0x07, 0xEA, 12, 21, 15, 4, 59});
    tod->Decode();
    EXPECT_EQ(tod->year, 2026);
    EXPECT_EQ(tod->month, 12);
    EXPECT_EQ(tod->day, 21);
    EXPECT_EQ(tod->hour, 15);
    EXPECT_EQ(tod->min, 4);
    EXPECT_EQ(tod->sec, 59);

    auto frame = reply<GetFrameNumber_MSG>({0x01, 0x02});
    frame->Decode();
    EXPECT_EQ(frame->frame, 0x0102);

    // Two big-endian words, events first. TkrGetEvent_MSG below uses the same layout, and its
    // different values for the two words catch a swap.
    auto note = reply<GetEventNote_MSG>({1, 2, 3, 4, 5, 6, 7, 8});
    note->Decode();
    EXPECT_EQ(note->events, 0x01020304u);
    EXPECT_EQ(note->handler, 0x05060708u);
    auto tkr = reply<TkrGetEvent_MSG>({0, 0, 1, 0, 0, 0, 0, 9});
    tkr->Decode();
    EXPECT_EQ(tkr->events, 256u);
    EXPECT_EQ(tkr->handler, 9u);

    auto trace = reply<GetTraceLog_MSG>({0x03, 0x20});
    trace->Decode();
    EXPECT_EQ(trace->size, 0x0320);

    // Since every byte equals its index, the first and last values together show that all 256
    // bytes arrived without a shift.
    auto vpd = reply<GetSmaVpd_MSG>(seq(256, 0));
    vpd->Decode();
    EXPECT_EQ(vpd->VPData[0], 0);
    EXPECT_EQ(vpd->VPData[255], 255);

    // The year bytes are in the payload, but a failed status must keep them out of the fields, so
    // year stays at its constructed 0.
    auto bad = reply<GetCECTOD_MSG>({0x07, 0xEA}, OWN_IP, -1, 0xFF);
    bad->Decode();
    EXPECT_EQ(bad->GetRet(), MSG_REMOTE_ERR_CSP);
    EXPECT_EQ(bad->year, 0);
}

// A reply to an own request meets fields the builder has already filled, and those win over the
// echoed values. A copy from another address has no such history, so its identifiers must come
// from the reply. Each pair of cases uses different numbers in the two places to show which one
// was taken.
TEST_F(CspDecode, TableRepliesOfOwnRequestsAndCopies)
{
    // File id 6, offset 0x4010 and count 4, each a big-endian word.
    const std::vector<uint8_t> ids = {0, 0, 0, 6, 0, 0, 0x40, 0x10, 0, 0, 0, 4};

    auto ownRead = reply<OpenReadTable_MSG>({0, 0, 0, 9, 0, 0, 0x10, 0});
    ownRead->fileid = 7;
    ownRead->Decode();
    // The size is news from the reply and is taken in either case. Only the file id, 9 in the
    // reply, is ignored for an own request.
    EXPECT_EQ(ownRead->filesize, 0x1000u);
    EXPECT_EQ(ownRead->fileid, 7u) << "the builder's value stays";
    auto copyRead = reply<OpenReadTable_MSG>({0, 0, 0, 9, 0, 0, 0x10, 0}, OTHER_IP);
    copyRead->Decode();
    EXPECT_EQ(copyRead->fileid, 9u);

    auto ownWrite = reply<OpenWriteTable_MSG>(ids);
    ownWrite->fileid = 1;
    ownWrite->realoffset = 2;
    ownWrite->Decode();
    EXPECT_EQ(ownWrite->fileid, 1u);
    EXPECT_EQ(ownWrite->realoffset, 2u);
    auto copyWrite = reply<OpenWriteTable_MSG>(ids, OTHER_IP);
    copyWrite->Decode();
    EXPECT_EQ(copyWrite->fileid, 6u);
    EXPECT_EQ(copyWrite->realoffset, 0x4010u);

    auto entries = reply<ReadTableEntries_MSG>(ids + std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD});
    entries->fileid = 1;
    entries->Decode();
    EXPECT_EQ(entries->GetRet(), MSG_GOOD);
    EXPECT_EQ(entries->bytecount, 4u);
    // Points into the message itself, behind 8 header bytes and three words. Nothing is copied, so
    // the pointer is good only as long as the message lives.
    ASSERT_EQ(entries->dataoffset, entries->payload + 20);
    EXPECT_EQ(entries->dataoffset[3], 0xDD);
    EXPECT_EQ(entries->fileid, 1u);
    auto copyEntries = reply<ReadTableEntries_MSG>(ids + std::vector<uint8_t>(4, 0), OTHER_IP);
    copyEntries->Decode();
    EXPECT_EQ(copyEntries->fileid, 6u);
    EXPECT_EQ(copyEntries->realoffset, 0x4010u);

    auto copyClose = reply<CloseTableEntries_MSG>({0, 0, 0, 6, 1}, OTHER_IP);
    copyClose->Decode();
    EXPECT_EQ(copyClose->fileid, 6u);
    auto copyWriteEntries = reply<WriteTableEntries_MSG>(ids, OTHER_IP);
    copyWriteEntries->Decode();
    EXPECT_EQ(copyWriteEntries->fileid, 6u);

    auto errs = reply<GetSmaErrors_MSG>({0, 2, 0, 0, 0, 0, 0x80, 5, 0, 0, 0x80, 6});
    // An entry from an earlier reply. Decode has to append to the list, not replace it, so ids can
    // be gathered over several replies.
    errs->fileids.push_back(1);
    errs->Decode();
    EXPECT_EQ(errs->GetRet(), MSG_GOOD);
    // The count sits in the first two data bytes and the ids start after four. Ids are kept with
    // their 0x8000 bit.
    EXPECT_EQ(errs->fileids, (std::list<uint32_t>{1, 0x8005, 0x8006}));
}

// The reply repeats the records that were asked for and then gives them as executed. The list must
// end up with the second set, since only there are the values that were read.
TEST_F(CspDecode, ScomListAsExecuted)
{
    MP_Regs_Cmd_t a, b;
    a.SCOMaddr = 0x10;
    b.SCOMaddr = 0x20;
    b.regval = 0x0123456789ABCDEFull;
    // One count word and four records: two request slots left at zero and two results. Picking the
    // wrong half would therefore yield addresses of 0.
    std::vector<uint8_t> data(4 + 4 * 32, 0);
    data[1] = 2;
    // Skips the count word and the two request records, 4 + 2 * 32. With n records the results
    // start at 4 + n * 32.
    a.encode(data.data() + 4 + 64);
    b.encode(data.data() + 4 + 96);
    auto m = reply<SCOMRegister_MSG>(data);
    // A stale length that differs from the count in the reply. Unlike the error file list, this
    // one is replaced, so two records must remain.
    m->scomlist.resize(5);
    m->Decode();
    EXPECT_EQ(m->GetRet(), MSG_GOOD);
    ASSERT_EQ(m->scomlist.size(), 2u);
    EXPECT_EQ(m->scomlist[0].SCOMaddr, 0x10u);
    EXPECT_EQ(m->scomlist[1].regval, 0x0123456789ABCDEFull);
}

TEST_F(CspDecode, DumpsOfTheDecodedFields)
{
    using dumpcheck::Case;
    const auto dumped = dumpcheck::dumped;
    // Each case gives text the dump must contain and then text it must not contain. Most numbers
    // are printed in hexadecimal: cage 14 of location number 28 appears as e, and second 59 as 3b.
    const std::vector<Case> table = {
        {"mtms",
         [&] {
             auto m = reply<GetCECMTMS_MSG>(text("8B10-100", 9) + text("10ABCDE", 8));
             m->Decode();
             return dumped(*m);
         },
         {"CSP MSG DUMP START", "MTMS - Machine 8B10-100 Serial No. 10ABCDE\n"}, {}},
        {"mtms without a serial number",
         [&] {
             // Zero padding up to 16 bytes leaves the serial number empty, and the whole MTMS line
             // is then left out rather than printed half filled.
             auto m = reply<GetCECMTMS_MSG>(text("8B10-100", 16));
             m->Decode();
             return dumped(*m);
         },
         {"CSP MSG DUMP START"}, {"MTMS - "}},
        {"location code",
         [&] {
             auto m = reply<GetCECLocationCode_MSG>(text("U787A.28-P1", 20));
             m->Decode();
             return dumped(*m);
         },
         {"Location Code U787A.28-P1 Cage e\n"}, {}},
        {"system info",
         [&] {
             auto m = reply<GetCspSysInfo_MSG>({0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0x30, 0, 0, 0});
             m->Decode();
             return dumped(*m);
         },
         {"State Info:     : a0\n", "adapter ready : : 30000000\n", "Adapter 0 isReady 1\n",
          "Adapter 2 isReady 0\n", "Adapter 7 isReady 0\n"},
         {}},
        {"poll frequency",
         [&] {
             auto m = reply<GetPollFreq_MSG>(std::vector<uint8_t>{0x01, 0x2C, 30, 1} + text("kavu1", 8));
             m->Decode();
             return dumped(*m);
         },
         {"Poll Frequency  : 012c\n", "Timeout         : 1e\n", "Connect Status  : 01\n",
          "Lumo Name       : kavu1\n"},
         {}},
        {"time of day",
         [&] {
             auto m = reply<GetCECTOD_MSG>({0x07, 0xEA, 12, 21, 15, 4, 59});
             m->Decode();
             return dumped(*m);
         },
         {"Year : 07ea\n", "Month: 0c\n", "Sec  : 3b\n"}, {}},
        {"event note",
         [&] {
             auto m = reply<TkrGetEvent_MSG>({0, 0, 1, 0, 0, 0, 0, 9});
             m->Decode();
             return dumped(*m);
         },
         {"Events  : 00000100\n", "Handler : 00000009\n"}, {}},
        {"trace log and vpd",
         [&] {
             auto t = reply<GetTraceLog_MSG>({0x03, 0x20});
             t->Decode();
             auto v = reply<GetSmaVpd_MSG>(seq(256, 0));
             v->Decode();
             return dumped(*t) + dumped(*v);
         },
         {"Command Trace Log size :320\n", "VPD DATA - [0][1][2]", "[fe][ff]\n"}, {}},
        {"read entries before decoding",
         [&] {
             // Filled by hand and never decoded, so dataoffset is still null. The dump must say so
             // instead of following the pointer, although bytecount is already 4.
             ReadTableEntries_MSG m;
             m.fileid = 6;
             m.realoffset = 0x4010;
             m.bytecount = 4;
             return dumped(m);
         },
         {"File Id 6Read Offset 4010Byte Count4 dataoffset not set yet, m->decode not called.\n"}, {}},
        {"read entries after decoding",
         [&] {
             // The count of 1 matches the single byte 0xAB, so after Decode the same dump prints
             // the data and no longer the notice.
             auto m = reply<ReadTableEntries_MSG>({0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB});
             m->Decode();
             return dumped(*m);
         },
         {" dataoffsetab\n"}, {"not set"}},
        {"open tables",
         [&] {
             OpenReadTable_MSG r;
             r.fileid = 7;
             r.filesize = 0x1000;
             OpenWriteTable_MSG w;
             w.fileid = 0x8005;
             w.realoffset = 0x18010;
             return dumped(r) + dumped(w);
         },
         {"Stored File ID 7 File size 1000\n", "Stored File Id 8005 Stored Read Offset 18010\n"}, {}},
        {"close",
         [&] {
             auto m = reply<CloseTableEntries_MSG>({0, 0, 0, 4, 1, 0x22});
             // The reply counts as an own one, so Decode does not supply the stored id and the
             // test sets it. The dump shows it next to the id, disposition and extended error read
             // from the payload.
             m->fileid = 4;
             m->Decode();
             return dumped(*m);
         },
         {"Stored File Id 4\n", "File ID             : 00000004\n", "Disposition         : 01\n",
          "Extended Error Code : 22\n"},
         {}},
        {"error files",
         [&] {
             GetSmaErrors_MSG m;
             m.fileids = {0x8005, 0x8006};
             return dumped(m);
         },
         {"Retrieved file id 8005\nRetrieved file id 8006\n"}, {}},
        {"scom records in host order",
         [&] {
             // The payload is not filled in, so the expected values can come only from scomlist.
             // Entry valid and selectmode print as 1 because those are the defaults of a record.
             SCOMRegister_MSG m;
             m.scomlist.resize(1);
             m.scomlist[0].cmd = CMD_RWM;
             m.scomlist[0].chipID = 7;
             m.scomlist[0].SCOMaddr = 0x1234;
             m.scomlist[0].regval = 0x0102030405060708ull;
             m.scomlist[0].dataMask = 0xFF;
             return dumped(m);
         },
         {"Entry valid  : 01\n", "R/W/M        : 02\n", "selectmode   : 01\n",
          "chip id      : 00000007\n", "SCOM Address : 00001234\n",
          "Data         : 0102030405060708\n", "Mask         : 00000000000000ff\n"},
         {}},
        {"failed reply: the message, no fields",
         [&] {
             // The data would decode to a year if the status were good. With status 6 the dump has
             // to keep the message part, add the failure text and omit the fields.
             auto m = reply<GetCECTOD_MSG>({0x07, 0xEA}, OWN_IP, -1, 0x06);
             m->Decode();
             return dumped(*m);
         },
         {"MSG DUMP START", "COMMAND FAILED"}, {"Year "}},
    };
    dumpcheck::check(table);
}

// The counts in these replies exceed either the bytes received or what a message can hold. Decode
// must answer with MSG_CONSTRUCT_ERR and hand out no pointer or list entry based on such a count.
TEST_F(CspDecode, CountsBeyondTheReplyGiveConstructError)
{
    struct Case {
        const char* name;
        std::function<int(void)> run;
    };
    const std::vector<Case> table = {
        {"read entries counting past the reply",
         [] {
             // Five bytes are announced and four are there: 20 + 5 = 25 against a length of 24.
             // The count is reset to 0 along with the null pointer, so a loop over bytecount does
             // nothing.
             auto m = reply<ReadTableEntries_MSG>({0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4});
             m->Decode();
             EXPECT_EQ(m->dataoffset, nullptr);
             EXPECT_EQ(m->bytecount, 0u);
             return m->GetRet();
         }},
        {"read entries counting past the envelope",
         [] {
             // Added to the 20 bytes in front in 32-bit arithmetic, 0xFFFFFFF0 wraps round to 4
             // and would pass a plain comparison with the length, so the bound has to be tested
             // without that overflow.
             auto m = reply<ReadTableEntries_MSG>({0, 0, 0, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0},
                                                 OWN_IP, 4096);
             m->Decode();
             EXPECT_EQ(m->dataoffset, nullptr);
             return m->GetRet();
         }},
        {"error files more than sent",
         [] {
             // 200 ids would need 12 + 200 * 4 = 812 bytes and the reply has 16. Not even the one
             // id that is present may be added.
             auto m = reply<GetSmaErrors_MSG>({0, 200, 0, 0, 0, 0, 0, 1});
             m->Decode();
             EXPECT_TRUE(m->fileids.empty());
             return m->GetRet();
         }},
        {"error files beyond the envelope",
         [] {
             // By the claimed length of 4096 the 64 ids would fit, as they need 12 + 64 * 4 = 268
             // bytes, so that length alone cannot be what decides.
             auto m = reply<GetSmaErrors_MSG>({0, 64}, OWN_IP, 4096);
             m->Decode();
             EXPECT_TRUE(m->fileids.empty());
             return m->GetRet();
         }},
        {"scom count of a short reply",
         [] {
             // Three records need 12 + 2 * 3 * 32 = 204 bytes, counting requests and results, and
             // the reply has 76. The list must keep its old size, so the check comes before any
             // resize.
             auto m = reply<SCOMRegister_MSG>(std::vector<uint8_t>{0, 3, 0, 0} + std::vector<uint8_t>(64, 0));
             m->scomlist.resize(1);
             m->Decode();
             EXPECT_EQ(m->scomlist.size(), 1u);
             return m->GetRet();
         }},
        {"scom count beyond the envelope",
         [] {
             // 22 is the first count whose doubled records, 12 + 2 * 22 * 32 = 1420 bytes, exceed
             // the 1408 of the largest request, and the claimed 4096 must not hide that. It
             // matches the limit of 21 records in the builder.
             auto m = reply<SCOMRegister_MSG>({0, 22}, OWN_IP, 4096);
             m->Decode();
             return m->GetRet();
         }},
    };
    for (const Case& c : table) {
        // Set before run() so that a failing expectation inside the lambda is also reported with
        // the name of its case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), MSG_CONSTRUCT_ERR);
    }
}

}  // namespace
