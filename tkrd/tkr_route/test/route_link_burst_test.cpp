// Switch link events in-process on the real ROUTE queue: the bursts that
// link-downs and link-ups make (with a short quiet), what stays queued, and
// the handler that hands one burst to the route model and the planners.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "RouteFabric.h"
#include "RouteLinkBurst.h"
#include "RouteRig.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long against the feeders' 50-100 ms gaps, so a loaded machine keeps the
// bursts as they are meant.
constexpr milliseconds kQuiet(1000);

loc_id_t chipLoc(unsigned cage, unsigned chip)
{
    loc_id_t l;
    l.frame = 1;
    l.uid = cage;
    l.chip = chip;
    return l;
}

Tkr_MSG* linkMsg(unsigned type, unsigned cage, unsigned chip, unsigned port, int rc = 0)
{
    auto* m = new Tkr_MSG();
    m->hw.msgtype = uint8_t(type);
    m->hw.loc = chipLoc(cage, chip);
    m->port = port;
    m->returncode = rc;
    return m;
}

MSG* other(unsigned type)
{
    MSG* m = new Tkr_MSG();
    m->hw.msgtype = uint8_t(type);
    return m;
}

MSGQ& routeQ() { return MSGtbl::msgtbl[ROUTE_MSGQ]; }

// The types left on the ROUTE queue, in order (the queue is emptied).
std::vector<int> leftTypes()
{
    std::vector<int> t;
    MSG* m = nullptr;
    timeval none = {0, 0};
    while (routeQ().GetMsg(m, &none) == 0 && m) {
        t.push_back(m->hw.msgtype);
        delete m;
        m = nullptr;
    }
    return t;
}

// A controller whose log goes to a string, on an empty ROUTE queue.
struct Rig : rtrig::RigRoot, rtrig::RouteLoop {
    Rig() { route.burstQuietMs = unsigned(kQuiet.count()); }
    ~Rig() { TKR_Glob::verifyMode = false; }
    // Puts each message `after` the one before, on a thread of its own.
    void feed(std::vector<std::pair<milliseconds, MSG*>> msgs)
    {
        feeder = std::thread([msgs] {
            for (const auto& [after, m] : msgs) {
                std::this_thread::sleep_for(after);
                routeQ().PutMsg(m);
            }
        });
    }
    void join()
    {
        if (feeder.joinable()) feeder.join();
    }
    std::thread feeder;
};

std::vector<std::pair<unsigned, unsigned>> ends(const std::list<lnk_id_t>& links)
{
    std::vector<std::pair<unsigned, unsigned>> v;
    for (const lnk_id_t& l : links) v.push_back({l.loc_id.chip, l.port});
    return v;
}

