// The line continuity test and its pattern run between two switch chips.

#include "Diags.h"

// Port statuses saved by lineContinInitPhase and written back by lineContinCleanupPhase. A switch
// end uses all eight entries, any other end only the first two. They are shared by all runs, so
// two line tests must not overlap.
int port1_status[8] = {};
int port2_status[8] = {};
// Device statuses saved for the two ends. Which pair is valid for an end depends on its type: the
// chip values for a switch, the sma values below otherwise.
int chip1_status = 0, chip2_status = 0;
int sma1_status = 0, sma2_status = 0;

namespace {

// Read before, during and after the run. The snapshots keep 0x03 to 0x0A and 0x23 to 0x29; the
// values of 0x0B to 0x0E are not stored.
const std::vector<unsigned> RUN_READS = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x23, 0x24,
                                         0x25, 0x26, 0x27, 0x28, 0x29, 0x0B, 0x0C, 0x0D, 0x0E};

// What the init phase changed on each end.
struct LineDone {
    bool diag[2] = {false, false};
    bool status[2] = {false, false};
};
LineDone ldone;

// Register values of one chip at one moment. The entries of sec belong to registers 0x04 to 0x0A,
// those of en and masked to 0x23 to 0x29. A register missing from the reply stays zero.
struct Snapshot {
    uint32_t fec = 0;
    uint32_t sec[7] = {};
    uint32_t en[7] = {};
    uint32_t masked[7] = {};
};

void traceFecRows(const char* fn, uint32_t fec, unsigned chip)
{
    diagTrace(fn, "%s: Checking First Error Capture Register:", fn);
    if (fec == 0) return;
    // A row is named only if all bits of its mask are set. With a mask of 0x3, a value of 0x1 does
    // not match here, although a plain bit test would accept it.
    for (unsigned i = 0; i < FEC_NAMED_ROWS; ++i)
        if ((fec | FEC[i].mask) == fec) diagTrace(fn, "Error: %s on chip %d !", FEC[i].text, int(chip));
}

}  // namespace

// ---- the pattern run ------------------------------------------------------

namespace {

// Sorts one read into a Snapshot by address, whatever the order of the reply. The enables are kept
// only when first is set, which the caller does before the test rewrites those registers; later
// snapshots leave en and masked at zero.
int snapshot(Diags& d, loc_id_t& l, int port, Snapshot& s, bool first, const char* fn)
{
    std::vector<zrk_register_t> v;
    int rc = d.jtagRead(l, RUN_READS, v, fn);
    if (rc != 0) return rc;
    for (const auto& r : v) {
        if (r.addr == 0x03) {
            s.fec = r.value;
            traceFecRows(fn, r.value, l.chip);
        } else if (r.addr >= 0x04 && r.addr <= 0x0A) {
            s.sec[r.addr - 0x04] = r.value;
        } else if (first && r.addr >= 0x23 && r.addr <= 0x29) {
            // Register 0x24 lands in entry 1. The full value is kept for the stop, the masked one
            // for the start.
            s.en[r.addr - 0x23] = r.value;
            s.masked[r.addr - 0x23] = r.value & portEnableMask(unsigned(port));
        }
    }
    return SUCCESS;
}

}  // namespace

