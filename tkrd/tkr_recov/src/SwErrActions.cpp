#include <cstdio>

#include "InitGlobals.h"
#include "MsgTypes.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "RecovTimer.h"
#include "SwitchError.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

namespace {

void statusLine(const char* head, const loc_id_t& x, unsigned port, int st)
{
    recovf("%snwk %d plane %d type %d frame %d cage %d chip %d port %d is %d.\n", head, int(x.network),
           int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(port), st);
}

void sendLinkDown(const lnk_id_t& l)
{
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = TK_SWITCHLINKDOWN;
    m->hw.loc = l.loc_id;
    m->port = l.port;
    pLib.ReQueueMsg(ROUTE_MSGQ, m);
}

}  // namespace

std::vector<zrk_register_t> SwitchError::chipValues(SwJtagRead_MSG* reply, lnk_id_t loc)
{
    if (reply == nullptr || loc.loc_id.chip > 7) return {};
    return reply->regvals[loc.loc_id.chip];
}

// One JTAG request and its reply, with the resends: an empty wait or a bad
// return code sends again, a reply of another request is dropped.
int SwitchError::jtagLoop(bool write, const std::vector<unsigned>& addrs,
                          const std::vector<zrk_register_t>& regs, SwJtagRead_MSG*& reply, lnk_id_t loc)
{
    const char* fn = write ? "writeRegister" : "readRegister";
    const char* op = write ? "SwJtagWrite" : "SwJtagRead";
    const unsigned char mask = getChipMask(loc);
    const unsigned char corr = write ? uint8_t(regs.empty() ? 0 : regs[0].value) : uint8_t(addrs.empty() ? 0 : addrs[0]);
    const uint8_t want = write ? DCA_SWJTAGWRITE : DCA_SWJTAGREAD;
    const int badLimit = write ? 10 : 3, wrongLimit = write ? 10 : 30;
    int failedWaits = 0, badRc = 0, wrong = 0;
    reply = nullptr;
    bool send = true;
    for (;;) {
        if (send && TKR_Glob::isaQMV()) {
            if (write)
                pLib.SwJtagWrite(loc.loc_id, mask, regs, mask, corr);
            else
                pLib.SwJtagRead(loc.loc_id, mask, addrs, mask, corr);
            pLib.QueueRequests(0);
        }
        send = false;
        MSG* m = nullptr;
        timeval wait{long(RecovSettings::replyWaitSeconds), 0};
        if (pLib.GetReply(m, &wait) != 0 || m == nullptr) {
            now = recovNow();
            failedWaits += 10;
            recovf("%s: %s Reply %d rc = %d\n", fn, op, failedWaits, -1);
            if (failedWaits > 29) {
                recovf("Bad %s rc = %d received\n", op, -1);
                return -1;
            }
            send = true;
            continue;
        }
        if (m->hw.msgtype == TK_TKREXIT) {
            delete m;
            return -99;
        }
        if (m->hw.user1 != mask || m->hw.user2 != corr) {
            delete m;
            continue;
        }
        now = recovNow();
        if (m->returncode != 0) {
            ++badRc;
            recovf("%s: %s received %d bad return code(s): %d. Will retry...\n", fn, op, badRc, m->returncode);
            delete m;
            if (badRc >= badLimit) return -1;
            recovSleep(1);
            send = true;
            continue;
        }
        if (m->hw.msgtype != want) {
            ++wrong;
            recovf("%s: %s received %d incorrect msg(s): %s. Will retry...\n", fn, op, wrong, m->msgtypestr().c_str());
            delete m;
            if (wrong >= wrongLimit) return -1;
            recovSleep(1);
            continue;
        }
        if (write) {
            delete m;
            return 0;
        }
        reply = static_cast<SwJtagRead_MSG*>(m);
        std::vector<zrk_register_t> v = chipValues(reply, loc);
        recovf("\n%s: Chip %d, Response size = %d\n", fn, int(loc.loc_id.chip), int(v.size()));
        for (unsigned c = 0; c < 8; ++c) {
            const auto& rv = reply->regvals[c];
            for (size_t i = 0; i < rv.size(); ++i)
                recovf("%#05x: %#010x%s", rv[i].addr, rv[i].value, (i % 4 == 3 || i + 1 == rv.size()) ? "\n" : "  ");
        }
        return 0;
    }
}

int SwitchError::readRegister(std::vector<unsigned> regs, SwJtagRead_MSG*& reply, lnk_id_t loc)
{
    return jtagLoop(false, regs, {}, reply, loc);
}

int SwitchError::writeRegister(std::vector<zrk_register_t> regs, lnk_id_t loc)
{
    SwJtagRead_MSG* none = nullptr;
    return jtagLoop(true, {}, regs, none, loc);
}

void SwitchError::clearErrorBit()
{
    if (attnByte >= sizeof swMsg.attn.b) return;
    uint8_t& b = swMsg.attn.b[attnByte];
    if (index < 24)
        b = uint8_t(b & ~portMask);
    else
        b = uint8_t(b & ~errTable[index].SECmask);
}

