#ifndef RECOVTIMER_H
#define RECOVTIMER_H

// The link-up timer: decides, once, RECOV_TIMER_SECONDS (300 s) after a
// link came up with a hot or link-down error whether the link may go back
// into service. It fires on the reactor (Input) thread.
//
// Lifetime: a running timer is listed in timerList. When it fires, its
// TimeoutFunc claims it (unlinks it) first and parks it as retired after
// the decision. A timer that the switch error actions cancel is unlinked
// and left to fire; its callback then only retires it. A retired timer is
// freed by the next TimeoutFunc on the reactor thread, so no object is
// freed while the reactor may still be calling it, and every timer's own
// callback frees those before it. All list work holds recovListLock.

#include "HwWire.h"
#include "TKR_Task.h"

class RecovTimer : public DelayTimer {
public:
    RecovTimer(lnk_id_t loc, timeval delay);
    ~RecovTimer() override;

    unsigned getLocInt() const { return locationID.loc_id.word(); }
    unsigned getPort() const { return locationID.port; }
    int TimeoutFunc(const void* act) override;

    lnk_id_t locationID;
    timeval now{0, 0};
};

// Unlinks the first timer on either end of a link (the switch error
// actions take the link out); it does nothing when it fires. Takes
// recovListLock.
void cancelLinkTimer(const lnk_id_t& end, const lnk_id_t& nbr);
// Frees retired timers; only where no reactor callback can be running
// (the reactor thread itself, or tests); `running`, the timer whose
// callback calls it, stays. Without one (tests) the cancelled timers not
// yet fired go too.
void freeRetiredTimers(RecovTimer* running = nullptr);
// Timers off the list not yet freed, retired or cancelled (tests).
size_t retiredTimerCount();

// The link-up decision of a link end: when both ends are RCVR_GOOD or
// INITIALIZED, both become INITIALIZED, INIT is asked to reset their
// credit counts and ROUTE hears TK_SWITCHLINKUP; the far end is told only
// for a switch-to-switch link with a network. `timer` selects the timer's
// log lines.
void linkUpDecision(const lnk_id_t& end, bool timer);

#endif
