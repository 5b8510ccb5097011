/*
 * Pins down the observable behaviour of the message classes: what NewMSG builds for a type byte,
 * what a new message holds, and what Decode makes of its payload. The factory test walks the whole
 * byte range against a map built by expectedClasses, so a type gained, lost or moved to another
 * class shows up as a mismatch. The decode tests write raw bytes into payload, call Decode, and
 * only then read the result code or the typed event fields. The rest covers the name and error
 * text tables, copies whose members refer to their own payload, and accessors that pick single
 * bits out of words.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "BPA_MSGs.h"
#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "Tkr_MSG.h"

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// The class each type is made as, written out from the class tree.
std::map<int, std::type_index> expectedClasses()
{
    // Ranges include both ends, so a single type is written twice, as in {9, 9}. A type in no
    // range, such as 48 or 122 to 127, is one for which the factory must return null. A new type
    // therefore needs an entry here as well as in the factory.
    const std::vector<std::pair<std::type_index, Ranges>> tree = {
        {typeid(HW_MSG), {{1, 4}, {9, 9}, {128, 130}}},
        {typeid(EXT_MSG), {{192, 193}, {224, 237}, {240, 241}, {249, 250}}},
        {typeid(Tkr_MSG), {{161, 172}, {174, 174}, {176, 181}, {183, 187}}},
        {typeid(BPA_MSG), {{16, 17}, {19, 29}, {31, 45}, {47, 47}}},
        {typeid(ReadEEPROM_MSG), {{18, 18}}},
        {typeid(GetAvailableFRUs_MSG), {{30, 30}}},
        {typeid(GetFrame_MSG), {{46, 46}}},
        {typeid(DCA_MSG), {{70, 71}, {73, 73}}},
        {typeid(AttnSupport_MSG), {{49, 49}}},
        {typeid(AttnList_MSG), {{50, 50}}},
        {typeid(AttnSetState_MSG), {{51, 51}}},
        {typeid(AttnGetState_MSG), {{52, 52}}},
        {typeid(LedSupport_MSG), {{53, 53}}},
        {typeid(LedList_MSG), {{54, 54}}},
        {typeid(LedSetState_MSG), {{55, 55}}},
        {typeid(LedGetState_MSG), {{56, 56}}},
        {typeid(RiserInventory_MSG), {{64, 64}}},
        {typeid(SwJtagRead_MSG), {{65, 65}}},
        {typeid(SwJtagWrite_MSG), {{66, 66}}},
        {typeid(SwJtagMulti_MSG), {{67, 67}}},
        {typeid(DcaReadFsm_MSG), {{68, 68}}},
        {typeid(DcaWriteFsm_MSG), {{69, 69}}},
        {typeid(SwitchPowerStat_MSG), {{72, 72}}},
        {typeid(DcaAsyncAck_MSG), {{74, 74}}},
        {typeid(DcaRiserBist_MSG), {{75, 75}}},
        {typeid(CSP_MSG), {{88, 88}, {96, 100}, {104, 106}, {116, 116}}},
        {typeid(GetSmaLinkInfo_MSG), {{80, 80}}},
        {typeid(GetSmaVpd_MSG), {{82, 82}}},
        {typeid(GetSmaState_MSG), {{83, 83}}},
        {typeid(SetSmaState_MSG), {{84, 84}}},
        {typeid(OpenReadTable_MSG), {{85, 85}}},
        {typeid(OpenWriteTable_MSG), {{86, 86}}},
        {typeid(GetFilesize_MSG), {{87, 87}}},
        {typeid(ReadTableEntries_MSG), {{89, 89}}},
        {typeid(WriteTableEntries_MSG), {{90, 90}}},
        {typeid(CloseTableEntries_MSG), {{91, 91}}},
        {typeid(SCOMRegister_MSG), {{92, 92}}},
        {typeid(GetCECMTMS_MSG), {{93, 93}}},
        {typeid(GetCECLocationCode_MSG), {{94, 94}}},
        {typeid(GetEventNote_MSG), {{95, 95}}},
        {typeid(GetFrameNumber_MSG), {{101, 101}}},
        {typeid(SetFrameNumber_MSG), {{102, 102}}},
        {typeid(SetLockValue_MSG), {{103, 103}}},
        {typeid(ResetSma_MSG), {{107, 107}}},
        {typeid(ReceiveServicePacket_MSG), {{108, 108}}},
        {typeid(SendServicePacket_MSG), {{109, 109}}},
        {typeid(VerifyLink_MSG), {{110, 110}}},
        {typeid(CspBeginDownload_MSG), {{111, 111}}},
        {typeid(CspEndDownload_MSG), {{112, 112}}},
        {typeid(GetCspSysInfo_MSG), {{113, 113}}},
        {typeid(MpFatalDump_MSG), {{114, 114}}},
        {typeid(TkrGetEvent_MSG), {{115, 115}}},
        {typeid(GetTraceLog_MSG), {{117, 117}}},
        {typeid(GetPollFreq_MSG), {{118, 118}}},
        {typeid(GetCECTOD_MSG), {{119, 119}}},
        {typeid(SetIplDelay_MSG), {{120, 120}}},
        {typeid(VerifyLinkData_MSG), {{121, 121}}},
        {typeid(SwChipAttn_MSG), {{131, 131}}},
        {typeid(RiserStatChg_MSG), {{132, 132}}},
        {typeid(SwLinkStatChg_MSG), {{133, 134}}},
        {typeid(PowerComplete_MSG), {{135, 135}}},
        {typeid(MasterDCA_MSG), {{136, 136}}},
        {typeid(BPA_ASYNC_MSG), {{143, 143}}},
        {typeid(SmaConfigured_MSG), {{144, 144}}},
        {typeid(SmaTkrError_MSG), {{145, 145}}},
        {typeid(SmaCspError_MSG), {{146, 146}}},
        {typeid(CecRecovered_MSG), {{147, 147}}},
        {typeid(CecCheckstop_MSG), {{148, 148}}},
        {typeid(SmaCheckstop_MSG), {{149, 149}}},
        {typeid(CecMpfatal_MSG), {{150, 150}}},
        {typeid(ServicePacketAttn_MSG), {{151, 151}}},
        {typeid(SmaInitialized_MSG), {{152, 152}}},
        {typeid(CspDownloadBegin_MSG), {{153, 153}}},
        {typeid(CspDownloadEnd_MSG), {{154, 154}}},
        {typeid(CspIplReady_MSG), {{155, 155}}},
        {typeid(PreDownload_MSG), {{156, 156}}},
    };
    // Flattens the ranges to one entry for each type: {133, 134} becomes two keys that both lead
    // to SwLinkStatChg_MSG.
    std::map<int, std::type_index> m;
    for (const auto& entry : tree)
        for (const auto& r : entry.second)
            for (int t = r.first; t <= r.second; ++t) {
                // emplace leaves an existing key alone and returns false, so overlapping ranges
                // are reported and the first class stays in the map. Plain indexing would not
                // compile here, because std::type_index has no default constructor.
                bool fresh = m.emplace(t, entry.first).second;
                EXPECT_TRUE(fresh) << "type " << t << " listed twice";
            }
    return m;
}

TEST(NewMSG, EveryTypeGetsItsClassOrNone)
{
    const auto expected = expectedClasses();
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int t = 0; t < 256; ++t) {
        std::unique_ptr<MSG> m(NewMSG(static_cast<unsigned char>(t)));
        auto it = expected.find(t);
        if (it == expected.end()) {
            // Types 251 to 255 borrow entry 0 for the failure text, which keeps the index at 250
            // or below. NameTables expects the same fallback name from msgtypestr.
            EXPECT_EQ(m, nullptr) << "type " << t << " " << MSG_TYPE_STRINGS[t < 251 ? t : 0];
            continue;
        }
        // ASSERT leaves the test on failure, which the dereference below relies on. One missing
        // class thus ends the walk, while an EXPECT mismatch lets it go on to the next type.
        ASSERT_NE(m, nullptr) << "type " << t;
        // typeid applied to a reference to a polymorphic object gives the class it was really
        // built as, so a type made as its family base instead of its own subclass fails the next
        // check.
        const MSG& made = *m;
        EXPECT_EQ(std::type_index(typeid(made)), it->second) << "type " << t;
        // These values must hold whichever class was made. A subclass constructor that changes one
        // of them breaks the common starting state, in which no client is attached (-1) and the
        // return code is 0.
        EXPECT_EQ(m->hw.msgtype, t);
        EXPECT_EQ(m->msgstart, 0x12345678);
        EXPECT_EQ(m->clientfd, -1);
        EXPECT_EQ(m->busytry, 3);
        EXPECT_EQ(m->msgstate, MSG_INTERNAL);
        EXPECT_EQ(m->returncode, 0);
        EXPECT_EQ(m->hw.start, 0xABABABABu);
    }
}

TEST(NewMSG, EnvelopeDefaults)
{
    // The family constructors write their leading envelope byte straight into payload, so it can
    // be read there without any encoding step: 0x71 for DCA, 0x80 for CSP.
    std::unique_ptr<MSG> dca(NewMSG(DCA_RESET));
    EXPECT_EQ(dca->payload[0], 0x71);
    std::unique_ptr<MSG> csp(NewMSG(CSP_GETSMAERRORFILE));
    EXPECT_EQ(csp->payload[0], 0x80);
    EXPECT_EQ(csp->payload[4], 0);
    // A CSP event gets more preset bytes than a CSP request. Offsets 10 and 12 hold 8 and 1 here,
    // the same values that the raw event in the EventDecode test carries at those offsets.
    std::unique_ptr<MSG> attn(NewMSG(AC_SMACONFIGURED));
    const uint8_t* p = attn->payload;
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[4], 8);
    EXPECT_EQ(p[5], 5);
    EXPECT_EQ(p[10], 8);
    EXPECT_EQ(p[12], 1);
    // Built directly, without the factory, a class must still set its own msgtype.
    SwJtagRead_MSG read;
    EXPECT_EQ(read.hw.msgtype, DCA_SWJTAGREAD);
    Tkr_MSG tk;
    EXPECT_EQ(tk.reason, MASTER_TAKEOVER);
    EXPECT_EQ(tk.port, 0u);
    EXPECT_EQ(tk.epid, 0);
    EXPECT_EQ(tk.old_scn, 0);
    EXPECT_EQ(tk.new_scn, 0);
}

// Family decodes map the controllers' status bytes to result codes; a
// busy answer is an error by the time a task decodes it.
TEST(FamilyDecode, StatusBytesGiveResultCodes)
{
    // Each case starts from a newly made payload and changes only the listed bytes. Together they
    // show which offsets matter: byte 0 for BPA, bytes 12 to 14 for DCA, byte 4 for CSP. Changes
    // at DCA byte 11 or CSP byte 5 leave the result good. The last three cases use types whose
    // Decode must leave the code alone even with 0xFF in those places.
    struct Case {
        const char* what;
        unsigned char type;
        std::vector<std::pair<int, int>> bytes;   // payload offset, value
        int rc;
    } cases[] = {
        {"BPA good", BPA_GETFRUINFO, {}, MSG_GOOD},
        {"BPA busy", BPA_GETFRUINFO, {{0, 0x58}}, MSG_REMOTE_ERR_BPA},
        {"BPA error", BPA_GETFRUINFO, {{0, 0x21}}, MSG_REMOTE_ERR_BPA},
        {"BPA subclass", BPA_GETFRAME, {{0, 0x0A}}, MSG_REMOTE_ERR_BPA},
        {"DCA good, byte 11 ignored", DCA_RESET, {{11, 0xFF}}, MSG_GOOD},
        {"DCA status byte 12", DCA_RESET, {{12, 1}}, MSG_REMOTE_ERR_DCA},
        {"DCA status byte 14", DCA_RESET, {{14, 1}}, MSG_REMOTE_ERR_DCA},
        {"DCA subclass", DCA_SWITCHPOWERSTATUS, {{13, 4}}, MSG_REMOTE_ERR_DCA},
        {"CSP good", CSP_GETCECSTATUS, {}, MSG_GOOD},
        {"CSP locked", CSP_GETCECSTATUS, {{4, 0xFF}}, MSG_REMOTE_ERR_CSP},
        {"CSP busy", CSP_GETCECSTATUS, {{4, 0x0D}}, MSG_REMOTE_ERR_CSP},
        {"CSP error", CSP_GETFRAMENUMBER, {{4, 2}}, MSG_REMOTE_ERR_CSP},
        {"CSP2 error", CSP_READTBL, {{4, 6}}, MSG_REMOTE_ERR_CSP},
        {"CSP other byte", CSP_GETCECSTATUS, {{5, 6}}, MSG_GOOD},
        {"HW no decode", HS_QUERYBPA, {{0, 0xFF}, {4, 0xFF}}, MSG_GOOD},
        {"BPA event no decode", AB_STATUSASYNC, {{0, 0xFF}}, MSG_GOOD},
        {"internal no decode", TK_NEWSSP, {{0, 0xFF}}, MSG_GOOD},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MSG> m(NewMSG(c.type));
        ASSERT_NE(m, nullptr) << c.what;
        // A new message has length 0. 200 covers the highest offset the table sets, which is 14.
        m->hw.length = 200;
        // Written after construction, so the listed bytes replace constructor presets where they
        // overlap, as offset 0 does for BPA, while the DCA and CSP cases keep their leading 0x71
        // or 0x80.
        for (const auto& b : c.bytes) m->payload[b.first] = uint8_t(b.second);
        m->Decode();
        EXPECT_EQ(m->GetRet(), c.rc) << c.what;
    }
}

TEST(FamilyDecode, NeverClearsAnEarlierCode)
{
    for (unsigned char type : {BPA_GETFRUINFO, DCA_RESET, CSP_GETCECSTATUS, CSP_READTBL}) {
        std::unique_ptr<MSG> m(NewMSG(type));
        // Set before Decode, with the payload left as constructed. A decoder that assigned its
        // result unconditionally would turn the timeout into MSG_GOOD here, and the caller would
        // take a reply that never came for a success.
        m->returncode = MSG_TIMEDOUT_ERR;
        m->Decode();
        EXPECT_EQ(m->GetRet(), MSG_TIMEDOUT_ERR) << int(type);
    }
}

TEST(EventDecode, MultiByteFieldsTurnToHostOrder)
{
    // The factory returns a MSG pointer, so the cast both checks that this type belongs to the CSP
    // event family and gives access to its attn view.
    std::unique_ptr<MSG> c(NewMSG(AC_SMATKRERROR));
    auto* ev = dynamic_cast<CSP_ASYNC_MSG*>(c.get());
    ASSERT_NE(ev, nullptr);
    // Multi-byte values are laid out with the most significant byte first: 0x12, 0x34 at offsets 8
    // and 9 must read as 0x1234. The array is 32 bytes long and fills offsets 8 to 39, with smaid
    // at 16 and tod at 32.
    const uint8_t raw[] = {0x12, 0x34, 8, 2, 1, 0, 0, 0,                 // 8-15
                           0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04,  // smaid, prdchip
                           0xA0, 0xB0, 0xC0, 0xD0, 0x00, 0x00, 0x80, 0x05,  // prdsig, fileid
                           1, 2, 3, 4, 5, 6, 7, 8};                       // tod
    std::memcpy(c->payload + 8, raw, sizeof raw);
    c->Decode();
    // The fields are read through the wire::host helpers rather than directly, and only after
    // Decode has run. alert is a single byte and needs no helper.
    EXPECT_EQ(wire::host16(ev->attn.seqnum), 0x1234);
    EXPECT_EQ(ev->attn.alert, 2);
    EXPECT_EQ(wire::host32(ev->attn.smaid), 3u);
    EXPECT_EQ(wire::host32(ev->attn.prdchip), 0x01020304u);
    EXPECT_EQ(wire::host32(ev->attn.prdsig), 0xA0B0C0D0u);
    EXPECT_EQ(wire::host32(ev->attn.fileid), 0x8005u);
    EXPECT_EQ(wire::host64(ev->attn.tod), 0x0102030405060708ull);

    std::unique_ptr<MSG> d(NewMSG(AD_SWITCHLINKUP));
    auto* dev = dynamic_cast<DCA_ASYNC_MSG*>(d.get());
    ASSERT_NE(dev, nullptr);
    // DCA events keep their sequence number at payload bytes 4 and 5, not at 8 and 9 as CSP events
    // do.
    d->payload[4] = 0x01;
    d->payload[5] = 0x02;
    d->Decode();
    EXPECT_EQ(wire::host16(dev->attn.seqno), 0x0102);
}

TEST(NameTables, TypesQueuesAndTexts)
{
    // Reserved types have names too, built from their number in hex: 10 is 0x0A and 223 is 0XDF.
    // The prefix is 0x in some and 0X in others, and the comparison is exact. The last two rows
    // lie past the named range and fall back to the name of type 0.
    struct TypeCase {
        unsigned type;
        const char* name;
    } types[] = {
        {0, "MSG_ILLEGAL"},       {4, "HS_RAW"},           {10, "0x0A_RESERVED"},
        {46, "BPA_GETFRAME"},     {48, "0x30_RESERVED"},   {75, "DCA_RISER_BIST"},
        {127, "0x7F_RESERVED"},   {128, "AH_VPORTDOWN"},   {137, "0X89_RESERVED"},
        {165, "TK_MLTDOWNLOAD"},  {168, "TK_TKREXIT"},     {223, "0XDF_RESERVED"},
        {242, "EXT_CHANGE_UCODE"}, {243, "EXT_LIST_UCODE"}, {244, "EXT_SWITCH_STATISTICS"},
        {249, "EXT_PATH_TABLE_STATUS"}, {250, "EXT_MLT_TABLE_STATUS"},
        {251, "MSG_ILLEGAL"},     {255, "MSG_ILLEGAL"},
    };
    MSG m;
    for (const TypeCase& c : types) {
        m.hw.msgtype = uint8_t(c.type);
        EXPECT_EQ(m.msgtypestr(), c.name) << c.type;
    }
    // In a sized array of strings, entries missing at the end would be empty without any error
    // from the compiler. The spot checks above catch names that have shifted, this loop catches
    // ones left out.
    for (int t = 0; t < MAX_MSG_TYPES; ++t) EXPECT_FALSE(MSG_TYPE_STRINGS[t].empty()) << t;

    // Ids 8 and 9 sit on either side of the last named queue, and 255 is the largest value the
    // byte can hold.
    struct QidCase {
        unsigned id;
        const char* text;
    } qids[] = {{0, " for OUTPUT_MSGQ"}, {8, " for COMM_MSGQ"}, {9, " for ILLEGAL MSGQ"},
                {255, " for ILLEGAL MSGQ"}};
    for (const QidCase& c : qids) {
        m.hw.id = uint8_t(c.id);
        EXPECT_EQ(m.msgqidstr(), c.text) << c.id;
    }

    using TextFn = void (*)(int, std::string&);
    // The codes are not contiguous in the device tables, so gaps such as BPA 1 or DCA 7 must give
    // the unknown text. For MSG_Err_String, 10 is the last known code, and -1 must not be used as
    // an index.
    struct TextCase {
        TextFn fn;
        int code;
        const char* text;
    } texts[] = {
        {MSG_Err_String, 0, "MSG Good"},
        {MSG_Err_String, 2, "MSG Timed out Error"},
        {MSG_Err_String, 9, "MSG has a Commun Construction or Decoding Error"},
        {MSG_Err_String, 10, "MSG has a Pktlib parameters Error"},
        {MSG_Err_String, 11, "MSG with unknown Error!!!"},
        {MSG_Err_String, -1, "MSG with unknown Error!!!"},
        {BPA_Err_String, 1, "ERROR BPA PACKET!!! Unknown error return code."},
        {BPA_Err_String, 0x58, "BPA Error - BPA buffer full, rety command"},
        {BPA_Err_String, 0x9C, "BPA Error - Command rejected, thermal sensors are being calibrated"},
        {DCA_Err_String, 0, "Good DCA packet"},
        {DCA_Err_String, 7, "ERROR DCA PACKET!!! Unknown error return code."},
        {CSP_Err_String, 5, "ERROR CSP PACKET!!! Unknown error return code."},
        {CSP_Err_String, 0xFF, "COMMAND BUSY - CSP Locked by another Kavu"},
        {CSP_Err_String, 0x12, "ALREADY IN SMA UPDATE WINDOW"},
        {HWSVR_Err_String, 1008, "HS DUPLICATE REGISTRATION"},
        {HWSVR_Err_String, 999, "ERROR FROM THE Hardware Server!!! Unknown error return code."},
    };
    for (const TextCase& c : texts) {
        // Starting from a non-empty string shows that the text functions replace the content
        // instead of appending to it.
        std::string s = "previous content";
        c.fn(c.code, s);
        EXPECT_EQ(s, c.text) << c.code;
    }
}

// A copy has its own payload behind its envelope views and its own lists.
TEST(Copies, EnvelopesViewTheCopysOwnPayload)
{
    DCA_MSG a;
    a.dca.regcnt = 3;
    // dca is a view onto the payload of its own object. A memberwise copy would leave b looking at
    // the bytes of a, and the write of 9 below would then change a as well.
    DCA_MSG b(a);
    EXPECT_EQ(b.dca.regcnt, 3);
    b.dca.regcnt = 9;
    EXPECT_EQ(a.dca.regcnt, 3);
    EXPECT_EQ(b.payload[10], 9);
    // Assignment has to carry the bytes over yet leave the view where it was, so the address is
    // compared as well as the value.
    a = b;
    EXPECT_EQ(a.dca.regcnt, 9);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&a.dca), a.payload);

    ReadTableEntries_MSG r;
    // dataoffset is a pointer into the message's own payload. A copy must move it to the same
    // distance, here 20, in the new payload; otherwise it would dangle once the source is deleted.
    r.dataoffset = r.payload + 20;
    ReadTableEntries_MSG r2(r);
    EXPECT_EQ(r2.dataoffset, r2.payload + 20);
    ReadTableEntries_MSG r3;
    r3 = r;
    EXPECT_EQ(r3.dataoffset, r3.payload + 20);
}

TEST(Accessors, AdapterBitsFromTheTop)
{
    GetSmaLinkInfo_MSG m;
    m.SMApresent = 0x20000000;      // bit 2 from the top: chip 0
    m.SMAfunctional = 0x80000000;   // bit 0 from the top: read for chips 8 and up
    EXPECT_EQ(m.isPresent(0), 1u);
    EXPECT_EQ(m.isPresent(1), 0u);
    EXPECT_EQ(m.isFunctional(8), 1u);
    EXPECT_EQ(m.isFunctional(0), 0u);

    // 0x00040000 is bit 18 from the bottom, which is 31 - 18 = 13 from the top. 0xA0 starts with
    // the bits 1, 0, 1, which are the answers the last three getters give in turn.
    GetCspSysInfo_MSG s;
    s.adapter_ready = 0x00040000;   // bit 13: chip 7
    s.stateInfo = 0xA0;
    EXPECT_EQ(s.isReady(7), 1u);
    EXPECT_EQ(s.isReady(6), 0u);
    EXPECT_EQ(s.adapters_ready(), 1u);
    EXPECT_EQ(s.past_download_window(), 0u);
    EXPECT_EQ(s.csp_table_access(), 1u);

    SMAlink_t l;
    // The low twelve bits are the endpoint id and the bits above them the network, so 0x3ABC
    // splits into 0xABC and 3.
    l.physicalID_reg = 0x3ABC;
    EXPECT_EQ(l.getEPid(), 0xABCu);
    EXPECT_EQ(l.getNetwork(), 3u);

    // Ordering goes by the first argument, then the second. The third takes no part, so an ordered
    // set or map would treat two entries that differ only there as the same key.
    EXPECT_TRUE(fru_info(1, 9, 0) < fru_info(2, 1, 0));
    EXPECT_TRUE(fru_info(1, 2, 0) < fru_info(1, 3, 0));
    EXPECT_FALSE(fru_info(1, 3, 0) < fru_info(1, 3, 7));
}

}  // namespace
