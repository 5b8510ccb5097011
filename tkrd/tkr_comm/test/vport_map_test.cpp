// The vport every request builder's request leaves with, once the transport
// has mapped it: one frame and cage with an ACTIVE BPA and an ACTIVE CSP
// vport, and every builder grouped by how its type is mapped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BuilderRig.h"
#include "DCA_MSGs.h"
#include "MP_Regs_Cmd.h"
#include "XferLib.h"

namespace {

using builderrig::at;

// Frame, BPA vport, CSP vport and caller's vport all have different values, so a failed check
// shows by its number where a wrong vport came from: 0x12 is the frame used as a vport, 0x301 the
// BPA, 0x302 the CSP and 0x77 the caller's.
constexpr unsigned kFrame = 0x12;
constexpr unsigned kCage = 3;
constexpr uint32_t kBpaVport = 0x301;
constexpr uint32_t kCspVport = 0x302;
constexpr uint32_t kGiven = 0x77;   // a vport the caller names

// The one location the builders are called with. It has static storage, so the lambdas in the
// tables can use it without a capture.
const loc_id_t L = at(kFrame, kCage);

using Build = std::function<int(PktLib&)>;

// One builder call and its expected result. The name goes into the failure trace, since the rows
// of a table share the same check lines in run.
struct Row {
    const char* name;
    // Called with a fresh PktLib; it must return 0 and leave at least one message in that object's
    // mlist, or run stops at this row.
    Build build;
    uint32_t vport;   // the vport it must leave with
};

// Fills the transport's vport map with one BPA and one CSP, then lets run push requests through
// the mapping step alone. AddXfer writes the chosen vport into the message header, where it can be
// read without any connection or simulator.
class VportMapping : public builderrig::BuilderTest {
protected:
    void SetUp() override {
        BuilderTest::SetUp();
        // The BPA is bound to a frame only, while the CSP below needs the cage as well. Both share
        // frame 0x12, so the frame alone does not tell them apart: the message type has to decide
        // which of the two is meant.
        XferLib::vt.NewBPA(kBpaVport);
        XferLib::vt.BPAFrame(kBpaVport, kFrame);
        XferLib::vt.NewCSP(kCspVport);
        XferLib::vt.CSPFrame(kCspVport, kFrame);
        XferLib::vt.CSPID(kCspVport, kCage);
        // Selects this CSP as the path to its frame and cage, so it comes after both have been
        // set. The rows that expect kCspVport rely on it.
        XferLib::vt.UsePath(kCspVport);
    }
    void TearDown() override {
        // The map is a static member of XferLib and outlives the fixture, so both vports are taken
        // down here; otherwise the next test's SetUp would meet the entries of this one.
        XferLib::vt.Down(kBpaVport);
        XferLib::vt.Down(kCspVport);
        BuilderTest::TearDown();
    }

    // Builds each row's requests and maps them as SendMsg does.
    void run(const std::vector<Row>& rows) {
        // One transport object serves the whole table, while each row gets its own PktLib, so the
        // messages of one builder cannot mix with those of the next.
        XferLib xfer;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            PktLib pkt(builderrig::OWN_Q);
            ASSERT_EQ(r.build(pkt), 0);
            // Without this check a builder that queued nothing would pass, because the loop below
            // would have no message to look at.
            ASSERT_FALSE(pkt.mlist.empty()) << "no request built";
            // A builder may queue several messages, and each one has to carry the expected vport,
            // not just the first.
            for (MSG* m : pkt.mlist) {
                // Takes the message over from mlist, so it is freed at the end of the pass, after
                // its vport has been read.
                std::unique_ptr<MSG> own(m);
                ASSERT_EQ(xfer.AddXfer(m), 0);
                EXPECT_EQ(m->hw.vport, r.vport) << "type " << int(m->hw.msgtype);
            }
            // The pointers left in the list refer to messages already freed, so they are dropped
            // before pkt goes out of scope.
            pkt.mlist.clear();
            // OWN_Q is the queue the requests name for their replies. A message found there would
            // mean that the transport had answered the requester itself instead of only mapping
            // the request.
            EXPECT_TRUE(takeAll(builderrig::OWN_Q).empty()) << "nothing handed back";
        }
    }
};

