/*
 * Keeps the routing model of one network: for each adapter its routes, the status of those routes
 * and a path table derived from that status. The order is generateEndpointRtTbl, then
 * needNewRoutes to load the id-to-number map and the bad links, then generateAdapterRoutes and
 * generatePathTable for an adapter. Later changes go through modifyAdapterRoutes for one
 * destination or handleLinkStatusChange for links, and are queued in DeltaRoutes or listed in
 * ptmod_locs. The tables are indexed over both planes, plane 0 in the first num_endpoints slots
 * and plane 1 in the next. Database access is the shared extDB when set, otherwise one that lives
 * for a single operation.
 */
#include "RtModel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "RouteDB.h"
#include "RouteLog.h"
#include "TKR_Glob.h"

// The database access of one operation: the model's given one, or one of
// its own for the operation.
class RouteGeneration::DbScope {
public:
    // Points at the member own when no access is given. Copying such an object would leave the
    // copy pointing into the original, so keep it a plain local variable.
    explicit DbScope(DBaccess* given) : db(given ? given : &own) {}
    DBaccess& operator*() { return *db; }
    DBaccess* operator->() { return db; }
    DBaccess* get() { return db; }

private:
    DBaccess own;
    DBaccess* db;
};

namespace {

// Puts p in slot i and frees what was there; an empty slot is fine because deleting null does
// nothing. The index must be in range, and any pointer still held to the old object is dead
// afterwards.
template <class T>
void replace(std::vector<T*>& v, size_t i, T* p)
{
    delete v[i];
    v[i] = p;
}

}  // namespace

// Reads the global flag once, at construction; a later change of the flag does not alter this
// model's chip manager.
RouteGeneration::RouteGeneration(Topology_t t) : RouteGeneration(t, TKR_Glob::QuenlorPMU.load()) {}

RouteGeneration::RouteGeneration(Topology_t t, bool quenlorPMU)
    : num_endpoints(16 * int(t)), chip_manager(new ChipManager(t, quenlorPMU)), topology(t)
{
    // Room for two planes even when only one is in use. A topology value of 4 gives 64 endpoints
    // per plane and 128 slots.
    const size_t n2 = size_t(2 * num_endpoints);
    ep_rtbl_ptr.assign(n2, nullptr);
    adapt_rtbl_ptr.assign(n2, nullptr);
    path_tbl_ptr.assign(n2, nullptr);
    status_tbl_ptr.assign(n2, nullptr);
    // 0xFFFF marks an id whose connection number is not known.
    epscn.assign(n2, 0xFFFF);
}

// The model owns the objects in its four pointer tables, the bad link lists and the chip manager.
RouteGeneration::~RouteGeneration()
{
    for (auto* p : ep_rtbl_ptr) delete p;
    for (auto* p : adapt_rtbl_ptr) delete p;
    for (auto* p : path_tbl_ptr) delete p;
    for (auto* p : status_tbl_ptr) delete p;
    clearBadLinks();
    delete chip_manager;
}

// Nulls each head after deleting it, so the destructor and a repeated findBadLinks do not free it
// twice.
void RouteGeneration::clearBadLinks()
{
    for (auto& b : bad_links) {
        delete b;
        b = nullptr;
    }
}

// Rebuilds the endpoint table for both planes. generateAdapterRoutes refuses a connection number
// whose slot here is empty, so this has to come first.
void RouteGeneration::generateEndpointRtTbl()
{
    RouteLogging& log = rtLog();
    log.Trace("generateEndpointRtTbl: num_endpoints=%d  topology=%d", RT_L2, num_endpoints, int(topology));
    log.Trace("ep_scn  plane  board  chip  port", RT_L4);
    for (int i = 0; i < 2 * num_endpoints; ++i) {
        Endpoint* e = new Endpoint(topology, i);
        replace(ep_rtbl_ptr, size_t(i), e);
        e->generateEndpointRoutes(chip_manager);
        log.Trace("  %d    %d    %d    %d    %d", RT_L4, e->ep_scn, e->ep_plane, e->ep_board, e->ep_chip, e->ep_port);
    }
}

