/*
 * Decides what follows when a switch link end comes back: wait on a timer, or settle the link-up
 * at once. enableSwLink searches the work area's error lists for either end of the link, starts a
 * recovery timer if a listed error calls for one, and erases the lists of both ends.
 * linkUpDecision is reached only when no timer was found or started. The timer list is read and
 * changed here only under recovListLock, while the error lists are used without a lock.
 */
#include "FloodWorkArea.h"
#include "InitGlobals.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "RecovTimer.h"
#include "SwitchError.h"

namespace {

void idLine(const char* fmt, const char* fn, int i, const lnk_id_t& l)
{
    const loc_id_t& x = l.loc_id;
    recovf(fmt, fn, i, int(x.network), int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port));
}

bool timerOn(const RecovTimer* t, const lnk_id_t& l)
{
    // A timer belongs to one link end, so location word and port must both match; callers test the
    // far end separately.
    return t->getLocInt() == l.loc_id.word() && t->getPort() == l.port;
}

}  // namespace

int WorkArea::enableSwLink(SwitchError& e)
{
    const char* fn = "enableSwLink";
    const lnk_id_t me = e.errLoc;
    // A frame and cage disabled for flooding keeps its error lists here; its enables and statuses
    // come back through reenableLink instead.
    if (isFrameCageDisabled(me.loc_id)) {
        recovf("%s: Frame %d Cage %d link is disabled. Will not reset errors.\n", fn, int(me.loc_id.frame),
               int(me.loc_id.uid));
        return 0;
    }
    bool timerSet = false;
    {
        std::lock_guard<std::mutex> g(recovListLock);
        recovf("\n%s: There are %d timer(s).\n", fn, int(timerList.size()));
        for (RecovTimer* t : timerList) idLine("%s: %d. nwk %d plane %d type %d frame %d cage %d chip %d port %d\n", fn, 0, t->locationID);
    }
    const lnk_id_t nbr = neighborOf(me.loc_id, me.port);
    for (size_t li = 0; li < locList.size(); ++li) {
        const lnk_id_t L = locList[li].getLocation();
        // A list filed for the far end counts for this link too, but only while that neighbour is
        // available. The loop breaks after the first list that matches.
        if (!sameLink(L, me) && !(nbrAvailable(nbr.loc_id) && sameLink(L, nbr))) continue;
        const lnk_id_t Ln = neighborOf(L.loc_id, L.port);
        {
            std::lock_guard<std::mutex> g(recovListLock);
            for (RecovTimer* t : timerList) {
                bool match = timerOn(t, L);
                if (!match) {
                    if (!nbrAvailable(Ln.loc_id)) {
                        recovf("%s: Neighbor is not available.\n", fn);
                        continue;
                    }
                    match = timerOn(t, Ln);
                }
                if (match) {
                    recovf("%s: Timer already exists for this link.\n", fn);
                    timerSet = true;
                    break;
                }
            }
        }
        if (!timerSet) {
            for (unsigned i = 0; i < locList[li].getSize(); ++i) {
                const Error* er = locList[li].getError(i);
                // An error that is neither hot nor LINK_DOWN starts no timer. The first error to
                // pass all the tests starts one timer for the whole link, then the scan stops.
                if (!er->errorHot && er->pol != LINK_DOWN) continue;
                if (L.loc_id.network == 0) continue;
                if (isSwToAdapterPort(L.loc_id, L.port)) {
                    recovf("%s: SMA - SW Link. No timer to set.\n", fn);
                    continue;
                }
                RecovTimer* t = new RecovTimer(L, timeval{long(RecovSettings::timerSeconds), 0});
                {
                    std::lock_guard<std::mutex> g(recovListLock);
                    // Listed before Start, so a scan under the lock can already find the timer
                    // when it begins to run.
                    timerList.push_back(t);
                }
                t->Start();
                timerSet = true;
                break;
            }
            std::lock_guard<std::mutex> g(recovListLock);
            recovf("%s: There are %d timer(s).\n", fn, int(timerList.size()));
        }
        idLine("\n%s: Erasing Loc ID %d: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", fn, int(li), L);
        // L and Ln are copies and outlive the erase. Entries after li move down by one, so the
        // neighbour's list is looked up afresh from 0.
        removeErrorList(unsigned(li));
        if (nbrAvailable(Ln.loc_id)) {
            for (size_t j = 0; j < locList.size(); ++j) {
                if (!sameLink(locList[j].getLocation(), Ln)) continue;
                idLine("%s: Erasing Neighbor ID %d: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", fn,
                       int(j), Ln);
                removeErrorList(unsigned(j));
                break;
            }
        }
        break;
    }
    if (timerSet) return 0;
    if (!nbrAvailable(nbr.loc_id)) {
        recovf("%s: Neighbor is not available.\n", fn);
    } else {
        std::lock_guard<std::mutex> g(recovListLock);
        for (RecovTimer* t : timerList) {
            if (!timerOn(t, nbr)) continue;
            idLine("%s: Timer already exists for\n%dnwk %d plane %d type %d frame %d cage %d chip %d port %d\n", fn, 0, nbr);
            timerSet = true;
        }
    }
    if (timerSet) return 0;
    linkUpDecision(me, false);
    return 0;
}
