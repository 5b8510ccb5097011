// What the adapter error analysis does on the hardware and towards the other
// tasks: the reply wait, the service processor's error files, the LEM
// registers, the device database, and the TOD list and route manager news.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "AdapterError.h"
#include "CSP_MSGs.h"
#include "InitGlobals.h"
#include "MP_Regs_Cmd.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

// Messages that came in while processRoutingError waited for Routing, in order of arrival. The
// queue owns them; whoever takes one out must handle and delete it.
std::deque<MSG*> deferredAsyncs;
// Checked before each receive of that wait, so the wait itself never pushes the queue past 64.
const size_t kMaxDeferredAsyncs = 64;

namespace {

// Leaves the line open: the caller must add the outcome and the newline.
void statusLine(const char* what, const lnk_id_t& l)
{
    const loc_id_t& x = l.loc_id;
    recovf("%s: nwk %d plane %d type %d frame %d cage %d chip %d port %d", what, int(x.network), int(x.plane),
           int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port));
}

// Waits until `get` hands a message of `type`: 0 with it in `reply`, -99 on
// TK_TKREXIT, -1 on a failed answer, or the wait's own failure. A message of
// another type goes to `other`, which owns it from then on; `who` opens the
// failed-answer line.
template <class Get, class Other>
int awaitType(const char* fn, Get get, unsigned char type, const char* who, MSG*& reply, Other other)
{
    // The loop has no limit of its own, so `get` must bound the wait. A success without a message
    // just asks again.
    for (;;) {
        MSG* m = nullptr;
        int rc = get(m);
        if (rc != 0) {
            recovf("%s: SCOM Reply rc = %d\n", fn, rc);
            delete m;
            return rc;
        }
        if (m == nullptr) continue;
        // Tested before the return code and the type, so a shutdown ends every wait. Callers can
        // tell it from other failures by -99.
        if (m->hw.msgtype == TK_TKREXIT) {
            delete m;
            return -99;
        }
        // Tested before the type, so a failed message of any type ends the wait with -1.
        if (m->returncode != 0) {
            recovf("%s: %s return code: %d.\n", fn, who, m->returncode);
            delete m;
            return -1;
        }
        if (m->hw.msgtype == type) {
            reply = m;
            return 0;
        }
        other(m);
    }
}

// One single-register read of the adapter; its value or the wait's failure.
int readScom(const loc_id_t& loc, uint32_t addr, uint64_t& value)
{
    pLib.AccessSCOMRegister(loc, CMD_READ, addr, 0, 0, 0, 0);
    pLib.QueueRequests(0);
    MSG* reply = nullptr;
    int rc = AdapterError::accessSCOMregister(reply, CSP_ACCESSSCOMREG);
    if (rc != 0) return rc;
    // A reply without a register entry leaves 0 here and still returns 0, so the caller cannot
    // tell it from a register that reads 0.
    value = 0;
    if (auto* s = dynamic_cast<SCOMRegister_MSG*>(reply))
        if (!s->scomlist.empty()) value = s->scomlist[0].regval;
    delete reply;
    return 0;
}

// One service processor per CEC: its frame and cage.
bool sameServiceProcessor(const loc_id_t& a, const loc_id_t& b) { return a.frame == b.frame && a.uid == b.uid; }

int closeFile(const loc_id_t& loc, unsigned id)
{
    pLib.CloseTableEntries(loc, id, 0x80, 0, 0);
    pLib.QueueRequests(0);
    MSG* reply = nullptr;
    int rc = AdapterError::accessSCOMregister(reply, CSP_CLOSETBL);
    // On failure reply is still null, so the delete does nothing.
    delete reply;
    return rc;
}

// The waiting files of one kind; the wait's result.
int waitingFiles(const loc_id_t& loc, unsigned kind, std::list<uint32_t>& ids)
{
    // Cleared first, so a failed request cannot leave the ids of the previous kind in the list.
    ids.clear();
    pLib.GetSmaErrors(loc, (unsigned char)kind);
    pLib.QueueRequests(0);
    MSG* reply = nullptr;
    int rc = AdapterError::accessSCOMregister(reply, CSP_GETSMAERRORFILE);
    if (rc != 0) return rc;
    if (auto* g = dynamic_cast<GetSmaErrors_MSG*>(reply)) ids = g->fileids;
    delete reply;
    return 0;
}

}  // namespace