// Reloads the plane count, the id-to-number map and the bad links; it does not itself decide
// whether routes are needed. A failing database call returns its own code and stops there, while
// success returns 0.
int RouteGeneration::needNewRoutes(int net)
{
    RouteLogging& log = rtLog();
    DbScope db(extDB);
    mismatch_SMAs.clear();
    int planes = db->numPlanes(net);
    if (planes < 0) {
        log.Trace("needNewRoutes: numPlanes() failure. net: %d  rc: %d", RT_L1, net, planes);
        return planes;
    }
    num_planes = planes;
    log.Trace("needNewRoutes: number of planes: %d", RT_L2, num_planes);
    std::list<loc_id_t> good;
    int rc = db->getGoodSMAList(net, good);
    if (rc != 0) {
        log.Trace("needNewRoutes: getGoodSMAList() failure. net: %d  rc: %d", RT_L1, net, rc);
        return rc;
    }
    log.Trace("needNewRoutes: number of good SMAs %d", RT_L2, int(good.size()));
    std::list<ep_map_t> eps;
    rc = db->getEPmap(good, eps);
    if (rc != 0) {
        log.Trace("needNewRoutes: getEPmap() failure. net:%d  rc:%d", RT_L1, net, rc);
        return rc;
    }
    // The map is sized for both planes: an id past it has no place.
    const int lim = std::min(limit(), int(epscn.size()));
    // An entry with a number or id out of range is traced and skipped, and the rest of the map is
    // still used.
    for (const ep_map_t& e : eps) {
        if (e.cur_scn >= limit()) {
            log.RouteTrace(e.SMAloc, "needNewRoutes: scn %d Out of Range for loc ", RT_L1 | RT_LOC_AFTER,
                           int(e.cur_scn));
            continue;
        }
        if (e.ep_id >= epscn.size()) {
            log.RouteTrace(e.SMAloc, "needNewRoutes: epId %d Out of Range for loc ", RT_L1 | RT_LOC_AFTER,
                           int(e.ep_id));
            continue;
        }
        epscn[e.ep_id] = e.cur_scn;
    }
    if (num_planes > 2) {
        log.Trace("needNewRoutes: Invalid number of planes: ", RT_L1);
    } else {
        // Ids the map does not mention route as if they sat at the number
        // equal to their id, unless another id holds that number.
        std::vector<bool> held(size_t(lim), false);
        // This pass has to finish before the fill below, since a number may be held by an id that
        // comes later in the map.
        for (int j = 0; j < lim; ++j)
            if (epscn[size_t(j)] < lim) held[epscn[size_t(j)]] = true;
        for (int i = 0; i < lim; ++i) {
            // The 0x800 bit marks an assumed number: id 5 becomes 0x805. generateAdapterRoutes
            // does not walk towards numbers from 0x7FF up, so assumed ones are left out of its
            // first pass.
            if (epscn[size_t(i)] == 0xFFFF && !held[size_t(i)]) epscn[size_t(i)] = uint16_t(i | 0x800);
            log.Trace("    %d     %d ", RT_L4, i, epscn[size_t(i)]);
        }
    }
    findBadLinks(net);
    return 0;
}

// Rebuilds the list of bad links of each plane. A nonzero result from listBadLinks counts as no
// bad links, and the old lists are gone by then, so the model is left with empty ones.
int RouteGeneration::findBadLinks(int net)
{
    RouteLogging& log = rtLog();
    DbScope db(extDB);
    clearBadLinks();
    std::list<lnk_id_t> links;
    if (db->listBadLinks(net, links) != 0) {
        log.Trace("findBadLinks: No bad links found by listBadLinks().", RT_L2);
        return 0;
    }
    BadLinks* tail[2] = {nullptr, nullptr};
    for (const lnk_id_t& l : links) {
        loc_id_t loc = l.loc_id;
        loc_id_t bare = loc;
        // With the type cleared, the word shows whether an SMA location has anything else in it;
        // the type alone would make it look filled.
        bare.type = 0;
        if (loc.word() == 0 || (loc.type == SMA && bare.word() == 0)) {
            log.Trace("findBadLinks: Invalid link in the bad links list ", RT_L1);
            continue;
        }
        unsigned short swnum = 0;
        if (loc.type == NSB || loc.type == ISB) db->getSwNum(loc, swnum);
        // In this topology, links on ports 0-3 of NSB chips 0-3 are kept out of the lists.
        if (topology == TOP_16 && loc.type == NSB && loc.chip < 4 && l.port < 4) continue;
        BadLinks* n = new BadLinks;
        n->addBadLink(nullptr, net, loc.plane, swnum, loc.chip, l.port, loc.type);
        // There are two lists, so only the lowest plane bit picks one. The tail pointer keeps the
        // links in the order the database gave them.
        unsigned pl = loc.plane & 1;
        if (!tail[pl]) bad_links[pl] = n;
        else tail[pl]->next = n;
        tail[pl] = n;
    }
    // Runs once for each plane that has a list, on its head, after the last link has been
    // appended.
    for (BadLinks* b : bad_links)
        if (b) b->setBadLinkLevel();
    return 0;
}

