/*
 * Holds the routes one adapter uses, indexed by destination endpoint id, and checks them against
 * the device database. The generate methods translate each endpoint id through epscn into a switch
 * connection number and copy the four alternatives the source Endpoint has for it; the modify
 * methods do the same for one destination. checkRoutes then judges the alternatives by walking
 * them, with verifyRoute for where a route ends and testRoute for the state of its links. The
 * walks start at loc, which has to be set before they are used.
 */
#include "RtAdapterTable.h"

#include <memory>

#include "RouteDB.h"
#include "RouteLog.h"
#include "RtEndpoint.h"

namespace {

// The walks' database access: the one given, or one of their own.
class WalkDB {
public:
    explicit WalkDB(DBaccess* given) : db(given)
    {
        // The fallback access lives as long as this object, so with no access set a checkRoutes
        // call opens a new one for each route it walks. An access that was passed in is never
        // deleted here.
        if (!db) {
            own.reset(new DBaccess);
            db = own.get();
        }
    }
    DBaccess& operator*() { return *db; }
    DBaccess* operator->() { return db; }

private:
    DBaccess* db;
    std::unique_ptr<DBaccess> own;
};

bool isSwitch(unsigned t) { return t == NSB || t == ISB; }

}  // namespace

// Every entry starts as the no-hop word, so a destination that the generate methods skip reads as
// having no route.
AdapterRoutes::AdapterRoutes(Topology_t t, int src_id) : topology(t), adapt_id(src_id), num_endpoints(16 * int(t))
{
    for (int i = 0; i < MAX_EPS; ++i) route0[i] = route1[i] = route2[i] = route3[i] = NO_HOP_ROUTE;
}

void AdapterRoutes::generateSinglePlaneRoutes(const Endpoint* my_conn, const std::vector<unsigned short>& epscn)
{
    RouteLogging& log = rtLog();
    log.Trace("generatelSinglePlaneRoutes:", RT_L3);
    const int n = num_endpoints < MAX_EPS ? num_endpoints : MAX_EPS;
    for (int i = 0; i < n && size_t(i) < epscn.size(); ++i) {
        log.Trace(" %d       %d  ", RT_L4, i, epscn[size_t(i)]);
        // An endpoint id without a connection number is skipped and keeps what the table held
        // before; the entry is not reset.
        if (epscn[size_t(i)] == 0xFFFF) continue;
        int c = epscn[size_t(i)] & 0x7FF;
        if (c >= Endpoint::MAX_PLANE_EPS) continue;
        for (int k = 0; k < 4; ++k) routes(k)[i] = my_conn->routes(k)[c].route;
    }
}

// Source and destinations must lie in the same plane. With N = 64 and source number 70, endpoint
// ids 64 to 127 are visited, and one mapped to number 75 takes the routes at index 75 - 64 = 11,
// because an Endpoint indexes its routes within the plane.
void AdapterRoutes::generateDualPlaneRoutes(const Endpoint* my_conn, const std::vector<unsigned short>& epscn)
{
    RouteLogging& log = rtLog();
    log.Trace("generatelDuelPlaneRoutes:", RT_L3);
    const int N = num_endpoints;
    const bool second = my_conn->ep_scn >= N;
    const int from = second ? N : 0;
    for (int i = from; i < from + N && i < MAX_EPS && size_t(i) < epscn.size(); ++i) {
        log.Trace(" %d       %d  ", RT_L4, i, epscn[size_t(i)]);
        if (epscn[size_t(i)] == 0xFFFF) continue;
        int c = epscn[size_t(i)] & 0x7FF;
        // Only destinations of the source's own plane get a route.
        if (second ? c < N : c >= N) continue;
        int d = second ? c - N : c;
        if (d >= Endpoint::MAX_PLANE_EPS) continue;
        for (int k = 0; k < 4; ++k) routes(k)[i] = my_conn->routes(k)[d].route;
    }
}

int AdapterRoutes::modifySinglePlaneRoutes(const Endpoint* src_conn, unsigned short dest, unsigned short dest_scn)
{
    // An unmapped 0xFFFF becomes 2047 here, fails the range test below and leaves the old routes
    // in place.
    int c = dest_scn & 0x7FF;
    if (dest >= MAX_EPS || c >= Endpoint::MAX_PLANE_EPS) return 0;
    for (int k = 0; k < 4; ++k) routes(k)[dest] = src_conn->routes(k)[c].route;
    return 0;
}

int AdapterRoutes::modifyDualPlaneRoutes(const Endpoint* src_conn, unsigned short dest, unsigned short dest_scn)
{
    const int N = num_endpoints;
    int c = dest_scn & 0x7FF;
    if (dest >= MAX_EPS) return 0;
    // d stays -1 when source and destination are in different planes, and the entry is then left
    // unchanged.
    int d = -1;
    if (src_conn->ep_scn < N && c < N) d = c;
    if (src_conn->ep_scn >= N && c >= N) d = c - N;
    if (d < 0 || d >= Endpoint::MAX_PLANE_EPS) return 0;
    for (int k = 0; k < 4; ++k) routes(k)[dest] = src_conn->routes(k)[d].route;
    return 0;
}

