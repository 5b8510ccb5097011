// The link verify test: both ends' chips self-tested, riser cards seated,
// the link synchronised and enabled at each switch end.

#include "Diags.h"

// Carry the database status of each end from the init phase to the cleanup phase. They hold one
// test's values, so a second init before the first cleanup would lose them.
int32_t port1Status = 0;
int32_t port2Status = 0;

namespace {

// What the init phase changed, so that cleanup undoes exactly that.
struct VerifyDone {
    // diag1 and diag2 stand for the diagnostic state set through setDiagState, status1 and status2
    // for the database entries; the digit is the link end.
    bool diag1 = false, diag2 = false, status1 = false, status2 = false;
};
// Shared by the init and cleanup phases, like the two saved statuses, so one link verify has to
// finish before the next begins.
VerifyDone vdone;

void statusTrace(const char* fn, const loc_id_t& l, int st)
{
    diagTrace(fn, "%s: Saving the device db status: network %d, plane %d, frame %d, uid %d - saving %d state.", fn,
              int(l.network), int(l.plane), int(l.frame), int(l.uid), st);
}

}  // namespace

// The FRU location of a link end of link verify and line continuity.
FRU_loc_id_t endFru(const loc_id_t& l, int port)
{
    FRU_loc_id_t f;
    f.network = l.network;
    f.plane = l.plane;
    f.frame = l.frame;
    f.cage = l.uid;
    // An adapter end is located by card and leaves chip and port at their defaults; a switch end
    // is located by chip and port and leaves card.
    if (l.type == SMA) {
        f.cage_type = CEC_CG;
        f.type = ADAPTER;
        // Chips 0, 1, 4 and 5 belong to card 1 and the others to card 2, so chip 5 gives 1 and
        // chip 6 gives 2.
        f.card = (l.chip == 0 || l.chip == 1 || l.chip == 4 || l.chip == 5) ? 1 : 2;
    } else {
        f.cage_type = SWITCH_CG;
        f.type = RISER_DEV;
        f.chip = l.chip;
        f.port = unsigned(port);
    }
    return f;
}

// Runs init, execute and cleanup in that order. Cleanup follows a failed init as well, because
// init may have changed one end before failing at the other. The test's own result comes first: a
// cleanup failure is returned only if the execute phase succeeded, and is otherwise just traced.
int Diags::linkVerifyTest(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2)
{
    const char* fn = "linkVerifyTest";
    diagTrace(fn, "Link Verify started");
    int rc = linkVerifyInitPhase(loc1, port1, loc2, port2);
    if (rc != 0) {
        diagTrace(fn, "Link Verify setup failed, return code= %d", rc);
        // Undo what the init phase managed before it failed.
        linkVerifyCleanupPhase(loc1, port1, loc2, port2);
        return rc;
    }
    const int exec = linkVerifyExecPhase(loc1, port1, loc2, port2);
    const int clean = linkVerifyCleanupPhase(loc1, port1, loc2, port2);
    if (clean != 0) {
        diagTrace(fn, "Link Verify cleanup failed, return code= %d", clean);
        if (exec == 0) return clean;
    }
    diagTrace(fn, "Link Verify Test completed, return code = %d", exec);
    return exec;
}

// Saves the database status of the ends, puts them in diagnostic state, then marks them DIAGNOSTIC
// in the database. An empty loc2 means a test of one end, and each step for the second end is
// skipped. It stops at the first failure and leaves the undoing to linkVerifyCleanupPhase.
int Diags::linkVerifyInitPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2)
{
    const char* fn = "linkVerifyInitPhase";
    const bool far = !isEmptyLoc(loc2);
    // Cleanup clears a flag only when its undo succeeded, so flags may still stand from an earlier
    // run; they must not make this run's cleanup undo things it did not do.
    vdone = VerifyDone();
    // The statuses have to be saved before setStatus below, or cleanup would restore DIAGNOSTIC
    // instead of the former state.
    port1Status = diagDB.getStatus(loc1, unsigned(port1));
    statusTrace(fn, loc1, port1Status);
    if (far) {
        port2Status = diagDB.getStatus(loc2, unsigned(port2));
        statusTrace(fn, loc2, port2Status);
    }
    // A write whose reply failed may still have reached the chip.
    vdone.diag1 = true;
    int rc = setDiagState(loc1, port1);
    if (rc != 0) {
        diagTrace(fn, "Failed to set DIAG state in device DB, rc = %d", rc);
        return RC_DIAG_STATE_NOT_SET;
    }
    if (far) {
        vdone.diag2 = true;
        rc = setDiagState(loc2, port2);
        if (rc != 0) {
            diagTrace(fn, "Failed to set DIAG state in device DB, rc = %d", rc);
            return RC_DIAG_STATE_NOT_SET;
        }
    }
    diagTrace(fn, "Setting device state in database.");
    rc = diagDB.setStatus(loc1, unsigned(port1), DIAGNOSTIC);
    if (rc != 0) {
        diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
        return RC_DIAG_DEVDB_NOT_SET;
    }
    // Unlike the diag flags, this one is set after the call succeeded, so an update that was
    // refused is not restored later.
    vdone.status1 = true;
    if (far) {
        rc = diagDB.setStatus(loc2, unsigned(port2), DIAGNOSTIC);
        if (rc != 0) {
            diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
            return RC_DIAG_DEVDB_NOT_SET;
        }
        vdone.status2 = true;
    }
    return SUCCESS;
}

