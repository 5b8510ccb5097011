// The script's adapter init-table commands on a running master: their work
// (the INIT task's requests, its trace-log dumps) runs on the INIT thread,
// never beside it on the Sys thread. Also run under ThreadSanitizer, with the
// INIT stand-in using the INIT task's packet library all along.
#include <chrono>
#include <thread>

#include "CSP_MSGs.h"
#include "PktTblRig.h"

using namespace pkttblrig;
using std::chrono::milliseconds;

namespace {

class InitWorkTest : public ScriptTest {
protected:
    // A table-read reply carrying 256 zero bytes.
    static bool zeroRead(MSG& m) {
        if (m.hw.msgtype != CSP_READTBL) return true;
        wire::put32be(m.payload + 16, 256);
        std::fill(m.payload + 20, m.payload + 20 + 256, 0);
        m.hw.length = uint16_t(20 + 256);
        return true;
    }
    size_t fromInit() {
        size_t n = 0;
        for (const Sent& s : sentRequests()) n += s.id == INIT_MSGQ;
        return n;
    }
};

// While the INIT task is busy elsewhere, CLEARLIDS and WRITESMA send
// nothing; once it takes their work, their requests leave through its
// library, and the interpreter goes on after each.
TEST_F(InitWorkTest, TableCommandsWaitForTheInitTask) {
    lumotest::writeFile(file("tkrtest.TODinfo.f3-4"), "0 16 17 0 1\n1 17 16 1 1\n");
    initHeld = true;
    std::vector<std::string> out;
    std::thread script([&] { out = run("SET 3 4\nCLEARLIDS\nWRITESMA\n"); });
    EXPECT_FALSE(lumotest::waitFor([&] { return !sentRequests().empty(); }, milliseconds(300)));
    initHeld = false;
    script.join();
    // ZeroLIDs: 15 requests; table 4 open, one write, close; table 3 open,
    // two writes, close.
    EXPECT_TRUE(lumotest::waitFor([&] { return fromInit() == 15u + 3u + 4u; }));
    EXPECT_TRUE(body(out, 1).empty());
    EXPECT_TRUE(body(out, 2).empty());
    EXPECT_EQ(exits(), 0);
}

// The three commands with the INIT stand-in queueing through the INIT
// task's library all the while: nothing of that library is used from two
// threads (ThreadSanitizer), and READSMA's dumps reach the trace log.
TEST_F(InitWorkTest, InitTableCommandsBesideABusyInitTask) {
    lumotest::writeFile(file("tkrtest.TODinfo.f3-4"), "0 16 17 0 1\n1 17 16 1 1\n");
    answer = zeroRead;
    initBusy = true;
    auto out = run("SET 3 4\nCLEARLIDS\nWRITESMA\nREADSMA\n");
    EXPECT_TRUE(lumotest::waitFor([&] { return fromInit() == 22u; }));
    size_t good = 0;
    for (const auto& l : body(out, 3)) good += l == "CSP Table return code good, see TKR_Init.log for data";
    EXPECT_EQ(good, 9u);
    EXPECT_EQ(exits(), 0);
}

}  // namespace