// Builds the routes and the status table of one adapter, replacing earlier ones. It needs the
// endpoint table and epscn to be filled. It returns -1 before touching any table when the adapter
// has no endpoint or its numbers do not fit, else 0.
int RouteGeneration::generateAdapterRoutes(loc_id_t& loc, int dir_type)
{
    RouteLogging& log = rtLog();
    DbScope db(extDB);
    unsigned short scn = 0xFFFF, epId = 0xFFFF;
    if (db->getEP(loc, scn, epId) != 0) {
        log.RouteTrace(loc, "generateAdapterRoutes: getEP() failure. loc:", RT_L1 | RT_LOC_AFTER);
        return -1;
    }
    // Nothing is written for an id or number the model has no place for.
    const int lim = std::min(limit(), int(adapt_rtbl_ptr.size()));
    if (epId >= adapt_rtbl_ptr.size() || scn >= ep_rtbl_ptr.size() || !ep_rtbl_ptr[scn]) {
        log.RouteTrace(loc, "generateAdapterRoutes: epId %d or scn %d Out of Range for loc ", RT_L1 | RT_LOC_AFTER,
                       int(epId), int(scn));
        return -1;
    }
    AdapterRoutes* ar = new AdapterRoutes(topology, epId);
    ar->loc = loc;
    ar->my_conn_id = scn;
    ar->adapt_id = epId;
    // While the routes are generated the adapter sees just the model's shared access, or null if
    // there is none. The access local to this call is lent only for the walks further down.
    ar->setDB(db.get() == extDB ? extDB : nullptr);
    replace(adapt_rtbl_ptr, epId, ar);
    if (num_planes == 1) ar->generateSinglePlaneRoutes(ep_rtbl_ptr[scn], epscn);
    else ar->generateDualPlaneRoutes(ep_rtbl_ptr[scn], epscn);
    // The walks of this call share its database access, and its answers.
    ar->setDB(db.get());
    // Declared after db, so it is destroyed before the access it refers to.
    DBaccess::WalkCache cache(*db);
    const int N = num_endpoints;
    for (int i = 0; i < lim; ++i) {
        unsigned short v = epscn[size_t(i)];
        // Skips ids without a number (0xFFFF) as well as the assumed numbers from 0x800 up.
        if (v >= 0x7FF) continue;
        // With two planes, source and destination must lie in the same half. For N of 64, source
        // 10 walks to 20 but not to 70.
        if (num_planes == 1 || (scn < N && v < N) || (scn >= N && v >= N)) ar->checkRoutes(i, 1);
    }
    RouteStatus* st = new RouteStatus(epId, limit());
    // Remembered because firstDirective looks for a nonzero value here.
    st->last_directive = dir_type;
    replace(status_tbl_ptr, epId, st);
    // The status covers the adapter's own plane only: with N of 64, id 70 fills destinations 64 to
    // 127. These mode 2 walks come after the mode 1 pass above, and modifyAdapterRoutes keeps the
    // same order.
    const int from = epId < N ? 0 : N;
    for (int d = from; d < from + N && d < lim; ++d) st->setStatus(d, uint16_t(ar->checkRoutes(d, 2)));
    // The local access dies with this call, so the adapter must not keep a pointer to it.
    ar->setDB(extDB);
    return 0;
}

// Builds a new path table for id i and adapts it to the route status. Returns limit() on success,
// which is a size and not a count of changes, and -1 for an id out of range.
int RouteGeneration::generatePathTable(unsigned short i)
{
    RouteLogging& log = rtLog();
    const int lim = std::min(limit(), int(path_tbl_ptr.size()));
    if (i >= lim) {
        log.Trace("generatePathTable: %d greater than %d", RT_L1, int(i), lim);
        return -1;
    }
    PathTable* pt = new PathTable(topology);
    pt->adapt_id = i;
    replace(path_tbl_ptr, i, pt);
    pt->setPathTable();
    // In verify mode the table stays as setPathTable made it, whatever the route status says.
    if (!TKR_Glob::verifyMode) {
        const RouteStatus* st = status_tbl_ptr[i];
        const int N = num_endpoints;
        const int from = i < N ? 0 : N;
        for (int d = from; d < from + N && d < lim; ++d) {
            // Without a status table each destination gets 15, which has all four low bits set.
            unsigned short s = st ? st->getStatus(d) : 15;
            pt->modifyPath(d, s);
            log.Trace("generatePathTable: dest %d status %d", RT_L4, d, int(s));
        }
    }
    return limit();
}

// Returns 1 as long as no status table carries a nonzero last_directive, else 0. Empty slots are
// passed over.
int RouteGeneration::firstDirective()
{
    const int lim = std::min(limit(), int(status_tbl_ptr.size()));
    for (int i = 0; i < lim; ++i)
        if (status_tbl_ptr[size_t(i)] && status_tbl_ptr[size_t(i)]->last_directive != 0) return 0;
    return 1;
}