// Runs the pattern on both chips and compares their error registers before and after. Zero means
// that nothing changed and that both chips were stopped and read again; RC_DIAG_LINE_CONT_FAILED
// means a change; other codes mean that a step failed before a verdict could be given.
int Diags::runLineContinuity(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2)
{
    const char* fn = "runLineContinuity";
    Snapshot b1, b2, a1, a2;
    // The results of the resets are not used. What counts is the baseline read that follows,
    // because the later values are compared with it and not with zero.
    resetLinkSync(loc_id1, port1);
    resetLinkSync(loc_id2, port2);
    diagTrace(fn, "%s: Reading FEC and SECs for chip %d, port %d.", fn, int(loc_id1.chip), port1);
    int rc = snapshot(*this, loc_id1, port1, b1, true, fn);
    // A plain return is enough up to here, since no test has been enabled on either chip.
    if (rc != 0) return rc;
    diagTrace(fn, "%s: Checking FEC and SECs values - chip %d port %d.", fn, int(loc_id1.chip), port1);
    diagTrace(fn, "%s: Reading FEC and SECs for chip %d, port %d.", fn, int(loc_id2.chip), port2);
    rc = snapshot(*this, loc_id2, port2, b2, true, fn);
    if (rc != 0) return rc;
    diagTrace(fn, "%s: Checking FEC and SECs values - chip %d port %d.", fn, int(loc_id2.chip), port2);

    // From the first enabling write on, every way out stops the test on both
    // chips and gives their error reporting back.
    bool on1 = false, on2 = false;
    // Stops whichever ends were started and returns the code for the caller. Both stops are tried
    // even if the first fails. A failed stop replaces the result only when that was zero, so the
    // first cause is kept.
    auto stop = [&](int result) {
        int out = result;
        if (on1) {
            diagTrace(fn, "%s: Disabling Line Continuity Test for the link from frame %d, cage %d, chip %d, port %d.", fn,
                      int(loc_id1.frame), int(loc_id1.uid), int(loc_id1.chip), port1);
            // Passes the full enables from before the test, not the masked ones written at its
            // start.
            int w = jtagWrite(loc_id1, testStopList(port1, b1.en), fn);
            if (w != 0) {
                diagTrace(fn, "Unable to update Line Continuity test Enable - SwJtagWrite() return code=%d", w);
                if (out == 0) out = w;
            }
        }
        if (on2) {
            diagTrace(fn, "%s: Disabling Line Continuity Test for the link from frame %d, cage %d, chip %d, port %d.", fn,
                      int(loc_id2.frame), int(loc_id2.uid), int(loc_id2.chip), port2);
            int w = jtagWrite(loc_id2, testStopList(port2, b2.en), fn);
            if (w != 0) {
                diagTrace(fn, "Unable to update Port Self-Test disable - SwJtagWrite() return code=%d", w);
                if (out == 0) out = w;
            }
        }
        return out;
    };

    diagTrace(fn, "%s: Enabling Line Continuity Test for the first chip %d, port %d.", fn, int(loc_id1.chip), port1);
    // The first chip gets its list from testStartList, while the list for the second is built
    // below.
    const std::vector<zrk_register_t> w1 = testStartList(port1, b1.masked);
    // The write may have reached the chip even when its reply failed.
    on1 = true;
    rc = jtagWrite(loc_id1, w1, fn, -1);
    if (rc != 0) {
        diagTrace(fn, "Unable to update Line Continuity test Enable - SwJtagWrite() return code=%d", rc);
        return stop(rc);
    }
    diagTrace(fn, "%s: Enabling Line Continuity Test for the second chip %d, port %d.", fn, int(loc_id2.chip), port2);
    std::vector<zrk_register_t> w2;
    for (unsigned i = 0; i < 7; ++i) w2.emplace_back(R_ERREP_23 + i, b2.masked[i]);
    // The port picks one bit from the top, and a fixed bit is added. Port 2 gives 0x20000000 and
    // with it 0x20800000; port 5 gives 0x04800000.
    w2.emplace_back(R_TEST_CTL, (0x80000000u >> (unsigned(port2) & 7)) | 0x00800000u);
    // Set before the write for the same reason as on1: a lost reply does not prove that the chip
    // was left alone.
    on2 = true;
    rc = jtagWrite(loc_id2, w2, fn);
    if (rc != 0) {
        diagTrace(fn, "Unable to update Line Continuity test Enable - SwJtagWrite() return code=%d", rc);
        return stop(rc);
    }

    diagTrace(fn, "%s: Checking Line Continuity Test for the first chip %d, port %d.", fn, int(loc_id1.chip), port1);
    pause(2);
    // Clears what was recorded while the two ends were starting one after the other. Without this
    // reset those entries would count as line errors; only what appears after it, through the
    // three seconds that follow, is judged.
    resetLinkSync(loc_id1, port1);
    resetLinkSync(loc_id2, port2);
    pause(3);
    rc = snapshot(*this, loc_id1, port1, a1, false, fn);
    // From here on a failed read must leave through stop, or both chips would keep running the
    // test.
    if (rc != 0) return stop(rc);
    diagTrace(fn, "%s: Checking FECR and SECRs for the second chip %d, port %d.", fn, int(loc_id2.chip), port2);
    rc = snapshot(*this, loc_id2, port2, a2, false, fn);
    if (rc != 0) return stop(rc);

    // Any difference counts, also a bit that has gone off. If register 0x05 was 0 before and is
    // 0x40 now, entry 1 of sec differs and the test has failed. One chip is enough.
    bool changed = b1.fec != a1.fec || b2.fec != a2.fec;
    for (unsigned i = 0; i < 7 && !changed; ++i) changed = b1.sec[i] != a1.sec[i] || b2.sec[i] != a2.sec[i];
    const int verdict = changed ? int(RC_DIAG_LINE_CONT_FAILED) : int(SUCCESS);
    diagTrace(fn, "%s: Line Continuity Test for the link from frame %d, cage %d, chip %d, port %d to frame %d, cage %d, "
                  "chip %d, port %d, %s",
              fn, int(loc_id1.frame), int(loc_id1.uid), int(loc_id1.chip), port1, int(loc_id2.frame), int(loc_id2.uid),
              int(loc_id2.chip), port2, changed ? "failed." : "passed.");

    // The verdict is not passed in, so a stop that fails is returned in its place. The test
    // therefore cannot pass while a chip may still be running it.
    rc = stop(SUCCESS);
    if (rc != 0) return rc;
    resetLinkSync(loc_id1, port1);
    resetLinkSync(loc_id2, port2);
    std::vector<zrk_register_t> v;
    for (auto* e : {&loc_id1, &loc_id2}) {
        const int p = e == &loc_id1 ? port1 : port2;
        diagTrace(fn, "%s: Reading FEC and SECs for chip %d, port %d.", fn, int(e->chip), p);
        // Only shows that the chips still answer and traces their errors. The values are not
        // compared, but a failed read replaces the verdict.
        rc = jtagRead(*e, RUN_READS, v, fn);
        if (rc != 0) return rc;
        diagTrace(fn, "%s: Checking FEC and SECs values - chip %d port %d after the test has been stopped.", fn,
                  int(e->chip), p);
    }
    diagTrace(fn, "%s: Returning - rc = %d.", fn, verdict);
    return verdict;
}

