// Wrap testing: opened (238), run on a chip port (234, 235, 237) or an
// adapter port (236), and closed (239) once the plug is out again. What it
// changed lives in the wrap record between the requests.

#include "Diags.h"

namespace {

// Which number `l.chip` is in a wrap FRU word: the switch chip of a chip
// port, or the card of an adapter port.
enum class WrapEnd { chip, adapter };

// The same number lands in a different four-bit field: for chip 5, port 2, cage 1, frame 1 a chip
// port gives 0x10104052 and an adapter port with card 5 gives 0x10104502. The field not chosen
// stays 0. Port, chip and card are cut to four bits by `value()`, which leaves plane and network
// out.
uint64_t wrapPortFru(const loc_id_t& l, int port, WrapEnd end)
{
    FRU_loc_id_t f;
    f.port = unsigned(port);
    (end == WrapEnd::chip ? f.chip : f.card) = l.chip;
    f.type = RISER_DEV;
    f.cage_type = SWITCH_CG;
    f.cage = l.uid;
    f.frame = l.frame;
    return f.value();
}

bool farEndOf(const loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nport)
{
    // Both outputs are cleared first, since the verdict comes from whether `nbr` is still empty
    // and not from the result of `getNeighbor`. A false return therefore means that callers must
    // skip their steps on the far end.
    nbr = loc_id_t();
    nport = 0;
    diagDB.getNeighbor(loc, port, nbr, nport);
    return !isEmptyLoc(nbr);
}

// One device, however the location was come by: a request may carry
// network and board type bits that the device database's neighbour
// entries do not.
bool sameDevice(const loc_id_t& x, const loc_id_t& y)
{
    // Network and plane are left out of the comparison. The type counts only as far as switch or
    // not and SMA or not, so two switch locations with different type bits still match when frame,
    // uid and chip agree.
    return isSwitchLoc(x) == isSwitchLoc(y) && (x.type == SMA) == (y.type == SMA) && x.frame == y.frame &&
           x.uid == y.uid && x.chip == y.chip;
}

// The recorded switch side of a chip port: 1, 2, or 0 for none.
int sideOf(const loc_id_t& l, int port)
{
    // A side counts only while its saved flag is set. Once `enableBroadcast` has cleared the flag,
    // the same port yields 0 although its location and port still stand in the record.
    if (wrapRec.side1_saved && isSwitchLoc(wrapRec.side1_locid) && sameDevice(wrapRec.side1_locid, l) &&
        wrapRec.side1_port == uint32_t(port))
        return 1;
    if (wrapRec.side2_saved && isSwitchLoc(wrapRec.side2_locid) && sameDevice(wrapRec.side2_locid, l) &&
        wrapRec.side2_port == uint32_t(port))
        return 2;
    return 0;
}

// The taken side, 1 or 2, that recorded this adapter end; 0 for none.
int adapterSideOf(const loc_id_t& l)
{
    // Unlike `sideOf`, this does not compare a port: an adapter recorded for one port is found
    // whichever of its ports is asked about. Cleanup therefore takes the port number from the
    // record.
    if (l.type != SMA) return 0;
    if (wrapRec.side1_saved && sameDevice(wrapRec.side1_locid, l)) return 1;
    if (wrapRec.side2_saved && sameDevice(wrapRec.side2_locid, l)) return 2;
    return 0;
}

// Wrap testing is open on this link end: a taken side recorded it.
bool wrapOpenOn(const loc_id_t& l, unsigned port)
{
    // A switch end must match in chip and port, an adapter end in the device alone.
    if (isSwitchLoc(l)) return sideOf(l, int(port)) != 0;
    return adapterSideOf(l) != 0;
}

}  // namespace