// Walks an adapter's routes again and brings its path table in line, creating whatever is lacking.
// The result is the number of changed words if a path table existed, the value of
// generatePathTable if not, and -1 on failure.
int RouteGeneration::checkPathTable(unsigned short src_id)
{
    RouteLogging& log = rtLog();
    DbScope db(extDB);
    loc_id_t loc;
    int rc = db->getSMAloc(src_id, loc);
    if (rc != 0) {
        log.Trace("checkPathTable: src getSMAloc() failure. src_id=%d  rc=%d \n", RT_L1, int(src_id), rc);
        return -1;
    }
    const int lim = std::min(limit(), int(status_tbl_ptr.size()));
    if (src_id >= status_tbl_ptr.size()) {
        log.Trace("checkPathTable: %d greater than %d", RT_L1, int(src_id), int(status_tbl_ptr.size()));
        return -1;
    }
    // Give the fabric a moment to settle before the very first check.
    if (firstDirective() == 1 && firstPauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(firstPauseMs));
    if (!status_tbl_ptr[src_id]) status_tbl_ptr[src_id] = new RouteStatus(src_id, limit());
    // Existing routes are only walked again. Otherwise generateAdapterRoutes builds them and also
    // replaces the status table created just above.
    if (AdapterRoutes* ar = adapt_rtbl_ptr[src_id]) {
        const int N = num_endpoints;
        const int from = src_id < N ? 0 : N;
        ar->setDB(db.get());
        for (int d = from; d < from + N && d < lim; ++d)
            status_tbl_ptr[src_id]->setStatus(d, uint16_t(ar->checkRoutes(d, 2)));
        ar->setDB(extDB);
    } else {
        generateAdapterRoutes(loc, 2);
    }
    return path_tbl_ptr[src_id] ? modifyPathTable(src_id) : generatePathTable(src_id);
}

// Applies the stored status to the path words of the adapter's own plane and returns how many
// words differ afterwards. It does not walk routes, so the status has to be refreshed first, as
// checkPathTable does.
int RouteGeneration::modifyPathTable(unsigned short src_id)
{
    const int lim = std::min(limit(), int(path_tbl_ptr.size()));
    if (src_id >= lim) {
        rtLog().Trace("modifyPathTable: %d greater than %d ", RT_L1, int(src_id), lim);
        return -1;
    }
    PathTable* pt = path_tbl_ptr[src_id];
    const RouteStatus* st = status_tbl_ptr[src_id];
    if (!pt || !st) return -1;
    const int N = num_endpoints;
    const int from = src_id < N ? 0 : N;
    int changed = 0;
    for (int d = from; d < from + N && d < lim; ++d) {
        uint64_t before = pt->getPath(d);
        pt->modifyPath(d, st->getStatus(d));
        if (pt->getPath(d) != before) ++changed;
    }
    return changed;
}

