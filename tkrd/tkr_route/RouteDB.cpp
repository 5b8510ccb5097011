/*
 * Answers the route manager's questions to the device database and turns several library results
 * into its own conventions, such as -1 for a failed list, 0xFFFF for a missing endpoint and type
 * 15 for no device. Lookups that route walks repeat build a key and try the walk cache first; on a
 * miss they call the library, count the call and remember the result, failures included. The list
 * queries and the validity reads and writes bypass the cache and reach the library each time.
 * getNeighbor sits on top of the cached helpers, so its adapter fallback is worked out afresh even
 * from cached answers.
 */
#include "RouteDB.h"

#include "RouteLog.h"

DBaccess::WalkCache::~WalkCache()
{
    // Only the outermost scope clears the answers; an inner one ending must leave them to the walk
    // still running. The vector keeps its grown length, so the next walk need not rehash its way
    // up again, and an unused cache skips the sweep.
    if (--db.cacheDepth == 0 && db.cacheUsed) {
        db.cache.assign(db.cache.size(), Answer());
        db.cacheUsed = 0;
    }
}

void DBaccess::remember(uint64_t key, int rc, uint32_t a, uint32_t b)
{
    // Outside a WalkCache nothing is kept, so later lookups see database changes at once.
    if (cacheDepth == 0) return;
    // At most half full, so that a probe ends soon.
    if (2 * (cacheUsed + 1) > cache.size()) {
        // The table starts at 4096 slots and doubles: storing the 2049th answer makes 2 * 2049
        // exceed 4096, so it grows to 8192. Lengths must stay powers of two because slot() masks
        // with size - 1. Each answer is placed anew, since its slot depends on that mask;
        // cacheUsed stays as it is because the same keys move over.
        std::vector<Answer> old(cache.size() ? 2 * cache.size() : 4096);
        old.swap(cache);
        for (const Answer& x : old)
            if (x.key) slot(x.key) = x;
    }
    Answer& s = slot(key);
    // A key already present is overwritten without being counted twice. Key 0 can mark a free slot
    // because question() puts a tag of 1 to 5 in the top byte.
    if (s.key == 0) ++cacheUsed;
    s.key = key;
    s.rc = rc;
    s.a = a;
    s.b = b;
}

int DBaccess::libNeighbor(const loc_id_t& loc, unsigned port, loc_id_t& next, unsigned& next_port)
{
    // The key is taken from loc and port alone; what the caller left in next is no part of the
    // question.
    const uint64_t k = question(NEIGHBOR, bits(loc), port);
    if (const Answer* a = cached(k)) {
        // The library leaves the far end alone when it finds no link.
        if (a->rc == 0) {
            next = fromBits(a->a);
            next_port = a->b;
        }
        return a->rc;
    }
    ++calls;
    int rc = DevDB.getNeighbor(loc, port, next, next_port);
    remember(k, rc, bits(next), next_port);
    return rc;
}

int DBaccess::libNetworkPlane(loc_id_t& loc)
{
    // The key must be built before the library call, which fills in network and plane in the same
    // loc and so changes its bits.
    const uint64_t k = question(NETPLANE, bits(loc), 0);
    if (const Answer* a = cached(k)) {
        // Both fields are put back whatever the code was, so a cached failure leaves loc as the
        // first call left it.
        loc.network = a->a;
        loc.plane = a->b;
        return a->rc;
    }
    ++calls;
    int rc = DevDB.getNetworkPlane(loc);
    remember(k, rc, loc.network, loc.plane);
    return rc;
}

int DBaccess::getGoodSMAList(int net, std::list<loc_id_t>& SMA)
{
    ++calls;
    if (DevDB.ListGoodSMAs(unsigned(net), SMA) != 0) {
        rtLog().Trace("ListGoodSMAs() failed. return -1", RT_L1);
        return -1;
    }
    rtLog().Trace("ListGoodSMAs() success. return 0", RT_L3);
    return 0;
}

int DBaccess::getSMAloc(unsigned short epID, loc_id_t& loc)
{
    ++calls;
    if (DevDB.getSMAloc(epID, loc) != 0) {
        rtLog().Trace("ListSMAloc() failed. return -1", RT_L1);
        return -1;
    }
    rtLog().Trace("ListSMAloc() success. return 0", RT_L4);
    return 0;
}

