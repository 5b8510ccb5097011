// Switch boards brought up end to end: SwitchInit objects driven as the INIT
// controller drives them (one per board from its discovery, every reply of
// its frame and cage handed to it, the enables once every board's
// connection reads are in, the end-of-board rules), through the transport
// to the hardware-server simulator and its switch-chip model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>
#include <map>
#include <sstream>

#include "../../tkr_comm/test/SimRig.h"
#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "SwitchInit.h"
#include "TestLoc.h"

namespace {

const bool privateRoot = xferrig::runUnderPrivateRoot();

std::string fabricText(const std::string& name)
{
    std::ifstream in(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

loc_id_t at(unsigned frame, unsigned cage, unsigned chip = 0) { return lumotest::testLoc(frame, cage, chip, 0); }

int records(const std::string& head)
{
    std::string text = lumotest::readFile(lumo::path("/var/lumo/log/notary.log"));
    int n = 0;
    for (size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1)) ++n;
    return n;
}

// What the INIT controller does around SwitchInit objects, reduced to the
// bring-up of the boards it is given.
class Controller {
public:
    struct Result {
        int initialized = 0, failed = 0;
    };

    void discover(unsigned frame, unsigned cage)
    {
        devDB.createDeviceAndLinkEntries(frame, cage, NSB);
        SS.addSwitch(at(frame, cage));
        boards.emplace_back(0, 0, 0, frame, cage);
        boards.back().sendQryDCAStat();
    }

    // Hands replies to the boards until every board has finished or failed.
    Result run(std::chrono::seconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!boards.empty() && std::chrono::steady_clock::now() < end) {
            MSG* m = nullptr;
            timeval tv = {1, 0};
            if (pkt.GetMsg(m, &tv) != 0 || m == nullptr) continue;
            handle(m);
            delete m;
            enableWhenRead();
            clean();
        }
        return result;
    }

    std::list<SwitchInit> boards;
    std::list<lnk_id_t> nonTiming;
    std::list<node_lnk_t> nodeLinks;   // of the boards initialized
    std::map<std::pair<unsigned, unsigned>, int> replies;   // per frame and cage
    Result result;

    // Replies that no board waits for any more (the masked writes), until
    // `n` of them came or a second passed without one.
    void drain(int n)
    {
        for (int got = 0; got < n;) {
            MSG* m = nullptr;
            timeval tv = {1, 0};
            if (pkt.GetMsg(m, &tv) != 0 || m == nullptr) return;
            ++replies[{unsigned(m->hw.loc.frame), unsigned(m->hw.loc.uid)}];
            got += m->hw.msgtype == DCA_SWJTAGMASK;
            delete m;
        }
    }

private:
    void handle(MSG* m)
    {
        ++replies[{unsigned(m->hw.loc.frame), unsigned(m->hw.loc.uid)}];
        auto it = boards.begin();
        while (it != boards.end() && !sameFrameCage(it->locid, m->hw.loc)) ++it;
        if (it == boards.end()) return;
        SwitchInit& s = *it;
        int rc = 0;
        switch (m->hw.msgtype) {
        case DCA_SWITCHPOWERSTATUS:
            rc = s.SwitchPowerStatusResp(dynamic_cast<SwitchPowerStat_MSG*>(m));
            if (rc != 0) {
                tracef("Return code %d from SwitchPowerStatusResp, deleting SwitchInit object\n", rc);
                drop(it);
            }
            return;
        case DCA_RISERINVENTORY:
            rc = s.RiserQueryResp(dynamic_cast<RiserInventory_MSG*>(m));
            if (rc != 0) {
                tracef("Error %d from RiserQueryResp, deleting SwitchInit object\n", rc);
                for (unsigned c = 0; c < 8; ++c) devDB.setStatuses(s.chipLoc(c), INITIALIZATION_FAILED);
                drop(it);
            }
            return;
        case DCA_READRISERI2C:
            if (s.ReadRiserI2CResp(dynamic_cast<RiserI2C_MSG*>(m)) != 0)
                traceit("Packet error in RiserI2C_MSG, continuing\n");
            return;
        case DCA_RISERBIST: s.ReadRiserBistResp(dynamic_cast<DcaRiserBist_MSG*>(m)); return;
        case DCA_SWJTAGREAD: s.SwJtagReadResp(dynamic_cast<SwJtagRead_MSG*>(m)); return;
        case DCA_SWJTAGWRITE: s.SwJtagWriteResp(dynamic_cast<SwJtagWrite_MSG*>(m)); return;
        case DCA_SWJTAGMULTI: s.SwJtagMultiResp(dynamic_cast<SwJtagMulti_MSG*>(m)); return;
        case DCA_SWJTAGMASK: s.SwJtagMaskResp(dynamic_cast<SwJtagMask_MSG*>(m)); return;
        default: return;
        }
    }

    void drop(std::list<SwitchInit>::iterator it)
    {
        tracef("Switch board ERROR - switch management ignoring switch f%d-%d\n", int(it->locid.frame),
               int(it->locid.uid));
        ++result.failed;
        boards.erase(it);
    }

    // Once every board has its connection reads answered, the enables.
    void enableWhenRead()
    {
        if (enabled) return;
        for (const auto& s : boards)
            if ((s.state != S_UNUSEABLE && s.state != S_FRAME_DOWN && s.state < S_INIT_STARTED) ||
                !s.ack_list[JREADCONNX].empty())
                return;
        enabled = true;
        for (auto& s : boards) {
            if (s.state == S_UNUSEABLE || s.state == S_FRAME_DOWN) continue;
            s.sendEnables();
            s.updateSwitchLocids();
        }
    }

    void clean()
    {
        for (auto it = boards.begin(); it != boards.end();) {
            SwitchInit& s = *it;
            if (s.state == S_UNUSEABLE || s.state == S_FRAME_DOWN) {
                for (unsigned c = 0; c < 8; ++c) devDB.setStatuses(s.chipLoc(c), INITIALIZATION_FAILED);
                tracef("deleting SwitchInit object for network %d plane %d f%d-%d - frame down or switch unuseable\n",
                       int(s.locid.network), int(s.locid.plane), int(s.locid.frame), int(s.locid.uid));
                auto next = std::next(it);
                drop(it);
                it = next;
                continue;
            }
            bool done = s.state >= S_INIT_STARTED && s.state <= S_INITIALIZED && s.ack_list[JREAD].empty() &&
                        s.ack_list[JREADCONNX].empty() && s.ack_list[JWRITE].empty() && s.ack_list[JWRITED].empty() &&
                        s.canDelete();
            if (!done) {
                ++it;
                continue;
            }
            tracef("Switch board INITIALIZED - deleting SwitchInit object for network %d plane %d f%d-%d\n",
                   int(s.locid.network), int(s.locid.plane), int(s.locid.frame), int(s.locid.uid));
            std::list<lnk_id_t> links;
            s.getPortsTiming(links);
            for (const auto& l : links) {
                SwitchInit::hwError("Switch", hwcomp::SWTLNK, NON_TIMING_LINK,
                                    s.fruLoc(l.port, l.loc_id.chip, 1, FRULOC_SWITCH), "Non-timing link ");
                nonTiming.push_back(l);
            }
            nodeLinks.insert(nodeLinks.end(), s.node_links.begin(), s.node_links.end());
            ++result.initialized;
            it = boards.erase(it);
        }
    }

    bool enabled = false;
};

class SwitchPalsim : public xferrig::SimFixture {
protected:
    void start(const std::string& fabric)
    {
        ASSERT_TRUE(privateRoot);
        DeviceDB::clearAll();
        SwitchStates::clearForTest();
        ASSERT_NO_FATAL_FAILURE(startSim(fabric));
        for (const auto& b : sim->fabric().bpas) bpaUp(b.vport, b.frame);
        startInput();
        startTransmit();
    }
    void TearDown() override { stopSim(); }
    std::string chip(unsigned frame, unsigned cage, unsigned chip)
    {
        return sim->command("query chip frame=" + std::to_string(frame) + " cage=" + std::to_string(cage) +
                            " chip=" + std::to_string(chip));
    }
    long count(const std::string& key)
    {
        std::string r = sim->command("query count " + key);
        return r.rfind("ok ", 0) == 0 ? std::stol(r.substr(3)) : -1;
    }
    std::string initLogText()
    {
        initLog.flush();
        return lumotest::readFile(lumo::path("/var/lumo/log/TKR_Init.log"));
    }
};

}  // namespace

