#ifndef RECOVTIMER_H
#define RECOVTIMER_H

// The link-up timer: decides, once, RECOV_TIMER_SECONDS (300 s) after a
// link came up with a hot or link-down error whether the link may go back
// into service. It fires on the reactor (Input) thread.
//
// Lifetime: a running timer is listed in timerList. When it fires, its
// TimeoutFunc unlinks it and parks it as retired; a timer that the switch
// error actions cancel is stopped, unlinked and retired the same way. A
// retired timer is freed by the next TimeoutFunc on the reactor thread, so
// no object is freed while the reactor may still be calling it. All list
// work holds recovListLock.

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

// Stops and retires the first timer on either end of a link (the switch
// error actions take the link out). Takes recovListLock.
void cancelLinkTimer(const lnk_id_t& end, const lnk_id_t& nbr);
// Frees retired timers; only where no reactor callback can be running
// (the reactor thread itself, or tests); `running`, the timer whose
// callback calls it, stays.
void freeRetiredTimers(RecovTimer* running = nullptr);
// Retired timers not yet freed (tests).
size_t retiredTimerCount();

// The link-up decision of a link end: when both ends are RCVR_GOOD or
// INITIALIZED, both become INITIALIZED, INIT is asked to reset their
// credit counts and ROUTE hears TK_SWITCHLINKUP; the far end is told only
// for a switch-to-switch link with a network. `timer` selects the timer's
// log lines.
void linkUpDecision(const lnk_id_t& end, bool timer);

#endif
