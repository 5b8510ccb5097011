/*
 * Decides whether a link that came up may return to service, either directly or when a timer
 * fires, and holds spent timers until they can be freed. The decision reads both ends from the
 * device database, then updates them and queues messages to initialisation and routing. A timer
 * moves from timerList to the retired list, by way of the cancelled list if it was called off, and
 * each move holds recovListLock. The decision runs without that lock because removeLinkUp takes
 * it.
 */
#include "RecovTimer.h"

#include <algorithm>
#include <vector>

#include "ErrError.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "TKR_Glob.h"
#include "TKR_Recov.h"
#include "Tkr_MSG.h"

namespace {

const char* const kDashes = "--------------------------------------------------\n";

// Callers hold recovListLock while they touch this list or the cancelled one.
std::vector<RecovTimer*>& retired()
{
    static std::vector<RecovTimer*> r;
    return r;
}

// Cancelled timers still due to fire.
std::vector<RecovTimer*>& cancelled()
{
    static std::vector<RecovTimer*> c;
    return c;
}

void sendTkr(uint8_t type, int queue, const lnk_id_t& l)
{
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = type;
    m->hw.loc = l.loc_id;
    m->port = l.port;
    pLib.ReQueueMsg(queue, m);
}

bool goodStatus(status_t s) { return s == RCVR_GOOD || s == INITIALIZED; }

void endLine(const char* head, const lnk_id_t& l, int st)
{
    const loc_id_t& x = l.loc_id;
    recovf("%snwk %d plane %d type %d frame %d cage %d chip %d port %d status = %d.\n", head, int(x.network),
           int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port), st);
}

}  // namespace

RecovTimer::RecovTimer(lnk_id_t loc, timeval delay) : DelayTimer(TimeVal(delay), TimeVal(0, 0)), locationID(loc)
{
    const loc_id_t& x = loc.loc_id;
    recovf("Timer: Loc ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", int(x.network),
           int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(loc.port));
}

RecovTimer::~RecovTimer() = default;

void linkUpDecision(const lnk_id_t& me, bool timer)
{
    const char* fn = "enableSwLink";
    lnk_id_t n = neighborOf(me.loc_id, me.port);
    const bool avail = nbrAvailable(n.loc_id);
    // A second copy of the neighbour gets its network and plane filled in for outgoing messages;
    // the database calls keep using the first.
    lnk_id_t nn = n;
    devDB.getNetworkPlane(nn.loc_id);
    const status_t sMe = devDB.getStatus(me.loc_id, me.port);
    // An unavailable neighbour is not looked up; NO_STATUS stands in for it.
    const status_t sN = avail ? devDB.getStatus(n.loc_id, n.port) : NO_STATUS;
    const bool good = avail && goodStatus(sMe) && goodStatus(sN);
    const bool toAdapter = isSwToAdapterPort(me.loc_id, me.port);
    if (good) {
        sendTkr(TK_RESETCREDITCOUNT, INIT_MSGQ, me);
        if (!toAdapter) sendTkr(TK_RESETCREDITCOUNT, INIT_MSGQ, nn);
    }
    // Done whatever the outcome, so that after a failed decision handleLinkUp treats the next
    // link-up of this end as new.
    if (timer) removeLinkUp(me);
    endLine("\tLocation ID: ", me, sMe);
    if (!avail) {
        if (timer)
            recovf("Cannot Set status to INITIALIZED. Neighbor is invalid.\n");
        else
            recovf("%s: Neighbor is not available.\n", fn);
        return;
    }
    endLine("\tNeighbor ID: ", n, sN);
    if (!good) {
        if (timer) recovf("Cannot set status to INITIALIZED. Both sides of link are not at RCVR_GOOD.\n");
        return;
    }
    recovf(timer ? "Setting status to INITIALIZED. Msg sent to Routing.\n" : "Setting status to INITIALIZED.\n");
    devDB.setStatus(me.loc_id, me.port, INITIALIZED);
    devDB.setStatus(n.loc_id, n.port, INITIALIZED);
    if (!timer) recovf("\n%s: Sending LINKUP message to Routing.\n", fn);
    sendTkr(TK_SWITCHLINKUP, ROUTE_MSGQ, me);
    const loc_id_t& x = me.loc_id;
    // With a network other than 0, an ISB end sends two link-up messages, one for each side, while
    // an NSB end on an adapter port sends only its own.
    if (x.network != 0 && (x.type == ISB || (x.type == NSB && !toAdapter))) sendTkr(TK_SWITCHLINKUP, ROUTE_MSGQ, nn);
    if (!timer) {
        recovf("%s: Link at nwk %d plane %d type %d frame %d cage %d chip %d port %d is reenabled.\n", fn,
               int(x.network), int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(me.port));
    }
}