// Recomputes the routes from one adapter to one destination and queues the difference. Tables the
// source does not have yet are created; the destination needs only an id and a number. If nothing
// changed, nothing is queued.
void RouteGeneration::modifyAdapterRoutes(loc_id_t& src, loc_id_t& dest, int)
{
    RouteLogging& log = rtLog();
    DbScope db(extDB);
    unsigned short src_scn, src_id, dest_scn, dest_id;
    int rc = db->getEP(src, src_scn, src_id);
    if (rc != 0) {
        log.RouteTrace(src, "modifyAdapterRoutes: src getEP() failure. rc=%d loc: \n", RT_L1 | RT_LOC_AFTER, rc);
        return;
    }
    rc = db->getEP(dest, dest_scn, dest_id);
    if (rc != 0) {
        log.RouteTrace(dest, "modifyAdapterRoutes: dest getEP() failure. rc=%d loc: \n", RT_L1 | RT_LOC_AFTER, rc);
        return;
    }
    const size_t lim = adapt_rtbl_ptr.size();
    if (src_id >= lim || dest_id >= lim || src_scn >= ep_rtbl_ptr.size() || !ep_rtbl_ptr[src_scn]) {
        log.Trace("modifyAdapterRoutes: src %d or dest %d Out of Range", RT_L1, int(src_id), int(dest_id));
        return;
    }
    AdapterRoutes* ar = adapt_rtbl_ptr[src_id];
    if (!ar) {
        ar = new AdapterRoutes(topology, src_id);
        ar->loc = src;
        ar->my_conn_id = src_scn;
        adapt_rtbl_ptr[src_id] = ar;
    }
    if (!path_tbl_ptr[src_id]) {
        path_tbl_ptr[src_id] = new PathTable(topology);
        path_tbl_ptr[src_id]->adapt_id = src_id;
        path_tbl_ptr[src_id]->setPathTable();
    }
    if (!status_tbl_ptr[src_id]) {
        status_tbl_ptr[src_id] = new RouteStatus(src_id, limit());
        // Counts as a directive for firstDirective, so a later checkPathTable will not pause.
        status_tbl_ptr[src_id]->last_directive = 1;
    }
    deltaRoutes rec;
    rec.deltaLoc = src;
    rec.index = dest_id;
    rec.deltaType = DELTA_MISMATCH;
    rec.VR.routes.assign(4, 0);
    rec.VR.validUpdate.assign(4, false);
    rec.VR.path.assign(1, 0);
    uint64_t kept[4];
    // The old routes and path word have to be saved before the modify calls overwrite them,
    // because they are the basis for the flags in the record.
    for (int k = 0; k < 4; ++k) kept[k] = ar->getRoute(dest_id, k);
    const uint64_t keptPath = path_tbl_ptr[src_id]->getPath(dest_id);
    if (num_planes == 1) ar->modifySinglePlaneRoutes(ep_rtbl_ptr[src_scn], dest_id, dest_scn);
    else ar->modifyDualPlaneRoutes(ep_rtbl_ptr[src_scn], dest_id, dest_scn);
    ar->setDB(db.get());
    // Mode 1 runs first, then mode 2, whose result becomes the status and is applied to the path
    // word.
    ar->checkRoutes(dest_id, 1);
    int s = ar->checkRoutes(dest_id, 2);
    ar->setDB(extDB);
    status_tbl_ptr[src_id]->setStatus(dest_id, uint16_t(s));
    path_tbl_ptr[src_id]->modifyPath(dest_id, uint16_t(s));
    // The record holds the four current routes; only the changed ones are
    // flagged, and a flagged word is never 0 (a route with no terminator).
    bool changed = false;
    for (int k = 0; k < 4; ++k) {
        uint64_t now = ar->getRoute(dest_id, k);
        rec.VR.routes[size_t(k)] = now;
        if (now != kept[k] && now != 0) {
            rec.VR.validUpdate[size_t(k)] = true;
            changed = true;
        }
    }
    const uint64_t nowPath = path_tbl_ptr[src_id]->getPath(dest_id);
    // The changed path word goes first, where the planner and the
    // duplicate check read it; 0 there means the path did not change.
    if (nowPath != keptPath) {
        rec.VR.path[0] = nowPath;
        changed = true;
    }
    // An update that changed nothing leaves a waiting record as it is.
    if (changed && !checkForDupDeltas(rec)) DeltaRoutes.push_back(rec);
}

// Looks for waiting records of the same adapter and destination and merges the update into those
// of type DELTA_MISMATCH. True tells modifyAdapterRoutes not to append its own record.
bool RouteGeneration::checkForDupDeltas(deltaRoutes update)
{
    RouteLogging& log = rtLog();
    log.RouteTrace(update.deltaLoc, "checkForDupDeltas: Checking Loc: ", RT_L3 | RT_LOC_AFTER);
    bool dup = false;
    for (deltaRoutes& d : DeltaRoutes) {
        if (d.deltaLoc != update.deltaLoc || d.index != update.index) continue;
        dup = true;
        log.Trace("checkForDupDeltas: duplicate index: %d", RT_L3, d.index);
        if (d.deltaType != DELTA_MISMATCH) continue;
        // The waiting record takes the update's current routes and keeps
        // the flags it had: a word flagged by either still differs from
        // what the adapter holds. A flagged word of 0 is never written.
        d.VR.routes.resize(4, 0);
        d.VR.validUpdate.resize(4, false);
        for (int k = 0; k < 4 && size_t(k) < update.VR.routes.size(); ++k) {
            const uint64_t now = update.VR.routes[size_t(k)];
            const bool flagged = size_t(k) < update.VR.validUpdate.size() && update.VR.validUpdate[size_t(k)];
            if (d.VR.routes[size_t(k)] != now) {
                d.VR.routes[size_t(k)] = now;
                log.Trace("checkForDupDeltas: Replacing route: %d", RT_L3, k);
            }
            // A flag set earlier survives an update that does not set it: waiting true, update
            // false and a route of 0x12 gives true. With a route of 0 the flag is cleared.
            d.VR.validUpdate[size_t(k)] = (d.VR.validUpdate[size_t(k)] || flagged) && now != 0;
        }
        uint64_t mine = d.VR.path.empty() ? 0 : d.VR.path[0];
        uint64_t theirs = update.VR.path.empty() ? 0 : update.VR.path[0];
        // 0: the update left the path word as it was.
        if (theirs != 0 && mine != theirs) {
            d.VR.path.assign(1, theirs);
            log.Trace("checkForDupDeltas: Replacing path: %d", RT_L3, d.index);
        }
    }
    if (!dup) log.Trace("checkForDupDeltas: new index: %d", RT_L3, update.index);
    return dup;
}