// Filler for builders that take a data block. Its content does not matter, as only the vport is
// checked.
const uint8_t kBlock[120] = {};

// Types the transport never maps: the caller's vport goes out.
TEST_F(VportMapping, NeverMappedTypesKeepTheCallersVport) {
    // SetUp never enters 0x77 in the map, so it can only come out if the transport leaves the
    // field alone. The frame and cage in L would lead to 0x301 or 0x302 if one of these types were
    // mapped after all.
    run({
        {"BPA frame", [](PktLib& p) { return p.BPAGetFrame(L, kGiven); }, kGiven},
        {"BPA set frame", [](PktLib& p) { return p.BPASetFrame(L, kGiven, 5); }, kGiven},
        {"CEC model", [](PktLib& p) { return p.GetCECMTMS(L, kGiven); }, kGiven},
        {"CEC location code", [](PktLib& p) { return p.GetCECLocationCode(L, kGiven); }, kGiven},
        {"CSP frame", [](PktLib& p) { return p.GetFrameNumber(L, kGiven); }, kGiven},
        {"CSP set frame", [](PktLib& p) { return p.SetFrameNumber(L, kGiven, 5); }, kGiven},
    });
}

// Types mapped only when no vport is given: with 0 they reach the frame and
// cage's active vport, otherwise the given one.
TEST_F(VportMapping, TypesMappedWhenNoVportIsGiven) {
    // Most builders come in pairs: 0 stands for no vport and is replaced, 0x77 is kept. The FRU
    // types resolve to the BPA, the link, event and poll types to the CSP. The raw builders at the
    // end take no vport argument; they put the frame, 0x12, into the field, and as that is not 0
    // it goes out unchanged.
    run({
        {"FRU list, mapped", [](PktLib& p) { return p.GetAvailableFRUs(L, 0); }, kBpaVport},
        {"FRU list, given", [](PktLib& p) { return p.GetAvailableFRUs(L, kGiven); }, kGiven},
        {"FRU info, mapped", [](PktLib& p) { return p.GetFRUInfo(L, 1, 0); }, kBpaVport},
        {"FRU info, given", [](PktLib& p) { return p.GetFRUInfo(L, 1, kGiven); }, kGiven},
        {"link info, mapped", [](PktLib& p) { return p.GetSmaLinkInfo(L, 0); }, kCspVport},
        {"link info, given", [](PktLib& p) { return p.GetSmaLinkInfo(L, kGiven); }, kGiven},
        {"event note, mapped", [](PktLib& p) { return p.GetEventNote(L, 0); }, kCspVport},
        {"event note, given", [](PktLib& p) { return p.GetEventNote(L, kGiven); }, kGiven},
        {"get event, mapped", [](PktLib& p) { return p.TkrGetEvent(L, 0); }, kCspVport},
        {"get event, given", [](PktLib& p) { return p.TkrGetEvent(L, kGiven); }, kGiven},
        {"set event, mapped", [](PktLib& p) { return p.TkrSetEvent(L, 256, 0, 0); }, kCspVport},
        {"set event, given", [](PktLib& p) { return p.TkrSetEvent(L, 256, 0, kGiven); }, kGiven},
        {"poll frequency, mapped", [](PktLib& p) { return p.GetPollFreq(L, 0); }, kCspVport},
        {"poll frequency, given", [](PktLib& p) { return p.GetPollFreq(L, kGiven); }, kGiven},
        {"raw CSP get, mapped", [](PktLib& p) { return p.CspGet(L, HS_RAW, 1, 2, 0); }, kCspVport},
        // The acknowledgement of a service-processor event goes to the
        // frame and cage's active CSP, not to a vport numbered like the frame.
        {"event acknowledgement", [](PktLib& p) { return p.ClearNoteEvent(L, 0x1234, 3); },
         kCspVport},
        // The raw builders name the vport through the location's frame.
        {"raw BPA", [](PktLib& p) { return p.BpaRaw(L, {0x64}); }, kFrame},
        {"raw CSP", [](PktLib& p) { return p.CspRaw(L, {1, 7, 0x18}); }, kFrame},
    });
}