TEST_F(SwitchPalsim, OneBoardIsInitializedWithItsLinksAndEnables)
{
    start(fabricText("nsb1.fab"));
    int events = records("QjSystemEventLog 4031 ");
    Controller ctl;
    ctl.discover(1, 1);
    Controller::Result r = ctl.run(std::chrono::seconds(30));
    EXPECT_EQ(r.initialized, 1);
    EXPECT_EQ(r.failed, 0);
    EXPECT_NE(initLogText().find("Switch board INITIALIZED - deleting SwitchInit object for network 0 plane 0 f1-1\n"),
              std::string::npos);
    EXPECT_EQ(records("QjSystemEventLog 4031 "), events + 1);
    EXPECT_EQ(records("QjSwtHWErrLog"), 0);
    EXPECT_TRUE(ctl.nonTiming.empty());

    // links: on-board ports and the adapters' ports initialized; ports
    // without a riser announce no neighbour
    loc_id_t c4 = at(1, 1, 4), c0 = at(1, 1, 0);
    for (unsigned p = 4; p < 8; ++p) EXPECT_EQ(devDB.getStatus(c0, p), INITIALIZED) << p;
    EXPECT_EQ(devDB.getStatus(c4, 0), INITIALIZED);
    EXPECT_EQ(devDB.getStatus(c4, 1), INITIALIZED);
    EXPECT_EQ(devDB.getStatus(c4, 2), UNKNOWN_NEIGHBOR);
    EXPECT_EQ(devDB.getRiserType(c4, 2), RIS_NONE);
    EXPECT_EQ(devDB.getRiserType(c4, 0), RIS_LDC);
    EXPECT_EQ(devDB.getStatus(c0), INITIALIZED);
    loc_id_t nbr;
    unsigned np = 9;
    ASSERT_EQ(devDB.getNeighbor(c0, 5, nbr, np), 0);
    EXPECT_EQ(nbr.chip, 5u);
    EXPECT_EQ(np, 4u);
    // the eight adapters, new to the database, are to be brought in
    ASSERT_EQ(ctl.nodeLinks.size(), 8u);
    const node_lnk_t& l = ctl.nodeLinks.front();
    EXPECT_EQ(l.lnkup_type, SMA_NEW);
    EXPECT_EQ(l.port, INVALID_PORT);
    EXPECT_EQ(l.loc.frame, 101u);
    EXPECT_EQ(l.loc.uid, 1u);
    EXPECT_EQ(l.loc.type, unsigned(SMA));
    EXPECT_EQ(l.sw_nbr_loc.chip, 4u);

    // the masked write of 0x1F holds no board back: wait for it
    ASSERT_TRUE(lumotest::waitFor([&] { return count("dca:2/78") == 1; }, std::chrono::seconds(10)));
    // what the chips were given: the first enable of a node board
    EXPECT_EQ(chip(1, 1, 0), "ok 0x1e=0x80ff0a0a 0x1f=0xffffff00 0x20=0x000f0002 0x23=0x00ff00ff 0x24=0xff000fff "
                             "0x25=0xffffffff 0x26=0x00ff00ff 0x27=0xff00ffff 0x28=0xffffffff 0x29=0xfeffbc00 "
                             "0x30=0x00000000 0x40=0x00000000 0x41=0x00000000 0x42=0x00000000 0x44=0x8000001d");
    EXPECT_EQ(chip(1, 1, 4), "ok 0x1e=0x80ff0a0a 0x1f=0xffff0f00 0x20=0x000f0002 0x23=0x000f000f 0x24=0xff00cfff "
                             "0x25=0xffffffff 0x26=0x00ff00ff 0x27=0xff000f0f 0x28=0xffffffff 0x29=0xfeffbc00 "
                             "0x30=0x00000000 0x40=0x00000000 0x41=0x00000000 0x42=0x00000000 0x44=0x8000001d");
    EXPECT_TRUE(SS.handleErrors(at(1, 1)));
    EXPECT_FALSE(SS.IsInitialEnable(at(1, 1)));
}