// ---- the test -------------------------------------------------------------

int Diags::lineContinTest(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2)
{
    const char* fn = "lineContinTest";
    diagTrace(fn, "Line Continuity Test starting\n");
    int rc = lineContinInitPhase(loc_id1, port1, loc_id2, port2);
    if (rc != 0) {
        diagTrace(fn, "Line Continuity Test setup failed, return code=%d", rc);
        // Needed after a failed setup too, because the first end may already be changed when the
        // second fails. The flags in ldone limit the cleanup to what was touched, and the setup's
        // code is returned.
        lineContinCleanupPhase(loc_id1, port1, loc_id2, port2);
        diagTrace(fn, "%s: Test exited with return code = %d", fn, rc);
        return rc;
    }
    int exec = lineContinExecPhase(loc_id1, port1, loc_id2, port2);
    if (exec != 0) diagTrace(fn, "Line Continuity Test execution failed, return code=%d", exec);
    rc = lineContinCleanupPhase(loc_id1, port1, loc_id2, port2);
    if (rc != 0) {
        diagTrace(fn, "Line Continuity Test cleanup failed, return code=%d", rc);
        // A link left in the diagnostic state has not passed.
        if (exec == 0) exec = rc;
    }
    diagTrace(fn, "%s: Test completed with return code = %d", fn, exec);
    return exec;
}

namespace {

// Reads the device status and the port statuses of one end from the database. Only one of chipSt
// and smaSt is written, so the other keeps its old value and must not be used for this end.
void saveEnd(const char* fn, const loc_id_t& l, int* ports, int& chipSt, int& smaSt)
{
    const unsigned n = isSwitchLoc(l) ? 8 : 2;
    if (isSwitchLoc(l))
        chipSt = diagDB.getStatus(l);
    else
        smaSt = diagDB.getStatus(l);
    for (unsigned p = 0; p < n; ++p) {
        ports[p] = diagDB.getStatus(l, p);
        diagTrace(fn, "%s: Saving status %d of frame %d, uid %d, chip %d, port %u.", fn, ports[p], int(l.frame),
                  int(l.uid), int(l.chip), p);
    }
}

}  // namespace

