// TK_SWITCHLINKDOWN and TK_SWITCHLINKUP: the links of one burst go to the
// route model together, then the changed path tables and the path deltas
// are downloaded once.

#include "RouteLinkBurst.h"

#include <sys/time.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "DlBook.h"
#include "LumoPath.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "RtPathTable.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace {

const char* const kCastFailed = "SwitchLinkEvent: ERROR dynamic_cast() failed";
const char* const kUnchanged = "SwitchLinkEvent: link already in that state, nothing to reroute";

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

// A message of the type before `deadline`, or null; null at once, with
// `exiting`, when TK_TKREXIT is queued (it stays first in the queue). A
// queue wait starts its time-out again whenever any message arrives, so
// other traffic would stretch the quiet without end: the queue is looked at
// every 20 ms against one deadline instead.
MSG* takeBefore(unsigned char type, std::chrono::steady_clock::time_point deadline, bool& exiting)
{
    using Clock = std::chrono::steady_clock;
    MSGQ& q = MSGtbl::msgtbl[ROUTE_MSGQ];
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

// The route model's record of its links: the bad links it read from the
// device database when it last refreshed its routes, kept up to date with
// the bursts since. Only a model that holds path tables has made routes
// from it; without one every event counts as a change.
class LinkRecord {
public:
    explicit LinkRecord(TKR_Route& r) : R(r) {}

    // True when the link is already in the state the event gives (down for
    // TK_SWITCHLINKDOWN): rerouting it changes nothing the model holds.
    bool unchanged(const lnk_id_t& l, unsigned char type)
    {
        const bool down = type == TK_SWITCHLINKDOWN;
        for (const auto& [link, isDown] : burst)
            if (sameLink(link, l)) return isDown == down;
        BadLinks** at = nullptr;
        if (!known(l, at)) return false;
        return (*at != nullptr) == down;
    }
    // The state a collected event leaves the link in, for the events after
    // it in the same burst.
    void collected(const lnk_id_t& l, unsigned char type)
    {
        for (auto& [link, isDown] : burst)
            if (sameLink(link, l)) {
                isDown = type == TK_SWITCHLINKDOWN;
                return;
            }
        burst.push_back({l, type == TK_SWITCHLINKDOWN});
    }
    // After the reroute the model holds each link of the burst as the
    // device database has it now.
    void rerouted(const std::list<lnk_id_t>& links)
    {
        for (const lnk_id_t& l : links) {
            BadLinks** at = nullptr;
            if (!known(l, at)) continue;
            const bool down = R.DB->getLinkStatus(withPlane(l.loc_id), l.port) != INITIALIZED;
            if (down && !*at) {
                BadLinks* n = new BadLinks;
                n->addBadLink(nullptr, 1, key.plane, key.board, key.chip, key.port, key.type);
                n->level = unsigned(linkLevel(key.type, key.chip, key.port));
                *at = n;
            } else if (!down && *at) {
                BadLinks* gone = *at;
                *at = gone->next;
                gone->next = nullptr;
                delete gone;
            }
        }
    }

private:
    static bool sameLink(const lnk_id_t& a, const lnk_id_t& b)
    {
        return a.port == b.port && a.loc_id.frame == b.loc_id.frame && a.loc_id.uid == b.loc_id.uid &&
               a.loc_id.chip == b.loc_id.chip && a.loc_id.type == b.loc_id.type;
    }
    loc_id_t withPlane(loc_id_t loc) const
    {
        if (loc.network == 0) R.DB->DevDB.getNetworkPlane(loc);
        return loc;
    }
    // The link's place in the model's bad-link list: *at is its node, or
    // the null link at the list's end when the model holds it good. False
    // when the model has no record of it.
    bool known(const lnk_id_t& l, BadLinks**& at)
    {
        RouteGeneration* m = R.RtTable;
        if (!m || !R.DB) return false;
        bool tables = false;
        for (const PathTable* p : m->path_tbl_ptr) tables = tables || p;
        if (!tables) return false;
        const loc_id_t loc = withPlane(l.loc_id);
        if (linkLevel(loc.type, loc.chip, l.port) < 0) return false;
        // The links the model leaves out of its list are not recorded.
        if (m->topology == TOP_16 && loc.type == NSB && loc.chip < 4 && l.port < 4) return false;
        key = Key();
        key.plane = loc.plane;
        key.chip = loc.chip;
        key.port = l.port;
        key.type = dev_type_t(loc.type);
        if (loc.type == NSB || loc.type == ISB) R.DB->getSwNum(loc, key.board);
        at = &m->bad_links[loc.plane & 1];
        while (*at && !((*at)->board == key.board && (*at)->chip == key.chip && (*at)->port == key.port &&
                        (*at)->type == key.type && (*at)->plane == key.plane))
            at = &(*at)->next;
        return true;
    }

    // A node of the model's bad-link list as findBadLinks makes it.
    struct Key {
        unsigned plane = 0;
        unsigned short board = 0;
        unsigned chip = 0, port = 0;
        dev_type_t type = NSB;
    };
    TKR_Route& R;
    Key key;
    std::vector<std::pair<lnk_id_t, bool>> burst;
};

bool collectBurst(TKR_Route& R, unsigned char last, std::list<lnk_id_t>& links, std::chrono::milliseconds quiet,
                  LinkRecord& record)
{
    RouteLogging& log = rtLog();
    bool foundOne = true, exiting = false;
    auto deadline = std::chrono::steady_clock::now() + quiet;
    while (foundOne) {
        MSG* m = takeBefore(last, deadline, exiting);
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
        const unsigned char type = t->hw.msgtype;
        if (!linkOf(*t, link)) {
            delete m;
            break;
        }
        countLink(R, type);
        delete m;
        if (record.unchanged(link, type)) {
            // Neither stretches the quiet nor turns the burst's kind; one
            // of the other kind taken after the quiet lets the next one be
            // looked for at once.
            log.Trace(kUnchanged, RT_L2);
            if (!foundOne) deadline = std::chrono::steady_clock::now();
            foundOne = true;
            continue;
        }
        last = type;
        record.collected(link, type);
        links.push_back(link);
        deadline = std::chrono::steady_clock::now() + quiet;
        foundOne = true;
    }
    return true;
}

}  // namespace

bool collectLinkBurst(TKR_Route& R, unsigned char last, std::list<lnk_id_t>& links, std::chrono::milliseconds quiet)
{
    LinkRecord record(R);
    if (!links.empty()) record.collected(links.back(), last);
    return collectBurst(R, last, links, quiet, record);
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
    LinkRecord record(*this);
    if (record.unchanged(link, last)) {
        // A link the model already holds in that state starts no burst.
        log.Trace(kUnchanged, RT_L2);
        return;
    }
    record.collected(link, last);
    std::list<lnk_id_t> links{link};
    // On the way out nothing is rerouted any more.
    if (!collectBurst(*this, last, links, std::chrono::milliseconds(burstQuietMs), record)) return;
    RtTable->handleLinkStatusChange(links);
    record.rerouted(links);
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
