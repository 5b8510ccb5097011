// The script's commands: control, the event injections with their fills,
// and every hardware request with its target, reply type and OK text.
#include <typeinfo>

#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "PktTblRig.h"
#include "XferLib.h"

using namespace pkttblrig;

namespace {

// The service processor of the test location (frame 2, cage 7) has a vport.
class Commands : public ScriptTest {
protected:
    // Registers vport 0x207 as the service processor of frame 2, cage 7, the location that "SET 2
    // 7" selects in the scripts below.
    void SetUp() override {
        ScriptTest::SetUp();
        XferLib::vt.NewCSP(0x207);
        XferLib::vt.CSPFrame(0x207, 2);
        XferLib::vt.CSPID(0x207, 7);
        XferLib::vt.UsePath(0x207);
    }
};

// One script line and what it must produce: one request of the given type, sent to the given chip,
// and a closing text.
struct RequestCase {
    const char* line;
    uint8_t type;
    unsigned chip;      // of the target; the test location is frame 2, cage 7
    const char* ok;     // the last line written
};

// Script numbers are hex: "GETBPAFRAME 101" reports vport 257. The chip differs from 0 for
// commands that put their first argument into the target location, such as SMAVPD 3 and SREAD 1
// 10; RESETSMA 3 also takes a number but its target stays at chip 0. A new request command needs a
// row here with its exact closing text, including trailing blanks as in the JREAD row.
const RequestCase kRequests[] = {
    {"JREAD 1A", DCA_SWJTAGREAD, 0, "Jtag Read OK "},
    {"JWRITE 1A 2 5", DCA_SWJTAGWRITE, 0, "Jtag Write OK"},
    {"JWRITES 1A 5", DCA_SWJTAGWRITE, 0, "Jtag Write OK"},
    {"JMULTI 10 1 2 3 4 5 6 7 8", DCA_SWJTAGMULTI, 0, "Jtag Multi OK"},
    {"JMASK 10 ff 1 2 3 4 5 6 7 8", DCA_SWJTAGMASK, 0, "Jtag Mask OK"},
    {"DUMPI2C", DCA_READRISERI2C, 0, "DCA Riser I2C Dump OK"},
    {"RISER", DCA_RISERINVENTORY, 0, "DCA Riser Inventory OK"},
    {"BIST 1", DCA_RISERBIST, 0, "DCA Riser Inventory OK"},
    {"READFSM", DCA_READFSM, 0, "DCA Read FSM OK"},
    {"WRITEFSM", DCA_WRITEFSM, 0, "DCA Write FSM OK"},
    {"DCARESET", DCA_RESET, 0, "DCA Reset OK"},
    {"SWSTAT", DCA_SWITCHPOWERSTATUS, 0, "Switch Power Status OK"},
    {"ATTNCHECK", DCA_ATTNSUPPORT, 0, "Attn Support OK"},
    {"ATTNLIST", DCA_ATTNLIST, 0, "Attn List OK"},
    {"ATTNGET", DCA_ATTNGETSTATE, 0, "Attn Get State OK"},
    {"ATTNSET 1", DCA_ATTNSETSTATE, 0, "Attn Set State OK"},
    {"LEDCHECK", DCA_LEDSUPPORT, 0, "Led Support OK"},
    {"LEDLIST 1", DCA_LEDLIST, 0, "Led List OK"},
    {"LEDGET", DCA_LEDGETSTATE, 0, "Led Get State OK"},
    {"LEDSET 1", DCA_LEDSETSTATE, 0, "Led Set State OK"},
    {"GETBPAFRAME 101", BPA_GETFRAME, 0, "BPA Get Frame Number thru vport 257 OK"},
    {"SETBPAFRAME 101 3", BPA_SETFRAME, 0, "BPA Set Frame Number OK"},
    {"BPAFRU", BPA_GETDOWNLOADABFRUS, 0, "BPA Get Downloadable Frus OK"},
    {"FRUINFO 90", BPA_GETFRUINFO, 0, "BPA Get FRU Infomation OK"},
    {"EEREAD 90", BPA_READEEPROM, 0, "Read SEEPROM data from FRU OK"},
    {"PWROFF", BPA_POWEROFFBOUNDRY, 0, "BPA Power Off Boundry OK"},
    {"PWRON", BPA_POWERONBOUNDRY, 0, "BPA Power On Boundry OK"},
    {"VOLTS 1 2", BPA_READVOLTAGEVOLTS, 0, "BPA Read Voltage Volts OK"},
    {"CURRENT 1 2", BPA_READVOLTAGECURRENT, 0, "BPA Read Voltage Current OK"},
    {"ENVIRONMENTAL 3", BPA_GETENVIRONMENTAL, 0, "BPA Get Environmentals OK"},
    {"BPARAW 27 1", HS_RAW, 0, "BPA Raw packet OK"},
    {"CECNAME", 4, 0, "CEC Get Name OK"},
    {"CECMTMS", CSP_GETCECMTMS, 0, "CEC Get MTMS OK"},
    {"CECLOC", CSP_GETCECLOCATIONCODE, 0, "CEC Get Location Code OK"},
    {"SMALINK", CSP_GETSMALINKINFO, 0, "CEC Get SMA Link Info OK"},
    {"TKRINFO", CSP_GETTKRINFO, 0, "CEC Get TKR Info OK"},
    {"GETSMAFRAME 201", CSP_GETFRAMENUMBER, 0, "CEC Get SMA Frame Number OK"},
    {"SETSMAFRAME 201 5", CSP_SETFRAMENUMBER, 0, "CEC Set SMA Frame Number OK"},
    {"SMAVPD 3", CSP_GETSMAVPD, 3, "CSP Get Sma Vpd OK"},
    {"RESETSMA 3", CSP_RESETSMA, 0, "CSP Reset Sma OK"},
    {"CSPINFO", CSP_GETSYSINFO, 0, "Get CSP Extended Info OK"},
    {"CECTOD", CSP_GETCECTOD, 0, "CEC Get Time of Day OK"},
    {"TRACELOG", CSP_GETTRACELOG, 0, "CEC Get Command Trace Log OK"},
    {"POLLFREQ", CSP_GETPOLLFREQ, 0, "CEC Get LUMO Polling Frequencey OK"},
    {"VERIFYLINK 2 0", CSP_VERIFYLINK, 2, "CSP Verify Link OK"},
    {"TXSERVICEPACKET 2 1", CSP_SENDSERVICEPACKET, 2, "CSP Send Service Packet OK"},
    {"RXSERVICEPACKET 2", CSP_RECEIVESERVICEPACKET, 2, "CSP Receive Service Packet OK"},
    {"EREAD", CSP_READNOTIFICATIONSTATUS, 0, "CSP Read Notification Status OK"},
    {"EGET", CSP_GETEVENTNOTIFICATION, 0, "CSP Get Notification Settings OK"},
    {"ECLEAR 5 8", CSP_CLEARNOTE, 0, "CSP Clear Notification Event OK"},
    {"ESET 100 ffff", CSP_SETEVENTNOTE, 0, "CSP Set Notification Settings OK"},
    {"FGET", CSP_TKRGETEVENT, 0, "CSP Get TKR Notification Settings OK"},
    {"FSET 100 ffff", CSP_TKRSETEVENT, 0, "CSP Set TKR Notification Settings OK"},
    {"CSPRAW 1 1 23", HS_RAW, 0, "CSP Raw packet OK"},
    {"TSIZE 3", CSP_GETFILESIZE, 0, "CSP Table Get filesize OK"},
    {"TROPEN 3", CSP_OPENREADTABLE, 0, "CSP Table Open Read OK"},
    {"TWOPEN 3 0 10", CSP_OPENWRITETABLE, 0, "CSP Table Open Write OK"},
    {"TCLOSE 3", CSP_CLOSETBL, 0, "CSP Table Close OK"},
    {"TERROR 1", CSP_GETSMAERRORFILE, 0, "CSP Get SMA Errors File Ids OK"},
    {"SREAD 1 10", CSP_ACCESSSCOMREG, 1, "CSP SCOM Read OK"},
    {"SWRITE 1 10 5", CSP_ACCESSSCOMREG, 1, "CSP SCOM Write OK"},
    {"SMASK 1 10 5 6", CSP_ACCESSSCOMREG, 1, "CSP SCOM RWM OK"},
};

TEST_F(Commands, EveryRequestGoesToItsTargetAndEndsWithItsOkText) {
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.line);
        // The list of sent requests keeps growing over the loop, so each pass checks that exactly
        // one was added and looks at the last.
        size_t before = sentRequests().size();
        auto out = run(std::string("SET 2 7\n") + c.line + "\n");
        auto s = sentRequests();
        ASSERT_EQ(s.size(), before + 1);
        EXPECT_EQ(s.back().type, c.type);
        EXPECT_EQ(s.back().id, SYS_MSGQ);
        EXPECT_EQ(s.back().hw.loc, at(2, 7, c.chip));
        // Section 0 is the output of SET; the command under test wrote section 1.
        auto b = body(out, 1);
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b.back(), c.ok);
    }
}