int Diags::lineContinInitPhase(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2)
{
    const char* fn = "lineContinInitPhase";
    // Clears the flags before anything can fail, so the cleanup does not act on those of an
    // earlier run.
    ldone = LineDone();
    // Both ends are saved before either is changed. If both are on the same chip, saving the
    // second after marking the first would record DIAGNOSTIC as its old status, and the cleanup
    // would restore that.
    saveEnd(fn, loc_id1, port1_status, chip1_status, sma1_status);
    saveEnd(fn, loc_id2, port2_status, chip2_status, sma2_status);
    loc_id_t* ends[2] = {&loc_id1, &loc_id2};
    const int ports[2] = {port1, port2};
    for (int e = 0; e < 2; ++e) {
        loc_id_t& l = *ends[e];
        int rc = 0;
        if (isSwitchLoc(l)) {
            // A write whose reply failed may still have reached the chip.
            ldone.diag[e] = true;
            rc = setDiagState(l, ports[e]);
        }
        // The statuses count as changed from the first write on.
        if (rc == 0) ldone.status[e] = true;
        if (rc == 0) rc = diagDB.setStatus(l, DIAGNOSTIC);
        // Stops at the first failure and leaves its code in rc, which is traced before the common
        // RC_DIAG_STATE_NOT_SET is returned.
        for (unsigned p = 0; rc == 0 && p < (isSwitchLoc(l) ? 8u : 2u); ++p) rc = diagDB.setStatus(l, p, DIAGNOSTIC);
        if (rc != 0) {
            diagTrace(fn, "%s: Failed to put component into diag state: end %d, frame %d, uid %d, chip %d, rc = %d", fn,
                      e + 1, int(l.frame), int(l.uid), int(l.chip), rc);
            return RC_DIAG_STATE_NOT_SET;
        }
    }
    return SUCCESS;
}

// Undoes what ldone marks for each end, the chip's state first and then the database. It may
// follow a complete or a partial init, since ends without flags are skipped.
int Diags::lineContinCleanupPhase(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2)
{
    const char* fn = "lineContinCleanupPhase";
    loc_id_t* ends[2] = {&loc_id1, &loc_id2};
    const int ports[2] = {port1, port2};
    int* saved[2] = {port1_status, port2_status};
    // The choice by type must match the one in saveEnd, or a value that was not saved for this end
    // would be restored.
    const int dev[2] = {isSwitchLoc(loc_id1) ? chip1_status : sma1_status, isSwitchLoc(loc_id2) ? chip2_status : sma2_status};
    int result = SUCCESS;
    // Every restore is tried, so that one failure leaves no other end set.
    for (int e = 0; e < 2; ++e) {
        loc_id_t& l = *ends[e];
        if (ldone.diag[e]) {
            int rc = resetDiagState(l, ports[e]);
            if (rc != 0) {
                diagTrace(fn, "%s: Failed to take end %d out of the diag state, rc = %d", fn, e + 1, rc);
                result = RC_DIAG_STATE_NOT_SET;
            } else {
                ldone.diag[e] = false;
            }
        }
        // The database is restored even if the chip could not be reset above, as the two flags are
        // independent.
        if (!ldone.status[e]) continue;
        bool ok = true;
        for (unsigned p = 0; p < (isSwitchLoc(l) ? 8u : 2u); ++p) {
            diagTrace(fn, "%s: Restoring status %d of frame %d, uid %d, chip %d, port %u.", fn, saved[e][p],
                      int(l.frame), int(l.uid), int(l.chip), p);
            // A failure is only noted, so the remaining ports and the device status are still
            // written. The flag then stays set for the whole end.
            if (diagDB.setStatus(l, p, status_t(saved[e][p])) != 0) ok = false;
        }
        diagTrace(fn, "%s: Restoring device status %d of frame %d, uid %d, chip %d.", fn, dev[e], int(l.frame),
                  int(l.uid), int(l.chip));
        if (diagDB.setStatus(l, status_t(dev[e])) != 0) ok = false;
        if (ok) {
            ldone.status[e] = false;
        } else {
            diagTrace(fn, "%s: Device Database could not be restored for end %d", fn, e + 1);
            result = RC_DIAG_STATE_NOT_SET;
        }
    }
    return result;
}

