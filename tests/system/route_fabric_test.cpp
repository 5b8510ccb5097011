// The route manager on running fabrics: the daemon at OPERATIONAL with its
// ideal tables, the switch connection numbers it gave the adapters, and
// the route tables the route code builds from the daemon's database (its
// dumps), walked through the simulator's description.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceDB.h"
#include "RouteDB.h"
#include "RtModel.h"
#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// One daemon run against its own simulator: construction writes the configuration and starts the
// daemon, `has` waits on its logs, and `stop` ends it. A caller checks `sim.ready` first, because
// when the simulator fails to start `tkrd` stays null and `stop` would dereference it.
class FabricRun {
public:
    FabricRun(const std::string& fabricText, const std::string& intended) : sim(root, fabricText)
    {
        if (!sim.ready) return;
        // The configuration and the work directory are in place before the daemon is started on
        // them.
        writeFile(root.at("/opt/lumo/data/tkrSwConfig"), intended + "\n");
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = startTkrd(root, sim.port, root.at("/tmp/work"));
    }
    std::string log(const std::string& name) const { return root.at("/var/lumo/log/" + name); }
    bool has(const std::string& file, const std::string& text, int s = 120)
    {
        return waitForText(log(file), text, seconds(s));
    }
    // Asks for an orderly end with SIGINT and waits up to 90 seconds; the test expects 0 back.
    int stop()
    {
        tkrd->signal(SIGINT);
        return tkrd->wait(seconds(90));
    }
    // Declaration order matters: `sim` is constructed from `root`, and destruction runs backwards,
    // so the process handle goes first, then the simulator, then the directory both work in.
    TempRoot root;
    Palsim sim;
    std::unique_ptr<Process> tkrd;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
}

loc_id_t locOf(const std::string& hex) { return loc_id_t::fromWord(uint32_t(std::stoul(hex, nullptr, 16))); }

// Takes the number between the parentheses, so a token ending in "(3)" gives status 3. Without
// parentheses both positions are npos, the arithmetic wraps round and the whole token is parsed as
// the number.
status_t statusOf(const std::string& tok)
{
    size_t a = tok.find('('), b = tok.find(')');
    return status_t(std::stoi(tok.substr(a + 1, b - a - 1)));
}

// The daemon's database as its dumps at PROCESS_SMAS and its Init log
// show it, rebuilt in this process: devices, cables, link states and
// switch connection numbers, networks, the endpoint map.
struct Rebuilt {
    std::map<uint32_t, unsigned> scnOf;   // adapter word -> scn of its port 0
    // Ordered by endpoint id; writeRoutes walks it both for sources and for destinations.
    std::map<unsigned, loc_id_t> byEpid;  // network 1
    std::map<uint32_t, unsigned> mapScn;  // adapter word -> scn of its endpoint map entry
    int planes = 0, nsbs = 0, isbs = 0;
};