// The values the commands derive from their arguments.
TEST_F(Commands, RequestsCarryTheValuesTheirArgumentsGive) {
    // Stands in for the hardware: it fills the payload of two request types, which the script then
    // prints. The eight bytes copied for the EEPROM text include its terminating zero.
    answer = [](MSG& m) {
        if (m.hw.msgtype == CSP_GETEVENTNOTIFICATION) {
            wire::put32be(m.payload + 8, 256);
            wire::put32be(m.payload + 12, 0x80000001u);
        }
        if (m.hw.msgtype == BPA_READEEPROM) std::memcpy(m.payload + 4, "FRU-VPD", 8);
        return true;
    };
    auto out = run("JWRITE 1A 9 5\nJWRITES 1A 5\nSWRITE 1 10 80000000\nSWRITE 1 10 0 80000000\n"
                   "SMASK 1 10 1 2 3 4\nVERIFYLINK 2 0\nEGET\nEEREAD 90\n");
    // The script has eight commands and no SET, so request number and output section number are
    // both the command's position, counted from 0.
    auto s = sentRequests();
    ASSERT_EQ(s.size(), 8u);
    // Chip 9 is beyond the 8-bit mask: an empty mask.
    EXPECT_EQ(s[0].payload[8], 0x00);
    // JWRITES names no chip and sets all eight bits of the mask.
    EXPECT_EQ(s[1].payload[8], 0xFF);
    // One data word is sign-extended; two are high and low.
    EXPECT_EQ(wire::get64be(&s[2].payload[28]), 0xFFFFFFFF80000000ull);
    // With two words given, the first is the high half and no sign is extended: 0 and 80000000
    // stay a positive value, unlike the single 80000000 above.
    EXPECT_EQ(wire::get64be(&s[3].payload[28]), 0x0000000080000000ull);
    // SMASK takes its words in pairs: 1 2 form the first 64-bit value and 3 4 the second, eight
    // bytes further on.
    EXPECT_EQ(wire::get64be(&s[4].payload[28]), 0x0000000100000002ull);
    EXPECT_EQ(wire::get64be(&s[4].payload[36]), 0x0000000300000004ull);
    // Chip 2 without loopback leaves through switch port 2.
    EXPECT_EQ(s[5].payload[22], 3);
    EXPECT_EQ(std::vector<uint8_t>(&s[5].payload[24], &s[5].payload[32]),
              (std::vector<uint8_t>{2, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s[5].payload[32 + 23], 23);
    auto eget = body(out, 6);
    ASSERT_GE(eget.size(), 2u);
    // Both values print as unsigned decimals: 0x80000001 is 2147483649. The line before the last
    // is read because the OK text closes the section.
    EXPECT_EQ(eget[eget.size() - 2], "Event Notification : 256 Handler Mask : 2147483649");
    auto ee = body(out, 7);
    ASSERT_GE(ee.size(), 2u);
    EXPECT_EQ(ee[ee.size() - 2], "EPROM DATA - FRU-VPD");
}

// A command with too few arguments does nothing and prints nothing of its own. JMULTI has eight
// numbers here where nine are needed, and SMASK has five, although it accepts four or six.
TEST_F(Commands, ShortArgumentsAreNotCarriedOut) {
    for (const char* line : {"SET 1", "JREAD", "JMULTI 1 2 3 4 5 6 7 8", "SMASK 1 2 3 4 5",
                             "BPARAW", "CSPRAW", "QUEUE 2", "SWATTN 1 2 3", "TWRITE 5 0",
                             "ENDIAN 0 1 2 3 4 5 6 7", "TREAD 5 0"}) {
        SCOPED_TRACE(line);
        auto out = run(std::string(line) + "\n");
        EXPECT_TRUE(body(out).empty());
        // The frame around an empty section is four lines long, with the rule as the third.
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[2], dashes());
    }
    EXPECT_TRUE(sentRequests().empty());
    // Checked as well because QUEUE and SWATTN would put their message on this queue and not send
    // a request.
    EXPECT_TRUE(takeAll(RECOV_MSGQ).empty());
}

TEST_F(Commands, RefusedRequestsComeBackWithTheirCode) {
    // Fewer than three raw bytes: the builder hands the request straight back.
    auto raw = body(run("CSPRAW 1\n"));
    ASSERT_GE(raw.size(), 3u);
    EXPECT_EQ(raw[0], "CSP Raw packet size 1");
    EXPECT_EQ(raw[1], "SYS_TASK: Received an error returncode = 10");
    // The OK text closes the command even after an error, so it says that the command has ended
    // and not that it succeeded. The error line before it carries the outcome.
    EXPECT_EQ(raw.back(), "CSP Raw packet OK");
    // A backup sends no master-only request.
    TKR_Glob::setQMV(false);
    auto w = body(run("JWRITES 1A 5\n"));
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "SYS_TASK: Received an error returncode = 3");
    EXPECT_EQ(w.back(), "Jtag Write OK");
    // Covers both scripts: neither the short raw packet nor the backup's write was sent.
    EXPECT_TRUE(sentRequests().empty());
}