// Each fault the fabric description can inject, one fabric each: the
// hardware-error record it gives, the status it leaves, and whether the
// board still finishes.
TEST_F(SwitchPalsim, EachInjectedFaultShowsItsRecordAndStatus)
{
    const std::string base = fabricText("nsb1.fab");
    const std::string adapterCable = "cable a=cec1:0/0 b=1/1/4/0";
    const std::string board = "switch frame=1 cage=1 type=nsb";
    struct Case {
        const char* name;
        std::string from, to;   // replaced in the fabric; an empty `from` appends `to`
        const char* record;     // head of the event-log record, or ""
        unsigned chip;
        int port;               // -1: the chip's own status
        status_t status;
        int initialized;
    } cases[] = {
        {"bad chip BIST", "", "chip frame=1 cage=1 chip=2 bist=0x12345678", "QjSwtHWErrLog 61681 comp=0x10", 2, -1,
         INITIALIZED, 1},
        {"wrong location id", "", "chip frame=1 cage=1 chip=3 locid=0x00001053", "QjSwtHWErrLog 61688 comp=0x10", 3, -1,
         BAD_LOCATION_ID, 1},
        {"wrap riser", "", "riser frame=1 cage=1 slot=16 kind=wrap", "QjSwtHWErrLog 61694 comp=0x50", 4, 0, WRAPPED, 1},
        {"bad riser", "", "riser frame=1 cage=1 slot=16 kind=error", "QjSwtHWErrLog 6 comp=0x50", 4, 1,
         UNKNOWN_NEIGHBOR, 1},
        {"bad riser BIST", "", "riser frame=1 cage=1 slot=16 bist=0xbad", "QjSwtHWErrLog 61681 comp=0x50", 4, 0,
         INITIALIZED, 1},
        {"empty riser", "", "riser frame=1 cage=1 slot=16 kind=empty", "", 4, 0, UNKNOWN_NEIGHBOR, 1},
        {"missing cable", adapterCable, adapterCable + " missing=1", "", 4, 0, UNKNOWN_NEIGHBOR, 1},
        {"wrap plug", "", "reg frame=1 cage=1 chip=4 addr=0x94 value=0x00001014", "QjSwtHWErrLog 61694 comp=0x20", 4, 0,
         WRAPPED, 1},
        {"cable to a powered-off board", "", "switch frame=1 cage=3 power=off\ncable a=1/1/0/0 b=1/3/0/0",
         "QjSwtHWErrLog 61693 comp=0x20", 0, 0, TIMING, 1},
        {"board powered off", board, board + " power=off", "", 5, -1, POWERED_OFF, 0},
        {"other interface level", board, board + " level=3", "", 5, -1, POWERED_OFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fabric = base;
        if (c.from.empty()) {
            fabric += c.to + "\n";
        } else {
            size_t at = fabric.find(c.from);
            ASSERT_NE(at, std::string::npos);
            fabric.replace(at, c.from.size(), c.to);
        }
        TearDown();
        sim.reset();
        SetUp();
        start(fabric);
        int before = *c.record ? records(c.record) : 0;
        Controller ctl;
        ctl.discover(1, 1);
        Controller::Result r = ctl.run(std::chrono::seconds(30));
        EXPECT_EQ(r.initialized, c.initialized);
        EXPECT_EQ(r.failed, 1 - c.initialized);
        if (*c.record) {
            EXPECT_EQ(records(c.record) - before, 1);
        }
        loc_id_t cl = at(1, 1, c.chip);
        EXPECT_EQ(c.port < 0 ? devDB.getStatus(cl) : devDB.getStatus(cl, unsigned(c.port)), c.status);
    }
}

// A cable delay beyond what the free count covers is noted for the reset
// of the chip's credit counts.
TEST_F(SwitchPalsim, LongCableIsNotedForACreditReset)
{
    std::string fabric = fabricText("nsb1.fab");
    const std::string cable = "cable a=cec1:2/0 b=1/1/5/0";
    fabric.replace(fabric.find(cable), cable.size(), cable + " delay=40");
    start(fabric);
    Controller ctl;
    ctl.discover(1, 1);
    EXPECT_EQ(ctl.run(std::chrono::seconds(30)).initialized, 1);
    std::string log = initLogText();
    EXPECT_NE(log.find("f1-1-5-0 vl_free_count: 0x00000020  cable_delay: 0x00500000  1: 0x1C 2: 0x28 RESET"),
              std::string::npos);
    EXPECT_NE(log.find("f1-1-5-1 vl_free_count: 0x00000020  cable_delay: 0x00040000  1: 0x1C 2: 0x2 noreset"),
              std::string::npos);
}

// Requests of one board's bring-up, and the wall time of one board and of
// twelve brought up at once against one round trip measured in the same
// run: requests to one frame and cage go one at a time, so the busiest
// board's requests times one round trip is the least the bring-up can take.
TEST_F(SwitchPalsim, BringUpFigures)
{
    using Clock = std::chrono::steady_clock;
    auto bringUp = [&](const std::vector<std::pair<unsigned, unsigned>>& boards, int& busiest, double& ms) {
        Controller ctl;
        auto t0 = Clock::now();
        for (const auto& [f, c] : boards) ctl.discover(f, c);
        Controller::Result r = ctl.run(std::chrono::seconds(60));
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        EXPECT_EQ(r.initialized, int(boards.size()));
        ctl.drain(int(boards.size()));
        busiest = 0;
        for (const auto& [fc, n] : ctl.replies) busiest = std::max(busiest, n);
    };
    auto roundTrip = [&] {
        constexpr int N = 50;
        auto t0 = Clock::now();
        for (int i = 0; i < N; ++i) {
            pkt.GetSwitchPowerStatus(at(1, 1), 0x11);
            pkt.QueueRequests(0);
            MSG* m = nullptr;
            timeval tv = {5, 0};
            EXPECT_EQ(pkt.GetMsg(m, &tv), 0);
            delete m;
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / N;
    };

    start(fabricText("nsb1.fab"));
    int one = 0;
    double oneMs = 0;
    bringUp({{1, 1}}, one, oneMs);
    long requests = count("all");
    double rtt1 = roundTrip();
    EXPECT_EQ(requests, one);
    // power; risers, I2C, error reset; a BIST per cabled riser (4); 14 reads;
    // 4 writes and a multi, 0x23/0x27 on both chip halves, the masked 0x1F
    // (location ids: none, no network yet)
    EXPECT_EQ(one, 1 + 3 + 4 + 14 + 5 + 1);

    TearDown();
    sim.reset();
    SetUp();
    start(fabricText("nsb8-isb4.fab"));
    std::vector<std::pair<unsigned, unsigned>> twelve;
    for (const auto& b : sim->fabric().switches) twelve.emplace_back(b.frame, b.cage);
    ASSERT_EQ(twelve.size(), 12u);
    int busiest = 0;
    double twelveMs = 0;
    bringUp(twelve, busiest, twelveMs);
    double rtt12 = roundTrip();
    double ratio1 = oneMs / (one * rtt1), ratio12 = twelveMs / (busiest * rtt12);
    std::printf("figures: one board %d requests, %.1f ms, round trip %.3f ms, ratio %.2f\n", one, oneMs, rtt1, ratio1);
    std::printf("figures: 12 boards %ld requests in all, busiest board %d, %.1f ms, round trip %.3f ms, ratio %.2f\n",
                count("all"), busiest, twelveMs, rtt12, ratio12);
    RecordProperty("one_board_requests", one);
    RecordProperty("twelve_boards_ratio_x100", int(ratio12 * 100));
}