int DBaccess::numNets()
{
    ++calls;
    int n = DevDB.numNetworks();
    // The library's count serves the trace only; callers get 1 in either case.
    rtLog().Trace("numNets - Networks: %d", RT_L3, n);
    // One network is served, whatever the library reports.
    if (n != 1) rtLog().Trace("numNets - Fixing Network number", RT_L3);
    return 1;
}

int DBaccess::numEndPoints(std::vector<int>& planeId)
{
    ++calls;
    return DevDB.getLogicalEpCounts(planeId);
}

int DBaccess::numPlanes(int net)
{
    const uint64_t k = question(PLANES, uint32_t(net), 0);
    if (const Answer* a = cached(k)) return a->rc;
    ++calls;
    std::vector<unsigned> planes;
    int rc = DevDB.numPlanes(unsigned(net), planes);
    // A negative code passes through, anything else becomes the number of planes listed, so two
    // planes give 2. The answer then fits in rc alone and a and b stay unused.
    rc = rc < 0 ? rc : int(planes.size());
    remember(k, rc, 0, 0);
    return rc;
}

int DBaccess::routeDownloadStatus(loc_id_t loc, routeTblStatus routeStatus)
{
    ++calls;
    rtLog().Trace("routeDownloadStatus() - status: %d", RT_L3, int(routeStatus));
    return DevDB.setRouteTableValid(loc, routeStatus);
}

int DBaccess::pathDownloadStatus(loc_id_t loc, routeTblStatus routeStatus)
{
    ++calls;
    rtLog().Trace("pathDownloadStatus() - status: %d", RT_L3, int(routeStatus));
    return DevDB.setPathTableValid(loc, unsigned(routeStatus));
}

int DBaccess::setMLTValid(loc_id_t loc, MLTStatus value)
{
    ++calls;
    rtLog().Trace("setMLTValid() - status: %d", RT_L3, int(value));
    return DevDB.setMLTValid(loc, value);
}

int DBaccess::getTopology(unsigned int planeId)
{
    ++calls;
    rtLog().Trace("getTopology() - PlaneId: %d", RT_L3, planeId);
    topo_t topo;
    // The network is fixed at 1, in line with numNets(). A plane without endpoints counts as a
    // failure, so a result is either -1 or at least 1.
    if (DevDB.GetLogicalTopo(1, planeId, topo) != 0 || topo.num_endpoints == 0) {
        rtLog().Trace("getTopology - return -1", RT_L1);
        return -1;
    }
    rtLog().Trace("getTopology - endpoints: %d", RT_L3, topo.num_endpoints);
    return int(topo.num_endpoints);
}

int DBaccess::getEP(const loc_id_t& loc, unsigned short& scn, unsigned short& epId)
{
    const uint64_t k = question(ENDPOINT, bits(loc), 0);
    int rc;
    if (const Answer* a = cached(k)) {
        rc = a->rc;
        scn = uint16_t(a->a);
        epId = uint16_t(a->b);
    } else {
        ++calls;
        // Preset so that the remembered values are defined even if the library writes neither.
        scn = 0xFFFF;
        epId = 0xFFFF;
        rc = EP.getEPinfo(loc, scn, epId);
        remember(k, rc, scn, epId);
    }
    if (rc != 0) {
        scn = 0xFFFF;
        epId = 0xFFFF;
        // Positive library codes are negated, so 4 comes back as -4 and callers can test for < 0.
        // The cache holds the raw code, and this step runs for cached answers too.
        return rc < 0 ? rc : -rc;
    }
    return 0;
}

