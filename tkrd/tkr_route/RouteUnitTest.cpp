// The engineering menu's event injectors.

#include "RouteUnitTest.h"

#include <cstdint>
#include <cstring>

#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace {

// Allocates the message and fills the header fields the injectors share. The caller adds its own
// fields and then queues it; nothing in these injectors deletes it or touches it after toMyself.
Tkr_MSG* internalMsg(unsigned type, loc_id_t loc)
{
    auto* m = new Tkr_MSG();
    // Only the low eight bits of type are carried.
    m->hw.msgtype = uint8_t(type);
    m->hw.loc = loc;
    m->hw.user1 = 0;
    m->returncode = 0;
    return m;
}

// Two 32-bit words of the argument area, as the recovery task writes them.
void putWords(Tkr_MSG* m, uint32_t w0, uint32_t w1)
{
    // The words are copied in host byte order, so the reader must fetch them the same way; memcpy
    // puts no alignment demand on args.
    std::memcpy(m->args, &w0, 4);
    std::memcpy(m->args + 4, &w1, 4);
}

void toMyself(MSG* m) { pktRt.ReQueueMsg(ROUTE_MSGQ, m); }

}  // namespace

// The delta goes into the list before the message is queued, so it is already there when the loop
// handles the event. push_back stores a copy, so the local d may go out of scope.
void routeUnitTest::sendSmaPathErr(loc_id_t loc, int index, std::list<deltaRoutes>& DeltaRoutes)
{
    deltaRoutes d;
    d.deltaLoc = loc;
    d.index = index;
    d.deltaType = DELTA_MENU;
    d.VR.routes.assign(4, 0);
    DeltaRoutes.push_back(d);
    Tkr_MSG* m = internalMsg(TK_SMAPATHERR, loc);
    putWords(m, uint32_t(index), 3);
    rtLog().Trace("sendPathErr  - requeue SmaPathErr to myself. index: %d", RT_L2, index);
    toMyself(m);
}

void routeUnitTest::sendSmaRecable(loc_id_t loc, unsigned short epId, unsigned short oldScn, int newScn)
{
    Tkr_MSG* m = internalMsg(TK_SMARECABLE, loc);
    m->epid = epId;
    m->old_scn = oldScn;
    // The number is cut to 16 bits here while the trace prints it whole: 65541 is traced as such
    // but sent as 5.
    m->new_scn = uint16_t(newScn);
    rtLog().Trace("sendSmaRecable  - requeue SmaRecable to myself. newScn: %d", RT_L2, newScn);
    toMyself(m);
}

void routeUnitTest::sendSmaRouteParity(loc_id_t loc, unsigned short index, int table)
{
    Tkr_MSG* m = internalMsg(TK_SMAROUTEPARITYERR, loc);
    putWords(m, index, uint32_t(table));
    rtLog().Trace("sendSmaRouteParity  - requeue SmaRouteParity to myself. index: %d", RT_L2, int(index));
    toMyself(m);
}

void routeUnitTest::sendSmaLinkUp(loc_id_t loc, unsigned short index, int table)
{
    Tkr_MSG* m = internalMsg(TK_SMALINKUP, loc);
    putWords(m, index, uint32_t(table));
    rtLog().Trace("sendSmaLinkUp  - requeue SmaLinkUp to myself. index: %d", RT_L2, int(index));
    toMyself(m);
}

void routeUnitTest::sendSwitchLinkUp(loc_id_t loc, int port)
{
    Tkr_MSG* m = internalMsg(TK_SWITCHLINKUP, loc);
    // The port travels in its own field, not in the argument words that sendSmaLinkUp uses.
    m->port = uint32_t(port);
    rtLog().Trace("sendSwitchLinkUp  - requeue TK_SWITCHLINKUP to myself. port: %d", RT_L2, port);
    toMyself(m);
}

void routeUnitTest::sendSwitchLinkDown(loc_id_t loc, int port)
{
    Tkr_MSG* m = internalMsg(TK_SWITCHLINKDOWN, loc);
    m->port = uint32_t(port);
    rtLog().Trace("sendSwitchLinkDown  - requeue TK_SWITCHLINKDOWN to myself. port: %d", RT_L2, port);
    toMyself(m);
}

void routeUnitTest::sendSmaPathChk(loc_id_t loc)
{
    // Built by hand because internalMsg makes a plain Tkr_MSG, which would not give access to
    // sma_list.
    auto* m = new SmaPathChk_MSG();
    m->hw.msgtype = TK_SMAPATHCHK;
    m->hw.user1 = 0;
    m->returncode = 0;
    m->sma_list.push_back(loc);
    rtLog().Trace("sendSmaPathChk  - requeue TK_SMAPATHCHK to myself.", RT_L2);
    toMyself(m);
}