// Turns broadcast off on one chip and claims a side of the wrap record for it. `enableBroadcast`
// is the counterpart that gives the registers back and frees the side. Must not run twice for one
// opening, because the second read would record values that are already changed;
// `wrapTestInitPhase` guards against that.
int Diags::disableBroadcast(loc_id_t& loc, int port)
{
    const char* fn = "disableBroadcast";
    diagTrace(fn, "%s: Reading Regs 0x44 and 0x92 from chip %d.", fn, int(loc.chip));
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, {R_PERF_CTR, R_BCAST_92}, v, fn);
    if (rc != 0) return rc;
    // `JTAG_UNREAD` is also the default for a register missing from the reply, so one test covers
    // both an unread and an absent value. Returning here leaves the record untouched, and there is
    // nothing to take back because no write has been made.
    const uint32_t r44 = regValue(v, R_PERF_CTR, JTAG_UNREAD), r92 = regValue(v, R_BCAST_92, JTAG_UNREAD);
    if (r44 == JTAG_UNREAD || r92 == JTAG_UNREAD) {
        diagTrace(fn, "%s: JTag Read operation returned 0xdeadbeef", fn);
        return JTAGREAD_FAILED;
    }
    diagTrace(fn, "%s: Register 0x44 = 0x%08x", fn, r44);
    diagTrace(fn, "%s: Reg 0x92 = 0x%08x", fn, r92);
    // The side is recorded with the values from before any write, whether
    // broadcast was on or off, so that cleanup can give them back.
    const int side = wrapRec.side1_saved == 0 ? 1 : 2;
    if (side == 1) {
        wrapRec.side1_locid = loc;
        wrapRec.side1_port = uint32_t(port);
        wrapRec.side1_before_reg44 = r44;
        wrapRec.side1_before_reg92 = r92;
        // Setting the flag ahead of the writes lets the undo step of `wrapTestInitPhase` find this
        // port through `sideOf` even when one of the writes below fails.
        wrapRec.side1_saved = 1;
        wrapRec.side1_restored = 0;
    } else {
        wrapRec.side2_locid = loc;
        wrapRec.side2_port = uint32_t(port);
        wrapRec.side2_before_reg44 = r44;
        wrapRec.side2_before_reg92 = r92;
        wrapRec.side2_saved = 1;
    }
    // With a broadcast bit on in 0x44, that register is written alone and a read must succeed
    // before 0x92 is touched; `w` is then emptied so that the last write holds 0x92 only. With the
    // bits already off, both registers go out in a single write.
    std::vector<zrk_register_t> w = {{R_PERF_CTR, r44 & ~BCAST_BITS_44}};
    if (r44 & BCAST_BITS_44) {
        rc = jtagWrite(loc, w, fn);
        if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to reset chip port - SwJtagWrite() return code=%d", rc);
        if (rc != 0) return rc;
        w.clear();
        rc = jtagRead(loc, {R_PERF_CTR, R_BCAST_92}, v, fn);
        if (rc != 0) return rc;
    }
    w.emplace_back(R_BCAST_92, BCAST_OFF_92);
    rc = jtagWrite(loc, w, fn);
    if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to reset chip port - SwJtagWrite() return code=%d", rc);
    if (rc != 0) return rc;
    diagTrace(fn, "%s: Reg 0x92 has been saved (0x%08x) for side %d.", fn, r92, side);
    return SUCCESS;
}