// The expected vport is the BPA's in each row. SetUp gives the BPA no cage, so frame 0x12 alone
// must be enough to find 0x301, although L also names cage 3.
TEST_F(VportMapping, BpaAndDcaTypesGoToTheFramesBpa) {
    // One entry each gives the jtag builders something to send. The lambdas capture both vectors
    // by reference, which holds because run calls each builder before it returns.
    const std::vector<unsigned> addrs = {0x10};
    const std::vector<zrk_register_t> regs(1);
    run({
        {"LED", [](PktLib& p) { return p.LEDControl(L, 1); }, kBpaVport},
        {"power on", [](PktLib& p) { return p.PowerOnBoundry(L); }, kBpaVport},
        {"power off", [](PktLib& p) { return p.PowerOffBoundry(L); }, kBpaVport},
        {"downloadable FRUs", [](PktLib& p) { return p.GetDownloadabFRUs(L); }, kBpaVport},
        {"EEPROM", [](PktLib& p) { return p.ReadEEPROM(L, 1, 2, 16, 0); }, kBpaVport},
        {"current", [](PktLib& p) { return p.ReadVoltageCurrent(L, 1, 2, 0); }, kBpaVport},
        {"volts", [](PktLib& p) { return p.ReadVoltageVolts(L, 1, 2, 0); }, kBpaVport},
        {"environment", [](PktLib& p) { return p.GetEnvironmental(L, 1); }, kBpaVport},
        {"jtag read", [&](PktLib& p) { return p.SwJtagRead(L, 1, addrs, 0, 0); }, kBpaVport},
        {"jtag write", [&](PktLib& p) { return p.SwJtagWrite(L, 1, regs, 0, 0); }, kBpaVport},
        {"jtag multi", [&](PktLib& p) { return p.SwJtagMulti(L, 1, 0x10, addrs, 0, 0); }, kBpaVport},
        {"jtag mask", [&](PktLib& p) { return p.SwJtagMask(L, 1, 0x10, regs, 0, 0); }, kBpaVport},
        {"board reset", [](PktLib& p) { return p.DcaReset(L); }, kBpaVport},
        {"power status", [](PktLib& p) { return p.GetSwitchPowerStatus(L, 0); }, kBpaVport},
        {"riser inventory", [](PktLib& p) { return p.RiserInventory(L); }, kBpaVport},
        {"board event ack", [](PktLib& p) { return p.DcaAsyncAck(L, 7); }, kBpaVport},
        {"read scratch", [](PktLib& p) { return p.ReadFsm(L, 0); }, kBpaVport},
        {"write scratch", [](PktLib& p) { return p.WriteFsm(L, DCAscratch{}, 1); }, kBpaVport},
        {"attention support", [](PktLib& p) { return p.AttnSupport(L); }, kBpaVport},
        {"attention list", [](PktLib& p) { return p.AttnList(L); }, kBpaVport},
        {"attention set", [](PktLib& p) { return p.AttnSetState(L, 1); }, kBpaVport},
        {"attention get", [](PktLib& p) { return p.AttnGetState(L); }, kBpaVport},
        {"LED support", [](PktLib& p) { return p.LedSupport(L); }, kBpaVport},
        {"LED list", [](PktLib& p) { return p.LedList(L, 1); }, kBpaVport},
        {"LED set", [](PktLib& p) { return p.LedSetState(L, "U1.2-P1", 1); }, kBpaVport},
        {"LED get", [](PktLib& p) { return p.LedGetState(L, "U1.2-P1"); }, kBpaVport},
        {"riser BIST", [](PktLib& p) { return p.ReadRiserBist(L, 1); }, kBpaVport},
        {"riser registers", [](PktLib& p) { return p.ReadRiserI2CRegs(L); }, kBpaVport},
    });
}