namespace {

// Traces one end of the link, the near one with the "started from" wording. Ports 0 to 3 are shown
// by riser slot and riser port; for higher ports riserSlot and riserPort give -1, so chip and port
// are shown instead.
void traceEnd(const char* fn, bool nearEnd, const loc_id_t& l, int port)
{
    const int slot = riserSlot(l.chip, unsigned(port)), rport = riserPort(l.chip, unsigned(port));
    if (nearEnd) {
        if (l.type == SMA)
            diagTrace(fn, "Link Verify Test being started on the link from: network %d, plane %d, frame %d, uid %d, card %d to:",
                      int(l.network), int(l.plane), int(l.frame), int(l.uid), int(l.chip));
        else if (port <= 3)
            diagTrace(fn, "Link Verify Test being started on the link from: network %d, plane %d, frame %d, uid %d, riser slot %d, riser port %d to:",
                      int(l.network), int(l.plane), int(l.frame), int(l.uid), slot, rport);
        else
            diagTrace(fn, "Link Verify Test being started on the link from: network %d, plane %d, frame %d, uid %d, chip %d, port %d to:",
                      int(l.network), int(l.plane), int(l.frame), int(l.uid), int(l.chip), port);
        return;
    }
    if (l.type == SMA)
        diagTrace(fn, " network %d, plane %d, frame %d, uid %d, card %d ", int(l.network), int(l.plane), int(l.frame),
                  int(l.uid), int(l.chip));
    else if (port <= 3)
        diagTrace(fn, " network %d, plane %d, frame %d, uid %d, riser card %d, riser port %d", int(l.network),
                  int(l.plane), int(l.frame), int(l.uid), slot, rport);
    else
        diagTrace(fn, " network %d, plane %d, frame %d, uid %d, chip %d, port %d", int(l.network), int(l.plane),
                  int(l.frame), int(l.uid), int(l.chip), port);
}

}  // namespace


// Makes three passes over the ends: chip self-test, riser seating, link state. Each pass covers
// both ends before the next starts, so a self-test failure at the second end is reported ahead of
// a riser fault at the first. The first fault ends the phase.
int Diags::linkVerifyExecPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2)
{
    const char* fn = "linkVerifyExecPhase";
    const bool far = !isEmptyLoc(loc2);
    const FRU_loc_id_t fru1 = endFru(loc1, port1), fru2 = endFru(loc2, port2);
    traceEnd(fn, true, loc1, port1);
    if (far) traceEnd(fn, false, loc2, port2);

    struct End {
        loc_id_t& loc;
        int port;
        uint64_t fru;
        bool sw;
    };
    // An end with sw false is skipped by all three passes. The second end gets false when loc2 is
    // empty, so the location built for it above is never reported.
    End ends[2] = {{loc1, port1, fru1.value(), isSwitchLoc(loc1)}, {loc2, port2, fru2.value(), far && isSwitchLoc(loc2)}};
    // Raises the event for the failing end and hands the result code back, so a check can report
    // and return in one statement.
    auto fault = [&](End& e, uint16_t id, const char* label, int result) {
        microcodeEvent(id, label, e.fru, e.loc, e.port, DIAG_EVENT_TEXT);
        return result;
    };

    for (End& e : ends) {
        if (!e.sw) continue;
        if (checkBIST(e.loc) != 0) {
            diagTrace(fn, "%s: Built-In Self-Test Failure: network %d, plane %d, frame %d, uid %d, chip %d (riser slot %d, port %d)",
                      fn, int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip),
                      riserSlot(e.loc.chip, unsigned(e.port)), riserPort(e.loc.chip, unsigned(e.port)));
            return fault(e, 0xF103, "Self Test   ", RC_DIAG_BIST_FAILED);
        }
    }
    for (End& e : ends) {
        // Ports 4 to 7 have no riser slot, so there is no seating to check.
        if (!e.sw || e.port > 3) continue;
        diagTrace(fn, "Testing if riser seated properly");
        const int rc = queryRiserType(e.loc, e.port);
        // A wrap card at either end finishes the whole phase with success, and the link pass below
        // does not run. If the first end has one, the second end's riser is not queried either.
        if (rc == WRAP_CARD_FOUND) {
            diagTrace(fn, "Completed execute phase with rc = 0");
            return SUCCESS;
        }
        if (rc == NO_RISER_FOUND) {
            diagTrace(fn, "Riser card is not installed in: network %d, plane %d, frame %d, uid %d, riser slot %d",
                      int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid),
                      riserSlot(e.loc.chip, unsigned(e.port)));
            return fault(e, 0xF102, "Link Verify", RC_DIAG_RISER_NOT_SEATED);
        }
    }
    for (End& e : ends) {
        if (!e.sw) continue;
        diagTrace(fn, "Looking for FEC indicates Link Sync.");
        // A lost synchronisation and a disabled link raise an event against the end where they
        // were found; another non-zero code is returned as it is, without an event.
        const int rc = testLinkSync(e.loc, e.port);
        const int slot = riserSlot(e.loc.chip, unsigned(e.port)), rport = riserPort(e.loc.chip, unsigned(e.port));
        if (rc == LINK_SYNC_ERROR) {
            diagTrace(fn, "Link Synchronization Failure: network %d, plane %d, frame %d, uid %d, chip %d (riser slot %d, port %d)",
                      int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip), slot, rport);
            return fault(e, 0xF103, "Link Verify", RC_DIAG_LINK_SYNC_ERROR);
        }
        if (rc == LINK_DISABLED) {
            diagTrace(fn, "Link is not enabled: network %d, plane %d, frame %d, uid %d, chip %d (riser slot %d, port %d)",
                      int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip), slot, rport);
            return fault(e, 0xF103, "Link Verify", RC_DIAG_LINK_DISABLED);
        }
        // A link check that could not read the chip has judged nothing.
        if (rc != 0) {
            diagTrace(fn, "Link check of chip %d port %d failed, rc = %d", int(e.loc.chip), e.port, rc);
            return rc;
        }
    }
    diagTrace(fn, "Completed execute phase with rc = 0");
    return SUCCESS;
}

