// The master's handling of adapter errors against palsim, from a fabric of
// two CECs at OPERATIONAL: one service-processor error event per analysis
// path, with the acknowledgement, the LEM write palsim records, the
// database status and the "Adaptr Err" event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

struct PathCase {
    const char* what;
    const char* event;      // async csp arguments
    int seq;
    const char* logLine;    // a line the path writes
    const char* scomAddr;   // an adapter register palsim must hold, or null
    const char* scomValue;
};

const PathCase kPaths[] = {
    {"recoverable: the LEM bit is reset", "alert=3 smaid=0x72 info=0x0F prdsig=0x0020002F", 0x31,
     "analyzeError: Attn Type: RECOVERABLE", "0xC7060", "0xfffffffffffeffff"},
    {"checkstop: every adapter of the CEC", "alert=3 smaid=0x72 info=0x05 prdsig=0x00100001", 0x32,
     "analyzeError: Attn Type: CHECKSTOP", nullptr, nullptr},
    {"microprocessor fatal: the cabled switch port is disabled", "alert=3 smaid=0x73 info=0x0A prdsig=0x00200013", 0x33,
     "analyzeError: Hot Threshold reached. Disabling switch ports...", nullptr, nullptr},
    {"link sync: the route manager hears of the link", "alert=2 smaid=0x76 info=0x0F prdsig=0x00D00007", 0x34,
     "processRoutingError: TK_SMALINKDOWN sent to Routing.", nullptr, nullptr},
    {"TOD master error: the TOD list hears of it", "alert=3 smaid=0x77 info=0x0F prdsig=0x00600010", 0x35,
     "processMSSlistChange: TK_MSSLISTCHANGE sent with reason", nullptr, nullptr},
    {"missing oscillator: the status register picks the event", "alert=3 smaid=0x78 info=0x0F prdsig=0x00600011", 0x36,
     "processOscillatorError: Oscillator status", nullptr, nullptr},
};

TEST(RecovAdapterSystem, OneErrorPerPath)
{
    FabricRun f(startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    const std::string recovLog = f.log("TKR_Recov.log");
    ASSERT_TRUE(waitForText(recovLog, "main: Device DB ready.", seconds(60)));
    size_t events = 0;
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.what);
        // Each case looks only at the records written after its event.
        const size_t before = readFile(recovLog).size();
        const std::string r = f.sim.cmd("async csp cec=cec1 seq=" + std::to_string(c.seq) + " event=4 " + c.event);
        ASSERT_EQ(r.substr(0, 2), "ok") << r;
        char ack[80];
        std::snprintf(ack, sizeof ack, "QMV ACKed CSP async message with %#06x.", c.seq);
        // A daemon that died (a sanitizer report) says so on its error output.
        ASSERT_TRUE(waitForText(recovLog, ack, seconds(60))) << f.tail("TKR_Recov.log", 6000) << f.tkrd->err();
        const std::string log = readFile(recovLog).substr(before);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_NE(log.find("EVTSUM_v1: \"Adapter\""), std::string::npos);
        EXPECT_TRUE(waitFor([&] {
            const std::string n = readFile(f.log("notary.log"));
            size_t k = 0;
            for (size_t p = n.find("Adaptr Err"); p != std::string::npos; p = n.find("Adaptr Err", p + 1)) ++k;
            return k > events;
        }));
        ++events;
        if (c.scomAddr) {
            EXPECT_EQ(f.sim.cmd(std::string("query cec cec1 chip=0 addr=") + c.scomAddr), std::string("ok ") + c.scomValue);
        }
    }
}

// An error file as the service processor keeps it: alert, info byte,
// adapter id and signature at their offsets, capture records after 43.
std::string errorFile(int alert, int info, uint32_t smaid, uint32_t sig)
{
    std::vector<uint8_t> f(64, 0);
    f[12] = uint8_t(alert);
    f[15] = uint8_t(info);
    for (int i = 0; i < 4; ++i) {
        f[17 + i] = uint8_t(smaid >> (24 - 8 * i));
        f[25 + i] = uint8_t(sig >> (24 - 8 * i));
    }
    std::string hex;
    char b[3];
    for (uint8_t x : f) {
        std::snprintf(b, sizeof b, "%02x", x);
        hex += b;
    }
    return hex;
}

