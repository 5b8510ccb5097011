// VPD collection end to end: the daemon brings the two-plane fabric up and
// fills the VPD store from palsim's VPD (adapters, the BPA's power FRUs,
// switch boards, DCAs and risers); tagsift reads it back; a FRU whose VPD
// has a bad checksum is logged as a hardware error.
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "vpdDB.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// The two-plane fabric with its CECs booting on their own, the BPA's
// power FRUs and the boards' planars and a riser in the FRU lists.
std::string fabric()
{
    return bootingCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab") +
           "fru frame=1 cage=255 id=128\n"
           "fru frame=1 cage=255 id=129\n"
           "fru frame=1 cage=255 id=136\n"
           "fru frame=1 cage=1 id=232\n"
           "fru frame=1 cage=1 id=162\n"
           "fru frame=1 cage=3 id=232\n"
           "vpd frame=1 cage=1 fru=232 pn=44P9999 sn=YLBOARD0001\n"
           "vpd frame=1 cage=3 fru=232 checksum=bad\n"
           "vpd cec=cec2 chip=6 sn=YLADAPTER06\n";
}

struct Counts {
    size_t smas = 0, bpas = 0, chassis = 0;
};

// The records in the store now; none while the tables are not there.
Counts stored()
{
    Counts c;
    try {
        vpdDB db(0);
        for (unsigned cage : {1u, 2u})
            for (unsigned a : {1u, 2u}) {
                std::list<smaVPD> l;
                db.getSMAvpd(101, cage, a, l);
                c.smas += l.size();
            }
        bpaVPD b;
        if (db.getBPAvpd(1, 255, b) == 0) c.bpas = 1;
        std::list<chassisVPD> sw;
        db.getSwitchvpd(1, sw);
        c.chassis = sw.size();
    } catch (int) {
    }
    return c;
}

std::string vpdLines(const std::string& log)
{
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t e = log.find('\n', at);
        if (e == std::string::npos) e = log.size();
        std::string l = log.substr(at, e - at);
        for (const char* k : {"VPD", "SMALINK", "SMAs", "EEPROM", "processData", "getSwitchFru", "getPowerFru", "mtms", "FRU", "vpd"})
            if (l.find(k) != std::string::npos) {
                out += l + "\n";
                break;
            }
        at = e + 1;
    }
    return out.size() > 8000 ? out.substr(0, 8000) : out;
}

// The riser event's lines and the EEPROM replies after it.
std::string riserLines(const std::string& log)
{
    size_t at = log.find("Riser Status Change");
    if (at == std::string::npos) return "no riser event\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    return log.substr(at, 4000);
}

}  // namespace