int Diags::enableBroadcast(loc_id_t& loc, int port)
{
    const char* fn = "enableBroadcast";
    // The side is the one that recorded this chip port.
    const int side = sideOf(loc, port);
    // A port that is not recorded is left alone and counts as success, so a second call after a
    // good restore writes nothing.
    if (side == 0) return SUCCESS;
    const uint32_t r44 = side == 1 ? wrapRec.side1_before_reg44 : wrapRec.side2_before_reg44;
    const uint32_t r92 = side == 1 ? wrapRec.side1_before_reg92 : wrapRec.side2_before_reg92;
    diagTrace(fn, "%s: Restore Broadcast Routes in register 0x92 0x%08x to side %d", fn, r92, side);
    // The recorded values go back whole, not just the broadcast bits, so a change made to either
    // register since the side was recorded is overwritten.
    int rc = jtagWrite(loc, {{R_PERF_CTR, r44}, {R_BCAST_92, r92}}, fn);
    if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to reset chip port - SwJtagWrite() return code=%d", rc);
    if (rc != 0) return rc;
    std::vector<zrk_register_t> v;
    rc = jtagRead(loc, {R_PERF_CTR, R_BCAST_92}, v, fn);
    if (rc != 0) return rc;
    const uint32_t b44 = regValue(v, R_PERF_CTR, JTAG_UNREAD), b92 = regValue(v, R_BCAST_92, JTAG_UNREAD);
    diagTrace(fn, "%s: Register 0x44 = 0x%08x", fn, b44);
    diagTrace(fn, "%s: Reg 0x92 = 0x%08x", fn, b92);
    if (b44 == JTAG_UNREAD || b92 == JTAG_UNREAD) return JTAGREAD_FAILED;
    // Only 0x92 has to match what was written; for 0x44 it is enough that it could be read. On a
    // mismatch the side stays recorded, and a later call can try again with the same values.
    if (b92 != r92) {
        diagTrace(fn, "%s: Reg 0x92 has not been restored properly.", fn);
        return RC_DIAG_WRAP_TEST_ERROR;
    }
    if (side == 1) {
        // The side is freed only here, after the read-back, because clearing the flag makes
        // `sideOf` forget the port and with it the way to its old register values.
        wrapRec.side1_saved = 0;
        wrapRec.side1_restored = 1;
    } else {
        wrapRec.side2_saved = 0;
    }
    return SUCCESS;
}