int DBaccess::getNeighbor(const loc_id_t& loc, unsigned loc_port, loc_id_t& next, unsigned& next_port)
{
    // No device: the frame bits stay, type 15, all else 0.
    loc_id_t none;
    // Set before the lookup because a lookup that finds no link leaves next and next_port alone;
    // the caller then gets this placeholder instead of stale data.
    none.frame = next.frame;
    none.type = NO_DEVICE_TYPE;
    next = none;
    next_port = 15;
    RouteLogging& log = rtLog();
    log.Trace("getNeighbor. -  for port %d ", RT_L4, loc_port);
    int rc = libNeighbor(loc, loc_port, next, next_port);
    if (rc == DB_NOT_FOUND) log.Trace("getNeighbor DB call failed", RT_L4);
    if (loc.type == SMA && loc_port == 1) {
        // Starts as failed, so that without a neighbour the plane lookup is skipped and the
        // fallback below is taken.
        int ret = -1;
        if (rc == 0) ret = libNetworkPlane(next);
        if (rc != 0 || ret != 0) {
            log.Trace("getNeighbor - getNeighbour or getNetworkPlane failed. rc=%d ret=%d", RT_L3, rc, ret);
            // The pair partner: the other chip of the pair, in the other
            // plane when the network has two.
            next = loc;
            // Chips pair as 0-1, 2-3 and so on: chip 5 gives 4, and plane 0 gives 1 when there are
            // two planes. With rc set to 0, port 1 of an adapter never reports a failure.
            next.chip = loc.chip ^ 1;
            if (numPlanes(int(loc.network)) > 1) next.plane = loc.plane ^ 1;
            rc = 0;
        }
    }
    // Network 0 means no usable far end, even when rc is 0. Callers must therefore check next.type
    // as well as the return code.
    if (next.network == 0) {
        next_port = 15;
        next.type = NO_DEVICE_TYPE;
    }
    if (rc != 0) log.Trace("getNeighbor. -  failed for loc/port %d ", RT_L3, loc_port);
    log.Trace("getNeighbor. -  found port %d ", RT_L4, next_port);
    return rc;
}

int DBaccess::getSwNum(const loc_id_t& loc, unsigned short& sn)
{
    ++calls;
    return DevDB.getSwitchNum(loc, sn);
}

int DBaccess::getEPmap(std::list<loc_id_t>& locID_list, std::list<ep_map_t>& EP_list)
{
    ++calls;
    EP.getEPmapping(locID_list, EP_list);
    return 0;
}

int DBaccess::getRtTblValid(int net, std::list<loc_id_t>& SMA)
{
    ++calls;
    if (DevDB.getRouteTableValid(unsigned(net), SMA) != 0) {
        rtLog().Trace("getRtTblValid() failed. return -1", RT_L1);
        return -1;
    }
    rtLog().Trace("getRtTblValid() success. return 0", RT_L3);
    return 0;
}

int DBaccess::listBadLinks(int net, std::list<lnk_id_t>& badLinks)
{
    ++calls;
    if (DevDB.ListBadLinks(unsigned(net), badLinks) != 0) {
        rtLog().Trace("ListBadLinks() failed. return -1", RT_L1);
        return -1;
    }
    rtLog().Trace("ListtBadLinks() success. return 0", RT_L3);
    return 0;
}

int DBaccess::getLinkStatus(const loc_id_t& loc, unsigned int port)
{
    const uint64_t k = question(STATUS, bits(loc), port);
    int st;
    if (const Answer* a = cached(k)) {
        // The status itself travels in the rc field. A 0 is remembered like any other, so within a
        // WalkCache a failed lookup is not tried again, though it is traced each time.
        st = a->rc;
    } else {
        ++calls;
        st = int(DevDB.getStatus(loc, port));
        remember(k, st, 0, 0);
    }
    if (st == 0) rtLog().Trace("getLinkStatus() failed ERROR. return %d", RT_L1, st);
    return st;
}

int DBaccess::getRouteValidperCec(const loc_id_t& loc, std::vector<unsigned int>& smas)
{
    int n = 0;
    // Walks all eight chip positions of the cage, whichever chip loc names. n counts this call's
    // finds only, while smas may already hold entries from before.
    for (unsigned c = 0; c < 8; ++c) {
        loc_id_t l = loc;
        l.chip = c;
        ++calls;
        if (DevDB.getRouteTableValid(l) == DB_RTVALID) {
            smas.push_back(c);
            ++n;
            rtLog().Trace("getRouteValidperCec - chip %d pushed into vector", RT_L3, c);
        }
    }
    rtLog().Trace("getRouteValidperCec - vector size: %d", RT_L3, int(smas.size()));
    return n;
}

// The sense is that of a comparison, 0 for equal, so the result must not be used as a plain truth
// value. The chip is left out, since chips of one board differ in it.
int DBaccess::sameNSB(const loc_id_t& loc, const loc_id_t& next)
{
    return loc.network == next.network && loc.plane == next.plane && loc.type == next.type &&
                   loc.frame == next.frame && loc.uid == next.uid
               ? 0
               : 1;
}