// Waits for the reply to a request that was already queued. A message passed in through `reply` is
// deleted first, so it must be null or owned by the caller. On 0 the caller owns the new message;
// on any failure `reply` is null.
int AdapterError::accessSCOMregister(MSG*& reply, unsigned char type)
{
    const char* fn = "accessSCOMregister";
    delete reply;
    reply = nullptr;
    return awaitType(
        fn,
        [](MSG*& m) {
            // Bounded: a lost request must not hold the recovery task for good.
            timeval wait{long(RecovSettings::scomWaitSeconds), 0};
            return pLib.GetReply(m, &wait);
        },
        type, "Received", reply,
        [fn](MSG* m) {
            recovf("%s: Received incorrect msg(s): %s. Will retry...\n", fn, m->msgtypestr().c_str());
            delete m;
        });
}

// True tells the caller to drop the error, because the port at the other end is switched off. It
// can be true for LINK_DOWN and NOISE alone; an empty neighbour or any status but POWERED_OFF
// gives false.
bool AdapterError::neighbourPoweredOff(const char* fn) const
{
    if (pol != LINK_DOWN && pol != NOISE) return false;
    const lnk_id_t n = neighborOf(errLoc.loc_id, errLoc.port);
    const loc_id_t& x = n.loc_id;
    if (locEmpty(x) || devDB.getStatus(x, n.port) != POWERED_OFF) return false;
    recovf("%s: Neighboring switch:\n", fn);
    recovf("\t nwk %d plane %d type %d frame %d cage %d chip %d port %d", int(x.network), int(x.plane), int(x.type),
           int(x.frame), int(x.uid), int(x.chip), int(n.port));
    recovf(" is powered off. Will not process...\n");
    return true;
}

int AdapterError::openTable(unsigned int fileID, lnk_id_t loc, MSG*& reply)
{
    pLib.OpenReadTable(loc.loc_id, fileID, 0);
    pLib.QueueRequests(0);
    int rc = accessSCOMregister(reply, CSP_OPENREADTABLE);
    if (rc != 0) {
        delete reply;
        reply = nullptr;
    }
    return rc;
}

// Turns the raw error file into an attention message and fills regData and tod on the way. The
// header fields sit at fixed offsets, and the captured registers follow from byte 43.
void AdapterError::decodeSMAfile(const uint8_t* data, size_t len, lnk_id_t loc, CSP_ASYNC_MSG& am)
{
    uint8_t f[1400] = {};
    // A short file is padded with zeros and a long one is cut at 1400 bytes, so every fixed offset
    // below can be read without a length check.
    std::memcpy(f, data, std::min(len, sizeof f));
    const uint8_t alertByte = f[12];
    am.hw.loc = loc.loc_id;
    am.returncode = 0;
    switch (alertByte) {
    case SMA_TKR_ERROR: am.hw.msgtype = AC_SMATKRERROR; break;
    case SMA_CSP_ERROR: am.hw.msgtype = AC_SMACSPERROR; break;
    case CEC_RECOVERED: am.hw.msgtype = AC_CECRECOVERED; break;
    case SMA_CHECKSTOP: am.hw.msgtype = AC_SMACHECKSTOP; break;
    // Any alert value not listed above is treated as a CEC checkstop.
    default: am.hw.msgtype = AC_CECCHECKSTOP; break;
    }
    CSP_ATTN& a = am.attn;
    a.funcid = 8;
    a.nodeid = 5;
    a.event = 8;
    a.alert = alertByte;
    a.selectmode = 1;
    a.datasize = f[14];
    a.cspinfo = f[15];
    // The attention keeps host order after decoding; the file is big-endian.
    auto put32 = [](uint8_t* dst, const uint8_t* src) {
        uint32_t v = wire::get32be(src);
        std::memcpy(dst, &v, 4);
    };
    put32(a.smaid, f + 17);
    put32(a.prdchip, f + 21);
    put32(a.prdsig, f + 25);
    const uint32_t fid = wire::host32(a.fileid);
    (void)fid;
    const uint64_t t = wire::get64be(f + 33);
    std::memcpy(a.tod, &t, 8);
    tod = t;
    // The caller sets the file id (it comes from the list, not the file).
    unsigned count = 59;
    // The first register id chooses the number of entries: 0xE0 means 86, even for a checkstop;
    // 0xFF or a checkstop means 22, anything else 59. `attention` must be set before the call,
    // since it is not taken from the file.
    if (f[43] == 0xE0)
        count = 86;
    else if (f[43] == 0xFF || attention == CHECKSTOP)
        count = 22;
    size_t pos = 43;
    // An entry is an id, a length, the value and two more bytes. With length 4 the first one has
    // its id at 43, length at 44 and value at 45 to 48, and the next starts at 51. The index goes
    // up to 85, so regData needs 86 places.
    for (unsigned i = 0; i < count && pos + 2 <= sizeof f; ++i) {
        captureRegs& r = regData[i];
        r.regID = f[pos];
        r.length = f[pos + 1];
        pos += 2;
        // Any other length has no value bytes: the old value stays and the walk moves on by four
        // bytes in all.
        if (r.length == 2 || r.length == 4 || r.length == 8) {
            // A value that would run past the buffer ends the walk; its id and length are stored
            // by then, its value is not.
            if (pos + r.length > sizeof f) break;
            uint64_t v = 0;
            // High byte first: the bytes 01 02 become 0x0102.
            for (unsigned k = 0; k < r.length; ++k) v = v << 8 | f[pos + k];
            r.value = v;
            pos += r.length;
        }
        pos += 2;
    }
}