// Opens the link in a fixed order: diagnostic state on both ends, broadcast off, diagnostic flags
// in the device database, old statuses saved, then status `DIAGNOSTIC`. Failures of the hardware
// steps return `RC_DIAG_STATE_NOT_SET`, those of the database steps `RC_DIAG_DEVDB_NOT_SET`, each
// after `undo` has run.
int Diags::wrapTestInitPhase(loc_id_t& loc, unsigned port)
{
    const char* fn = "wrapTestInitPhase";
    loc_id_t nbr;
    unsigned nport = 0;
    const bool far = farEndOf(loc, port, nbr, nport);
    // Opened again: the values recorded first are what cleanup gives back,
    // so nothing is recorded over them.
    if (wrapOpenOn(loc, port) || (far && wrapOpenOn(nbr, nport))) {
        diagTrace(fn, "%s: Wrap testing is already open on this link: network %d, plane %d, frame %d, uid %d, chip %d, "
                      "port %u; its recorded values are kept.",
                  fn, int(loc.network), int(loc.plane), int(loc.frame), int(loc.uid), int(loc.chip), port);
        // Opening is thus repeatable from either end: after a request for end A with neighbour B,
        // one for B finds A or B recorded and changes nothing.
        return SUCCESS;
    }
    diagTrace(fn, "%s: Putting components into diag state: network %d, plane %d, frame %d, uid %d", fn,
              int(loc.network), int(loc.plane), int(loc.frame), int(loc.uid));
    // On a failure, what this phase did so far is taken back at once.
    bool diagLoc = false, diagNbr = false, dbLoc = false, dbNbr = false, stLoc = false, stNbr = false;
    // The snapshot only tells which sides were in use before this call. It is not copied back as a
    // whole, since `undo` still needs the values recorded in the meantime.
    const WrapRecord before = wrapRec;
    // Captures by reference, so it sees the flags as they stand at the moment of failure and takes
    // back just the steps they mark, the latest first. It hands its argument through, which lets
    // each failure path end in `return undo(code)`.
    auto undo = [&](int result) {
        if (stNbr) diagDB.setStatus(nbr, nport, status_t(wrapRec.side2_port_status));
        if (stLoc) diagDB.setStatus(loc, port, status_t(wrapRec.side1_port_status));
        if (dbNbr) diagDB.setSwitchDiagState(nbr, 0);
        if (dbLoc) diagDB.setSwitchDiagState(loc, 0);
        // Pass 0 is the named end, pass 1 its neighbour. Broadcast is given back only for a side
        // that was free in `before`, that is, one this call took. If that fails the side stays
        // recorded, so its old values are not lost.
        for (int pass = 0; pass < 2; ++pass) {
            loc_id_t& l = pass == 0 ? loc : nbr;
            const int p = pass == 0 ? int(port) : int(nport);
            if (sideOf(l, p) != 0 && (sideOf(l, p) == 1 ? before.side1_saved == 0 : before.side2_saved == 0))
                enableBroadcast(l, p);
        }
        if (diagNbr) resetDiagState(nbr, int(nport));
        if (diagLoc) resetDiagState(loc, int(port));
        // An adapter side holds no register values, so dropping its flag is all that is needed to
        // release it.
        if (loc.type == SMA && before.side1_saved == 0) wrapRec.side1_saved = 0;
        if (far && nbr.type == SMA && before.side2_saved == 0) wrapRec.side2_saved = 0;
        return result;
    };
    // A write whose reply failed may still have reached the chip.
    diagLoc = isSwitchLoc(loc);
    int rc = setDiagState(loc, int(port));
    if (rc != 0) {
        diagTrace(fn, "Switch Network Component, rc = %d", rc);
        return undo(RC_DIAG_STATE_NOT_SET);
    }
    // The neighbour gets the same treatment as the named end. Its flag, too, is raised before the
    // call, so a failed attempt is also reset.
    if (far) {
        diagNbr = isSwitchLoc(nbr);
        rc = setDiagState(nbr, int(nport));
        if (rc != 0) {
            diagTrace(fn, "Switch Network Component could not be put into Diag State, rc = %d", rc);
            return undo(RC_DIAG_STATE_NOT_SET);
        }
    } else {
        diagTrace(fn, "%s: The component has no neighbor; only it is put into diag state.", fn);
    }
    if (isSwitchLoc(loc)) {
        rc = disableBroadcast(loc, int(port));
        if (rc != 0) {
            diagTrace(fn, "Unable to disable broadcast from chips, rc = %d", rc);
            return undo(RC_DIAG_STATE_NOT_SET);
        }
    } else if (loc.type == SMA) {
        // An adapter has no broadcast registers to save here, but it still has to occupy side 1:
        // `disableBroadcast` picks the first free side, and this makes a switch neighbour go to
        // side 2, where its port status is stored further down.
        wrapRec.side1_saved = 1;
        wrapRec.side1_locid = loc;
        wrapRec.side1_port = port;
    }
    if (far && isSwitchLoc(nbr)) {
        rc = disableBroadcast(nbr, int(nport));
        if (rc != 0) {
            diagTrace(fn, "Unable to disable broadcast from chips, rc = %d", rc);
            return undo(RC_DIAG_STATE_NOT_SET);
        }
    } else if (far && nbr.type == SMA) {
        wrapRec.side2_saved = 1;
        wrapRec.side2_locid = nbr;
        wrapRec.side2_port = nport;
    }
    rc = diagDB.setSwitchDiagState(loc, 1);
    // The database flags are noted only after a call succeeded, unlike the diagnostic state and
    // the port status, which are marked for undo before the attempt.
    dbLoc = rc == 0;
    if (rc == 0 && far) {
        rc = diagDB.setSwitchDiagState(nbr, 1);
        dbNbr = rc == 0;
    }
    if (rc != 0) {
        diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
        return undo(RC_DIAG_DEVDB_NOT_SET);
    }
    // The statuses must be read before `DIAGNOSTIC` is set below, otherwise cleanup would put that
    // value back as the old one. Side 1 is the named end, side 2 the neighbour.
    wrapRec.side1_port_status = diagDB.getStatus(loc, port);
    // `SMA_port_status` holds the adapter end's status whichever side it is on; `adapterRestore`
    // reads this copy and not the one of the side.
    if (loc.type == SMA) wrapRec.SMA_port_status = wrapRec.side1_port_status;
    diagTrace(fn, "Saving side 1 Device Database status = %d", wrapRec.side1_port_status);
    if (far) {
        wrapRec.side2_port_status = diagDB.getStatus(nbr, nport);
        if (nbr.type == SMA) wrapRec.SMA_port_status = wrapRec.side2_port_status;
        diagTrace(fn, "Saving side 2 Device Database status = %d", wrapRec.side2_port_status);
    }
    // Raised only now that the old status is saved, and before the call, so that `undo` writes the
    // old status back even if `setStatus` fails.
    stLoc = true;
    rc = diagDB.setStatus(loc, port, DIAGNOSTIC);
    if (rc == 0 && far) {
        stNbr = true;
        rc = diagDB.setStatus(nbr, nport, DIAGNOSTIC);
    }
    if (rc != 0) {
        diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
        return undo(RC_DIAG_DEVDB_NOT_SET);
    }
    return SUCCESS;
}