uint64_t AdapterRoutes::getRoute(int dest, int route_num) const
{
    if (dest < 0 || dest >= MAX_EPS || route_num < 0 || route_num > 3) return NO_HOP_ROUTE;
    const uint64_t* r = route_num == 0 ? route0 : route_num == 1 ? route1 : route_num == 2 ? route2 : route3;
    return r[dest];
}

int AdapterRoutes::checkRoutes(int dest, int flag)
{
    uint64_t r[4];
    for (int k = 0; k < 4; ++k) r[k] = getRoute(dest, k);
    return checkRoutes(dest, r, flag);
}

// Alternative 0 has weight 8 and alternative 3 weight 1, so failures of alternatives 0 and 2 give
// 10. The mask has opposite senses: with flag 1 a set bit is a failure, with flag 2 a usable
// route.
int AdapterRoutes::checkRoutes(int dest, const uint64_t* route, int flag)
{
    static const int w[4] = {8, 4, 2, 1};
    RouteLogging& log = rtLog();
    int result = 0;
    if (flag == 1) {
        for (int k = 0; k < 4; ++k) {
            unsigned short reached = 0xFFFF;
            // Words 0 and 1 are not walked and count as not reaching dest. A failed walk returns
            // -1, which the cast turns into the same 0xFFFF.
            if (route[k] > 1) reached = static_cast<unsigned short>(verifyRoute(route[k]));
            if (int(reached) != dest) {
                log.Trace("checkRoutes: reached %d dest %d", RT_L3, int(reached), dest);
                result += w[k];
            }
        }
        if (result != 0) log.Trace("checkRoutes: VERIFY src %d  dest %d  fail %d", RT_L2, adapt_id, dest, result);
        return result;
    }
    if (flag == 2) {
        for (int k = 0; k < 4; ++k) {
            int t = testRoute(route[k]);
            // Codes 2 and 3 concern an adapter link, not the fabric, and still count as valid;
            // only 1 and -1 clear the bit.
            if (t == 0 || t == 2 || t == 3) result += w[k];
        }
        if (result != 15) log.Trace("checkRoutes: STATUS src %d  dest %d  valid %d", RT_L3, adapt_id, dest, result);
        return result;
    }
    return 0;
}

int AdapterRoutes::testRoute(uint64_t route)
{
    WalkDB db(DB);
    RouteLogging& log = rtLog();
    loc_id_t current = loc;
    unsigned current_port = 0;
    int rc = 0;
    log.Trace("testRoute: Route=  0x%.16llx", RT_L4, route);
    // current_port lags one nibble behind: each pass examines the link leaving by the port read in
    // the pass before, port 0 of the adapter at first, and then steps over it.
    for (int i = 1; i <= 15; ++i) {
        unsigned p = RouteWord::nibbleOf(route, i);
        if (p == 0xF) break;
        loc_id_t next;
        unsigned next_port = 0;
        if (db->getNeighbor(current, current_port, next, next_port) != 0) return -1;
        if (next.type == NO_DEVICE_TYPE) {
            log.Trace("testRoute: Link missing from port %d ", RT_L3, current_port);
            switch (current.type) {
            case NSB: return i + 1 <= 15 && RouteWord::nibbleOf(route, i + 1) == 0xF ? 3 : 1;
            case ISB: return 1;
            case SMA: return 2;
            default: return rc;
            }
        }
        if (db->getLinkStatus(current, current_port) != INITIALIZED) {
            log.Trace("testRoute: Bad link port %d ", RT_L3, current_port);
            // A bad link between switches ends the walk at once. A bad adapter link is only noted
            // in rc, so a switch fault found further on still takes precedence.
            if (isSwitch(current.type) && isSwitch(next.type)) return 1;
            if (current.type == SMA && next.type == NSB) rc = 2;
            if (current.type == NSB && next.type == SMA) rc = 3;
        }
        current = next;
        current_port = p;
    }
    return rc;
}

int AdapterRoutes::verifyRoute(uint64_t route)
{
    WalkDB db(DB);
    loc_id_t current = loc, next;
    // Nibble 15, the last of the word, selects the adapter port the walk leaves by: 1 means port
    // 1, any other value port 0.
    unsigned port = RouteWord::nibbleOf(route, 15) == 1 ? 1 : 0;
    unsigned next_port = 0;
    if (db->getNeighbor(current, port, next, next_port) != 0) return -1;
    current = next;
    // Each nibble is the output port on the device reached so far, up to the 0xF end marker. Link
    // status is not consulted, so this tells where the cabling leads, not whether the route works.
    for (int i = 1; i <= 15; ++i) {
        unsigned p = RouteWord::nibbleOf(route, i);
        if (p == 0xF) break;
        if (db->getNeighbor(current, p, next, next_port) != 0) return -1;
        current = next;
    }
    unsigned short scn = 0xFFFF, ep = 0xFFFF;
    if (db->getEP(current, scn, ep) != 0) return -1;
    return ep;
}