int SwitchError::resetError()
{
    const char* fn = "resetError";
    const uint32_t F = FECbits;
    recovf("\n%s: FEC: %#010x\n", fn, F);
    std::vector<zrk_register_t> recs;
    uint32_t R = F & 0xFFFE0000u;
    recovf("%s: Receiver result: %#010x\n", fn, R);
    if (R != 0) recs.emplace_back(0x40, R + ((F & (1u << 30)) ? 0xFF00u : 0) + ((F & (1u << 28)) ? 0xFFu : 0));
    uint32_t S = F & 0x0001FF00u;
    recovf("%s: Sender result:   %#010x\n", fn, S);
    if (S != 0) recs.emplace_back(0x41, (S << 15) + ((F & (1u << 13)) ? 0xFF00u : 0));
    uint32_t chipErr = (F & 0xE0u) ? (swMsg.regs.size() > 7 ? swMsg.regs[7].value : 0) : 0;
    recovf("%s: Chip err result: %#010x\n", fn, chipErr);
    recs.emplace_back(0x42, chipErr);
    int rc = writeRegister(recs, errLoc);
    FECbits = 0;
    return rc;
}

int SwitchError::getEnableRegister(zrk_register_t& reg, lnk_id_t loc)
{
    const char* fn = "getEnableRegister";
    if (reg.addr == 0) reg.addr = index < 24 ? 0x23 + index / 4 : 0x29;
    recovf("\n%s: Enable addr: %#05x", fn, reg.addr);
    SwJtagRead_MSG* reply = nullptr;
    int rc = readRegister({reg.addr}, reply, loc);
    if (rc != 0) return rc;
    std::vector<zrk_register_t> v = chipValues(reply, loc);
    delete reply;
    if (v.empty()) {
        recovf("%s: Read Response is NULL. Cannot get enable data\n", fn);
        return -1;
    }
    reg.value = v[0].value;
    return rc;
}

int SwitchError::disableErrorReporting(zrk_register_t& reg, lnk_id_t loc)
{
    const char* fn = "disableErrorReporting";
    const uint32_t before = reg.value;
    recovf("\n%s: %#05x: %#010x", fn, reg.addr, reg.value);
    uint32_t mask;
    if (index < 24) {
        mask = ~(uint32_t(portMask) << ((3 - index % 4) * 8));
        recovf("\tPort: %#04x\n", portMask);
        recovf("%s: Mask:  %#010x\n", fn, mask);
    } else {
        mask = ~(0x80000000u >> (index - 24));
    }
    reg.value &= mask;
    recovf("%s: Data:  %#010x\n", fn, reg.value);
    if (reg.value == before) {
        recovf("%s: Data to write matches value on register, write aborted.\n", fn);
        return 0;
    }
    int rc = writeRegister({reg}, loc);
    if (rc == 0) errorDisabled = true;
    return rc;
}

int SwitchError::disableErrorReporting(std::vector<zrk_register_t> regs, lnk_id_t loc)
{
    int rc = writeRegister(regs, loc);
    if (rc == 0) errorDisabled = true;
    return rc;
}

int SwitchError::enableErrorReporting(std::vector<zrk_register_t> regs, lnk_id_t loc)
{
    return writeRegister(regs, loc);
}

int SwitchError::updateDeviceDB(zrk_register_t reg, lnk_id_t loc, status_t status)
{
    const char* fn = "updateDeviceDB";
    if (loc.loc_id.network == 0) {
        devDB.getNetworkPlane(loc.loc_id);
        devDB.DeviceChipExists(loc.loc_id);
        errLoc = loc;
    }
    recovf("\n%s:\n", fn);
    const loc_id_t& L = loc.loc_id;
    if (index > 23) {
        for (unsigned p = 0; p < 8; ++p) {
            prevStatus = devDB.getStatus(L, p);
            devDB.setStatus(L, p, status);
            currentStatus = status;
            statusLine("Status: ", L, p, status);
            lnk_id_t n = neighborOf(L, p);
            if (nbrAvailable(n.loc_id)) {
                prevNeighborStatus = devDB.getStatus(n.loc_id, n.port);
                devDB.setStatus(n.loc_id, n.port, status);
                currentNeighborStatus = status;
                statusLine("Neighbor Status: ", n.loc_id, n.port, status);
            } else {
                recovf("Neighbor is not available.\n");
            }
        }
        devDB.updateChipReporting(L, reg.value);
        DeviceTblEntry e;
        devDB.getDeviceEntry(L, e);
        recovf("%s: chip entry: %#010x\n", fn, e.chip_reporting_mask);
        return 0;
    }
    prevStatus = devDB.getStatus(L, loc.port);
    if (prevStatus != NO_SIGNAL) devDB.setStatus(L, loc.port, status);
    currentStatus = status;
    statusLine("Status: ", L, loc.port, status);
    lnk_id_t n = neighborOf(L, loc.port);
    if (nbrAvailable(n.loc_id)) {
        prevNeighborStatus = devDB.getStatus(n.loc_id, n.port);
        if (prevNeighborStatus != NO_SIGNAL) devDB.setStatus(n.loc_id, n.port, status);
        currentNeighborStatus = status;
        statusLine("Neighbor Status: ", n.loc_id, n.port, status);
    } else {
        recovf("Neighbor is not available.\n");
    }
    if (pol != SOFTWARE) {
        devDB.updateLinkReporting(L, reg);
        recovf("%s: Enable reg: %#05x: %#010x\n", fn, reg.addr, reg.value);
    }
    return 0;
}

