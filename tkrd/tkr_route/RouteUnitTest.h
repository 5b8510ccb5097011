#ifndef ROUTE_UNIT_TEST_H
#define ROUTE_UNIT_TEST_H

// The engineering menu's event injectors: each operation builds one internal
// message as its real sender would and puts it on the route task's own
// queue (ROUTE_MSGQ), correlator 0 and return code 0; the loop handles it
// later like a real one. No state; ROUTE thread.

#include <list>

#include "HwWire.h"

struct deltaRoutes;

class routeUnitTest {
public:
    // Appends {loc, index, type 0, four routes of 0} to DeltaRoutes (the
    // next delta download sends it), then TK_SMAPATHERR {index, 3}.
    void sendSmaPathErr(loc_id_t loc, int index, std::list<deltaRoutes>& DeltaRoutes);
    // TK_SMARECABLE {endpoint id, old scn, new scn}.
    void sendSmaRecable(loc_id_t loc, unsigned short epId, unsigned short oldScn, int newScn);
    // TK_SMAROUTEPARITYERR {route table index, subtable}.
    void sendSmaRouteParity(loc_id_t loc, unsigned short index, int table);
    // TK_SMALINKUP: word 0 (read as the port) index, word 1 table.
    void sendSmaLinkUp(loc_id_t loc, unsigned short index, int table);
    // TK_SWITCHLINKUP / TK_SWITCHLINKDOWN of the switch port.
    void sendSwitchLinkUp(loc_id_t loc, int port);
    void sendSwitchLinkDown(loc_id_t loc, int port);
    // TK_SMAPATHCHK listing loc; the message's own location stays 0.
    void sendSmaPathChk(loc_id_t loc);
};

#endif
