// The route loop's dispatch and the handlers that do almost nothing.

#include "MSG.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"
#include "LogFile.h"
#include "Route_Task.h"

// Runs one message through its handler and returns whether the route loop should go on; only
// TK_TKREXIT gives false. Handlers merely borrow m: it is deleted after the switch, so a handler
// must neither delete it nor keep a pointer to it, and must copy what it needs later.
bool TKR_Route::dispatch(MSG* m)
{
    switch (m->hw.msgtype) {
    case DCA_SWJTAGREAD: mltReadReply(m); break;
    case DCA_SWJTAGWRITE: jtagWriteReply(m); break;
    case DCA_SWJTAGMULTI: mltMultiReply(m); break;
    case CSP_OPENREADTABLE: openReadReply(m); break;
    case CSP_OPENWRITETABLE: openWriteReply(m); break;
    case CSP_READTBL: readTableReply(m); break;
    case CSP_WRITETBL: writeTableReply(m); break;
    case CSP_CLOSETBL: closeTableReply(m); break;
    case CSP_ACCESSSCOMREG: scomReply(m); break;
    case CSP_CLEARNOTE: clearNoteReply(m); break;
    case CSP_BEGINDOWNLOAD: beginDownloadReply(m); break;
    case CSP_ENDDOWNLOAD: endDownloadReply(m); break;
    case CSP_GETSYSINFO: sysInfoReply(m); break;
    case CSP_GETTRACELOG: traceLogReply(m); break;
    case AC_SMAINITIALIZED: smaInitialized(m); break;
    case AC_DOWNLOADBEGIN: downloadBegin(m); break;
    case AC_DOWNLOADEND: downloadEnd(m); break;
    case AC_IPLREADY: iplReady(m); break;
    case AC_PREDOWNLOAD: preDownload(m); break;
    case TK_INTERNAL: internalMenu(m); break;
    case TK_MLTDOWNLOAD: mltDownload(m); break;
    case TK_NEWADAPTER: newAdapter(m); break;
    case TK_CHANGETOQMV: changeToQmv(m); break;
    case TK_TKREXIT:
        rtLog().Trace("TkrExit - Processing TK_TKREXIT", RT_L1);
        return false;
    case TK_GENERATEIDEALROUTES: generateIdealRoutes(m); break;
    case TK_SMANEEDSROUTES: smaNeedsRoutes(m); break;
    case TK_SMARECABLE: smaRecable(m); break;
    case TK_SMALINKUP: smaLinkUp(m); break;
    case TK_SMALINKDOWN: smaLinkDown(m); break;
    // Both directions share one handler, which has to tell them apart from the message itself.
    case TK_SWITCHLINKUP:
    case TK_SWITCHLINKDOWN: switchLinkChange(m); break;
    case TK_SMAROUTEPARITYERR: smaRouteParityErr(m); break;
    case TK_VPORTDOWN: vportDown(m); break;
    case TK_SMAPATHCHK: smaPathChk(m); break;
    case TK_SMANOTUSED: smaNotUsed(m); break;
    case TK_MLT_STATUS: mltStatus(m); break;
    case TK_PATH_STATUS: pathStatus(m); break;
    case TK_CHECKTHREADS: checkThreads(m); break;
    // An unknown type is only logged; it still reaches the common end below, so the message is
    // freed and the loop goes on.
    default: rtLog().Trace("Routing: Unknown or unexpected command", RT_L1); break;
    }
    delete m;
    // Log upkeep is done once per message, after the handler has written its traces, so these are
    // flushed before the next message is taken.
    routeLog.checkLogSize();
    routeLog.flush();
    return true;
}

// Leaves a trace with the message's location and the given handler name, and changes no state.
void TKR_Route::notBuiltYet(const char* handler, MSG* m)
{
    rtLog().RouteTrace(m->hw.loc, "%s: not handled yet", RT_L2 | RT_LOC_AFTER, handler);
}

// Checks the message and logs the adapter's location; no tables are built or downloaded from here.
void TKR_Route::newAdapter(MSG* m)
{
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        rtLog().Trace("NewAdapter: ERROR - dynamic_cast() failed", RT_L1);
        return;
    }
    if (t->GetRet() != 0) {
        rtLog().Trace("NewAdapter: ERROR in TK_NEWADAPTER msg", RT_L1);
        return;
    }
    rtLog().RouteTrace(t->hw.loc, "NewAdapter.", RT_L2 | RT_LOC_AFTER);
}