int SwitchError::processLinkDown()
{
    const char* fn = "processLinkDown";
    const unsigned p = errLoc.port;
    static const unsigned addrs[5] = {0x23, 0x24, 0x25, 0x27, 0x28};
    static const uint32_t masks[5] = {0x00800080, 0x00008000, 0x00800000, 0x00008000, 0x80000000};
    SwJtagRead_MSG* reply = nullptr;
    int rc = readRegister({0x23, 0x24, 0x25, 0x27, 0x28}, reply, errLoc);
    if (rc != 0) {
        recovf("\n%s: Not able to read registers.\n", fn);
        return rc;
    }
    std::vector<zrk_register_t> v = chipValues(reply, errLoc);
    delete reply;
    if (v.size() >= 5) {
        std::vector<zrk_register_t> out;
        for (size_t i = 0; i < 5; ++i) {
            zrk_register_t r(addrs[i], v[i].value & ~(masks[i] >> p));
            recovf("%s: mask:  %#010x\n\t    new value:  %#010x\n", fn, masks[i] >> p, r.value);
            updateDeviceDB(r, errLoc, ERROR_DISABLED);
            out.push_back(r);
        }
        rc = writeRegister(out, errLoc);
        if (rc != 0) {
            recovf("\n%s: Not able to write registers.\n", fn);
            return rc;
        }
        errorDisabled = true;
    }
    if (errLoc.loc_id.network == 0) return 0;
    if (isSwToAdapterPort(errLoc.loc_id, errLoc.port)) {
        recovf("\n%s: Sw-SMA link. Will not notify Routing.\n", fn);
        if (removeLinkUp(errLoc)) recovf("\n%s: Link found in Link Up list. Removing it.\n", fn);
        lnk_id_t n = neighborOf(errLoc.loc_id, errLoc.port);
        if (nbrAvailable(n.loc_id) && removeLinkUp(n))
            recovf("\n%s: Link found in Link Up list. Removing it.\n", fn);
        return 0;
    }
    processRoutingError();
    return 0;
}

void SwitchError::processRoutingError()
{
    const char* fn = "processRoutingError";
    lnk_id_t n = neighborOf(errLoc.loc_id, errLoc.port);
    bool found = false;
    if (removeLinkUp(errLoc)) {
        found = true;
        recovf("\n%s: Link found in Link Up list.\n", fn);
    }
    if (nbrAvailable(n.loc_id) && removeLinkUp(n)) {
        found = true;
        recovf("\n%s: Link found in Link Up list.\n", fn);
    }
    if (!found) recovf("\n%s: Link not found in Link Up list.\n", fn);
    cancelLinkTimer(errLoc, n);
    // The route manager hears of the link once a hot window, when it goes
    // out of service: a link-down error at its first occurrence, any other
    // when it turns hot and its reporting is disabled.
    const bool outNow = pol == LINK_DOWN ? hotCount == 1 : hotCount == hotThresh;
    if (neighborHandledLinkSync || !outNow) return;
    recovf("\n%s: Sent message to Routing.\n", fn);
    sendLinkDown(errLoc);
    n = neighborOf(errLoc.loc_id, errLoc.port);
    if (nbrAvailable(n.loc_id))
        sendLinkDown(n);
    else
        recovf("Neighbor is not available.\n");
}

int SwitchError::processECRCerror()
{
    const unsigned p = errLoc.port;
    const uint32_t M = 0x80000000u >> p;
    SwJtagRead_MSG* reply = nullptr;
    int rc;
    if (hotCount < hotThresh) {
        if ((rc = readRegister({0x27}, reply, errLoc)) != 0) return rc;
        std::vector<zrk_register_t> v = chipValues(reply, errLoc);
        delete reply;
        if (!v.empty() && (v[0].value & M) == 0) {
            recovf("%s:  mask: %#010x\n\t\tnew: %#010x\n", "processECRCerror", v[0].value, v[0].value | M);
            if ((rc = writeRegister({zrk_register_t(0x27, v[0].value | M)}, errLoc)) != 0) return rc;
        }
        return writeRegister({zrk_register_t(0x08, M)}, errLoc);
    }
    if ((rc = readRegister({0x1F}, reply, errLoc)) != 0) return rc;
    std::vector<zrk_register_t> v = chipValues(reply, errLoc);
    delete reply;
    if (v.empty()) return 0;
    return writeRegister({zrk_register_t(0x1F, v[0].value & ~(0x8000u >> p))}, errLoc);
}