int AdapterError::getSMAfile(unsigned int fileID, unsigned int fileSize, lnk_id_t loc, CSP_ASYNC_MSG*& am)
{
    pLib.ReadTableEntries(loc.loc_id, fileID, 0, fileSize, 0);
    pLib.QueueRequests(0);
    MSG* reply = nullptr;
    int rc = accessSCOMregister(reply, CSP_READTBL);
    if (rc != 0) return rc;
    auto* r = dynamic_cast<ReadTableEntries_MSG*>(reply);
    // An empty answer is no failure: the result is 0 and `am` stays as it was, so the caller
    // cannot rely on the result alone to know that a file was decoded.
    if (r == nullptr || r->bytecount == 0 || r->dataoffset == nullptr) {
        recovf("%s: byte count = 0\n", "getSMAfile");
        delete reply;
        return 0;
    }
    // Bounded by the packet size here and once more by the decoder's own buffer.
    decodeSMAfile(r->dataoffset, std::min<size_t>(r->bytecount, sizeof(HW_PKT)), loc, *am);
    const uint32_t fid = fileID;
    std::memcpy(am->attn.fileid, &fid, 4);
    delete reply;
    return 0;
}

int AdapterError::closeTable(unsigned int fileID, lnk_id_t loc)
{
    const char* fn = "closeTable";
    // File ids start at 0xE0000000. Anything lower means that no file is open, which counts as
    // success.
    if (fileID <= 0xDFFFFFFFu) {
        recovf("%s: Invalid file ID. Nothing to close.\n", fn);
        return 0;
    }
    int rc = closeFile(loc.loc_id, fileID);
    if (rc == 0)
        recovf("\n%s: File %#x closed successfully.\n", fn, fileID);
    else
        recovf("\n%s: File %#x not closed.\n", fn, fileID);
    // After an exit request nothing more is sent. After any other result, a failed close included,
    // the old files are still looked after, but the caller gets the result of its own close.
    if (rc == -99) return rc;
    (void)closeOldFile(fileID, loc);
    return rc;
}