// Adds only the outcome to the trace and passes on the result of `wrapTestExecPhase`, which is
// `SUCCESS` or `RC_DIAG_WRAP_TEST_ERROR`. Neither of them looks at the wrap record, so opening the
// link first is up to the caller.
int Diags::wrapTest(loc_id_t& loc, int port)
{
    const char* fn = "wrapTest";
    int rc = wrapTestExecPhase(loc, port);
    if (rc != 0)
        diagTrace(fn, "Wrap Test execution failed, return code = %d\n", rc);
    else
        diagTrace(fn, "Wrap Test execution completed successfully");
    return rc;
}

// Goes from the riser card to the chip and then to the link, and ends at the first check that
// makes the next one pointless. The failures share one return code; which check failed shows in
// the event's id and label and in the trace.
int Diags::wrapTestExecPhase(loc_id_t& loc, int port)
{
    const char* fn = "wrapTestExecPhase";
    const int slot = riserSlot(loc.chip, unsigned(port)), rport = riserPort(loc.chip, unsigned(port));
    const uint64_t fru = wrapPortFru(loc, port, WrapEnd::chip);
    if (queryRiserType(loc, port) == NO_RISER_FOUND) {
        diagTrace(fn, "%s: Riser card is not installed in: network %d, plane %d, frame %d, uid %d, riser slot %d riser port %d",
                  fn, int(loc.network), int(loc.plane), int(loc.frame), int(loc.uid), slot, rport);
        microcodeEvent(0xF302, "Reseat Riser", fru, loc, port, WRAP_EVENT_TEXT);
        return RC_DIAG_WRAP_TEST_ERROR;
    }
    // The one check that does not end the test: reported errors raise an event, and the self-test
    // and wrap test still run.
    if (checkFECR(loc) != 0) {
        diagTrace(fn, "%s: First Error Capture Reg. has errors reported for: network %d, plane %d, frame %d, uid %d, "
                      "riser slot %d, riser port %d",
                  fn, int(loc.network), int(loc.plane), int(loc.frame), int(loc.uid), slot, rport);
        microcodeEvent(0xF303, "Errors Set  ", fru, loc, port, WRAP_EVENT_TEXT);
    }
    if (checkBIST(loc) != 0) {
        diagTrace(fn, "%s: Built-In Self-Test Failure: network %d, plane %d, frame %d, uid %d,  riser slot %d, riser port %d",
                  fn, int(loc.network), int(loc.plane), int(loc.frame), int(loc.uid), slot, rport);
        microcodeEvent(0xF303, "Self Test   ", fru, loc, port, WRAP_EVENT_TEXT);
        return RC_DIAG_WRAP_TEST_ERROR;
    }
    // The detailed code of `wrapTestFromChip` goes into the trace only; the caller gets the common
    // error code.
    const int rc = wrapTestFromChip(loc, port);
    if (rc == 0) return SUCCESS;
    diagTrace(fn, "%s: wrapTestFromChip Failure: network %d plane %d frame %d uid %d  riser slot %d riser port %d, return code = %d",
              fn, int(loc.network), int(loc.plane), int(loc.frame), int(loc.uid), slot, rport, rc);
    microcodeEvent(0xF303, "Wrap Test   ", fru, loc, port, WRAP_EVENT_TEXT);
    return RC_DIAG_WRAP_TEST_ERROR;
}

