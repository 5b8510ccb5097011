// The route model on fabrics in the device database: adapter route tables
// and their tests against the links, path words, route status, bad links,
// link changes at each level, and the delta records.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "RouteDB.h"
#include "RouteFabric.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TestSupport.h"

namespace {

using rtfab::Layout;

// A model over a built fabric with the ideal tables, the map and every
// adapter's routes, status and path table.
struct Model {
    explicit Model(Topology_t t, int planes = 1, bool reversedIds = false)
    {
        rtfab::FabricShape shape;
        shape.topology = t;
        shape.planes = planes;
        if (reversedIds)
            shape.epOf = [](unsigned scn, unsigned N) { return (scn / N) * N + (N - 1 - scn % N); };
        lay = rtfab::build(shape);
        rg.reset(new RouteGeneration(t, false));
        rg->setDB(&db);
        rg->setFirstDirectivePause(0);
        rg->generateEndpointRtTbl();
        EXPECT_EQ(rg->needNewRoutes(1), 0);
    }
    void allTables()
    {
        for (int pl = 0; pl < lay.planes; ++pl)
            for (int e = 0; e < lay.N; ++e) {
                loc_id_t a = Layout::adapter(pl, e);
                ASSERT_EQ(rg->generateAdapterRoutes(a, 1), 0);
                ASSERT_EQ(rg->generatePathTable(id(a)), lay.N * lay.planes);
            }
    }
    unsigned short id(const loc_id_t& a)
    {
        unsigned short scn, ep;
        db.getEP(a, scn, ep);
        return ep;
    }
    int count(int mark) const
    {
        const auto& m = rg->linkMarks();
        return int(std::count(m.begin(), m.end(), mark));
    }
    Layout lay;
    DBaccess db;
    std::unique_ptr<RouteGeneration> rg;
};

TEST(AdapterTable, NewTableHoldsTheNoHopWordEverywhere)
{
    auto ar = std::make_unique<AdapterRoutes>(TOP_512, 3);
    for (int k = 0; k < 4; ++k)
        for (int d = 0; d < AdapterRoutes::MAX_EPS; ++d) ASSERT_EQ(ar->getRoute(d, k), NO_HOP_ROUTE);
    EXPECT_EQ(ar->getRoute(1024, 0), NO_HOP_ROUTE);
    EXPECT_EQ(ar->getRoute(0, 4), NO_HOP_ROUTE);
}

TEST(AdapterTable, DualPlaneFillTakesOnlyTheSourcesPlane)
{
    ChipManager cm(TOP_512, false);
    auto ep = std::make_unique<Endpoint>(TOP_512, 700);
    ep->generateEndpointRoutes(&cm);
    std::vector<unsigned short> map(1024, 0xFFFF);
    map[600] = 700;   // plane 2: routed from the twin's entry 188
    map[601] = 100;   // plane 1: not this source's plane
    map[602] = 0x800 | 602;
    auto ar = std::make_unique<AdapterRoutes>(TOP_512, 700);
    ar->generateDualPlaneRoutes(ep.get(), map);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ar->getRoute(600, k), ep->routes(k)[188].route);
        EXPECT_EQ(ar->getRoute(601, k), NO_HOP_ROUTE);
        EXPECT_EQ(ar->getRoute(602, k), ep->routes(k)[90].route);
        EXPECT_EQ(ar->getRoute(603, k), NO_HOP_ROUTE);
    }
    ar->modifyDualPlaneRoutes(ep.get(), 601, 100);  // across planes: nothing
    EXPECT_EQ(ar->getRoute(601, 0), NO_HOP_ROUTE);
    ar->modifyDualPlaneRoutes(ep.get(), 601, 513);
    EXPECT_EQ(ar->getRoute(601, 0), ep->routes(0)[1].route);
}