// Works from cspFileList alone, in two steps: first it closes the listed files that still wait at
// this location, then it drops the entries that wait no longer. The file id passed in is not used.
int AdapterError::closeOldFile(unsigned int, lnk_id_t loc)
{
    const char* fn = "closeOldFile";
    const loc_id_t& L = loc.loc_id;
    for (const cspFile& f : cspFileList) recovf("%s: CSP list file ID: %#x.\n", fn, f.fileid);
    int rc = 0;
    std::list<uint32_t> ids;
    if (!cspFileList.empty()) {
        bool matched = false;
        for (unsigned kind = 1; kind <= 2; ++kind) {
            if ((rc = waitingFiles(L, kind, ids)) != 0) return rc;
            if (ids.empty()) recovf("%s: No waiting CSP error files found.\n", fn);
            for (uint32_t id : ids) {
                for (const cspFile& f : cspFileList)
                    if (f.fileid == id && f.loc == L) {
                        matched = true;
                        recovf("%s: Old file ID %#x found. Attempting to close.\n", fn, id);
                        // Just an exit request stops the work; a file that fails to close is met
                        // again in the second step.
                        if (closeFile(L, id) == -99) return -99;
                    }
                if (!matched) recovf("%s: No Old CSP error files found.\n", fn);
            }
        }
    }
    // Entries no longer waiting on the service processor are dropped: each
    // entry is looked for in both lists on its own, so one that is still
    // waiting keeps no other entry alive.
    for (auto it = cspFileList.begin(); it != cspFileList.end();) {
        // The lists asked for are L's service processor's: another one's
        // entries wait until one of its own files is closed.
        if (!sameServiceProcessor(it->loc, L)) {
            ++it;
            continue;
        }
        bool pass = false;
        for (unsigned kind = 1; kind <= 2; ++kind) {
            // A failed request returns at once and keeps the remaining entries, because a missing
            // list does not prove that a file is gone.
            if ((rc = waitingFiles(L, kind, ids)) != 0) return rc;
            for (uint32_t id : ids)
                if (id == it->fileid) {
                    if (closeFile(L, id) == -99) return -99;
                    pass = true;
                }
        }
        // An entry found waiting is kept although it was just closed. A later call that finds it
        // in neither list drops it.
        if (pass) {
            ++it;
        } else {
            recovf("%s: No Old CSP error files found.\n", fn);
            it = cspFileList.erase(it);
        }
    }
    return rc;
}

// Works out which LEM register to use and the bit of this error, for resetError and
// disableErrorReporting. A checkstop takes offset 0x50 even if the other field says recoverable, a
// recoverable error 0x60 and the rest 0x70.
void AdapterError::getRegister(sma_register_t& reg)
{
    const uint32_t base = lemBase(errMacro);
    uint32_t off = 0x70;
    if (attention == CHECKSTOP || cause == CHECKSTOP)
        off = 0x50;
    else if (attention == RECOVERABLE || cause == RECOVERABLE)
        off = 0x60;
    // Address 0 marks a macro without a LEM base; resetError then does nothing.
    reg.addr = base == 0 ? 0 : base + off;
    // Bits count from the high end: 0 gives 0x8000000000000000 and 63 gives 1. From 64 on the
    // shift would be undefined, so the value is 0.
    reg.value = errBit < 64 ? 0x8000000000000000ull >> errBit : 0;
    recovf("%s: %#07x: %#018llx\n", "getRegister", reg.addr, (unsigned long long)reg.value);
}

int AdapterError::resetError(sma_register_t& reg)
{
    if (reg.addr == 0) return 0;
    // The inverted value has a 0 at the error's bit and ones elsewhere; for bit 0 that is
    // 0x7fffffffffffffff.
    pLib.AccessSCOMRegister(errLoc.loc_id, CMD_WRITE, reg.addr, ~reg.value, 0, 0, 0);
    pLib.QueueRequests(0);
    MSG* reply = nullptr;
    int rc = accessSCOMregister(reply, CSP_ACCESSSCOMREG);
    delete reply;
    return rc;
}

int AdapterError::disableErrorReporting(sma_register_t& reg)
{
    // Changes the caller's register: offset 0x70 becomes 0x830. A resetError on the same object
    // must therefore come first, and a second call would move the address again.
    reg.addr += 0x7C0;
    pLib.AccessSCOMRegister(errLoc.loc_id, CMD_WRITE, reg.addr, reg.value, 0, 0, 0);
    pLib.QueueRequests(0);
    MSG* reply = nullptr;
    int rc = accessSCOMregister(reply, CSP_ACCESSSCOMREG);
    if (rc != 0) return rc;
    // Set after the write was answered without error, so a failed write does not count as
    // disabled.
    errorDisabled = true;
    // The log shows the address and value from the reply, or those requested if the reply lists
    // none.
    uint32_t a = reg.addr;
    uint64_t v = reg.value;
    if (auto* s = dynamic_cast<SCOMRegister_MSG*>(reply))
        if (!s->scomlist.empty()) {
            a = s->scomlist[0].SCOMaddr;
            v = s->scomlist[0].regval;
        }
    recovf("%s: Wrote %#07x: %#018llx\n", "disableErrorReporting", a, (unsigned long long)v);
    delete reply;
    return 0;
}