// Lets the adapter run the test itself and judges the result bytes it sends back. A serviceable
// event is raised only when the adapter reports a failure, not when the request or its reply
// failed, because then nothing is known about the link.
int Diags::wrapTestFromAdapter(loc_id_t& loc, int port)
{
    const char* fn = "wrapTestFromAdapter";
    diagTrace(fn, "%s: Initiating the test on the adapter.", fn);
    diagTrace(fn, "%s: Location id: Network: %d Plane: %d Type: %d Frame: %d Uid: %d Card: %d Port: %d", fn,
              int(loc.network), int(loc.plane), int(loc.type), int(loc.frame), int(loc.uid), int(loc.chip), port);
    // The route is eight bytes with the port in the last one: port 1 gives 0F 00 00 00 00 00 00
    // 01.
    const unsigned char route[8] = {0x0F, 0, 0, 0, 0, 0, 0, uint8_t(port)};
    timeval t0{}, t1{};
    gettimeofday(&t0, nullptr);
    std::vector<uint8_t> sp;
    int replyRc = 0;
    // Two results have to be told apart: `rc` says whether a reply was obtained, `replyRc` is the
    // return code inside that reply.
    int rc = verifyLinkData(loc, 0x0E, uint8_t(port), route, sp, replyRc, fn);
    if (rc != 0) return rc;
    // An expired or refused request brings no result of the adapter.
    if (replyRc != 0 || sp.size() < 88) {
        // The limit of 88 comes from the last field used, four bytes at offset 84. A trace of -1
        // stands for a reply with a zero return code but too few bytes.
        diagTrace(fn, "%s: Verify Link operation failed, rc = %d", fn, replyRc != 0 ? replyRc : -1);
        return JTAGREAD_FAILED;
    }
    gettimeofday(&t1, nullptr);
    // The microsecond difference may be negative and still adds up: from 10.9 s to 12.1 s gives 2
    // + (-0.8) = 1.2 seconds.
    const double secs = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_usec - t0.tv_usec) / 1e6;
    diagTrace(fn, "Checking the results received from the adapter. It took %f seconds", secs);
    for (unsigned off = 0; off < 88; off += 8)
        diagTrace(fn, "%02u: %02x %02x %02x %02x %02x %02x %02x %02x", off, sp[off], sp[off + 1], sp[off + 2],
                  sp[off + 3], sp[off + 4], sp[off + 5], sp[off + 6], sp[off + 7]);
    diagTrace(fn, "select mode %u, chip id %u, test type %u, loop override %u, override mask %u, override port %u, "
                  "override route 0x%016llx, times executed %u",
              unsigned(sp[0]), wire::get32be(&sp[4]), wire::get32be(&sp[8]), wire::get32be(&sp[12]),
              wire::get32be(&sp[16]), wire::get32be(&sp[20]), static_cast<unsigned long long>(wire::get64be(&sp[24])),
              wire::get32be(&sp[56]));
    // The adapter's own verdict, a big-endian word in the last four of the 88 bytes; anything but
    // 0 is a failed test.
    const uint32_t arc = wire::get32be(&sp[84]);
    if (arc == 0) {
        diagTrace(fn, "%s: Completed with a return code = %d.", fn, 0);
        return SUCCESS;
    }
    diagTrace(fn, "%s: VerifyLinkData Test Failed on the link from: frame %d, cage %d, adapter %d", fn, int(loc.frame),
              int(loc.uid), int(loc.chip));
    diagTrace(fn, "%s: VerifyLinkData return code =  0x%x", fn, arc);
    microcodeEvent(0xF203, "Wrap Test   ", wrapPortFru(loc, port, WrapEnd::adapter), loc, port, WRAP_EVENT_TEXT);
    return RC_DIAG_WRAP_TEST_ERROR;
}