TEST(VpdCollection, BringUpFillsTheStoreWithOneRecordPerAdapterBpaAndChassis)
{
    DaemonRun f(fabric(), "1 2 1");
    ASSERT_TRUE(f.sim.ready);
    ASSERT_TRUE(f.initHas("PROCESS_SMAS -> OPERATIONAL")) << f.initTail();
    Counts c;
    EXPECT_TRUE(waitFor([&] {
        c = stored();
        return c.smas == 16 && c.bpas == 1 && c.chassis == 2;
    }, seconds(60)))
        << "adapters " << c.smas << " bpas " << c.bpas << " chassis " << c.chassis << "\n" << vpdLines(f.initLog());

    vpdDB db(0);
    chassisVPD sw;
    ASSERT_EQ(db.getSwitchvpd(1, 1, sw), 0);
    EXPECT_EQ(sw.getSWmtms().getTM(), "7045-SW4");
    EXPECT_EQ(sw.getSWfru().getPN(), "44P9999");
    EXPECT_EQ(sw.getSWfru().getDS(), "SWITCH BOARD");
    EXPECT_EQ(sw.getSWfru().getYL(), "P1");
    EXPECT_EQ(sw.getRiser(2).getDS(), "RISER CARD");
    EXPECT_EQ(sw.getRiser(2).getYL(), "P1-C3");
    EXPECT_EQ(sw.getLocid().network, 1u) << "the record carries the board's network";
    const std::string ts = sw.getTimestamp();
    EXPECT_LT(ts.size(), 28u) << ts;
    EXPECT_EQ(ts.substr(ts.size() - 2, 2).find_first_not_of("0123456789"), std::string::npos) << ts;

    bpaVPD b;
    ASSERT_EQ(db.getBPAvpd(1, 255, b), 0);
    EXPECT_EQ(b.getMtms().getTM(), "5310-B5M");
    EXPECT_EQ(b.getBpc1().getYL(), "P1-X4");
    EXPECT_EQ(b.getBpd1(0).getYL(), "P1-X3");
    EXPECT_EQ(b.getBpr1(0).getYL(), "P1-V1");
    EXPECT_FALSE(b.getBpr1(0).getPN().empty());

    std::list<smaVPD> smas;
    ASSERT_EQ(db.getSMAvpd(101, 2, 2, smas), 0);
    bool found = false;
    for (const smaVPD& s : smas) {
        EXPECT_EQ(s.getSmafru().getDS(), "SWITCH NETWORK ADAPTER");
        EXPECT_EQ(s.getCECmtms().getTM(), "5310-410");
        EXPECT_EQ(s.getCECmtms().getSE(), "10A0002");
        EXPECT_EQ(s.getNeighborid().type, unsigned(NSB)) << "port 0 is cabled to a node board";
        if (s.getLocid().chip == 6) found = s.getSmafru().getSN() == "YLADAPTER06";
    }
    EXPECT_TRUE(found);

    // The second board's VPD has a bad checksum: logged, its fields kept.
    EXPECT_TRUE(waitForText(f.log("notary.log"), "QjSwtHWErrLog 61684 comp=0x10 ", seconds(10)))
        << f.tail("notary.log");
    chassisVPD sw3;
    ASSERT_EQ(db.getSwitchvpd(1, 3, sw3), 0);
    EXPECT_EQ(sw3.getSWfru().getDS(), "SWITCH BOARD");
    EXPECT_NE(f.initLog().find("Begin Log error for INVALID_CHECKSUM"), std::string::npos);

    Process planar(binDir() + "/tagsift", {"-y", "switch", "-f", "1", "-c", "1", "-r", "planar"},
                   {{"LUMO_ROOT", f.root.dir()}}, f.root.at("/tmp/work"), f.root.dir() + "/tmp");
    EXPECT_EQ(planar.wait(seconds(30)), 0) << planar.err();
    EXPECT_NE(planar.out().find("44P9999"), std::string::npos) << planar.out();
    EXPECT_NE(planar.out().find("YLBOARD0001"), std::string::npos) << planar.out();
    Process bpc(binDir() + "/tagsift", {"-y", "bpa", "-f", "1", "-c", "255", "-a", "1", "-r", "bpc"},
                {{"LUMO_ROOT", f.root.dir()}}, f.root.at("/tmp/work"), f.root.dir() + "/tmp");
    EXPECT_EQ(bpc.wait(seconds(30)), 0) << bpc.err();
    EXPECT_NE(bpc.out().find(b.getBpc1().getPN()), std::string::npos) << bpc.out();
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err().substr(0, 3000);
}

// A riser plugged once the fabric runs: its VPD joins the chassis record,
// and every FRU the first pass stored stays.
TEST(VpdCollection, RiserPlugKeepsEveryFruOfTheChassisRecord)
{
    DaemonRun f(fabric(), "1 2 1");
    ASSERT_TRUE(f.sim.ready);
    ASSERT_TRUE(f.initHas("PROCESS_SMAS -> OPERATIONAL")) << f.initTail();
    ASSERT_TRUE(waitFor([&] { return stored().chassis == 2; }, seconds(60))) << vpdLines(f.initLog());
    // Slot 1 holds riser 0 (FRU 160).
    ASSERT_EQ(f.sim.cmd("riser frame=1 cage=1 slot=1 id=0x81").compare(0, 2, "ok"), 0);
    chassisVPD sw;
    EXPECT_TRUE(waitFor([&] {
        try {
            vpdDB db(0);
            return db.getSwitchvpd(1, 1, sw) == 0 && sw.getRiser(0).getDS() == "RISER CARD";
        } catch (int) {
            return false;
        }
    }, seconds(60))) << riserLines(f.initLog());
    EXPECT_EQ(sw.getRiser(0).getYL(), "P1-C1");
    EXPECT_EQ(sw.getSWmtms().getTM(), "7045-SW4");
    EXPECT_EQ(sw.getSWfru().getPN(), "44P9999");
    EXPECT_EQ(sw.getRiser(2).getDS(), "RISER CARD");
    EXPECT_EQ(sw.getRiser(2).getYL(), "P1-C3");
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err().substr(0, 3000);
}