// Marks the failed part in the device database. A LINK_DOWN policy disables the port and its
// neighbour's port; any other policy disables the device as a whole. The states before and after
// are kept in members.
int AdapterError::updateDeviceDB(lnk_id_t loc)
{
    const char* fn = "updateDeviceDB";
    const loc_id_t& L = loc.loc_id;
    int rc = 0;
    if (pol != LINK_DOWN) {
        prevStatus = devDB.getStatus(L);
        if (prevStatus == ERROR_DISABLED) {
            recovf("%s: Device already disabled.\n", fn);
            return 0;
        }
        rc = devDB.setStatus(L, ERROR_DISABLED);
        // Read back instead of assumed, so the log and currentStatus show what the database really
        // holds.
        currentStatus = devDB.getStatus(L);
        statusLine(fn, loc);
        if (currentStatus == ERROR_DISABLED)
            recovf(" is now disabled.\n");
        else
            recovf(" was NOT disabled. Instead is %d\n", int(currentStatus));
        return rc;
    }
    // A hot error gets its own status, which tells a port over its threshold from one that was
    // just disabled.
    const status_t st = errorHot ? ERROR_THRESHOLD_REACHED : ERROR_DISABLED;
    prevStatus = devDB.getStatus(L, loc.port);
    rc = devDB.setStatus(L, loc.port, st);
    currentStatus = devDB.getStatus(L, loc.port);
    statusLine(fn, loc);
    if (currentStatus == ERROR_DISABLED || currentStatus == ERROR_THRESHOLD_REACHED)
        recovf(" is now disabled with %d.\n", int(currentStatus));
    else
        recovf(" was NOT disabled. Instead is %d.\n", int(currentStatus));
    // A link has two ends, so the neighbour's port gets the same status as this one.
    lnk_id_t n = neighborOf(L, loc.port);
    if (locEmpty(n.loc_id)) {
        recovf("%s: Neighbor is not available.\n", fn);
        return rc;
    }
    prevNeighborStatus = devDB.getStatus(n.loc_id, n.port);
    rc = devDB.setStatus(n.loc_id, n.port, st);
    currentNeighborStatus = devDB.getStatus(n.loc_id, n.port);
    return rc;
}

// Tells INIT that the adapter or its link dropped out. For signature 0x600010 it first reads two
// registers to log the chip's TOD role; the role does not change the message, but a failed read
// returns before the message is sent.
int AdapterError::processMSSlistChange(lnk_id_t loc)
{
    const char* fn = "processMSSlistChange";
    if (PRDsig == 0x600010) {
        std::vector<MP_Regs_Cmd_t> recs(2);
        recs[0].setChipID(loc.loc_id);
        recs[0].SCOMaddr = 0x21000;
        recs[1].setChipID(loc.loc_id);
        recs[1].SCOMaddr = 0x21010;
        pLib.AccessSCOMRegister(loc.loc_id, recs, 0, 0);
        pLib.QueueRequests(0);
        MSG* reply = nullptr;
        int rc = accessSCOMregister(reply, CSP_ACCESSSCOMREG);
        if (rc != 0) return rc;
        if (auto* s = dynamic_cast<SCOMRegister_MSG*>(reply)) {
            const auto& r = s->scomlist;
            // The entries are taken in the order of the request: the first decides on master, the
            // second on backup.
            if (!r.empty() && r[0].isTODmaster())
                recovf("%s: Chip %d is TOD Master.\n", fn, int(loc.loc_id.chip));
            else if (r.size() > 1 && r[1].isTODbackup())
                recovf("%s: Chip %d is TOD Backup.\n", fn, int(loc.loc_id.chip));
            else
                recovf("%s: Chip %d is TOD Slave.\n", fn, int(loc.loc_id.chip));
        }
        delete reply;
    }
    Tkr_MSG* t = new Tkr_MSG();
    t->hw.msgtype = TK_MSSLISTCHANGE;
    t->hw.loc = loc.loc_id;
    // The order matters: a LINK_DOWN policy wins over the attention type, and the port decides
    // just when none of the three applies.
    if (pol == LINK_DOWN)
        t->reason = SMA_LINK_DOWN;
    else if (attention == MP_FATAL)
        t->reason = SMA_DOWN;
    else if (attention == CHECKSTOP)
        t->reason = CEC_DOWN;
    else
        t->reason = MSSReasonCode(loc.port);
    // INIT owns and may free the message as soon as it is queued.
    const int reason = int(t->reason);
    rtgMsg = t;
    pLib.ReQueueMsg(INIT_MSGQ, t);
    recovf("%s: TK_MSSLISTCHANGE sent with reason %d.\n", fn, reason);
    return 0;
}