// Takes over the master's work: confirm the role, establish the endpoints, make sure ideal tables
// exist, then see whether new routes are needed. Each step relies on the one before, so a failure
// ends the handler there.
void TKR_Route::changeToQmv(MSG* m)
{
    RouteLogging& log = rtLog();
    if (m->GetRet() != 0) {
        log.Trace("Routing: ERROR in TK_CHANGETOQMV msg", RT_L1);
        return;
    }
    log.Trace("ChangeToQmv.", RT_L2);
    // The message alone is not enough; the global role must already say master, because the table
    // downloads do nothing on a backup.
    if (!TKR_Glob::isaQMV()) {
        log.Trace("ChangeToQmv. looks like I am still a Slave tkrd.", RT_L1);
        return;
    }
    log.Trace("ChangeToQmv. I am now the Master tkrd.", RT_L1);
    int net = establishEndPoints();
    if (net <= 0) {
        log.Trace("ChangeToQmv. ERROR, Could not get Topology.", RT_L1);
        return;
    }
    // Tables that already exist are kept. Otherwise they must be generated first, as RtTable is
    // dereferenced right below.
    if (!RtTable) {
        log.Trace("ChangeToQmv. No GenIdeal, need to get the Topology", RT_L2);
        if (GenIdealTables() < 0) {
            log.Trace("ChangeToQmv. ERROR in GenIdealTables, discontinuing", RT_L1);
            return;
        }
    }
    if (RtTable->needNewRoutes(net) < 0)
        needNewRoutesFailed("ChangeToQmv. ERROR in needNewRoutes, discontinuing", "ChangeToQmv. needNewRoutes() failed");
}

void TKR_Route::checkThreads(MSG* m)
{
    // A new message is needed because dispatch() deletes m once this returns. It carries the
    // asker's clientfd so that the answer can be matched to its client. Since the route loop
    // itself builds it, an answer shows that the loop is still taking messages.
    auto* answer = new Tkr_MSG;
    answer->hw.msgtype = TK_CHECKTHREADS;
    answer->returncode = 0;
    answer->clientfd = m->clientfd;
    pktRt.ReQueueMsg(EXT_MSGQ, answer);
    rtLog().Trace("Got command TK_CHECKTHREADS", RT_L1);
    routeLog.flush();
}

// Generates the ideal tables for the larger plane's endpoint count, unless tables for that size
// are already there.
void TKR_Route::generateIdealRoutes(MSG* m)
{
    RouteLogging& log = rtLog();
    if (!dynamic_cast<Tkr_MSG*>(m)) {
        log.Trace("GenIdeal: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    std::vector<int> counts;
    DB->numEndPoints(counts);
    // At most two planes are considered; further counts are dropped before the comparison and the
    // maximum.
    if (counts.size() > 2) counts.resize(2);
    for (int c : counts) log.Trace("GenIdeal - Generating Ideal routes for %d endpoints", RT_L2, c);
    // Unequal planes only cause a warning. With counts 64 and 48 the work goes on with 64; a
    // second plane of 0 endpoints counts as absent and gives no warning.
    if (counts.size() == 2 && counts[1] > 0 && counts[1] != counts[0])
        log.Trace("GenIdeal - Warning. Asymetric planes not supported.", RT_L1);
    for (size_t p = 0; p < counts.size(); ++p) {
        log.Trace("GenIdeal - planeId=%d  num endpoints=%d", RT_L2, int(p), counts[p]);
        // endPtsPlane is a member and only grows here, so a smaller count than an earlier one does
        // not lower it.
        if (counts[p] > endPtsPlane) endPtsPlane = counts[p];
    }
    // topology counts in units of 16 endpoints: with topology 4, a plane of 64 matches and the
    // existing tables stay. Without RtTable a matching size is not enough, and generation goes
    // ahead.
    if (endPtsPlane == 16 * int(topology) && RtTable) {
        log.Trace("GenIdeal - Ideal Routes already exist for %d endpoints", RT_L2, endPtsPlane);
        return;
    }
    // The whole-table downloads pass this number on as their endpoint count, which also sets how
    // many path entries are copied from flash.
    NumTotalEndPts = endPtsPlane;
    log.Trace("GenIdeal - Generating Routes for %d endpoints", RT_L2, NumTotalEndPts);
    // Counts the requests that got past the check above, so repeats for an unchanged size do not
    // trigger this trace.
    if (++numGenIdeal > 1) log.Trace("GenIdeal: A second, different Topology requested.", RT_L1);
    if (GenIdealTables() < 0) log.Trace("GenIdeal: ERROR - Tables not created.", RT_L1);
}