TEST_F(Commands, QueuePutsABareMessageOnAQueueInRange) {
    // Queue 2 is RECOV_MSGQ and type a0 is 160. Id 9 is the first one past the table, and ffffffff
    // would pass a signed upper bound check as -1, so it must be compared and printed as unsigned.
    auto out = run("QUEUE 2 a0\nQUEUE 9 b8\nQUEUE ffffffff b8\n");
    EXPECT_EQ(body(out, 0), (std::vector<std::string>{"ReQueue q#2 msgtype 160"}));
    // Ids outside the queue table are refused.
    EXPECT_EQ(body(out, 1), (std::vector<std::string>{
                                "SYS_TASK: PktTbl: QUEUE q#9 refused, queue ids run from 0 to 8"}));
    EXPECT_EQ(body(out, 2),
              (std::vector<std::string>{
                  "SYS_TASK: PktTbl: QUEUE q#4294967295 refused, queue ids run from 0 to 8"}));
    auto recov = takeAll(RECOV_MSGQ);
    ASSERT_EQ(recov.size(), 1u);
    EXPECT_EQ(recov[0]->hw.msgtype, TK_INTERNAL);
    // A plain MSG is built, not one of the derived event classes.
    EXPECT_EQ(typeid(*recov[0]), typeid(MSG));
    for (MSG* m : recov) delete m;
    // Run after the recovery queue was taken, so a refused message that landed on a queue would
    // show up here.
    for (int q = 0; q < NUM_MSGQS; ++q) EXPECT_FALSE(MSGtbl::msgtbl[q].MsgReady()) << q;
}