// Tables by endpoint id with ids that are not the switch connection
// numbers: every destination of the plane verified and valid, and every
// route of the table delivered by the cabling to the id it is filed under.
TEST(AdapterTable, GeneratedTablesVerifyAndWalkByEndpointId)
{
    for (auto c : {std::make_pair(TOP_64, 1), std::make_pair(TOP_16, 2), std::make_pair(TOP_48, 1)}) {
        Model m(c.first, c.second, true);
        m.allTables();
        rtfab::Cabling cab;
        const int N = m.lay.N;
        for (int pl = 0; pl < c.second; ++pl)
            for (int e = 0; e < N; ++e) {
                loc_id_t a = Layout::adapter(pl, e);
                unsigned short id = m.id(a);
                AdapterRoutes* ar = m.rg->adapt_rtbl_ptr[id];
                ASSERT_NE(ar, nullptr);
                const RouteStatus* st = m.rg->status_tbl_ptr[id];
                for (int d = pl * N; d < (pl + 1) * N; ++d) {
                    EXPECT_EQ(ar->checkRoutes(d, 1), 0) << id << "->" << d;
                    EXPECT_EQ(st->getStatus(d), 15);
                    for (int k = 0; k < 4; ++k) EXPECT_EQ(cab.walk(a, ar->getRoute(d, k)), d) << id << "->" << d;
                    EXPECT_EQ(m.rg->path_tbl_ptr[id]->getPath(d) >> 56, 0x2Fu);
                }
                // The other plane's destinations keep the no-hop word.
                int other = c.second == 2 ? (1 - pl) * N : -1;
                if (other >= 0) {
                    EXPECT_EQ(ar->getRoute(other, 0), NO_HOP_ROUTE);
                }
            }
    }
}

// One alternative under a changed fabric: what testRoute gives and
// whether the valid mask keeps it.
TEST(AdapterTable, RouteTestsAgainstLinkStates)
{
    Model m(TOP_16);
    m.allTables();
    DeviceDB db;
    const loc_id_t src = Layout::adapter(0, 0);  // board 1 chip 4 port 0
    const loc_id_t chip4 = Layout::chip(0, 1, 4), chip0 = Layout::chip(0, 1, 0);
    // 0 -> 5 (chip 5 port 1), first hop port 4: chip 4 -> chip 0 -> chip 5.
    const uint64_t onBoard = 0x0451F00000000000ULL;
    const uint64_t sameChip = 0x02F0000000000000ULL;
    AdapterRoutes* ar = m.rg->adapt_rtbl_ptr[m.id(src)];
    ar->setDB(&m.db);
    struct Case {
        const char* what;
        std::function<void()> change;
        uint64_t route;
        int test;
    } cases[] = {
        {"all good", [] {}, onBoard, 0},
        {"no-hop word", [] {}, NO_HOP_ROUTE, 0},
        {"switch-to-switch link down", [&] { db.setStatus(chip4, 4, KNOWN_DISABLED); }, onBoard, 1},
        {"adapter link down", [&] { db.setStatus(src, 0, KNOWN_DISABLED); }, onBoard, 2},
        {"adapter link down, same chip", [&] { db.setStatus(src, 0, KNOWN_DISABLED); }, sameChip, 2},
        {"missing link into the destination chip", [&] { db.setNeighbor(chip0, 5, loc_id_t(), 0); }, onBoard, 3},
        {"missing link earlier on the node board", [&] { db.setNeighbor(chip4, 4, loc_id_t(), 0); }, onBoard, 1},
        {"no adapter link", [&] { db.setNeighbor(src, 0, loc_id_t(), 0); }, onBoard, 2},
    };
    for (const Case& c : cases) {
        Model fresh(TOP_16);
        fresh.allTables();
        AdapterRoutes* a = fresh.rg->adapt_rtbl_ptr[fresh.id(src)];
        a->setDB(&fresh.db);
        c.change();
        EXPECT_EQ(a->testRoute(c.route), c.test) << c.what;
        uint64_t four[4] = {c.route, c.route, c.route, c.route};
        int valid = a->checkRoutes(5, four, 2);
        EXPECT_EQ(valid, c.test == 1 ? 0 : 15) << c.what;
    }
    (void)ar;
    // A no-hop word never verifies.
    uint64_t none[4] = {NO_HOP_ROUTE, 0, 1, onBoard};
    Model fresh(TOP_16);
    fresh.allTables();
    AdapterRoutes* a = fresh.rg->adapt_rtbl_ptr[fresh.id(src)];
    EXPECT_EQ(a->checkRoutes(5, none, 1), 8 + 4 + 2);
    EXPECT_EQ(a->checkRoutes(5, none, 3), 0);
}