// Works in three steps. Each link first marks the sources it touches, LINK_FULL when the whole
// table must be checked or LINK_PARTIAL when only certain destinations matter, and those
// destinations collect in dests. The marked adapters that have a path table are then updated once
// each, however many links named them. Last, destinations left without a route are traced.
void RouteGeneration::handleLinkStatusChange(std::list<lnk_id_t> link_list)
{
    RouteLogging& log = rtLog();
    DbScope db(extDB);
    const int N = num_endpoints;
    const int lim = std::min(limit(), int(path_tbl_ptr.size()));
    marks.assign(size_t(lim), LINK_UNAFFECTED);
    std::vector<unsigned short> dests;
    // Ignores ids outside the table, so callers can pass what the database returned.
    auto markFull = [&](int e) {
        if (e >= 0 && e < lim) {
            marks[size_t(e)] = LINK_FULL;
            log.Trace("handleLinkStatusChange: for src %d", RT_L3, e);
        }
    };
    auto epOf = [&](const loc_id_t& a, int& ep) {
        unsigned short scn, id;
        if (db->getEP(a, scn, id) != 0) return false;
        ep = id;
        return true;
    };
    // A destination adapter without an endpoint id gets the id of its
    // switch position.
    auto destId = [&](const loc_id_t& chip, unsigned port, const loc_id_t& a, unsigned plane) {
        // The computed id follows the cabling position. With topology 4, N of 64, switch 3, chip
        // 5, port 2 and plane 1, the switch becomes 3 - 2 = 1 and the id is 0 + 4 + 2 + 64 = 70.
        int ep;
        if (epOf(a, ep) && ep != 0xFFFF) return ep;
        unsigned short s = 0;
        db->getSwNum(chip, s);
        int sw = int(s);
        if (int(topology) > 3) sw -= int(topology) / 2;
        return 16 * (sw - 1) + 4 * (int(chip.chip) - 4) + int(port) + N * int(plane);
    };
    // Collects the destinations on ports 0-3 of chip E. An empty port is skipped, and ids that are
    // negative or 0xFFFF and above are dropped.
    auto addDestsOfChip = [&](const loc_id_t& E, unsigned plane, bool traceDest) {
        for (unsigned p = 0; p < 4; ++p) {
            loc_id_t a;
            unsigned ap;
            if (db->getNeighbor(E, p, a, ap) != 0 || a.type == NO_DEVICE_TYPE) continue;
            int id = destId(E, p, a, plane);
            if (traceDest) log.Trace("handleLinkStatusChange: for dest %d", RT_L3, id);
            if (id >= 0 && id < 0xFFFF) dests.push_back(uint16_t(id));
        }
    };
    // The test of N comes first to avoid dividing by zero. With N of 64, id 70 belongs to plane 1.
    auto inPlane = [&](int ep, unsigned plane) { return N > 0 && ep / N == int(plane); };

    while (!link_list.empty()) {
        lnk_id_t l = link_list.front();
        link_list.pop_front();
        const loc_id_t& loc = l.loc_id;
        const unsigned plane = loc.plane, chip = loc.chip, type = loc.type, port = l.port;
        int level = linkLevel(type, chip, port);
        if (level < 0) {
            log.Trace("handleLinkStatusChange - Invalid link type: %d  ", RT_L1, int(type));
            continue;
        }
        log.Trace("handleLinkStatusChange - Link status: %d  ", RT_L2, db->getLinkStatus(loc, port));
        if (level == 0) continue;
        // The link is on a chip with adapters on ports 0-3. They lose a way out towards many
        // destinations, so their whole tables are checked.
        if (level == 1 && chip >= 4) {
            for (unsigned p = 0; p < 4; ++p) {
                loc_id_t a;
                unsigned ap;
                int ep;
                if (db->getNeighbor(loc, p, a, ap) != 0 || a.type == NO_DEVICE_TYPE) continue;
                if (epOf(a, ep)) markFull(ep);
            }
        } else if (level == 1) {
            // Seen from the far side of a level 1 link, the adapters behind chip E are the
            // affected destinations, and other sources in the plane need just those entries
            // updated.
            loc_id_t E;
            unsigned ep_port;
            if (db->getNeighbor(loc, port, E, ep_port) != 0 || E.type == NO_DEVICE_TYPE) continue;
            addDestsOfChip(E, plane, false);
            std::list<loc_id_t> good;
            if (dests.empty() || db->getGoodSMAList(1, good) != 0) continue;
            log.Trace("handleLinkStatusChange: case 1 Good SMAs %d", RT_L3, int(good.size()));
            for (const loc_id_t& g : good) {
                loc_id_t n;
                unsigned np;
                int ep;
                if (db->getNeighbor(g, 0, n, np) != 0) continue;
                // Sources attached to E itself are passed over.
                if (n.frame == E.frame && n.uid == E.uid && n.chip == E.chip) continue;
                // A source that already has a mark keeps it, so LINK_FULL is not reduced to
                // LINK_PARTIAL.
                if (!epOf(g, ep) || ep >= lim || marks[size_t(ep)] != 0 || !inPlane(ep, plane)) continue;
                marks[size_t(ep)] = LINK_PARTIAL;
            }
        } else if (level == 2 && type == NSB) {
            // Ports 4-7 lead to the chips that carry adapters; every adapter found on their ports
            // 0-3 is marked for a full check.
            for (unsigned p = 4; p < 8; ++p) {
                loc_id_t E;
                unsigned ep_port;
                if (db->getNeighbor(loc, p, E, ep_port) != 0 || E.type == NO_DEVICE_TYPE) continue;
                for (unsigned q = 0; q < 4; ++q) {
                    loc_id_t a;
                    unsigned ap;
                    int ep;
                    if (db->getNeighbor(E, q, a, ap) != 0 || a.type == NO_DEVICE_TYPE) continue;
                    if (epOf(a, ep)) markFull(ep);
                }
            }
        } else if (level == 2) {  // ISB port 0-3
            // The chip B at the other end leads through its ports 4-7 to the affected
            // destinations, so two neighbour steps are needed before the adapters are reached.
            loc_id_t B;
            unsigned bp;
            if (db->getNeighbor(loc, port, B, bp) != 0 || B.type == NO_DEVICE_TYPE) continue;
            for (unsigned p = 4; p < 8; ++p) {
                loc_id_t E;
                unsigned ep_port;
                if (db->getNeighbor(B, p, E, ep_port) != 0 || E.type == NO_DEVICE_TYPE) continue;
                addDestsOfChip(E, plane, true);
            }
            std::sort(dests.begin(), dests.end());
            dests.erase(std::unique(dests.begin(), dests.end()), dests.end());
            std::list<loc_id_t> good;
            if (dests.empty() || db->getGoodSMAList(1, good) != 0) continue;
            log.Trace("handleLinkStatusChange: case 2 Good SMAs %d", RT_L3, int(good.size()));
            for (const loc_id_t& g : good) {
                loc_id_t n;
                unsigned np;
                int ep;
                if (db->getNeighbor(g, 0, n, np) != 0) continue;
                if (db->sameNSB(n, B) == 0) continue;
                if (!epOf(g, ep) || ep >= lim || marks[size_t(ep)] == LINK_FULL || !inPlane(ep, plane)) continue;
                marks[size_t(ep)] = LINK_PARTIAL;
            }
        } else {  // level 3
            // A level 3 link is not traced to particular adapters: all good adapters of its plane
            // are checked in full.
            std::list<loc_id_t> good;
            if (db->getGoodSMAList(1, good) != 0) continue;
            log.Trace("handleLinkStatusChange: case 3 Good SMAs %d", RT_L3, int(good.size()));
            for (const loc_id_t& g : good) {
                int ep;
                if (epOf(g, ep) && inPlane(ep, plane)) markFull(ep);
            }
        }
    }
    std::sort(dests.begin(), dests.end());
    // Links can name the same destination more than once. Repeats must go, because
    // updatePathTableEntries sorts its list but does not remove them, and a repeat would break a
    // run of consecutive ids.
    dests.erase(std::unique(dests.begin(), dests.end()), dests.end());
    std::list<unsigned short> destList(dests.begin(), dests.end());
    for (int e = 0; e < lim; ++e) {
        if (marks[size_t(e)] == LINK_FULL && path_tbl_ptr[size_t(e)]) {
            int r = checkPathTable(uint16_t(e));
            loc_id_t sl;
            // Only a positive result lists the adapter: 0 means that no path word changed, -1 that
            // the check failed.
            if (r > 0 && db->getSMAloc(uint16_t(e), sl) == 0) {
                // Once listed, the adapter gets its whole table when ready.
                if (std::find(ptmod_locs.begin(), ptmod_locs.end(), sl) == ptmod_locs.end()) ptmod_locs.push_back(sl);
                log.Trace("handleLinkStatusChange: FULL on f%d-%d  ep:%d", RT_L2, int(sl.frame), int(sl.uid), e);
            }
        } else if (marks[size_t(e)] == LINK_PARTIAL && path_tbl_ptr[size_t(e)] && !destList.empty()) {
            loc_id_t sl;
            if (db->getSMAloc(uint16_t(e), sl) != 0) continue;
            updatePathTableEntries(sl, destList);
            log.Trace("handleLinkStatusChange: PARTIAL on f%d-%d  ep:%d", RT_L2, int(sl.frame), int(sl.uid), e);
        }
    }
    // The four fixed alternatives may all be gone: each destination left
    // without one is named once for this change, nothing else is done.
    for (int e = 0; e < lim; ++e) {
        if (marks[size_t(e)] == LINK_UNAFFECTED || !status_tbl_ptr[size_t(e)]) continue;
        const int from = e < N ? 0 : N;
        // Traces d when its status is 0, except for the adapter itself, ids beyond the table and
        // ids the database has no location for.
        auto unreachable = [&](int d) {
            loc_id_t dl;
            if (d == e || d >= lim || status_tbl_ptr[size_t(e)]->getStatus(d) != 0 ||
                db->getSMAloc(uint16_t(d), dl) != 0)
                return;
            log.Trace("handleLinkStatusChange: no usable route from ep:%d to ep:%d (f%d-%d-%d)", RT_L1, e, d,
                      int(dl.frame), int(dl.uid), int(dl.chip));
        };
        if (marks[size_t(e)] == LINK_FULL)
            for (int d = from; d < from + N; ++d) unreachable(d);
        else
            for (unsigned short d : destList) unreachable(int(d));
    }
}