TEST_F(Commands, SleepWaitsTheGivenSeconds) {
    // The steady clock is not moved by changes to the system time. Only a lower bound is checked,
    // since a busy machine may take longer.
    auto t0 = std::chrono::steady_clock::now();
    auto out = run("SLEEP 1\n");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(body(out), (std::vector<std::string>{"Sleep 1seconds"}));
}

// Expected result of one injection command. The reference to type_info stays valid because typeid
// objects live until the program ends. Payload bytes outside the listed ranges are not compared.
struct Injection {
    const char* line;
    const char* text;
    const std::type_info& cls;
    uint8_t type;
    unsigned chip;
    uint16_t length;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> bytes;   // payload offset, bytes
};

// Injections put ready-made hardware events on the recovery queue as if they had been received.
// Each row compares the printed text, the class of the message, its header and chosen parts of the
// payload.
TEST_F(Commands, InjectionsPutTheirFilledEventsOnTheRecovQueue) {
    // Expected at offset 24 for events of length 28, so the last four bytes must be cleared.
    const std::vector<uint8_t> z4 = {0, 0, 0, 0};
    // SWATTN stores register n at payload offset 4 + 4n: register 5 goes to 24, and register 3 to
    // 16, where it overwrites the FECR. In the SMATKR row the last argument is cut to 16 bits, so
    // 12345 becomes 2345 in both text and payload; the rows with length 28 keep all 32 bits, as
    // deadbeef shows. SMASTOP and MPFATAL share class and type and differ in the payload.
    const Injection cases[] = {
        {"SWATTN 3 11223344 5 aabbccdd", "SwAttn chip3fecr11223344 reg # 5:aabbccdd",
         typeid(SwChipAttn_MSG), AD_SWITCHCHIPATTENTION, 3, 45,
         {{0, {0x41, 7, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}},
          {14, {0, 3, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0}}}},
        // Register 3 lies on the FECR.
        {"SWATTN 1 11223344 3 aabbccdd", "SwAttn chip1fecr11223344 reg # 3:aabbccdd",
         typeid(SwChipAttn_MSG), AD_SWITCHCHIPATTENTION, 1, 45,
         {{14, {0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 0}}}},
        {"SMATKR 1 41 12345", "SMA Error for TKR - Sma1 cspinfo A PRD-TKR 2345",
         typeid(SmaTkrError_MSG), AC_SMATKRERROR, 1, 40,
         {{8, {0, 0, 0, 2, 0, 19, 0x41, 0}},
          {16, {0, 0, 0, 3, 0, 0, 0, 3, 0x23, 0x45, 0, 0, 0, 0, 0, 0xFF}}}},
        {"SMACSP 7 43 2", "SMA Error Handled by CSP - Sma7 cspinfo C PRD-TKR 2",
         typeid(SmaCspError_MSG), AC_SMACSPERROR, 7, 30,
         {{8, {0, 0, 0, 3, 0, 9, 0x43, 0}},
          {16, {0, 0, 0, 13, 0, 0, 0, 13, 0, 2, 0, 0, 0, 0, 0, 0}}}},
        {"NONSMA 2 44 5", "Non-SMA Recovered - Sma2 cspinfo D PRD-TKR 5",
         typeid(CecRecovered_MSG), AC_CECRECOVERED, 2, 28,
         {{8, {0, 0, 0, 16, 0, 7, 0x44, 0}}, {16, {0, 0, 0, 6, 0, 0, 0, 6}}, {24, z4}}},
        {"SMASTOP 0 45 deadbeef", "Non-SMA Checkstop - Sma0 cspinfo E PRD-TKR deadbeef",
         typeid(CecCheckstop_MSG), AC_CECCHECKSTOP, 0, 28,
         {{8, {0, 0, 0, 17, 0, 7, 0x45, 0}}, {16, {0, 0, 0, 2, 0xDE, 0xAD, 0xBE, 0xEF}}, {24, z4}}},
        {"CHKSTOP 9 46 1",
         "Non-SMA Checkstop w/ sma NOT implicated - Sma9 cspinfo F PRD-TKR 1",
         typeid(SmaCheckstop_MSG), AC_SMACHECKSTOP, 9, 28,
         {{8, {0, 0, 0, 18, 0, 7, 0x46, 0}}, {16, {0, 0, 0, 0xFF, 0, 0, 0, 1}}}},
        {"MPFATAL 5 47 2", "Non-SMA Recoverable w/ Mp-Fatal - Sma5 cspinfo G PRD-TKR 2",
         typeid(CecCheckstop_MSG), AC_CECCHECKSTOP, 5, 28,
         {{8, {0, 0, 0, 19, 0, 7, 0x47, 0}}, {16, {0, 0, 0, 9, 0, 0, 0, 2}}}},
    };
    for (const Injection& c : cases) {
        SCOPED_TRACE(c.line);
        auto out = run(std::string("SET 2 7\n") + c.line + "\n");
        EXPECT_EQ(body(out, 1), (std::vector<std::string>{c.text}));
        auto recov = takeAll(RECOV_MSGQ);
        ASSERT_EQ(recov.size(), 1u);
        MSG& m = *recov[0];
        EXPECT_EQ(typeid(m), c.cls);
        EXPECT_EQ(m.hw.msgtype, c.type);
        // Frame and cage come from the SET line, the chip from the command's first argument.
        EXPECT_EQ(m.hw.loc, at(2, 7, c.chip));
        EXPECT_EQ(m.hw.length, c.length);
        for (const auto& [off, want] : c.bytes)
            EXPECT_EQ(std::vector<uint8_t>(m.payload + off, m.payload + off + want.size()), want)
                << "at " << off;
        for (MSG* x : recov) delete x;
    }
    // The events enter on the receiving side, so no injection may send a request to the hardware.
    EXPECT_TRUE(sentRequests().empty());
}

}  // namespace