TEST(RecovAdapterSystem, ErrorFilesAreReadAndVanishedOnesDropped)
{
    FabricRun f(startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1",
                [](FabricRun& r) {
                    ASSERT_EQ(r.sim.cmd("cec cec1 errfile id=0xE0000001 kind=2 data=" +
                                        errorFile(3, 0x0F, 0x72, 0x0020002F)),
                              "ok");
                });
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    const std::string recovLog = f.log("TKR_Recov.log");
    // The bring-up asks for the files: the waiting one is read and filed.
    ASSERT_TRUE(waitForText(recovLog, "getSMAerrorsFromFile: File ID: 0xe0000001", seconds(60)))
        << f.tail("TKR_Recov.log", 6000);
    ASSERT_TRUE(waitForText(recovLog, "closeTable: File 0xe0000001 closed successfully.", seconds(30)));
    // The first file vanishes; an attention names a second one.
    ASSERT_EQ(f.sim.cmd("cec cec1 errfile id=0xE0000001 remove"), "ok");
    ASSERT_EQ(f.sim.cmd("cec cec1 errfile id=0xE0000002 kind=2 data=" + errorFile(2, 0x0F, 0x72, 0x0020002F)), "ok");
    for (int seq : {0x41, 0x42}) {
        const std::string r = f.sim.cmd("async csp cec=cec1 alert=2 smaid=0x72 info=0x0F prdsig=0x0020002F fileid=0xE0000002 seq=" +
                                        std::to_string(seq));
        ASSERT_EQ(r.substr(0, 2), "ok") << r;
        char ack[80];
        std::snprintf(ack, sizeof ack, "QMV ACKed CSP async message with %#06x.", seq);
        ASSERT_TRUE(waitForText(recovLog, ack, seconds(60))) << f.tail("TKR_Recov.log", 6000);
    }
    const std::string log = readFile(recovLog);
    const size_t second = log.rfind("closeTable: File 0xe0000002 closed successfully.");
    ASSERT_NE(second, std::string::npos);
    const size_t first = log.rfind("closeTable: File 0xe0000002 closed successfully.", second - 1);
    ASSERT_NE(first, std::string::npos);
    // The first close still listed the vanished file and dropped it; the
    // second one no longer knows it.
    EXPECT_NE(log.substr(first, second - first).find("CSP list file ID: 0xe0000001."), std::string::npos);
    EXPECT_EQ(log.substr(second).find("0xe0000001"), std::string::npos);

    // A vanished file behind one that is still waiting is dropped as well.
    ASSERT_EQ(f.sim.cmd("cec cec1 errfile id=0xE0000003 kind=2 data=" + errorFile(2, 0x0F, 0x72, 0x0020002F)), "ok");
    auto attention = [&](int seq, const char* file) {
        const std::string r = f.sim.cmd(std::string("async csp cec=cec1 alert=2 smaid=0x72 info=0x0F prdsig=0x0020002F fileid=") +
                                        file + " seq=" + std::to_string(seq));
        ASSERT_EQ(r.substr(0, 2), "ok") << r;
        char ack[80];
        std::snprintf(ack, sizeof ack, "QMV ACKed CSP async message with %#06x.", seq);
        ASSERT_TRUE(waitForText(recovLog, ack, seconds(60))) << f.tail("TKR_Recov.log", 6000);
    };
    attention(0x43, "0xE0000003");
    ASSERT_EQ(f.sim.cmd("cec cec1 errfile id=0xE0000003 remove"), "ok");
    attention(0x44, "0xE0000002");
    attention(0x45, "0xE0000002");
    const std::string later = readFile(recovLog).substr(log.size());
    const size_t last = later.rfind("closeTable: File 0xe0000002 closed successfully.");
    ASSERT_NE(last, std::string::npos) << later;
    EXPECT_EQ(later.substr(last).find("CSP list file ID: 0xe0000003."), std::string::npos) << later.substr(last);
    EXPECT_NE(later.substr(last).find("CSP list file ID: 0xe0000002."), std::string::npos);
}

// More files wait than one list brings (24): each is read once, and the
// recovery task goes on serving attentions.
TEST(RecovAdapterSystem, ThirtyErrorFilesAreEachReadOnce)
{
    FabricRun f(startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1",
                [](FabricRun& r) {
                    for (int i = 1; i <= 30; ++i) {
                        char cmd[64];
                        std::snprintf(cmd, sizeof cmd, "cec cec1 errfile id=%#x kind=2 data=", 0xE0000000u + i);
                        ASSERT_EQ(r.sim.cmd(cmd + errorFile(3, 0x0F, 0x72, 0x0020002F)), "ok");
                    }
                });
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    const std::string recovLog = f.log("TKR_Recov.log");
    ASSERT_TRUE(waitForText(recovLog, "getSMAerrorsFromFile: File ID: 0xe000001e", seconds(60)))
        << f.tail("TKR_Recov.log", 6000);
    const std::string r = f.sim.cmd("async csp cec=cec1 seq=0x51 event=4 alert=3 smaid=0x72 info=0x0F prdsig=0x0020002F");
    ASSERT_EQ(r.substr(0, 2), "ok") << r;
    ASSERT_TRUE(waitForText(recovLog, "QMV ACKed CSP async message with 0x0051.", seconds(60)))
        << f.tail("TKR_Recov.log", 6000);
    const std::string log = readFile(recovLog);
    for (int i = 1; i <= 30; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "getSMAerrorsFromFile: File ID: %#x\n", 0xE0000000u + i);
        EXPECT_EQ(countOf(log, id), 1u) << id;
    }
}

}  // namespace