TEST(PathWords, FieldsMasksAndEngineeringControls)
{
    PathWord w;
    w.setPathWord(37, 600);
    EXPECT_EQ(w.path >> 56, 0x2Fu);
    EXPECT_EQ((w.path >> 40) & 0xFFFF, 37u);
    EXPECT_EQ((w.path >> 36) & 0xF, 1u);
    EXPECT_EQ((w.path >> 24) & 0xFFF, 600u);
    EXPECT_EQ(w.path & 0xFFFFFF, 0u);
    w.modifyPathWord(0xA);
    EXPECT_EQ(w.path, PathWord::make(37, 600, 0x2A));
    EXPECT_EQ(PathWord::make(1, 2), 0x2F00011002000000ULL);

    PathTable pt(TOP_16);
    pt.adapt_id = 9;
    pt.setPathTable();
    for (int d = 0; d < PathTable::MAX_EPS; ++d) ASSERT_EQ(pt.getPath(d), PathWord::make(9, d));
    pt.modifyPath(3, 0);
    EXPECT_EQ(pt.getPath(3) >> 56, 0x20u);
    pt.modifyPath(1024, 0);  // outside: nothing
    EXPECT_EQ(pt.getPath(1024), 0u);
    const unsigned controls[] = {0x2F, 0x24, 0x00, 0x28, 0x2E, 0x22, 0x21, 0x27, 0x26, 0x2F};
    for (int opt = 0; opt <= 9; ++opt)
        EXPECT_EQ(pt.getPathDelta(4, 5, opt), PathWord::make(4, 5, controls[opt])) << opt;

    RouteStatus st(7, 32);
    EXPECT_EQ(st.last_directive, 0);
    for (int d = 0; d < 32; ++d) EXPECT_EQ(st.getStatus(d), 15);
    st.setStatus(40, 3);  // outside: nothing
    EXPECT_EQ(st.getStatus(40), 0);
}

TEST(BadLinkLevels, ByDeviceChipAndPort)
{
    struct Case {
        unsigned type, chip, port;
        unsigned level;
    } cases[] = {
        {ISB, 1, 5, 3}, {ISB, 1, 2, 2}, {NSB, 2, 1, 2}, {NSB, 2, 6, 1},
        {NSB, 6, 2, 0}, {NSB, 6, 7, 1}, {SMA, 3, 0, 0}, {BPA, 0, 0, 9},
    };
    BadLinks head;
    BadLinks* tail = &head;
    bool first = true;
    for (const Case& c : cases) {
        BadLinks* n = first ? &head : new BadLinks;
        n->addBadLink(nullptr, 1, 0, 3, c.chip, c.port, c.type);
        n->level = 9;
        if (!first) tail->next = n;
        tail = n;
        first = false;
    }
    head.setBadLinkLevel();
    int i = 0;
    for (BadLinks* b = &head; b; b = b->next, ++i) EXPECT_EQ(b->level, cases[i].level) << i;
}

TEST(RouteModel, MapFillsDefaultsAndRefusesWhatHasNoPlace)
{
    Model m(TOP_16, 2);
    DeviceDB db;
    EP_map ep;
    // Endpoint 3 leaves the map; endpoint 4 moves to a number past both
    // planes; endpoint 6 takes an id past the model.
    loc_id_t a3 = Layout::adapter(0, 3), a4 = Layout::adapter(0, 4), a6 = Layout::adapter(0, 6);
    ep.removeLoc(a3);
    db.setEPid(a3, 4095);
    ep.setCurrentSCN(1, 4, 40);
    ep.removeLoc(a6);
    ep.addToMap(a6, 40, 6);
    db.setEPid(a6, 40);
    m.rg->epscn.assign(m.rg->epscn.size(), 0xFFFF);
    EXPECT_EQ(m.rg->needNewRoutes(1), 0);
    EXPECT_EQ(m.rg->num_planes, 2);
    EXPECT_EQ(m.rg->epscn[0], 0);
    EXPECT_EQ(m.rg->epscn[17], 17);
    // 3 and 6 are not mentioned and no id holds their number: identity.
    EXPECT_EQ(m.rg->epscn[3], 0x800 | 3);
    EXPECT_EQ(m.rg->epscn[6], 0x800 | 6);
    // 4's number 40 is refused; 4 is held by nobody else: identity too.
    EXPECT_EQ(m.rg->epscn[4], 0x800 | 4);
    ASSERT_EQ(m.rg->epscn.size(), 32u);
    // Routes of an adapter whose id has no place: refused, nothing made.
    EXPECT_EQ(m.rg->generateAdapterRoutes(a6, 1), -1);
    EXPECT_EQ(m.rg->generateAdapterRoutes(a4, 1), -1);
    EXPECT_EQ(m.rg->generateAdapterRoutes(a3, 1), -1);
    loc_id_t a0 = Layout::adapter(0, 0);
    EXPECT_EQ(m.rg->generateAdapterRoutes(a0, 1), 0);
    EXPECT_EQ(m.rg->generatePathTable(32), -1);
    EXPECT_EQ(m.rg->modifyPathTable(32), -1);
    // The default identity 0x800 | 3 is routed but not verified.
    EXPECT_EQ(m.rg->adapt_rtbl_ptr[0]->getRoute(3, 0), m.rg->ep_rtbl_ptr[0]->routes(0)[3].route);
}

