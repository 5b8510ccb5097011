// The port self test through a wrap plug, and the port reset pulse.

#include "Diags.h"

// Takes the port down and brings it up again by rewriting its bits in 0x1F and 0x20. The port ends
// with its link enabled even if it was disabled on entry, since the last write sets the bit rather
// than restoring it.
int Diags::resetChipPort(loc_id_t& loc, int port)
{
    const char* fn = "resetChipPort";
    diagTrace(fn, "%s: Reading Regs 0x1f and 0x20 from chip %d.", fn, int(loc.chip));
    const std::vector<unsigned> reads = {R_ENABLES1F, R_REG_20, R_TOD_HIGH, R_TOD_LOW};
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, reads, v, fn);
    if (rc != 0) return rc;
    const uint32_t r1f = regValue(v, R_ENABLES1F, JTAG_UNREAD), r20 = regValue(v, R_REG_20, JTAG_UNREAD);
    // Every later write is built from these two values, so an unread one has to stop the routine
    // here, before it could be written back over the bits of the other ports.
    if (r1f == JTAG_UNREAD || r20 == JTAG_UNREAD) {
        diagTrace(fn, "%s: JTag Read operation returned 0xdeadbeef", fn);
        return JTAGREAD_FAILED;
    }
    diagTrace(fn, "%s: Register 0x1f = 0x%08x, register 0x20 = 0x%08x", fn, r1f, r20);
    // The port's bits, masked as every other port mask of the tests.
    const uint32_t le = linkSyncBit(unsigned(port)), fld = 0x80000000u >> (unsigned(port) & 7);
    // All four values come from the first read, so the second write also puts the other bits back
    // as they were on entry. For port 2, fld is 0x20000000: with 0x20 reading 0x00000001, it is
    // written as 0x20000001 and then as 0x00000001 again.
    const uint32_t turnOffLE = r1f & ~le, turnOnFLD = r20 | fld, turnOffFLD = r20 & ~fld, turnOnLE = r1f | le;
    diagTrace(fn, "%s: Turning off Link Enable bit in register 0x1f 0x%08x", fn, turnOffLE);
    diagTrace(fn, "%s: Turning on  Full Link Disable bit in register 0x20 0x%08x", fn, turnOnFLD);
    // Going down, the link enable is cleared before the full disable is set; coming up, the list
    // below runs in the reverse order.
    rc = jtagWrite(loc, {{R_ENABLES1F, turnOffLE}, {R_REG_20, turnOnFLD}}, fn);
    if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to reset chip port - SwJtagWrite() return code=%d", rc);
    // The port may be down now: whatever fails from here on, it is brought
    // back up before the routine returns.
    int result = rc;
    // Just the return code of this read counts; the values are not looked at.
    if (result == 0) result = jtagRead(loc, reads, v, fn);
    pause(1);
    diagTrace(fn, "%s: Turning off Full Link Disable bit in register 0x20 0x%08x", fn, turnOffFLD);
    diagTrace(fn, "%s: Turning on  Link Enable bit in register 0x1f 0x%08x", fn, turnOnLE);
    rc = jtagWrite(loc, {{R_REG_20, turnOffFLD}, {R_ENABLES1F, turnOnLE}}, fn);
    if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to reset chip port - SwJtagWrite() return code=%d", rc);
    // The earliest failure is the one returned; a failure of the second write shows only when
    // nothing failed before it.
    if (result == 0) result = rc;
    if (result != 0) return result;
    rc = jtagRead(loc, reads, v, fn);
    if (rc != 0) return rc;
    pause(1);
    return SUCCESS;
}

namespace {

// One snapshot of the registers the self test compares. The baseline fills every field; the later
// snapshot fills just fec and sec and leaves the rest zero.
struct SelfTestRegs {
    uint32_t fec = 0;
    uint32_t sec[7] = {};
    uint32_t en[7] = {};
    uint32_t masked[7] = {};
    uint32_t rcvr = 0, locid = 0, nbrid = 0;
};

// With first false the enables are not taken again: by then the chip holds the masked values of
// the running test, not the ones to give back.
void takeRegs(const std::vector<zrk_register_t>& v, int port, SelfTestRegs& s, bool first)
{
    s.fec = regValue(v, R_FEC_03);
    for (unsigned i = 0; i < 7; ++i) s.sec[i] = regValue(v, R_SEC_04 + i);
    if (!first) return;
    for (unsigned i = 0; i < 7; ++i) {
        s.en[i] = regValue(v, R_ERREP_23 + i);
        // en keeps the full values for testStopList, masked the reduced ones for testStartList.
        s.masked[i] = s.en[i] & portEnableMask(unsigned(port));
    }
    s.rcvr = regValue(v, rcvrReg(unsigned(port)));
    s.locid = regValue(v, R_LOCID);
    s.nbrid = regValue(v, R_LOCID_P0 + unsigned(port));
}

// Names one error at most. The table runs from the highest bit down, so the highest named bit
// wins: 0xC0000000 is traced as "LCRC Error" alone. A bit beyond the named rows leaves just the
// heading.
void traceFec(const char* fn, uint32_t fec, unsigned chip)
{
    if (fec == 0) return;
    diagTrace(fn, "%s: Checking First Error Capture Register:", fn);
    for (unsigned i = 0; i < FEC_NAMED_ROWS; ++i)
        if (fec & W_FEC[i].mask) {
            diagTrace(fn, "Error: %s on chip %d !", W_FEC[i].text, int(chip));
            return;
        }
}

}  // namespace