// Tells Routing about the error. Signatures 0x600024 to 0x600027 send a route table parity error
// with the table index; all others send a link down with the port. A port that is already disabled
// sends nothing.
int AdapterError::processRoutingError()
{
    const char* fn = "processRoutingError";
    if (devDB.getStatus(errLoc.loc_id, errLoc.port) == ERROR_DISABLED) return 0;
    Tkr_MSG* t = new Tkr_MSG();
    t->hw.loc = errLoc.loc_id;
    uint32_t w0 = errLoc.port;
    if (PRDsig < 0x600024 || PRDsig > 0x600027) {
        t->hw.msgtype = TK_SMALINKDOWN;
        std::memcpy(t->args, &w0, 4);
        // Without isaQMV nothing is sent: the message still belongs to this method, so it is
        // freed, and the result counts as success.
        if (!TKR_Glob::isaQMV()) {
            delete t;
            return 0;
        }
        rtgMsg = t;
        pLib.ReQueueMsg(ROUTE_MSGQ, t);
        recovf("%s: TK_SMALINKDOWN sent to Routing.\n", fn);
        return 0;
    }
    uint64_t v = 0;
    int rc = readScom(errLoc.loc_id, 0x28830, v);
    if (rc != 0) {
        delete t;
        return rc;
    }
    // The index is the top 10 bits of the register: 0x0140000000000000 gives 5.
    w0 = uint32_t(v >> 54);
    recovf("%s: Route table index %#x (%#018llx)\n", fn, w0, (unsigned long long)v);
    t->hw.msgtype = TK_SMAROUTEPARITYERR;
    // The signature's place in its range, 0 to 3, goes along as the second word.
    const uint32_t w1 = PRDsig == 0x600024 ? 0 : PRDsig == 0x600025 ? 1 : PRDsig == 0x600026 ? 2 : 3;
    std::memcpy(t->args, &w0, 4);
    std::memcpy(t->args + 4, &w1, 4);
    // A hot error must stay disabled. The flag also decides whether Routing's answer is awaited
    // below.
    const bool enable = !errorHot;
    t->args[8] = enable ? 1 : 0;
    recovf(enable ? "%s: Error enable: true\n" : "%s: Error enable: false\n", fn);
    if (!TKR_Glob::isaQMV()) {
        delete t;
        return 0;
    }
    rtgMsg = t;
    pLib.ReQueueMsg(ROUTE_MSGQ, t);
    recovf("%s: FN_SMAROUTEPARITYERR message sent to Routing.\n", fn);
    if (!enable) return 0;
    // One wait from the send, however many other messages come meanwhile,
    // and no more of them kept than the cap: past it the wait ends and the
    // rest stay queued for the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RecovSettings::replyWaitSeconds);
    MSG* answer = nullptr;
    rc = awaitType(
        fn,
        [fn, deadline](MSG*& m) {
            if (deferredAsyncs.size() >= kMaxDeferredAsyncs) {
                recovf("%s: %d messages kept. No longer waiting for Routing.\n", fn, int(deferredAsyncs.size()));
                return -1;
            }
            // Computed anew for each receive: if 3 of 5 seconds are used up by other messages, the
            // next receive gets 2.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            // Split into whole seconds and the rest: 2500000 microseconds become 2 and 500000.
            timeval limit{long(left.count() / 1000000), long(left.count() % 1000000)};
            return pLib.GetAsync(m, &limit);
        },
        TK_SMAROUTEPARITYERR, "Routing Reply received", answer,
        [fn](MSG* m) {
            // Kept for the loop: its sender still waits for an answer.
            recovf("%s: Routing Reply received incorrect msg: %s.\n", fn, m->msgtypestr().c_str());
            deferredAsyncs.push_back(m);
        });
    delete answer;
    return rc;
}

// Bit 39, counted from the low end, chooses between the two event ids. If the read fails, eventID
// keeps its earlier value.
int AdapterError::processOscillatorError()
{
    uint64_t v = 0;
    int rc = readScom(errLoc.loc_id, 0x21030, v);
    if (rc != 0) return rc;
    recovf("%s: Oscillator status %#018llx\n", "processOscillatorError", (unsigned long long)v);
    eventID = (v >> 39) & 1 ? 0xBB306011 : 0xBB3060E0;
    return 0;
}