TEST(RouteModel, VerificationModeKeepsTheDefaultControlByte)
{
    Model m(TOP_16);
    DeviceDB db;
    db.setStatus(Layout::chip(0, 1, 4), 4, KNOWN_DISABLED);
    db.setStatus(Layout::chip(0, 1, 4), 5, KNOWN_DISABLED);
    db.setStatus(Layout::chip(0, 1, 4), 6, KNOWN_DISABLED);
    db.setStatus(Layout::chip(0, 1, 4), 7, KNOWN_DISABLED);
    loc_id_t a = Layout::adapter(0, 0);
    ASSERT_EQ(m.rg->generateAdapterRoutes(a, 1), 0);
    TKR_Glob::verifyMode = true;
    m.rg->generatePathTable(0);
    TKR_Glob::verifyMode = false;
    for (int d = 0; d < 16; ++d) EXPECT_EQ(m.rg->path_tbl_ptr[0]->getPath(d) >> 56, 0x2Fu);
    m.rg->generatePathTable(0);
    EXPECT_EQ(m.rg->path_tbl_ptr[0]->getPath(0) >> 56, 0x2Fu);  // same chip
    EXPECT_EQ(m.rg->path_tbl_ptr[0]->getPath(5) >> 56, 0x20u);  // every route leaves chip 4
}

// Link changes at each level on a TOP_64 plane: which adapters are marked,
// and what goes to the planner.
TEST(RouteModel, LinkChangesMarkAdaptersByLevel)
{
    struct Case {
        const char* what;
        loc_id_t loc;
        unsigned port;
        int full, partial;
        int ptmod;  // -1: not counted
    };
    const loc_id_t nsb1c4 = Layout::chip(0, 3, 4), nsb1c0 = Layout::chip(0, 3, 0);
    const loc_id_t isb1c0 = Layout::chip(0, 1, 0), isb1c4 = Layout::chip(0, 1, 4);
    const Case cases[] = {
        {"level 0: adapter link", Layout::adapter(0, 0), 0, 0, 0, 0},
        {"level 0: endpoint chip adapter port", nsb1c4, 1, 0, 0, 0},
        // The four adapters of the chip lose the routes of that first hop.
        {"level 1 at an endpoint chip", nsb1c4, 5, 4, 0, 4},
        {"level 1 at chip 0-3", nsb1c0, 5, 0, 60, 0},
        // Only the sources whose second hop is port 1 go through it.
        {"level 2 at a node board", nsb1c0, 1, 16, 0, 4},
        {"level 2 at an intermediate board", isb1c0, 0, 0, 48, 0},
        // A TOP_64 route crosses an intermediate chip without using its
        // on-board ports: all are checked, none changes.
        {"level 3", isb1c4, 5, 64, 0, 0},
    };
    for (const Case& c : cases) {
        Model m(TOP_64);
        m.allTables();
        DeviceDB db;
        loc_id_t far;
        unsigned fp = 0;
        db.getNeighbor(c.loc, c.port, far, fp);
        db.setStatus(c.loc, c.port, KNOWN_DISABLED);
        if (far.frame) db.setStatus(far, fp, KNOWN_DISABLED);
        lnk_id_t l;
        l.loc_id = c.loc;
        db.getDevType(l.loc_id);
        db.getNetworkPlane(l.loc_id);
        l.port = c.port;
        m.rg->handleLinkStatusChange({l});
        EXPECT_EQ(m.count(LINK_FULL), c.full) << c.what;
        EXPECT_EQ(m.count(LINK_PARTIAL), c.partial) << c.what;
        if (c.full == 0 && c.partial == 0) {
            EXPECT_TRUE(m.rg->ptmod_locs.empty()) << c.what;
            EXPECT_TRUE(m.rg->DeltaRoutes.empty()) << c.what;
        }
        if (c.ptmod >= 0) {
            EXPECT_EQ(int(m.rg->ptmod_locs.size()), c.ptmod) << c.what;
        }
        if (c.partial > 0) {
            EXPECT_FALSE(m.rg->DeltaRoutes.empty()) << c.what;
            for (const deltaRoutes& d : m.rg->DeltaRoutes) {
                EXPECT_EQ(d.deltaType, DELTA_PATH);
                EXPECT_EQ(d.VR.routes, std::vector<uint64_t>(4, 0));
            }
        }
        // The link bounces while nothing was downloaded (the CECs are not
        // ready): what waits is not repeated.
        const size_t ptmod = m.rg->ptmod_locs.size(), deltas = m.rg->DeltaRoutes.size();
        for (status_t st : {INITIALIZED, KNOWN_DISABLED}) {
            db.setStatus(c.loc, c.port, st);
            if (far.frame) db.setStatus(far, fp, st);
            m.rg->handleLinkStatusChange({l});
        }
        EXPECT_EQ(m.rg->ptmod_locs.size(), ptmod) << c.what;
        EXPECT_LE(m.rg->DeltaRoutes.size(), deltas) << c.what;
    }
    // On TOP_128 routes between quads cross the intermediate boards' own
    // ports: a level-3 failure changes path words.
    {
        Model m(TOP_128);
        m.allTables();
        DeviceDB db;
        lnk_id_t l;
        l.loc_id = Layout::chip(0, 1, 4);
        db.getDevType(l.loc_id);
        db.getNetworkPlane(l.loc_id);
        l.port = 5;
        db.setStatus(l.loc_id, 5, KNOWN_DISABLED);
        m.rg->handleLinkStatusChange({l});
        EXPECT_EQ(m.count(LINK_FULL), 128);
        EXPECT_FALSE(m.rg->ptmod_locs.empty());
        EXPECT_LT(int(m.rg->ptmod_locs.size()), 128);
    }
    // A link end of another type is skipped and the next one handled.
    Model m(TOP_64);
    m.allTables();
    lnk_id_t bpa, lvl1;
    bpa.loc_id = Layout::chip(0, 3, 4);
    bpa.loc_id.type = BPA;
    lvl1.loc_id = Layout::chip(0, 3, 4);
    lvl1.loc_id.network = 1;
    lvl1.port = 5;
    m.rg->handleLinkStatusChange({bpa, lvl1});
    EXPECT_EQ(m.count(LINK_FULL), 4);
}