// Fills the database in dependent order: devices, networks, cables with link states, then the
// endpoint map, whose lines are matched against the adapters the link table put in `scnOf`. The
// `db` object is local, yet writeRoutes reads the result through its own DBaccess, so the old
// contents must be cleared first or a previous case would leak into this one.
Rebuilt rebuild(const FabricRun& f)
{
    Rebuilt r;
    DeviceDB::clearAll();
    DeviceDB db;
    EP_map ep;
    std::set<uint32_t> units;
    for (const std::string& l : readLines(f.log("PROCESS_SMAS.dev_tab"))) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream is(l);
        std::string hex, n, p, t, fr, c, s, st;
        unsigned board = 0;
        is >> hex >> n >> p >> t >> fr >> c >> s >> st >> board;
        loc_id_t loc = locOf(hex);
        if (loc.type == SMA) {
            // An adapter line creates its own entries, while a switch has one line per chip and
            // its board must be created once only. The set key joins frame and unit: frame 101,
            // unit 2 gives 101 * 256 + 2 = 25858.
            db.createSMAEntries(loc);
        } else if (units.insert((loc.frame << 8) | loc.uid).second) {
            db.createDeviceAndLinkEntries(loc.frame, loc.uid, NSB);
            db.setTypeSwitch(loc.frame, loc.uid, loc.type, board);
        }
        // Plane ids count from 1 while the location's plane counts from 0.
        if (loc.type != SMA) db.setPlaneID(loc, 1 + loc.plane);
        db.setStatus(loc, statusOf(st));
    }
    std::vector<std::string> nets;
    for (const std::string& l : readLines(f.log("TKR_Init.log")))
        if (l.rfind("network id ", 0) == 0) nets.push_back(l);
    // Keyed by plane id, so when the log printed a plane more than once the last line wins.
    std::map<unsigned, NetworkTblEntry> planes;
    for (const std::string& l : nets) {
        NetworkTblEntry e;
        int v[9];
        // All nine fields must match for a line to count, though only the logical sizes are kept;
        // lines of networks other than 1 are dropped.
        if (std::sscanf(l.c_str(),
                        "network id %d num_planes %d plane_id %d log ISBs %d log NSBs %d log endpoints %d phy ISBs %d "
                        "phy NSBs %d phy endpoints %d",
                        &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) != 9 || v[0] != 1)
            continue;
        e.network_id = 1;
        e.num_planes = unsigned(v[1]);
        e.plane_id = unsigned(v[2]);
        e.logical = {unsigned(v[3]), unsigned(v[4]), unsigned(v[5])};
        planes[e.plane_id] = e;
    }
    for (const auto& [pid, e] : planes) {
        db.createNetworkEntry(e);
        r.planes = int(e.num_planes);
        r.nsbs = int(e.logical.num_NSBs);
        r.isbs = int(e.logical.num_ISBs);
    }
    // Sixteen endpoints per node board: 1 board gives 16 and 8 boards give 128, the same figures
    // the cases pass as `N`.
    db.setNetworkPlane(unsigned(r.planes), 1, 2, 1, unsigned(16 * r.nsbs));
    for (const std::string& l : readLines(f.log("PROCESS_SMAS.lnk_tab"))) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream is(l);
        std::string hex, x, arrow, nhex, st;
        unsigned port, nport, board, riser, plane, scn;
        std::string rep;
        is >> hex >> x >> x >> x >> x >> x >> x >> port >> arrow >> nhex;
        // Columns are read by position, so a change in the dump's layout has to be followed in
        // these skip counts.
        for (int i = 0; i < 6; ++i) is >> x;
        is >> nport;
        std::string bar;
        is >> bar;
        for (int i = 0; i < 9; ++i) is >> x;  // expected neighbour, its port, "|"
        is >> st >> board >> riser >> plane >> rep >> scn;
        loc_id_t a = locOf(hex), b = locOf(nhex);
        // A neighbour word with frame 0 means no cable is recorded; such a port still gets its
        // status.
        if (b.frame != 0) db.setNeighbor(a, port, b, nport);
        db.setStatus(a, port, statusOf(st));
        if (a.type == SMA && port == 0) r.scnOf[a.word()] = scn;
    }
    // The last endpoint map the Init log printed.
    std::vector<std::string> lines = readLines(f.log("TKR_Init.log"));
    // The map may be printed several times as adapters come in; only the last one is complete
    // enough to use.
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "EP map:") start = i;
    for (size_t i = start + 1; i < lines.size(); ++i) {
        unsigned net, id, scn, fr, cg, chip;
        // The first line that does not fit the pattern ends the map.
        if (std::sscanf(lines[i].c_str(), "  network %u epid %u scn %u f%u-%u chip %u", &net, &id, &scn, &fr, &cg,
                        &chip) != 6)
            break;
        // A map line carries frame, cage and chip but not the adapter word, so the word is found
        // by comparing those three parts. An entry with no adapter in the link table is ignored.
        for (const auto& [w, s] : r.scnOf) {
            loc_id_t a = loc_id_t::fromWord(w);
            if (a.frame == fr && a.uid == cg && a.chip == chip) {
                ep.addToMap(a, uint16_t(id), uint16_t(scn));
                r.mapScn[w] = scn;
                db.setEPid(a, uint16_t(id));
                if (net == 1) r.byEpid[id] = a;
            }
        }
    }
    return r;
}

std::string adapterText(const loc_id_t& a)
{
    return std::to_string(a.frame) + "-" + std::to_string(a.uid) + ":" + std::to_string(a.chip);
}

// The ideal tables of every adapter of the rebuilt database, as the route
// code computes them, written as a file of words; the number of words.
size_t writeRoutes(const Rebuilt& r, const std::string& path)
{
    // The topology value is the number of node boards: 1 for the dual-plane fabric, 8 for the 8+4
    // one.
    Topology_t t = Topology_t(r.nsbs);
    RouteGeneration model(t, false);
    DBaccess db;
    model.setDB(&db);
    // The endpoint table and the check for new routes come before any adapter's own routes are
    // generated.
    model.generateEndpointRtTbl();
    EXPECT_EQ(model.needNewRoutes(1), 0);
    std::ostringstream os;
    size_t words = 0;
    for (const auto& [id, a] : r.byEpid) {
        loc_id_t loc = a;
        EXPECT_EQ(model.generateAdapterRoutes(loc, 1), 0) << adapterText(a);
        const AdapterRoutes* ar = model.adapt_rtbl_ptr[id];
        // A missing table is skipped here but shows up in runCase, where the word count then falls
        // short.
        if (!ar) continue;
        for (const auto& [did, d] : r.byEpid) {
            // Planes are not joined, so only destinations in the same plane get words; the adapter
            // itself is among them.
            if (d.plane != a.plane) continue;
            for (int k = 0; k < 4; ++k) {
                char w[32];
                std::snprintf(w, sizeof w, "0x%016llx", (unsigned long long)ar->getRoute(int(did), k));
                os << adapterText(a) << " " << adapterText(d) << " " << w << "\n";
                ++words;
            }
        }
    }
    writeFile(path, os.str());
    return words;
}

struct Case {
    const char* name;
    std::string fabric;
    std::string intended;
    int adapters;
    // Room for endpoints, not adapters present: a dual-plane plane has 16 but holds only 8
    // adapters.
    int N;  // endpoints per plane
    int cecs;
};

