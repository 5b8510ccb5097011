// TK_SWITCHLINKDOWN and TK_SWITCHLINKUP: the links of one burst go to the
// route model together, then the changed path tables and the path deltas
// are downloaded once.

#include "RouteLinkBurst.h"

#include <sys/time.h>

#include <algorithm>
#include <thread>

#include "DlBook.h"
#include "LumoPath.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace {

const char* const kCastFailed = "SwitchLinkEvent: ERROR dynamic_cast() failed";

// The link end a message names; false after the error trace of its type
// when its return code is not 0.
bool linkOf(const Tkr_MSG& t, lnk_id_t& link)
{
    RouteLogging& log = rtLog();
    if (t.GetRet() != 0) {
        log.Trace(t.hw.msgtype == TK_SWITCHLINKDOWN ? "SwitchLinkDown: ERROR in TK_SWITCHLINKDOWN msg"
                                                    : "SwitchLinkUp: ERROR in TK_SWITCHLINKUP msg",
                  RT_L1);
        return false;
    }
    link.loc_id = t.hw.loc;
    link.port = t.port;
    log.RouteTrace(link.loc_id, " port %d", RT_L2 | RT_LOC_BEFORE, link.port);
    return true;
}

void countLink(TKR_Route& R, unsigned char type)
{
    if (type == TK_SWITCHLINKDOWN)
        ++R.numSwLinkDown;
    else
        ++R.numSwLinkUp;
}

// A message of the type within `quiet`, or null; null at once, with
// `exiting`, when TK_TKREXIT is queued (it stays first in the queue). A
// queue wait starts its time-out again whenever any message arrives, so
// other traffic would stretch the quiet without end: the queue is looked at
// every 20 ms against one deadline instead.
MSG* takeWithin(unsigned char type, std::chrono::milliseconds quiet, bool& exiting)
{
    using Clock = std::chrono::steady_clock;
    MSGQ& q = MSGtbl::msgtbl[ROUTE_MSGQ];
    const Clock::time_point deadline = Clock::now() + quiet;
    for (;;) {
        timeval none = {0, 0};
        MSG* m = nullptr;
        if (q.GetMsgType(m, TK_TKREXIT, &none) == 0 && m) {
            q.InsertMsg(m);
            exiting = true;
            return nullptr;
        }
        if (pktRt.GetMsgType(m, type, &none) == 0 && m) return m;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return nullptr;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
}

}  // namespace

bool collectLinkBurst(TKR_Route& R, unsigned char last, std::list<lnk_id_t>& links, std::chrono::milliseconds quiet)
{
    RouteLogging& log = rtLog();
    bool foundOne = true, exiting = false;
    while (foundOne) {
        MSG* m = takeWithin(last, quiet, exiting);
        if (exiting) return false;
        if (!m) {
            // Quiet for the whole wait: a change of the other kind already
            // queued still joins the burst, which then follows its kind.
            const unsigned char comp = last == TK_SWITCHLINKDOWN ? TK_SWITCHLINKUP : TK_SWITCHLINKDOWN;
            timeval justCheck = {0, 0};
            m = nullptr;
            if (pktRt.GetMsgType(m, comp, &justCheck) != 0) m = nullptr;
            foundOne = false;
            if (!m) break;
        }
        log.Trace("%s - Routing received cmd: %s", RT_L2, R.timeStamp(), m->msgtypestr());
        auto* t = dynamic_cast<Tkr_MSG*>(m);
        lnk_id_t link;
        if (!t) {
            log.Trace(kCastFailed, RT_L1);
            delete m;
            break;
        }
        last = t->hw.msgtype;
        if (!linkOf(*t, link)) {
            delete m;
            break;
        }
        countLink(R, last);
        links.push_back(link);
        delete m;
        foundOne = true;
    }
    return true;
}

void TKR_Route::switchLinkChange(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        log.Trace(kCastFailed, RT_L1);
        return;
    }
    const unsigned char last = t->hw.msgtype;
    lnk_id_t link;
    if (!linkOf(*t, link)) return;
    if (TKR_Glob::verifyMode) {
        log.Trace("SwitchLinkEvent: In Verificaton Mode. Ignoring switch link event ", RT_L2);
        return;
    }
    if (link.loc_id.network == 0) DB->DevDB.getNetworkPlane(link.loc_id);
    log.Trace("SwitchLinkEvent - Network number is: %d", RT_L2, int(link.loc_id.network));
    if (!RtTable) {
        log.Trace("SwitchLinkEvent. No GenIdeal, need to generate tables", RT_L1);
        if (GenIdealTables() < 0) {
            log.Trace("SwitchLinkEvent. ERROR in GenIdealTables, discontinuing", RT_L1);
            return;
        }
    }
    // The first message itself is deleted by the loop.
    countLink(*this, last);
    std::list<lnk_id_t> links{link};
    // On the way out nothing is rerouted any more.
    if (!collectLinkBurst(*this, last, links, std::chrono::milliseconds(burstQuietMs))) return;
    RtTable->handleLinkStatusChange(links);
    DlBook& dl = downloads(*this);
    dl.fullPathDlProcessing();
    dl.deltaProcessing(dlcorr::SWLINKDOWN_DELTA);
}

void TKR_Route::readRouteSettings()
{
    int burst = int(burstQuietMs / 1000), check = int(pathCheckPauseMs / 1000);
    TKR_Glob::ReadKavuKeys(lumo::path("/opt/lumo/data/kavuconfig.def"),
                           {{"ROUTE_BURST_SECONDS", &burst}, {"ROUTE_PATH_CHECK_SECONDS", &check}});
    burstQuietMs = unsigned(burst) * 1000;
    pathCheckPauseMs = unsigned(check) * 1000;
    if (RtTable) RtTable->setFirstDirectivePause(pathCheckPauseMs);
}