namespace {

// Restores one switch side: resets the port, checks from its registers that the plug is out, then
// takes back what init did. The returns up to and including the plug check come before the record
// is changed, so cleanup can be requested again after them.
int sideRestore(Diags& d, loc_id_t& L, int p, int32_t status, const char* label, uint64_t fru)
{
    const char* fn = "wrapTestCleanupPhase";
    d.resetChipPort(L, p);
    diagTrace(fn, "%s: Reading location IDs for chip %d, port %d.", fn, int(L.chip), p);
    std::vector<zrk_register_t> v;
    int rc = d.jtagRead(L, {R_LOCID, R_LOCID_P0 + unsigned(p), rcvrReg(unsigned(p))}, v, fn);
    if (rc != 0) return rc;
    diagTrace(fn, "%s: Checking the location IDs.", fn);
    // The two defaults differ on purpose: were both registers missing from the reply, equal
    // defaults would look like a wrap plug. A missing receiver register reads as 0 and so counts
    // as not timed.
    const uint32_t locid = regValue(v, R_LOCID, uint32_t(-1)), nbrid = regValue(v, R_LOCID_P0 + unsigned(p), uint32_t(-2));
    const uint32_t rcvr = regValue(v, rcvrReg(unsigned(p)));
    diagTrace(fn, "Location ID = 0x%08x, neighbor location ID = 0x%08x, receiver state = 0x%08x", locid, nbrid, rcvr);
    const int slot = riserSlot(L.chip, unsigned(p)), rport = riserPort(L.chip, unsigned(p));
    // A wrap plug sends the chip's own ID back to it, so on a timed port own ID 23 and neighbour
    // ID 23 mean the plug is still in. An untimed port has nothing attached that answers; this is
    // only traced and the restore goes on.
    if ((rcvr & timedBit(unsigned(p))) == 0) {
        diagTrace(fn, "The cable has NOT been reseated on riser slot %d, riser port %d. Location ID = %d.", slot, rport,
                  int(locid));
    } else if (locid == nbrid) {
        diagTrace(fn, "The wrap plug has NOT been removed from riser slot %d, riser port %d. Location ID = %d.", slot,
                  rport, int(locid));
        // Returns with the link still in its diagnostic state and broadcast still off, as
        // restoring normal service over a looped port is what this check prevents.
        d.microcodeEvent(0xF303, label, fru, L, p, WRAP_EVENT_TEXT);
        return RC_DIAG_WRAP_PLUG_INSTALLED;
    }
    d.resetLinkSync(L, p);
    rc = d.enableBroadcast(L, p);
    if (rc != 0) {
        diagTrace(fn, "Unable to enable broadcast from chips, rc = %d", rc);
        return RC_DIAG_STATE_NOT_SET;
    }
    rc = d.resetDiagState(L, p);
    if (rc != 0) {
        diagTrace(fn, "Switch Network Component, rc = %d", rc);
        return -1;
    }
    rc = diagDB.setSwitchDiagState(L, 0);
    if (rc != 0) {
        diagTrace(fn, "setSwitchDiagState, rc = %d", rc);
        return -1;
    }
    // Index 10 is the side digit at the end of "Still wrap1" or "Still wrap2". A label passed in
    // must keep that digit in its eleventh character.
    diagTrace(fn, label[10] == '1' ? "Restoring side 1 Device Database status = %d" : "Restoring side 2 Device Database status = %d",
              status);
    rc = diagDB.setStatus(L, unsigned(p), status_t(status));
    if (rc != 0) {
        diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
        return -1;
    }
    return SUCCESS;
}

// An adapter end taken by wrap init: its diagnostic state off and its
// status back.
int adapterRestore(loc_id_t& l, unsigned port)
{
    // Works on the device database alone. The saved flag is left to the caller, which clears it
    // only after success, so a failed restore can be repeated.
    const char* fn = "wrapTestCleanupPhase";
    int rc = diagDB.setSwitchDiagState(l, 0);
    if (rc != 0) {
        diagTrace(fn, "setSwitchDiagState, rc = %d", rc);
        return -1;
    }
    diagTrace(fn, "%s: Restoring Device database status for this link to %d", fn, wrapRec.SMA_port_status);
    rc = diagDB.setStatus(l, port, status_t(wrapRec.SMA_port_status));
    if (rc != 0) {
        diagTrace(fn, "Device Database could not be updated, rc = %d", rc);
        return -1;
    }
    return SUCCESS;
}

}  // namespace

