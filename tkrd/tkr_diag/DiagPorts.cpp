// Port routines that no path of the system calls: the far end as the chips
// announce it, a port's link enable, and the cage LED.

#include "BPA_MSGs.h"
#include "Diags.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"

namespace {

// The port's link-enable bit in 0x1F and full-disable bit in 0x20, as the
// link checks and the self test use them.
int setPortEnable(Diags& d, loc_id_t& loc, int port, bool enable, const char* fn)
{
    // Both registers are read before either is written, because each holds bits besides this
    // port's and the write has to hand those back as they were read.
    std::vector<zrk_register_t> v;
    int rc = d.jtagRead(loc, {R_ENABLES1F, R_REG_20}, v, fn);
    if (rc != 0) return rc;
    uint32_t en = regValue(v, R_ENABLES1F), dis = regValue(v, R_REG_20);
    // The disable bit counts down from the top bit by port: port 3 gives 0x80000000 >> 3 =
    // 0x10000000.
    const uint32_t le = linkSyncBit(unsigned(port)), fld = 0x80000000u >> (unsigned(port) & 7);
    // The two bits move in opposite directions: enabling sets the link enable and clears the full
    // disable, disabling does the reverse.
    en = enable ? en | le : en & ~le;
    dis = enable ? dis & ~fld : dis | fld;
    rc = d.jtagWrite(loc, {{R_ENABLES1F, en}, {R_REG_20, dis}}, fn);
    if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to update the link enables, SwJtagWrite return code=%d", rc);
    if (rc == 0)
        diagTrace(fn, "%s: chip %d port %d: 0x01f = 0x%08x, 0x020 = 0x%08x", fn, int(loc.chip), port, en, dis);
    return rc;
}

// Action 1 starts the flashing and 0 stops it. The request is built and queued only where isaQMV()
// holds; in both cases the routine then waits for the BPA_LEDCONTROL reply and deletes it once
// traced. After an exit was seen it returns before sending.
int ledControl(Diags& d, loc_id_t& loc, unsigned char action, const char* fn)
{
    if (d.exitSeen) return RECV_WRONG_MSG;
    if (TKR_Glob::isaQMV()) {
        int rc = diagpkt.LEDControl(loc, action);
        if (rc != 0) {
            diagTrace(fn, "%s: PktLib LEDControl returned %d", fn, rc);
            return -1;
        }
        diagpkt.QueueRequests(0);
    }
    MSG* m = nullptr;
    int rc = d.awaitReply(BPA_LEDCONTROL, m, fn, "%s: Unexpected message (%d) originated from Kavu %d.");
    if (rc != 0) return rc;
    diagTrace(fn, "Handling response to LED Control cage %d.\n", int(loc.uid));
    delete m;
    return SUCCESS;
}

}  // namespace

// Reads the id that the far end announces on this port, then searches the far chip for the port
// that announces this chip. nbr and nport are written just before a successful return for a cabled
// neighbour, so a failed read or search leaves the caller's values alone. The wrap plug return is
// also SUCCESS but sets neither.
int Diags::getNeighLocId(loc_id_t& loc, int port, loc_id_t& nbr, int& nport)
{
    const char* fn = "getNeighLocId";
    const unsigned p = unsigned(port) & 7;
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, {R_LOCID, rcvrReg(p), R_LOCID_P0 + p}, v, fn);
    if (rc != 0) return rc;
    const uint32_t own = regValue(v, R_LOCID), far = regValue(v, R_LOCID_P0 + p);
    // Through a wrap plug the port hears its own chip, so the announced id equals the chip's own.
    // The timed bit must be set as well, the same pair of conditions wrapTestFromChip asks for.
    if ((regValue(v, rcvrReg(p)) & timedBit(p)) && far == own) {
        diagTrace(fn, "A wrap plug is installed on chip %d, port %d  riser slot %d, riser port %d.", int(loc.chip),
                  port, riserSlot(loc.chip, p), riserPort(loc.chip, p));
        return SUCCESS;
    }
    const loc_id_t n = loc_id_t::fromWord(far);
    if (isEmptyLoc(n)) {
        diagTrace(fn, "%s: chip %d port %d announces no neighbour.", fn, int(loc.chip), port);
        return -1;
    }
    // An SMA end is reported as port 0 without reading its registers.
    if (n.type == SMA) {
        nbr = n;
        nport = 0;
        return SUCCESS;
    }
    // The neighbour's port is the one whose announced id is this chip's.
    std::vector<unsigned> regs = {R_LOCID};
    for (unsigned q = 0; q < 8; ++q) regs.push_back(R_LOCID_P0 + q);
    loc_id_t there = n;
    rc = jtagRead(there, regs, v, fn);
    if (rc != 0) return rc;
    // The search runs from port 0 up and stops at the first port whose announced id matches.
    for (unsigned q = 0; q < 8; ++q)
        if (regValue(v, R_LOCID_P0 + q) == own) {
            nbr = n;
            nport = int(q);
            diagTrace(fn, "%s: chip %d port %d is cabled to 0x%08x (0x034 = 0x%08x) port %d.", fn, int(loc.chip), port,
                      far, regValue(v, R_LOCID), nport);
            return SUCCESS;
        }
    diagTrace(fn, "%s: No port of 0x%08x points back to chip %d port %d.", fn, far, int(loc.chip), port);
    return -1;
}

int Diags::enablePort(loc_id_t& loc, int port) { return setPortEnable(*this, loc, port, true, "enablePort"); }

int Diags::disablePort(loc_id_t& loc, int port) { return setPortEnable(*this, loc, port, false, "disablePort"); }

int Diags::flashLED(loc_id_t& loc, int) { return ledControl(*this, loc, 1, "flashLED"); }

int Diags::stopFlashLED(loc_id_t& loc, int) { return ledControl(*this, loc, 0, "stopFlashLED"); }