// With every uplink of an endpoint chip down, its four adapters have no
// usable alternative towards the others: the route log names each such
// destination once for the change, and the routes stay the fixed ones.
TEST(RouteModel, DestinationsWithoutAnyAlternativeAreNamedOncePerChange)
{
    Model m(TOP_16);
    m.allTables();
    DeviceDB db;
    const loc_id_t c = m.lay.nodeChip(0, 0);
    std::list<lnk_id_t> links;
    for (unsigned port = 4; port < 8; ++port) {
        loc_id_t far;
        unsigned fp = 0;
        db.getNeighbor(c, port, far, fp);
        db.setStatus(c, port, KNOWN_DISABLED);
        if (far.frame) db.setStatus(far, fp, KNOWN_DISABLED);
        lnk_id_t l;
        l.loc_id = c;
        db.getDevType(l.loc_id);
        db.getNetworkPlane(l.loc_id);
        l.port = port;
        links.push_back(l);
    }
    std::ostringstream os;
    RouteLogging* keep = logIt;
    logIt = new RouteLogging(&os);
    logIt->setTraceLevel(1);
    m.rg->handleLinkStatusChange(links);
    const std::string text = os.str();
    delete logIt;
    logIt = keep;
    // Adapter 0 reaches the three others of its chip, none beyond it.
    for (int d = 1; d < m.lay.N; ++d) {
        const std::string line = "no usable route from ep:0 to ep:" + std::to_string(d) + " ";
        EXPECT_EQ(lumotest::countOf(text, line), d < 4 ? 0u : 1u) << d;
    }
    EXPECT_EQ(lumotest::countOf(text, "no usable route from ep:0 to ep:0 "), 0u);
}

