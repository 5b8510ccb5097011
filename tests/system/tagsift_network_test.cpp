// tagsift's network VPD end to end: the daemon brings a two-board fabric of
// palsim to OPERATIONAL, tagsift starts the real netpoke for the daemon's
// device listing and asks palsim for the consoles' data; with the daemon
// down the listing fails and tagsift says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "vpdDB.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// sim/fabrics/nsb2.fab without its CECs, with two more consoles, one of which
// reaches the frame's BPA (whose power controller gives 5310-B5M and a
// serial made of the frame number as the frame's MTMS).
std::string fabric()
{
    return switchesOnlyFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab") +
           "console ip=10.0.0.5 mtms=7315-C03 serial=KAVU001 bpas=0x101\n"
           "console ip=10.0.0.6 mtms=7315-C04 serial=KAVU002 bpas=0x999\n";
}

loc_id_t loc(unsigned type, unsigned frame, unsigned uid)
{
    loc_id_t l;
    l.type = type;
    l.frame = frame;
    l.uid = uid;
    return l;
}

class Rig {
public:
    Rig()
    {
        ext = freePort();
        // The intended topology: one network of one plane of two node boards.
        writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 1 2\n");
        sim = std::make_unique<Palsim>(root, fabric());
        port = sim->port;
        simReady = sim->ready;
        // tagsift starts netpoke where a console has it installed.
        symlink((binDir() + "/netpoke").c_str(), root.at("/opt/lumo/bin/netpoke").c_str());
        mkdir(root.at("/tmp/work").c_str(), 0755);
    }
    ~Rig() { stopDaemon(); }

    void startDaemon()
    {
        tkrd = std::make_unique<Process>(binDir() + "/tkrd", std::vector<std::string>{}, env(),
                                         root.at("/tmp/work"), root.dir());
    }
    void stopDaemon()
    {
        if (!tkrd) return;
        tkrd->signal(SIGINT);
        // Requests in flight at the signal expire first (20 s lifetime).
        tkrd->wait(seconds(90));
        tkrd.reset();
    }
    std::map<std::string, std::string> env() const
    {
        return {{"LUMO_ROOT", root.dir()},
                {"PALUND_PORT", std::to_string(port)},
                {"TKR_EXT_PORT", std::to_string(ext)},
                {"TZ", "UTC"}};
    }
    struct Outcome {
        int status;
        std::string out, err;
    };
    Outcome run(const std::string& program, const std::vector<std::string>& args)
    {
        Process p(binDir() + "/" + program, args, env(), root.at("/tmp/work"), root.dir() + "/tmp");
        int status = p.wait(seconds(60));
        return {status, p.out(), p.err()};
    }

    // The VPD the daemon would have collected, written over its tables.
    void fillVpd()
    {
        vpdDB w;
        bpaVPD b;
        b.setLocid(loc(BPA, 1, 255));
        b.setMtms(mtms("5310-B5M", "0015500"));   // as the frame's power controller gives it
        b.setBpc1(fru_stanza("Bulk Power Controller", "PNBPC1", "EC1", "FNBPC1", "SNBPC1", "RGA1", "P1-C1"));
        w.putVPD(b.getLocid(), &b);
        for (unsigned cage : {1u, 3u}) {
            chassisVPD c;
            c.setLocid(loc(CHASSIS, 1, cage));
            c.setSWmtms(mtms("5310-B5M", ("000010" + std::to_string(cage)).c_str()));
            c.setSWfru(fru_stanza("Switch Planar", "PNPL", "EC1", "FNPL", "SNPL", "PL01", "P1"));
            w.putVPD(c.getLocid(), &c);
        }
    }

    TempRoot root;
    int port = 0, ext = 0;
    bool simReady = false;
    std::unique_ptr<Palsim> sim;
    std::unique_ptr<Process> tkrd;
};

// The network of the switch chips in netpoke's device lines (field 6).
std::string switchNetwork(const std::string& listing)
{
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> w = wordsOf(line);
        if (w.size() >= 6 && w[2] == "SW_CHIP") return w[5];
    }
    return "";
}

}  // namespace

TEST(TagsiftNetworkVpd, FromTheRunningDaemonAndTheHardwareServer)
{
    Rig r;
    ASSERT_TRUE(r.simReady);
    r.startDaemon();
    ASSERT_TRUE(waitForText(r.root.at("/var/lumo/log/TKR_Init.log"), "PROCESS_SMAS -> OPERATIONAL", seconds(120)))
        << readFile(r.root.at("/var/lumo/log/TKR_Init.log"));
    r.fillVpd();

    Rig::Outcome dump = r.run("netpoke", {"dump", "-d"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::string net = switchNetwork(dump.out);
    ASSERT_FALSE(net.empty()) << dump.out;

    Rig::Outcome sw = r.run("tagsift", {"-y", "switch", "-n", net});
    EXPECT_EQ(sw.status, 0) << sw.err;
    EXPECT_EQ(sw.out, "1 1 5310-B5M*0000101\n1 3 5310-B5M*0000103\n");

    Rig::Outcome vpd = r.run("tagsift", {"-y", "netvpd", "-n", net});
    EXPECT_EQ(vpd.status, 0) << vpd.err;
    EXPECT_NE(vpd.out.find("*YL U5310.B5M.0000101\n"), std::string::npos) << vpd.out;
    // The consoles of the fabric file without a type-model of their own
    // reach every BPA and print with the default one; the daemon's own
    // console is not described and prints empty.
    EXPECT_NE(vpd.out.find("*V1 \"7315-C03\" \"KAVU001\"\n"), std::string::npos) << vpd.out;
    EXPECT_NE(vpd.out.find("*V1 \"\" \"\"\n*RD \"5310-B5M\" \"0015500\"\n"), std::string::npos) << vpd.out;
    EXPECT_EQ(vpd.out.find("KAVU002"), std::string::npos);
    EXPECT_NE(vpd.out.find("*DS MT/M Serial VPD\n"), std::string::npos);

    // The daemon down: netpoke fails, and that is an error, not an empty network.
    r.stopDaemon();
    Rig::Outcome down = r.run("tagsift", {"-y", "switch", "-n", net});
    EXPECT_EQ(down.status, 4);
    EXPECT_EQ(down.out, "");
    EXPECT_NE(down.err.find("netpoke dump -d failed"), std::string::npos) << down.err;
}