// Checks from the outside in: riser cards, recorded errors, link state and self-test, then the
// line itself. Most failures write an event and end the phase at once. Two switch ends use the
// pattern run; a link with an SMA is checked from that end instead.
int Diags::lineContinExecPhase(loc_id_t& loc_id1, int port1, loc_id_t& loc_id2, int port2)
{
    const char* fn = "lineContinExecPhase";
    const FRU_loc_id_t f1 = endFru(loc_id1, port1), f2 = endFru(loc_id2, port2);
    // Gathers what the checks need for one end. The location is held by reference, so the caller's
    // object must outlive it. The riser values are computed for either kind of end but used only
    // for a switch.
    struct End {
        loc_id_t& loc;
        int port;
        uint64_t fru;
        bool sw;
        int slot, rport;
    };
    End ends[2] = {{loc_id1, port1, f1.value(), isSwitchLoc(loc_id1), riserSlot(loc_id1.chip, unsigned(port1)),
                    riserPort(loc_id1.chip, unsigned(port1))},
                   {loc_id2, port2, f2.value(), isSwitchLoc(loc_id2), riserSlot(loc_id2.chip, unsigned(port2)),
                    riserPort(loc_id2.chip, unsigned(port2))}};
    for (const End& e : ends) {
        if (!e.sw)
            diagTrace(fn, "network %d, plane %d, frame %d, uid %d, card %d, port %d", int(e.loc.network), int(e.loc.plane),
                      int(e.loc.frame), int(e.loc.uid), 0, 0);
        else if (e.port <= 3)
            diagTrace(fn, "network %d, plane %d, frame %d, uid %d, riser card %d, riser port %d", int(e.loc.network),
                      int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), e.slot, e.rport);
        else
            diagTrace(fn, "network %d, plane %d, frame %d, uid %d, chip %d, port %d", int(e.loc.network),
                      int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip), e.port);
    }
    // The fru comes from the end named first, while the registers come from regLoc. The two may
    // belong to different ends.
    auto event = [&](End& at, uint16_t id, const char* label, loc_id_t& regLoc, int regPort) {
        microcodeEvent(id, label, at.fru, regLoc, regPort, DIAG_EVENT_TEXT);
    };
    // Turns the codes of testLinkSync into those of this test and writes an event for a sync error
    // or a disabled link. Other codes are passed on without an event.
    auto linkCheck = [&](End& e) {
        const int rc = testLinkSync(e.loc, e.port);
        if (rc == LINK_SYNC_ERROR || rc == LINK_DISABLED) {
            event(e, 0xF203, "Line Contin", e.loc, e.port);
            if (rc == LINK_SYNC_ERROR) {
                diagTrace(fn, "Link Synchronization Failure: network %d, plane %d, frame %d, uid %d, chip %d (riser slot %d, port %d)",
                          int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip),
                          e.slot, e.rport);
                return int(RC_DIAG_LINK_SYNC_ERROR);
            }
            diagTrace(fn, "Link is not enabled: network %d, plane %d, frame %d, uid %d, chip %d (riser slot %d, port %d)",
                      int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip), e.slot,
                      e.rport);
            return int(RC_DIAG_LINK_DISABLED);
        }
        // A check that could not read the chip has judged nothing.
        return rc;
    };

    for (End& e : ends) {
        // Ports 0 to 3 are the ones reached through a riser card; a higher port or an adapter end
        // has none to look for.
        if (!e.sw || e.port > 3) continue;
        // Only a missing card ends the test here. A wrap card, a port without a slot or an
        // unexpected message lets it go on to the next checks.
        if (queryRiserType(e.loc, e.port) == NO_RISER_FOUND) {
            diagTrace(fn, "%s: Riser card is not installed in: network %d, plane %d, frame %d, uid %d, riser slot %d", fn,
                      int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), e.slot);
            event(e, 0xF202, "Reseat Riser", e.loc, e.port);
            return RC_DIAG_RISER_NOT_SEATED;
        }
    }
    for (End& e : ends) {
        if (!e.sw) continue;
        // Errors found here are recorded but do not stop the test: they may be old, and the
        // pattern run resets the registers before its own comparison.
        if (checkFECR(e.loc) != 0) {
            diagTrace(fn, "%s: First Error Capture Reg. has errors reported for: network %d, plane %d, frame %d, uid %d, "
                          "chip %d (riser slot %d, port %d)",
                      fn, int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip), e.slot,
                      e.rport);
            event(e, 0xF203, "Errors Set  ", e.loc, e.port);
        }
    }
    const bool bothSwitch = ends[0].sw && ends[1].sw;
    if (bothSwitch) {
        // Only the first end is checked before the run. With an adapter on one side, the switch
        // end is checked at the end of this phase instead.
        int rc = linkCheck(ends[0]);
        if (rc != 0) return rc;
    }
    for (End& e : ends) {
        if (!e.sw) continue;
        if (checkBIST(e.loc) != 0) {
            diagTrace(fn, "%s: Built-In Self-Test Failure: network %d, plane %d, frame %d, uid %d, chip %d (riser slot %d, port %d)",
                      fn, int(e.loc.network), int(e.loc.plane), int(e.loc.frame), int(e.loc.uid), int(e.loc.chip), e.slot,
                      e.rport);
            event(e, 0xF203, "Self Test   ", e.loc, e.port);
            return RC_DIAG_LINE_CONT_FAILED;
        }
    }
    if (bothSwitch) {
        // Both results return from this block, so the code after it is reached only if at least
        // one end is not a switch.
        if (runLineContinuity(loc_id1, port1, loc_id2, port2) == 0) return SUCCESS;
        diagTrace(fn, "%s: Hardware Port Self Test Failed on the link from: network %d, plane %d, frame %d, uid %d, riser slot %d, "
                      "riser port %d to: network %d, plane %d, frame %d, uid %d, riser slot %d, riser port %d",
                  fn, int(loc_id1.network), int(loc_id1.plane), int(loc_id1.frame), int(loc_id1.uid), ends[0].slot,
                  ends[0].rport, int(loc_id2.network), int(loc_id2.plane), int(loc_id2.frame), int(loc_id2.uid),
                  ends[1].slot, ends[1].rport);
        event(ends[0], 0xF203, "Line Contin.", loc_id1, port1);
        return RC_DIAG_LINE_CONT_FAILED;
    }
    // Index of the adapter end, or -1 if neither is an SMA, in which case the link request is
    // skipped. With the adapter second, ad is 1, so a is ends[1] and s is ends[0].
    const int ad = loc_id1.type == SMA ? 0 : loc_id2.type == SMA ? 1 : -1;
    if (ad >= 0) {
        End& a = ends[ad];
        End& s = ends[1 - ad];
        // The first byte is the port of the opposite end and the last one the adapter's own port:
        // ports 5 and 1 give 5, 0xF0, five zeros and 1.
        unsigned char route[8] = {uint8_t(s.port), 0xF0, 0, 0, 0, 0, 0, uint8_t(a.port)};
        std::vector<uint8_t> sp;
        int replyRc = 0;
        int rc = verifyLinkData(a.loc, 10, uint8_t(a.port), route, sp, replyRc, fn);
        // Without a reply there is no verdict on the link, so the code goes back without an event.
        if (rc != 0) return rc;
        // The last field starts at byte 84 and takes four bytes, hence 88. A shorter reply only
        // loses this trace, not the verdict.
        if (sp.size() >= 88)
            diagTrace(fn, "%s: select mode %u, chip id %u, test %u, times executed %u, return code %u", fn,
                      unsigned(sp[0]), wire::get32be(sp.data() + 4), wire::get32be(sp.data() + 8),
                      wire::get32be(sp.data() + 56), wire::get32be(sp.data() + 84));
        // The service processor's verdict is the reply's return code.
        diagTrace(fn, "%s: Completed with a return code = %d.", fn, replyRc);
        if (replyRc != 0) {
            diagTrace(fn, "%s: Verify Link Data failed on the link from frame %d, cage %d, chip %d, port %d to frame %d, "
                          "cage %d, chip %d, port %d",
                      fn, int(loc_id1.frame), int(loc_id1.uid), int(loc_id1.chip), port1, int(loc_id2.frame),
                      int(loc_id2.uid), int(loc_id2.chip), port2);
            // The event names the fru of the first end, whichever end is the adapter. Its
            // registers are asked for at the adapter, which has none, so the data block stays
            // zero.
            event(ends[0], 0xF203, "Line Contin.", a.loc, a.port);
            return RC_DIAG_LINE_CONT_FAILED;
        }
    }
    for (End& e : ends) {
        if (!e.sw) continue;
        diagTrace(fn, "Looking for FEC indicates Link Sync.");
        // Last check for a link that has a non-switch end: even after a good reply, a sync error
        // or a disabled port on the switch side fails the test.
        int rc = linkCheck(e);
        if (rc != 0) return rc;
    }
    return SUCCESS;
}
