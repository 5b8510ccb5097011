// The daemon's external command server against the hardware-server
// simulator: netpoke reads what the daemon knows without the device
// database (console list, version, verify mode, thread checks, a refused
// internal request); strangers are closed at once; framing in pieces works
// on the real daemon.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExtClientRig.h"
#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

const char* const FABRIC =
    "frame num=1\nframe num=10\n"
    "bpa vport=0x101 frame=1 code=0x00012345\n"
    "switch frame=1 cage=1 code=0x00030201\n"
    "switch frame=1 cage=3 code=0x00030201\n"
    "cec name=cecA frame=10 cage=1 mtms=5310-410\n"
    "csp vport=0x201 cec=cecA code=SP230101\n"
    "adapter cec=cecA chip=0\n"
    "console ip=192.0.2.1 name=other\n"
    "registration order=first\n";

// palsim and one daemon whose external command server listens on a free
// port.
class Daemon {
public:
    Daemon() {
        extPort = freePort();
        writeFile(root.at("/opt/lumo/data/QMV_RPM"), "tkrd-test-1.0\n");
        sim = std::make_unique<Palsim>(root, FABRIC);
        simPort = sim->port;
        if (!sim->ready) return;
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = startTkrd(root, simPort, root.at("/tmp/work"), {}, {{"TKR_EXT_PORT", std::to_string(extPort)}});
        // Serving once a verify-mode request is answered.
        up = waitFor(
            [&] {
                extrig::Client c(extPort);
                XFER_HEAD h;
                return c.connected && c.send(extrig::Client::request(EXT_VERIFY_MODE)) &&
                       c.head(h, 1000);
            },
            seconds(60));
    }
    ~Daemon() {
        if (tkrd) {
            tkrd->signal(SIGINT);
            tkrd->wait(seconds(90));
        }
    }
    struct Outcome {
        int status;
        std::string out;
    };
    Outcome netpoke(const std::vector<std::string>& args) {
        Process p(binDir() + "/netpoke", args,
                  {{"TKR_EXT_PORT", std::to_string(extPort)}, {"LUMO_ROOT", root.dir()}}, "",
                  root.at("/tmp"));
        int st = p.wait(seconds(90));
        return {st, p.out()};
    }

    TempRoot root;
    int simPort = 0, extPort = 0;
    bool up = false;
    std::unique_ptr<Palsim> sim;
    std::unique_ptr<Process> tkrd;
};

TEST(ExtTkrd, NetpokeReadsWhatTheDaemonKnows) {
    Daemon d;
    ASSERT_TRUE(d.up);

    Daemon::Outcome v = d.netpoke({"tkr", "-V"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "0");

    // The registration list, this console first: ip, start, "0" (master).
    Daemon::Outcome h = d.netpoke({"dump", "-H"});
    EXPECT_EQ(h.status, 0);
    std::istringstream is(h.out);
    std::string ip, sec, usec, role;
    is >> ip >> sec >> usec >> role;
    EXPECT_NE(ip, "") << h.out;
    EXPECT_EQ(role, "0") << h.out;
    EXPECT_EQ(h.out.back(), '\n') << h.out;

    for (const char* q : {"0", "5", "6"}) {
        Daemon::Outcome t = d.netpoke({"tkr", "-Q", "-q", q});
        EXPECT_EQ(t.status, 0) << q;
        EXPECT_EQ(t.out, "0\n") << q;
    }
    // The transmit loop would send TK_INTERNAL to the hardware server.
    Daemon::Outcome i = d.netpoke({"tkr", "-I", "-q", "0"});
    EXPECT_EQ(i.out, "10\n");
    EXPECT_EQ(i.status, 10);

    // The version text, straight from the server.
    extrig::Client c(d.extPort);
    ASSERT_TRUE(c.send(extrig::Client::request(EXT_RPM_VERSION)));
    XFER_HEAD head;
    ASSERT_TRUE(c.head(head));
    std::vector<uint8_t> text = c.read(30);
    ASSERT_EQ(text.size(), 30u);
    EXPECT_EQ(extproto::getText(text.data(), 30), "tkrd-test-1.0\n");
}

TEST(ExtTkrd, StrangersAreClosedAndFramesMayArriveInPieces) {
    Daemon d;
    ASSERT_TRUE(d.up);
    extrig::Client stranger(d.extPort, "127.0.0.2");
    ASSERT_TRUE(stranger.connected);
    stranger.send(extrig::Client::request(EXT_VERIFY_MODE));
    EXPECT_TRUE(stranger.read(1).empty());
    EXPECT_TRUE(stranger.closedByPeer);

    extrig::Client c(d.extPort);
    std::vector<uint8_t> two = extrig::Client::request(EXT_VERIFY_MODE);
    std::vector<uint8_t> second = extrig::Client::request(EXT_RPM_VERSION);
    two.insert(two.end(), second.begin(), second.end());
    for (uint8_t b : two) ASSERT_TRUE(c.send({b}));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.msgtype, EXT_VERIFY_MODE);
    EXPECT_EQ(c.read(4).size(), 4u);
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.msgtype, EXT_RPM_VERSION);
    EXPECT_EQ(c.read(30).size(), 30u);
}

}  // namespace