// Resets the port, takes a baseline, checks for the plug, runs the self test and compares the
// error registers with the baseline. A missing plug gives RC_DIAG_WRAP_PLUG_MISSING, changed
// registers RC_DIAG_WRAP_TEST_ERROR, and a failed register access its own code.
int Diags::wrapTestFromChip(loc_id_t& loc, int port)
{
    const char* fn = "wrapTestFromChip";
    const unsigned p = unsigned(port) & 7;
    const int slot = riserSlot(loc.chip, p), rport = riserPort(loc.chip, p);
    // The reset comes before the baseline read, so whatever it leaves in the error registers is
    // part of the baseline and is not counted against the self test.
    resetChipPort(loc, port);
    resetLinkSync(loc, port);
    diagTrace(fn, "%s: Reading FECR and SECRs.", fn);
    const std::vector<unsigned> reads = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x23,
                                         0x24, 0x25, 0x26, 0x27, 0x28, 0x29, rcvrReg(p), R_LOCID, R_LOCID_P0 + p};
    diagTrace(fn, "%s: Reading FEC and SECs for chip %d, port %d.", fn, int(loc.chip), port);
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, reads, v, fn);
    if (rc != 0) return rc;
    SelfTestRegs before, after;
    diagTrace(fn, "%s: Saving FECR and SECRs for later.", fn);
    takeRegs(v, port, before, true);
    traceFec(fn, before.fec, loc.chip);
    diagTrace(fn, "Chip location id = 0x%08x, neighbor location id = 0x%08x, recv state = 0x%08x", before.locid,
              before.nbrid, before.rcvr);
    if ((before.rcvr & timedBit(p)) == 0 || before.locid != before.nbrid) {
        diagTrace(fn, "The wrap plug has NOT been installed to chip %d, port %d  riser slot %d, riser port %d.",
                  int(loc.chip), port, slot, rport);
        // Nothing of the self test has been written yet, so this return needs no stop list.
        return RC_DIAG_WRAP_PLUG_MISSING;
    }
    diagTrace(fn, "%s: Enabling Port Self Test for chip %d, port %d.", fn, int(loc.chip), port);
    rc = jtagWrite(loc, testStartList(port, before.masked), fn);
    int result = SUCCESS;
    if (rc != 0) {
        diagTrace(fn, "Unable to update Port Self test Enable - SwJtagWrite() return code=%d", rc);
        result = rc;
    } else {
        diagTrace(fn, "%s: Sleeping to give test time to run.", fn);
        pause(5);
        diagTrace(fn, "%s: Reading FECR and SECRs to see if any errors occurred.", fn);
        rc = jtagRead(loc, reads, v, fn);
        if (rc != 0) {
            result = rc;
        } else {
            takeRegs(v, port, after, false);
            traceFec(fn, after.fec, loc.chip);
            diagTrace(fn, "%s: Comparing FECR and SECRs against earlier values to see if any new errors occurred.", fn);
            // Errors that stood before the test do not fail it, but a difference in either
            // direction does: a sec word going from 1 to 2 fails, one that stays at 1 passes.
            bool same = before.fec == after.fec;
            for (unsigned i = 0; i < 7; ++i) same = same && before.sec[i] == after.sec[i];
            if (same) {
                diagTrace(fn, "Wrap Test from the link on chip %d, port %d  riser slot %d, riser port %d  PASSED.",
                          int(loc.chip), port, slot, rport);
            } else {
                diagTrace(fn, "Wrap Test for the link on chip %d, port %d  riser slot %d, riser port %d FAILED.",
                          int(loc.chip), port, slot, rport);
                result = RC_DIAG_WRAP_TEST_ERROR;
            }
        }
    }
    // The self test is stopped and the enables given back on every way out
    // once the enabling write was sent.
    diagTrace(fn, "%s: Disabling Port Self Test for the link on chip %d, port %d.\n", fn, int(loc.chip), port);
    // The stop list gets before.en, the unmasked enables from the baseline, so this snapshot must
    // not be refilled while the test runs.
    rc = jtagWrite(loc, testStopList(port, before.en), fn);
    if (rc != 0) {
        diagTrace(fn, "Unable to update Port Self test Enable - SwJtagWrite() return code=%d", rc);
        // A failed stop outranks a pass or a test error, but not an earlier access failure. If the
        // comparison failed and this write fails too, the write's code is returned; if the start
        // write had failed, that code stays.
        if (result == 0 || result == RC_DIAG_WRAP_TEST_ERROR) result = rc;
        return result;
    }
    rc = jtagRead(loc, reads, v, fn);
    if (rc != 0 && (result == 0 || result == RC_DIAG_WRAP_TEST_ERROR)) result = rc;
    diagTrace(fn, "%s: Checking FECR and SECRs after the test has been stopped.", fn);
    diagTrace(fn, "%s: Completed with a return code = %d.", fn, result);
    return result;
}