// What a burst collects after a first link-down (chip 0 port 0) and how long
// it lasts: it ends one quiet after the last change of its kind, when none
// of the other kind is queued.
TEST(LinkBurst, ChangesWithinTheQuietMakeOneBurst)
{
    const struct Case {
        const char* name;
        std::vector<std::pair<int, MSG*>> later;    // ms after the one before
        std::vector<std::pair<unsigned, unsigned>> links;  // chip, port
        int downs, ups;
        int quiets;                                  // quiets the burst must last at least
        std::vector<int> left;                       // types still queued afterwards
    } cases[] = {
        {"a single link-down waits one quiet", {}, {{0, 0}}, 1, 0, 1, {}},
        {"down, down and up: the up is taken once the downs are quiet, then the ups are waited for",
         {{100, linkMsg(TK_SWITCHLINKDOWN, 1, 1, 0)}, {100, linkMsg(TK_SWITCHLINKUP, 1, 2, 0)}},
         {{0, 0}, {1, 0}, {2, 0}}, 2, 1, 2, {}},
        {"an up queued with the first down follows the downs",
         {{0, linkMsg(TK_SWITCHLINKUP, 1, 3, 1)}, {100, linkMsg(TK_SWITCHLINKDOWN, 1, 1, 2)}},
         {{0, 0}, {1, 2}, {3, 1}}, 2, 1, 2, {}},
        {"a down after the quiet starts another burst", {{2500, linkMsg(TK_SWITCHLINKDOWN, 1, 1, 0)}},
         {{0, 0}}, 1, 0, 1, {TK_SWITCHLINKDOWN}},
        {"other messages stay queued in their order",
         {{0, other(CSP_WRITETBL)}, {50, linkMsg(TK_SWITCHLINKDOWN, 1, 1, 1)}, {0, other(TK_CHECKTHREADS)}},
         {{0, 0}, {1, 1}}, 2, 0, 1, {CSP_WRITETBL, TK_CHECKTHREADS}},
        {"a bad change ends the burst and is dropped; the changes after it stay",
         {{50, linkMsg(TK_SWITCHLINKDOWN, 1, 1, 0)}, {50, linkMsg(TK_SWITCHLINKDOWN, 1, 2, 0, 4)},
          {0, linkMsg(TK_SWITCHLINKDOWN, 1, 3, 0)}},
         {{0, 0}, {1, 0}}, 2, 0, 0, {TK_SWITCHLINKDOWN}},
        {"a change of another class ends the burst and is dropped",
         {{50, [] { MSG* m = new MSG(); m->hw.msgtype = TK_SWITCHLINKDOWN; return m; }()}},
         {{0, 0}}, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        std::vector<std::pair<milliseconds, MSG*>> msgs;
        for (const auto& [ms, m] : c.later) msgs.push_back({milliseconds(ms), m});
        // Messages without a delay are queued before the burst starts.
        while (!msgs.empty() && msgs.front().first.count() == 0) {
            routeQ().PutMsg(msgs.front().second);
            msgs.erase(msgs.begin());
        }
        r.feed(msgs);
        std::list<lnk_id_t> links{lnk_id_t{chipLoc(1, 0), 0}};
        r.route.numSwLinkDown = 1;
        const auto t0 = Clock::now();
        EXPECT_TRUE(collectLinkBurst(r.route, TK_SWITCHLINKDOWN, links, kQuiet));
        const auto took = Clock::now() - t0;
        r.join();
        EXPECT_EQ(ends(links), c.links);
        EXPECT_EQ(r.route.numSwLinkDown, c.downs);
        EXPECT_EQ(r.route.numSwLinkUp, c.ups);
        EXPECT_GE(took, c.quiets * kQuiet);
        EXPECT_EQ(leftTypes(), c.left);
    }
}

// The exit ends a burst at once and stays first in the queue; nothing is
// rerouted then.
TEST(LinkBurst, ExitEndsTheBurstAtOnce)
{
    Rig r;
    r.feed({{milliseconds(50), linkMsg(TK_SWITCHLINKDOWN, 1, 1, 0)},
            {milliseconds(50), other(CSP_WRITETBL)},
            {milliseconds(0), other(TK_TKREXIT)}});
    std::list<lnk_id_t> links{lnk_id_t{chipLoc(1, 0), 0}};
    const auto t0 = Clock::now();
    EXPECT_FALSE(collectLinkBurst(r.route, TK_SWITCHLINKDOWN, links, milliseconds(60000)));
    EXPECT_LT(Clock::now() - t0, milliseconds(30000));
    r.join();
    EXPECT_EQ(links.size(), 2u);
    EXPECT_EQ(leftTypes(), (std::vector<int>{TK_TKREXIT, CSP_WRITETBL}));
}

// Messages of other types arriving all the time do not stretch the quiet.
TEST(LinkBurst, OtherTrafficDoesNotStretchTheQuiet)
{
    Rig r;
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        while (!stop) {
            routeQ().PutMsg(other(CSP_WRITETBL));
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::list<lnk_id_t> links{lnk_id_t{chipLoc(1, 0), 0}};
    const auto t0 = Clock::now();
    collectLinkBurst(r.route, TK_SWITCHLINKDOWN, links, kQuiet);
    const auto took = Clock::now() - t0;
    // Five seconds of traffic: a wait that restarted at each arrival
    // would still be waiting.
    std::this_thread::sleep_for(milliseconds(5000) - std::min<Clock::duration>(took, milliseconds(5000)));
    stop = true;
    noise.join();
    EXPECT_GE(took, kQuiet);
    EXPECT_LT(took, milliseconds(4000));
    EXPECT_EQ(links.size(), 1u);
}

// The handler on a two-board fabric with the ideal tables and every
// adapter's tables: a cable between the boards goes down (both ends), and
// the two link-downs reach the route model in one pass.
struct Fabric : Rig {
    Fabric()
    {
        rtfab::FabricShape shape;
        shape.topology = TOP_32;
        rtfab::build(shape);
        route.DB = new DBaccess;
        route.pathCheckPauseMs = 0;
        EXPECT_EQ(route.establishEndPoints(), 1);
        DeviceDB db;
        unsigned np = 0;
        EXPECT_EQ(db.getNeighbor(chipLoc(1, 0), 0, farEnd, np), 0);
        farPort = np;
    }
    void prepare()
    {
        ASSERT_EQ(route.GenIdealTables(), 0);
        route.RtTable->setFirstDirectivePause(0);
        ASSERT_EQ(route.RtTable->needNewRoutes(1), 0);
        for (int e = 0; e < 32; ++e) {
            loc_id_t a = rtfab::Layout::adapter(0, e);
            ASSERT_EQ(route.RtTable->generateAdapterRoutes(a, 1), 0);
            ASSERT_GT(route.RtTable->generatePathTable(uint16_t(e)), 0);
        }
    }
    // Handles the first message as the loop does: then deletes it.
    void handle(MSG* m)
    {
        route.switchLinkChange(m);
        delete m;
    }
    // Path words of adapter e whose preferred bits are not all set.
    int degraded(int e) const
    {
        int n = 0;
        for (int d = 0; d < 32; ++d) n += ((route.RtTable->path_tbl_ptr[size_t(e)]->getPath(d) >> 56) & 0xF) != 0xF;
        return n;
    }
    loc_id_t farEnd;
    unsigned farPort = 0;
};

TEST(LinkBurst, OneBurstIsOneRerouteOfEveryLink)
{
    Fabric f;
    f.prepare();
    DeviceDB db;
    db.setStatus(chipLoc(1, 0), 0, NO_SIGNAL);
    db.setStatus(f.farEnd, f.farPort, NO_SIGNAL);
    f.feed({{milliseconds(100), linkMsg(TK_SWITCHLINKDOWN, f.farEnd.uid, f.farEnd.chip, f.farPort)}});
    const auto t0 = Clock::now();
    f.handle(linkMsg(TK_SWITCHLINKDOWN, 1, 0, 0));
    EXPECT_GE(Clock::now() - t0, kQuiet + milliseconds(100));
    f.join();
    EXPECT_EQ(f.route.numSwLinkDown, 2);
    // One model pass over both ends, then one pass of each planner.
    EXPECT_EQ(f.count("handleLinkStatusChange - Link status: "), 2u);
    EXPECT_EQ(f.count(">-------------------DONE------------------------<"), 1u);
    EXPECT_EQ(f.count("deltaProcessing - Complete.") + f.count("deltaProcessing - Nothing in DeltaRoutes list."), 1u);
    // The location without a network got it from the database.
    EXPECT_EQ(f.count("SwitchLinkEvent - Network number is: 1\n"), 1u);
    EXPECT_EQ(f.count("SwitchLinkEvent. No GenIdeal"), 0u);
    // Board 1's adapters leave by the link (their whole tables are checked)
    // and the others reach them over it (their paths to board 1 change).
    int fullChanged = 0, partialChanged = 0;
    for (int e = 0; e < 16; ++e) fullChanged += f.degraded(e) > 0;
    for (int e = 16; e < 32; ++e) partialChanged += f.degraded(e) > 0;
    EXPECT_GT(fullChanged, 0);
    EXPECT_GT(partialChanged, 0);
    EXPECT_TRUE(leftTypes().empty());
}

// Events for links the model already holds in that state (a link-up of a
// good link, as a booting fabric sends them, or a link-down of a link that
// was down when the model read its links) start no burst and do not stretch
// one; a real change among them is still collected and rerouted alone, and
// the model then holds that link in its new state.
TEST(LinkBurst, EventsThatChangeNothingTheModelHoldsMakeNoBurst)
{
    DeviceDB db;
    const loc_id_t a = chipLoc(1, 0), b = chipLoc(1, 1);
    auto status = [&](const loc_id_t& l, status_t st) {
        loc_id_t full = l;
        db.getNetworkPlane(full);
        db.setStatus(full, 0, st);
    };
    const struct Case {
        const char* name;
        unsigned first;                              // type of the handled message, on link a
        bool aDown;                                  // link a down in the database when the burst starts
        bool bDown;                                  // link b down when the model reads its links
        std::vector<std::pair<int, unsigned>> later;  // ms after the one before, type on link b
        int rerouted;                                // links handed to the model
        bool longWait;                               // the handler waits at least one quiet
    } cases[] = {
        {"a link-up of a good link returns at once", TK_SWITCHLINKUP, false, false, {}, 0, false},
        {"a link-down of a link already down returns at once", TK_SWITCHLINKDOWN, true, false, {}, 0, false},
        {"link-downs of a link already down do not stretch a real link-down's burst", TK_SWITCHLINKDOWN, true,
         true, {{600, TK_SWITCHLINKDOWN}, {600, TK_SWITCHLINKDOWN}, {600, TK_SWITCHLINKDOWN}, {600, TK_SWITCHLINKDOWN}},
         1, true},
        {"a good link-up taken after the quiet does not turn the burst", TK_SWITCHLINKDOWN, true, false,
         {{0, TK_SWITCHLINKUP}}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fabric f;
        status(b, c.bDown ? NO_SIGNAL : INITIALIZED);
        status(a, c.first == TK_SWITCHLINKDOWN && c.rerouted == 0 ? NO_SIGNAL : INITIALIZED);
        f.prepare();
        status(a, c.aDown ? NO_SIGNAL : INITIALIZED);
        std::vector<std::pair<milliseconds, MSG*>> msgs;
        for (const auto& [ms, type] : c.later) msgs.push_back({milliseconds(ms), linkMsg(type, 1, 1, 0)});
        while (!msgs.empty() && msgs.front().first.count() == 0) {
            routeQ().PutMsg(msgs.front().second);
            msgs.erase(msgs.begin());
        }
        f.feed(msgs);
        const auto t0 = Clock::now();
        f.handle(linkMsg(c.first, 1, 0, 0));
        const auto took = Clock::now() - t0;
        f.join();
        // Those that came after the burst are still queued.
        const std::vector<int> left = leftTypes();
        for (int t : left) EXPECT_EQ(t, TK_SWITCHLINKDOWN);
        EXPECT_EQ(f.count("handleLinkStatusChange - Link status: "), size_t(c.rerouted)) << f.log.str().substr(0, 3000);
        EXPECT_EQ(f.count("SwitchLinkEvent: link already in that state, nothing to reroute") + left.size(),
                  c.later.size() + (c.rerouted ? 0 : 1));
        EXPECT_EQ(size_t(f.route.numSwLinkDown + f.route.numSwLinkUp) + left.size(), c.later.size() + 1);
        if (c.longWait) {
            EXPECT_GE(took, kQuiet);
            // Link-downs 0.6 s apart stretching the burst would keep it
            // past 3.4 s (a link-up turning it shows in the links rerouted).
            EXPECT_LT(took, milliseconds(3000));
        } else {
            EXPECT_LT(took, kQuiet);
        }
    }
}

// After a burst the model holds its links as rerouted: the same link-down
// again changes nothing, the link-up once the link is good again does.
TEST(LinkBurst, TheModelHoldsTheLinksOfEachBurst)
{
    Fabric f;
    f.prepare();
    DeviceDB db;
    loc_id_t a = chipLoc(1, 0);
    db.getNetworkPlane(a);
    db.setStatus(a, 0, NO_SIGNAL);
    const struct Step {
        unsigned type;
        status_t st;          // link a's status before the event
        size_t reroutes;      // model passes so far
    } steps[] = {
        {TK_SWITCHLINKDOWN, NO_SIGNAL, 1},
        {TK_SWITCHLINKDOWN, NO_SIGNAL, 1},
        {TK_SWITCHLINKUP, INITIALIZED, 2},
        {TK_SWITCHLINKUP, INITIALIZED, 2},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(++n);
        db.setStatus(a, 0, s.st);
        f.handle(linkMsg(s.type, 1, 0, 0));
        EXPECT_EQ(f.count("handleLinkStatusChange - Link status: "), s.reroutes);
    }
}

TEST(LinkBurst, FirstMessageChecks)
{
    const struct Case {
        const char* name;
        bool verify;
        bool tables;
        int rc;
        const char* trace;
        bool rerouted;
    } cases[] = {
        {"verification mode ignores the event", true, true, 0,
         "SwitchLinkEvent: In Verificaton Mode. Ignoring switch link event \n", false},
        {"a bad return code", false, true, 3, "SwitchLinkDown: ERROR in TK_SWITCHLINKDOWN msg\n", false},
        {"no ideal tables yet: they are made first", false, false, 0,
         "SwitchLinkEvent. No GenIdeal, need to generate tables\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fabric f;
        if (c.tables) f.prepare();
        TKR_Glob::verifyMode = c.verify;
        // A second link-down already queued: collected only by a burst.
        routeQ().PutMsg(linkMsg(TK_SWITCHLINKDOWN, 1, 1, 0));
        f.handle(linkMsg(TK_SWITCHLINKDOWN, 1, 0, 0, c.rc));
        EXPECT_EQ(f.count(c.trace), 1u) << f.log.str().substr(0, 3000);
        EXPECT_EQ(f.count("handleLinkStatusChange - Link status: "), c.rerouted ? 2u : 0u);
        EXPECT_EQ(leftTypes(), c.rerouted ? std::vector<int>{} : std::vector<int>{TK_SWITCHLINKDOWN});
        EXPECT_EQ(f.route.numSwLinkDown, c.rerouted ? 2 : 0);
    }
}

// The model made by the ideal generation pauses its first path check for
// the setting's time.
TEST(LinkBurst, FirstPathCheckPausesForTheSetting)
{
    Fabric f;
    f.route.pathCheckPauseMs = 300;
    ASSERT_EQ(f.route.GenIdealTables(), 0);
    ASSERT_EQ(f.route.RtTable->needNewRoutes(1), 0);
    const auto t0 = Clock::now();
    EXPECT_GT(f.route.RtTable->checkPathTable(0), 0);
    EXPECT_GE(Clock::now() - t0, milliseconds(300));
}

TEST(LinkBurst, WaitsAreSettingsOfKavuconfig)
{
    const struct Case {
        const char* file;   // null: none
        unsigned burstMs, checkMs;
    } cases[] = {
        {nullptr, 10000, 4000},
        {"ROUTE_BURST_SECONDS=2\nROUTE_PATH_CHECK_SECONDS=1\n", 2000, 1000},
        {"ROUTE_BURST_SECONDS=0\nROUTE_PATH_CHECK_SECONDS=soon\n", 10000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        Rig r;
        if (c.file) lumotest::writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"), c.file);
        TKR_Route route;
        route.readRouteSettings();
        EXPECT_EQ(route.burstQuietMs, c.burstMs);
        EXPECT_EQ(route.pathCheckPauseMs, c.checkMs);
    }
}

}  // namespace