// Checks three things in turn: the daemon reaches OPERATIONAL without errors, its connection
// numbers agree in link table, endpoint map and scratchpads, and the routes computed from the
// rebuilt database deliver in the simulator. The waits come before rebuild, which reads the dumps
// and logs only once.
void runCase(const Case& c)
{
    SCOPED_TRACE(c.name);
    FabricRun f(c.fabric, c.intended);
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.has("TKR_Init.log", "TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n", 240));
    // The ideal tables of the topology, then every adapter's own.
    ASSERT_TRUE(f.has("TKR_Route.log", "GenIdealTables - GENERATEIDEAL completed successfully.\n"))
        << readFile(f.log("TKR_Route.log")).substr(0, 3000);
    std::string route;
    ASSERT_TRUE(waitFor([&] {
        route = readFile(f.log("TKR_Route.log"));
        return int(count(route, "SmaLinkUp: epId=")) >= c.adapters;
    }, seconds(120)))
        << route.substr(0, 4000);
    for (const std::string& l : readLines(f.log("TKR_Route.log"))) EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;

    Rebuilt r = rebuild(f);
    // Switch connection numbers: every adapter's below its planes' end,
    // none twice, the second plane's from N.
    ASSERT_EQ(int(r.scnOf.size()), c.adapters);
    // With N = 16, plane 0 must use 0 to 15 and plane 1 must use 16 to 31.
    std::set<unsigned> seen;
    for (const auto& [w, scn] : r.scnOf) {
        loc_id_t a = loc_id_t::fromWord(w);
        EXPECT_GE(int(scn), int(a.plane) * c.N) << adapterText(a);
        EXPECT_LT(int(scn), int(a.plane + 1) * c.N) << adapterText(a);
        EXPECT_TRUE(seen.insert(scn).second) << "scn " << scn << " twice";
    }
    ASSERT_EQ(int(r.byEpid.size()), c.adapters);
    // The endpoint map and the service processors' scratchpads hold the
    // same numbers.
    for (const auto& [w, scn] : r.scnOf) EXPECT_EQ(r.mapScn[w], scn) << adapterText(loc_id_t::fromWord(w));
    for (int k = 1; k <= c.cecs; ++k) {
        const std::string q = f.sim.cmd("query cec cec" + std::to_string(k) + " table=7");
        ASSERT_EQ(q.compare(0, 3, "ok "), 0) << q;
        const std::string hex = q.substr(3);
        // Eight adapters with 8 bytes each make 64 bytes, or 128 hex digits.
        ASSERT_GE(hex.size(), 128u) << q;
        for (const auto& [w, scn] : r.scnOf) {
            loc_id_t a = loc_id_t::fromWord(w);
            // CEC number k is matched with cage number k, which the fabric descriptions have to
            // keep to.
            if (int(a.uid) != k) continue;
            const std::string e = hex.substr(16 * a.chip, 4);
            // The number is stored low byte first, so the two bytes are swapped before parsing:
            // "1200" becomes "0012", which is 18.
            unsigned padScn = unsigned(std::stoul(e.substr(2, 2) + e.substr(0, 2), nullptr, 16));
            EXPECT_EQ(padScn, scn) << "scratchpad of " << adapterText(a);
        }
    }

    const std::string words = f.root.at("/tmp/routes.txt");
    size_t n = writeRoutes(r, words);
    // Dual-plane: 16 / 2 = 8 adapters a plane, so 16 * 8 * 4 = 512 words in all and 32 delivered
    // for each adapter. 8+4: 64 adapters in one plane, 16384 words and 256 each.
    const size_t perPlane = size_t(c.adapters / r.planes);
    EXPECT_EQ(n, size_t(c.adapters) * perPlane * 4);
    std::string q = f.sim.cmd("query routes file=" + words);
    ASSERT_EQ(q.compare(0, 3, "ok "), 0) << q;
    const std::string each = " delivered=" + std::to_string(perPlane * 4) + " looping=0 uncabled=0 down=0 wrong=0";
    EXPECT_EQ(int(count(q, each)), c.adapters) << q.substr(0, 2000);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

TEST(RouteFabric, DualPlaneFabricRoutesDeliverEverywhere)
{
    runCase({"dual-plane", startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab", ""),
             "1 2 1", 16, 16, 2});
}

// Twelve boards, 8 node boards and 4 intermediate ones, with a CEC of 8
// adapters on each node board, drawn by sim/mkfabric.py.
TEST(RouteFabric, EightPlusFourFabricRoutesDeliverEverywhere)
{
    // Holds only the generated description; the run itself makes its own root inside FabricRun.
    TempRoot tmp;
    const std::string path = tmp.at("/nsb8-isb4-cecs.fab");
    const std::string cmd = "python3 " + std::string(LUMO_SOURCE_DIR) + "/sim/mkfabric.py 8+4 --cecs 1 --out " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    runCase({"8+4", startedCecsFabric(path, ""), "1 1 8", 64, 128, 8});
}

}  // namespace