// Closes the wrap test from the record, adapter ends first and switch sides after. It stops at the
// first failure, leaving the sides not yet reached recorded. With nothing recorded it restores
// nothing and succeeds. `loc` is also an output: it ends up as the last recorded side visited.
int Diags::wrapTestCleanupPhase(loc_id_t& loc, unsigned port)
{
    const char* fn = "wrapTestCleanupPhase";
    loc_id_t nbr;
    unsigned nport = 0;
    const bool far = farEndOf(loc, port, nbr, nport);
    // Built before `loc` is overwritten below, so a plug event of either side carries the FRU of
    // the port named in the request.
    const uint64_t fru = wrapPortFru(loc, int(port), WrapEnd::chip);
    diagTrace(fn, "%s: Device database status for this link is set to %d", fn, int(diagDB.getStatus(loc, port)));
    // An adapter end is restored only when wrap init took it, on whichever
    // side it was recorded: the request may name either end of the link.
    for (int pass = 0; pass < 2; ++pass) {
        loc_id_t& l = pass == 0 ? loc : nbr;
        if (pass == 1 && !far) break;
        const int side = adapterSideOf(l);
        if (side == 0) continue;
        // Uses the recorded port, since `adapterSideOf` matches the device without its port and
        // the request may name the other end.
        int rc = adapterRestore(l, side == 1 ? wrapRec.side1_port : wrapRec.side2_port);
        if (rc != 0) return rc;
        (side == 1 ? wrapRec.side1_saved : wrapRec.side2_saved) = 0;
    }
    if (wrapRec.side1_saved) {
        loc = wrapRec.side1_locid;
        if (isSwitchLoc(wrapRec.side1_locid)) {
            // A copy is passed because `sideRestore` takes a changeable reference, and the record
            // must stay intact for the lookup in `enableBroadcast`.
            loc_id_t l = wrapRec.side1_locid;
            int rc = sideRestore(*this, l, int(wrapRec.side1_port), wrapRec.side1_port_status, "Still wrap1", fru);
            if (rc != 0) return rc;
        }
    }
    if (wrapRec.side2_saved) {
        loc = wrapRec.side2_locid;
        if (isSwitchLoc(wrapRec.side2_locid)) {
            loc_id_t l = wrapRec.side2_locid;
            int rc = sideRestore(*this, l, int(wrapRec.side2_port), wrapRec.side2_port_status, "Still wrap2", fru);
            if (rc != 0) return rc;
        }
    }
    wrapRec.side1_saved = wrapRec.side2_saved = 0;
    return SUCCESS;
}