// Here frame and cage together must lead to 0x302. A type wrongly sorted with the BPA group would
// come out as 0x301, since that vport serves the same frame.
TEST_F(VportMapping, ServiceProcessorTypesGoToTheCagesCsp) {
    // A local array, so the rows that pass it need the [&] capture; kBlock is at namespace scope
    // and needs none.
    const uint8_t eight[8] = {};
    // AccessSCOMRegister is overloaded: the "SCOM list" row passes this vector, the "SCOM" row
    // single values whose uint64_t casts spell out the argument types. Both forms must reach the
    // same CSP.
    const std::vector<MP_Regs_Cmd_t> scom(1);
    run({
        {"get", [](PktLib& p) { return p.CspGet(L, CSP_GETCECSTATUS, 2, 0x33, 0); }, kCspVport},
        {"notification status", [](PktLib& p) { return p.ReadEventNote(L); }, kCspVport},
        {"CEC status", [](PktLib& p) { return p.GetCECStatus(L); }, kCspVport},
        {"CSP version", [](PktLib& p) { return p.GetCSPVersion(L); }, kCspVport},
        {"node version", [](PktLib& p) { return p.GetNodeVersion(L); }, kCspVport},
        {"firmware level", [](PktLib& p) { return p.GetESWFirmwareLevel(L); }, kCspVport},
        {"tkr info", [](PktLib& p) { return p.GetTkrInfo(L); }, kCspVport},
        {"system info", [](PktLib& p) { return p.GetCspSysInfo(L, 1); }, kCspVport},
        {"begin download", [](PktLib& p) { return p.CspBeginDownload(L, 1800, 0, 0); }, kCspVport},
        {"end download", [](PktLib& p) { return p.CspEndDownload(L); }, kCspVport},
        {"IPL delay", [](PktLib& p) { return p.SetIplDelay(L, 3); }, kCspVport},
        {"adapter VPD", [](PktLib& p) { return p.GetSmaVpd(L); }, kCspVport},
        {"adapter state", [](PktLib& p) { return p.GetSmaState(L, 0); }, kCspVport},
        {"time of day", [](PktLib& p) { return p.GetCECTOD(L); }, kCspVport},
        {"trace log", [](PktLib& p) { return p.GetTraceLog(L, 0); }, kCspVport},
        {"lock", [](PktLib& p) { return p.SetLockValue(L, 1, "kavu1"); }, kCspVport},
        {"note settings", [](PktLib& p) { return p.EventNoteSettings(L, 1, 2); }, kCspVport},
        {"set note", [](PktLib& p) { return p.SetNoteEvent(L, 4, kBlock); }, kCspVport},
        {"adapter state set", [&](PktLib& p) { return p.SetSmaState(L, 1, eight); }, kCspVport},
        {"adapter reset", [](PktLib& p) { return p.ResetSma(L, 0x80); }, kCspVport},
        {"fatal dump", [&](PktLib& p) { return p.MpFatalDump(L, eight); }, kCspVport},
        {"send service packet",
         [&](PktLib& p) { return p.SendServicePacket(L, 1, 2, eight, kBlock); }, kCspVport},
        {"receive service packet", [](PktLib& p) { return p.ReceiveServicePacket(L); }, kCspVport},
        {"verify link", [&](PktLib& p) { return p.VerifyLink(L, 1, 2, 0x0C, 1, eight, kBlock); },
         kCspVport},
        {"verify link data",
         [&](PktLib& p) { return p.VerifyLinkData(L, 1, 2, 0x0C, 1, eight, kBlock); }, kCspVport},
        {"open read table", [](PktLib& p) { return p.OpenReadTable(L, 5, 0); }, kCspVport},
        {"open write table", [](PktLib& p) { return p.OpenWriteTable(L, 5, 0, 64, 0, 0, 0); },
         kCspVport},
        {"read table", [](PktLib& p) { return p.ReadTableEntries(L, 5, 0, 16, 0); }, kCspVport},
        {"write table",
         [](PktLib& p) { return p.WriteTableEntries(L, 5, 0, 16, kBlock, 0, 0); }, kCspVport},
        {"close table", [](PktLib& p) { return p.CloseTableEntries(L, 5, 1, 0, 0); }, kCspVport},
        {"file size", [](PktLib& p) { return p.GetFilesize(L, 5); }, kCspVport},
        {"adapter errors", [](PktLib& p) { return p.GetSmaErrors(L, 1); }, kCspVport},
        {"SCOM", [](PktLib& p) { return p.AccessSCOMRegister(L, 0, 0x10, uint64_t(0), uint64_t(0), 0, 0); },
         kCspVport},
        {"SCOM list", [&](PktLib& p) { return p.AccessSCOMRegister(L, scom, 0, 0); }, kCspVport},
    });
}

}  // namespace