// Walks the routes from one adapter to the listed destinations and queues new path words as
// DELTA_PATH records, one for each run of consecutive ids. The adapter must already have routes, a
// status table and a path table; otherwise nothing is changed.
void RouteGeneration::updatePathTableEntries(loc_id_t src, std::list<unsigned short>& dest_list)
{
    RouteLogging& log = rtLog();
    DbScope db(extDB);
    unsigned short scn, id;
    int rc = db->getEP(src, scn, id);
    if (rc != 0) {
        log.RouteTrace(src, "updatePathTableEntries: src getEP() failure. rc=%d loc: \n", RT_L1 | RT_LOC_AFTER, rc);
        return;
    }
    const int lim = std::min(limit(), int(adapt_rtbl_ptr.size()));
    AdapterRoutes* ar = id < lim ? adapt_rtbl_ptr[id] : nullptr;
    if (!ar) {
        log.RouteTrace(src, "updatePathTableEntries: Adapter Routes not set. loc: \n", RT_L1 | RT_LOC_AFTER);
        return;
    }
    RouteStatus* st = status_tbl_ptr[id];
    if (!st) {
        log.RouteTrace(src, "updatePathTableEntries: Status table not set. loc: \n", RT_L1 | RT_LOC_AFTER);
        return;
    }
    PathTable* pt = path_tbl_ptr[id];
    if (!pt) return;
    std::vector<unsigned short> ds(dest_list.begin(), dest_list.end());
    std::sort(ds.begin(), ds.end());
    ar->setDB(db.get());
    // The results are held back until all destinations are walked, so the stored status remains
    // available for comparison.
    std::vector<int> fresh(ds.size());
    int differs = 0;
    for (size_t k = 0; k < ds.size(); ++k) {
        fresh[k] = ar->checkRoutes(ds[k], 2);
        if (st->getStatus(ds[k]) != fresh[k]) ++differs;
    }
    ar->setDB(extDB);
    // If no status differs nothing is queued, but a single difference sends the words of the whole
    // list.
    if (differs == 0) return;
    deltaRoutes run;
    // Queues the current run. The old records are removed before the new one is added, as it would
    // match its own test.
    auto flush = [&]() {
        log.Trace("UpdatePathTable: src_id=%d  count=%d size=%d", RT_L2, int(id), int(run.VR.path.size()),
                  int(run.VR.path.size()));
        // A waiting run of the adapter inside this one is stale: this one
        // carries the current words (a CEC never ready would pile them up).
        const int lo = run.index, hi = run.index + int(run.VR.path.size());
        DeltaRoutes.remove_if([&](const deltaRoutes& w) {
            return w.deltaType == DELTA_PATH && w.deltaLoc == run.deltaLoc && w.index >= lo &&
                   w.index + int(w.VR.path.size()) <= hi;
        });
        DeltaRoutes.push_back(run);
    };
    for (size_t k = 0; k < ds.size(); ++k) {
        unsigned short d = ds[k];
        st->setStatus(d, uint16_t(fresh[k]));
        pt->modifyPath(d, uint16_t(fresh[k]));
        // A gap in the ids ends the run. Destinations 4, 5, 6 and 9 give one record at index 4
        // with three words and another at index 9 with one.
        if (k == 0 || d != ds[k - 1] + 1) {
            if (k != 0) flush();
            run = deltaRoutes();
            run.deltaLoc = src;
            run.index = d;
            run.deltaType = DELTA_PATH;
            run.VR.routes.assign(4, 0);
            run.VR.validUpdate.assign(4, false);
        }
        // Read after modifyPath, so the record carries the updated word. Its position plus
        // run.index is the destination id.
        run.VR.path.push_back(pt->getPath(d));
    }
    // The loop queues a run only when the next one starts, so the last run is still pending here.
    if (!ds.empty()) flush();
}