// Undoes what the flags say was done, chips first and then the database. It needs the same
// locations and ports as the init phase, since the flags and saved statuses record just which end
// they belong to. If init failed in setDiagState for the second end, both diag flags are set and
// both status flags clear, so the chips are handled and the database is left alone.
int Diags::linkVerifyCleanupPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2)
{
    const char* fn = "linkVerifyCleanupPhase";
    const bool far = !isEmptyLoc(loc2);
    int result = SUCCESS;
    // Keeps the first failure; later ones are traced but do not replace it.
    auto fail = [&](int rc) {
        if (result == SUCCESS) result = rc;
    };
    diagTrace(fn, "Starting cleanup phase.");
    // Every step runs, so that one failure does not leave the rest set.
    if (vdone.diag1 && isSwitchLoc(loc1)) {
        diagTrace(fn, "Resetting diag mode in SW scratchpad..");
        int rc = resetDiagState(loc1, port1);
        if (rc != 0) {
            diagTrace(fn, "Switch Network Component, rc = %d", rc);
            fail(RC_DIAG_STATE_NOT_SET);
        } else {
            // Cleared only on success, so a repeated cleanup would try again just the steps that
            // failed.
            vdone.diag1 = false;
        }
    }
    if (vdone.diag2 && far && isSwitchLoc(loc2)) {
        diagTrace(fn, "Resetting diag mode in SW scratchpad..");
        int rc = resetDiagState(loc2, port2);
        if (rc != 0) {
            diagTrace(fn, "Switch Network Component, rc = %d", rc);
            fail(RC_DIAG_STATE_NOT_SET);
        } else {
            vdone.diag2 = false;
        }
    }
    if (vdone.status1) {
        diagTrace(fn, "%s: Restoring device db status: network %d plane %d frame %d uid %d port %d - %d state.", fn,
                  int(loc1.network), int(loc1.plane), int(loc1.frame), int(loc1.uid), port1, port1Status);
        // The status was kept as a plain integer and is cast back to status_t for the database.
        int rc = diagDB.setStatus(loc1, unsigned(port1), status_t(port1Status));
        if (rc != 0) {
            diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
            fail(RC_DIAG_DEVDB_NOT_SET);
        } else {
            vdone.status1 = false;
        }
    }
    // Independent of the first end: the second status is restored even if restoring the first one
    // failed.
    if (vdone.status2 && far) {
        diagTrace(fn, "%s: Restoring device db status: network %d plane %d frame %d uid %d port %d - %d state.", fn,
                  int(loc2.network), int(loc2.plane), int(loc2.frame), int(loc2.uid), port2, port2Status);
        int rc = diagDB.setStatus(loc2, unsigned(port2), status_t(port2Status));
        if (rc != 0) {
            diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
            fail(RC_DIAG_DEVDB_NOT_SET);
        } else {
            vdone.status2 = false;
        }
    }
    return result;
}
