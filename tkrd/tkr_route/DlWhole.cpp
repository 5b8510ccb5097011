// One adapter's whole tables outside the boot downloads (a late or a
// recabled adapter), and the route deltas of the other adapters towards it.
#include "DlBook.h"

#include <algorithm>

#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"

using namespace dlcorr;

int DlBook::adapterIdealTables(loc_id_t loc, unsigned short epId, const char* who)
{
    RouteLogging& log = rtLog();
    const std::string w(who);
    if (!R.RtTable || R.RtTable->generateAdapterRoutes(loc, 1) < 0) {
        log.Trace((w + " - ERROR. in generateAdapterRoutes").c_str(), RT_L1);
        return -1;
    }
    if (R.RtTable->generatePathTable(epId) < 0) {
        log.Trace((w + " - ERROR. in generatePathTable").c_str(), RT_L1);
        return -1;
    }
    R.AR = epId < R.RtTable->adapt_rtbl_ptr.size() ? R.RtTable->adapt_rtbl_ptr[epId] : nullptr;
    if (!R.AR || epId >= R.RtTable->path_tbl_ptr.size() || !R.RtTable->path_tbl_ptr[epId]) {
        log.Trace((w + " - ERROR. AdapterRoutes object not set").c_str(), RT_L1);
        return -1;
    }
    return 0;
}

routeLocs& DlBook::pendWholeTables(loc_id_t loc, unsigned short epId, unsigned short scn, int which,
                                   bool onTally, const char* who)
{
    RouteLogging& log = rtLog();
    const std::string w(who);
    removeFromFinished(loc);
    retryLocs.remove(loc);
    routeLocs rec;
    rec.sentLoc = loc;
    rec.whichSmaNeedsRoutes = which;
    rec.epId = epId;
    rec.scn = scn;
    rec.onTally = onTally;
    pendingLocs.push_back(rec);
    log.Trace((w + " - Pending locs pushed. list size=%d\n").c_str(), RT_L2, int(pendingLocs.size()));
    R.activeIdealDownLoad = true;
    if (TKR_Glob::isaQMV()) {
        log.Trace((w + " - setNewTopology - FALSE").c_str(), RT_L2);
        TKR_Glob::handleNewTopology = false;
    }
    return pendingLocs.back();
}

void DlBook::wholeTablesEnded(loc_id_t loc, const routeLocs& done, unsigned char corr)
{
    heldWindow held = done.held;
    if (held.taken.uses > 0 && done.whichSmaNeedsRoutes == -1 &&
        std::none_of(wakeOnEnd.begin(), wakeOnEnd.end(), [&](const loc_id_t& c) { return dlloc::sameCec(c, loc); }))
        wakeOnEnd.push_back(loc);
    giveHeld(loc, held);
    if (done.onTally)
        finishCEC(loc, corr);
    else
        wholeTablesQueued(done.whichSmaNeedsRoutes == -2 ? "SmaRecable" : "SmaLinkUp");
}

int DlBook::queueWholeTables(routeLocs& rec, unsigned char corr, const char* who)
{
    RouteLogging& log = rtLog();
    const std::string w(who);
    const bool late = corr == LATE_ADAPTER;
    const loc_id_t loc = rec.sentLoc;
    const unsigned short epId = rec.epId;
    if (!R.RtTable || epId >= R.RtTable->adapt_rtbl_ptr.size() || !R.RtTable->adapt_rtbl_ptr[epId] ||
        !R.RtTable->path_tbl_ptr[epId]) {
        ++rec.dlErrors.DBerrors;
        endWholeIfDone(loc, corr);
        return -1;
    }
    // Each table counts what was queued for it: its requests, then its
    // copies from flash into the adapter.
    int expect = 0, copies = 0;
    R.AR = R.RtTable->adapt_rtbl_ptr[epId];
    if (io.downloadRoutes(R.AR, loc, R.NumTotalEndPts, corr, R.routeMagic) >= 0 && R.routeMagic > 0) {
        expect += R.routeMagic;
        copies += 4 * routeIO::copyRequests(int(rttable::ROUTE_ENTRIES));
    }
    if (late) log.Trace((w + " - Route table magic number is %d").c_str(), RT_L2, R.routeMagic);
    R.PT = R.RtTable->path_tbl_ptr[epId];
    if (io.downloadPaths(R.PT, loc, R.NumTotalEndPts, corr, R.pathMagic) >= 0 && R.pathMagic > 0) {
        expect += R.pathMagic;
        copies += routeIO::copyRequests(R.NumTotalEndPts);
    }
    if (late) {
        log.Trace((w + " - Path table magic number is %d").c_str(), RT_L2, R.pathMagic);
        for (int type = 0; type < 2; ++type)
            if (io.downloadMPflags(loc, int(R.topology), type, corr) >= 0) expect += 3;   // open, write, close
        log.Trace((w + " - MPflags updated. topology: %d").c_str(), RT_L2, int(R.topology));
    }
    rec.copyExpect = copies;
    rec.expect = expect + copies;
    // Nothing queued: no reply will end it.
    if (expect == 0) {
        ++rec.dlErrors.DBerrors;
        endWholeIfDone(loc, corr);
    }
    return 0;
}

void DlBook::wholeTablesQueued(const char* who)
{
    // The replies are still to come: while any download counted on a CEC
    // is unfinished, switch power-on stays held off, and the end of the
    // last one (finishCEC) lets it go.
    for (const CECs& c : downloadedCECs)
        if (c.finishSMAs != c.numSMAs) return;
    // A late or recabled adapter downloaded off the tally (a late one
    // without a window of its own) has its replies still to come.
    for (const routeLocs& p : pendingLocs)
        if (p.whichSmaNeedsRoutes < 0 && !p.onTally) return;
    R.activeIdealDownLoad = false;
    if (TKR_Glob::isaQMV()) {
        rtLog().Trace((std::string("%s - ") + who + " - setNewTopology - TRUE").c_str(), RT_L2, R.timeStamp());
        TKR_Glob::handleNewTopology = true;
    }
}

void DlBook::deltasTowards(loc_id_t dest, std::list<loc_id_t>& srcs)
{
    while (!srcs.empty()) {
        loc_id_t src = srcs.front();
        srcs.pop_front();
        if (!dlloc::sameLoc(src, dest) && R.RtTable) R.RtTable->modifyAdapterRoutes(src, dest, 1);
    }
}