int RecovTimer::TimeoutFunc(const void*)
{
    TKR_Glob::Trace("virtual int RecovTimer::TimeoutFunc(const void*)");
    // Any retired timer's own callback has finished: this thread runs them.
    freeRetiredTimers(this);
    {
        // Claimed here, under the lock: a cancel from now on no longer sees
        // it, and a cancelled one only retires itself.
        std::lock_guard<std::mutex> g(recovListLock);
        auto it = std::find(timerList.begin(), timerList.end(), this);
        // Not listed means the decision must not run. A timer found in neither list was unlinked
        // by other code and is left to it.
        if (it == timerList.end()) {
            auto c = std::find(cancelled().begin(), cancelled().end(), this);
            if (c != cancelled().end()) {
                cancelled().erase(c);
                retired().push_back(this);
            }
            return 0;
        }
        timerList.erase(it);
    }
    now = recovNow();
    recovText(kDashes + timeStampText(now) + ", Timer elapsed.\n");
    linkUpDecision(locationID, true);
    recovText(kDashes);
    // Retired as the last step, because once it is on that list a later callback may delete this
    // object.
    std::lock_guard<std::mutex> g(recovListLock);
    retired().push_back(this);
    return 0;
}

void cancelLinkTimer(const lnk_id_t& end, const lnk_id_t& nbr)
{
    const char* fn = "processRoutingError";
    std::lock_guard<std::mutex> g(recovListLock);
    recovf("%s: There are %d timer(s).\n", fn, int(timerList.size()));
    for (auto it = timerList.begin(); it != timerList.end(); ++it) {
        // The timer may have been started for either side of the link, so both are compared.
        if (!sameLink((*it)->locationID, end) && !sameLink((*it)->locationID, nbr)) continue;
        recovf("%s: Timer match found.\n", fn);
        // Left to fire: its callback, which may already be under way, finds
        // it unlisted, does nothing and retires it, so a later callback
        // frees it. No timer waits for another one's callback to be freed.
        cancelled().push_back(*it);
        // The erase invalidates the iterator, so the pointer is saved first and the walk ends
        // here.
        timerList.erase(it);
        recovf("%s: Timer erased. %d timer(s) left.\n", fn, int(timerList.size()));
        return;
    }
}

void freeRetiredTimers(RecovTimer* running)
{
    std::vector<RecovTimer*> done;
    {
        std::lock_guard<std::mutex> g(recovListLock);
        // Takes the whole batch at once. If A and B are retired when C fires, C's callback frees A
        // and B, and C waits for a later callback.
        done.swap(retired());
        auto self = std::find(done.begin(), done.end(), running);
        if (self != done.end()) {
            done.erase(self);
            retired().push_back(running);
        }
        // Cancelled timers may still be armed, so they are taken only when no callback is running.
        if (running == nullptr) {
            done.insert(done.end(), cancelled().begin(), cancelled().end());
            cancelled().clear();
        }
    }
    // These timers are now on none of the shared lists, so other threads cannot find them there,
    // and they are stopped and deleted after the lock is released.
    for (RecovTimer* t : done) {
        t->Stop();
        delete t;
    }
}

size_t retiredTimerCount()
{
    std::lock_guard<std::mutex> g(recovListLock);
    // Both sizes are read under one lock hold, so a timer moving from cancelled to retired is
    // counted once.
    return retired().size() + cancelled().size();
}