TEST(RouteModel, PathRunsOfTheListedDestinations)
{
    Model m(TOP_64);
    m.allTables();
    loc_id_t src = Layout::adapter(0, 0);
    unsigned short id = m.id(src);
    RouteStatus* st = m.rg->status_tbl_ptr[id];
    std::list<unsigned short> dests = {20, 7, 5, 6};
    // Nothing differs: nothing is made.
    m.rg->updatePathTableEntries(src, dests);
    EXPECT_TRUE(m.rg->DeltaRoutes.empty());
    st->setStatus(6, 0);
    m.rg->updatePathTableEntries(src, dests);
    ASSERT_EQ(m.rg->DeltaRoutes.size(), 2u);
    const deltaRoutes& a = m.rg->DeltaRoutes.front();
    const deltaRoutes& b = m.rg->DeltaRoutes.back();
    EXPECT_EQ(a.index, 5);
    EXPECT_EQ(a.VR.path.size(), 3u);
    EXPECT_EQ(b.index, 20);
    EXPECT_EQ(b.VR.path.size(), 1u);
    EXPECT_EQ(a.VR.path[1], m.rg->path_tbl_ptr[id]->getPath(6));
    EXPECT_EQ(st->getStatus(6), 15);
}

TEST(RouteModel, MismatchRecordsAfterADestinationMoves)
{
    Model m(TOP_16);
    m.allTables();
    EP_map ep;
    loc_id_t src = Layout::adapter(0, 0), dest = Layout::adapter(0, 5);
    // The adapter with id 5 now answers at switch connection number 9.
    ep.setCurrentSCN(1, 5, 9);
    m.rg->modifyAdapterRoutes(src, dest, 1);
    ASSERT_EQ(m.rg->DeltaRoutes.size(), 1u);
    deltaRoutes d = m.rg->DeltaRoutes.front();
    EXPECT_EQ(d.deltaType, DELTA_MISMATCH);
    EXPECT_EQ(d.index, 5);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(d.VR.routes[size_t(k)], m.rg->ep_rtbl_ptr[0]->routes(k)[9].route);
        EXPECT_TRUE(d.VR.validUpdate[size_t(k)]);
    }
    EXPECT_EQ(d.VR.path.at(0), 0u);
    // The same move reported again (the switch side and the bring-up both
    // see it) changes nothing in the model: the waiting record keeps the
    // four current routes and its flags, no flagged word is 0.
    m.rg->modifyAdapterRoutes(src, dest, 1);
    ASSERT_EQ(m.rg->DeltaRoutes.size(), 1u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(m.rg->DeltaRoutes.front().VR.routes[size_t(k)], m.rg->ep_rtbl_ptr[0]->routes(k)[9].route);
        EXPECT_NE(m.rg->DeltaRoutes.front().VR.routes[size_t(k)], 0u);
        EXPECT_TRUE(m.rg->DeltaRoutes.front().VR.validUpdate[size_t(k)]);
    }
    // A second move of the same destination refreshes the waiting record.
    ep.setCurrentSCN(1, 5, 13);
    m.rg->modifyAdapterRoutes(src, dest, 1);
    ASSERT_EQ(m.rg->DeltaRoutes.size(), 1u);
    EXPECT_EQ(m.rg->DeltaRoutes.front().VR.routes[0], m.rg->ep_rtbl_ptr[0]->routes(0)[13].route);
    // A PATH record at that adapter and index counts as a duplicate too.
    m.rg->DeltaRoutes.front().deltaType = DELTA_PATH;
    ep.setCurrentSCN(1, 5, 5);
    m.rg->modifyAdapterRoutes(src, dest, 1);
    EXPECT_EQ(m.rg->DeltaRoutes.size(), 1u);
    // Nothing changed: no record.
    m.rg->DeltaRoutes.clear();
    m.rg->modifyAdapterRoutes(src, dest, 1);
    EXPECT_TRUE(m.rg->DeltaRoutes.empty());
}

TEST(RouteModel, CheckPathTableCountsChangedWords)
{
    Model m(TOP_16);
    m.allTables();
    EXPECT_EQ(m.rg->firstDirective(), 0);
    EXPECT_EQ(m.rg->checkPathTable(0), 0);
    DeviceDB db;
    db.setStatus(Layout::chip(0, 1, 4), 4, KNOWN_DISABLED);
    // Routes of adapters 0-3 with first hop 4 lose one alternative for
    // every destination off chip 4.
    EXPECT_EQ(m.rg->checkPathTable(0), 12);
    EXPECT_EQ(m.rg->path_tbl_ptr[0]->getPath(5) >> 56, 0x27u);
    EXPECT_EQ(m.rg->checkPathTable(200), -1);
}

}  // namespace
