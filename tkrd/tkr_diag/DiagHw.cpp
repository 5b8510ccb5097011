/*
 * Sends register reads, register writes and link checks to the hardware as queued messages, waits
 * for the replies on the diagnostics queue and turns them into return codes for the tests. A
 * building block calls jtagRead or jtagWrite, which builds and queues the request and lets
 * awaitReply take the next message. The member exitSeen ties them together: once awaitReply has
 * taken an exit message, reads fail at once, while writes are still queued so that a test can undo
 * its changes. The trace capture and the replaceable sleep share hookLock.
 */
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "CSP_MSGs.h"
#include "Diags.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "Traceit.h"

extern Traceit diagTr;

// Works on the same queue that diagSleep searches for the exit message, so a wait and a reply
// compete for what arrives there.
PktLib diagpkt(DIAGS_MSGQ);
DeviceDB diagDB;
Diags* newDiags = nullptr;
WrapRecord wrapRec;

namespace {

// Guards sleepFn, capturing and captured. It is not recursive, so nothing called while it is held
// may trace.
std::mutex hookLock;
std::function<void(unsigned)> sleepFn;
bool capturing = false;
std::string captured;
// Location and port that diagTrace attaches to its trace records until diagSetSubject changes
// them.
loc_id_t subjectLoc;
int subjectPort = 0;

}  // namespace

void setDiagSleep(std::function<void(unsigned)> fn)
{
    std::lock_guard<std::mutex> g(hookLock);
    sleepFn = std::move(fn);
}

// Returns true when the daemon's exit message arrived during the wait, false when the time ran out
// or a replacement function did the sleeping. The exit message is taken off the queue and deleted
// here, so the caller must act on a true result: no later read of the queue will find that message
// again.
bool diagSleep(unsigned seconds)
{
    std::function<void(unsigned)> fn;
    {
        // The function is copied under the lock and called after it is released. It may therefore
        // trace or install another sleep function, both of which take hookLock, without a
        // deadlock.
        std::lock_guard<std::mutex> g(hookLock);
        fn = sleepFn;
    }
    if (fn) {
        fn(seconds);
        return false;
    }
    // In short slices: the queue's wait starts again whenever another
    // message arrives, and the exit must end a test's wait within its bound.
    using clock = std::chrono::steady_clock;
    // The end is fixed once on the steady clock, so neither a change of the system time nor the
    // number of slices moves it.
    const clock::time_point end = clock::now() + std::chrono::seconds(seconds);
    for (clock::time_point now = clock::now(); now < end; now = clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
        // A slice is at most 200000 microseconds, which also keeps the microsecond field below one
        // full second. With 1.5 seconds left the slice is 0.2 s; with 0.05 s left it is 50000
        // microseconds, so the last slice does not run past the end.
        timeval slice{0, long(std::min<long long>(left, 200000))};
        MSG* m = nullptr;
        if (MSGtbl::msgtbl[DIAGS_MSGQ].GetMsgType(m, TK_TKREXIT, &slice) == 0 && m != nullptr) {
            delete m;
            diagTrace("diagSleep", "%s: TKR daemon is exiting!", "diagSleep");
            return true;
        }
    }
    return false;
}

void diagSetSubject(const loc_id_t& loc, int port)
{
    subjectLoc = loc;
    subjectPort = port;
}

// Formats the text once, sends it to the trace, and appends it to the capture buffer while a
// capture runs. Text beyond 511 characters is cut off by the fixed buffer.
void diagTrace(const char* fn, const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    timeval now{};
    gettimeofday(&now, nullptr);
    // The finished text goes in as an argument of "%s", so a percent sign inside it is not taken
    // as a format a second time.
    diagTr.Trace(TraceLevel::TRACE_NOTIFY, TraceType::FORMATTED_MESG, fn, subjectLoc, subjectPort, "TKR_Diag",
                 __FILE__, "1.0", __LINE__, TKR_Glob::hostname, 0, now, 0, nullptr, 0, "%s", text);
    std::lock_guard<std::mutex> g(hookLock);
    if (capturing) {
        captured += text;
        // Gives each captured text a line end unless it brought its own. The empty test must come
        // first, because back() on an empty string is undefined.
        if (captured.empty() || captured.back() != '\n') captured += '\n';
    }
}

// Starts with an empty buffer, so text from an earlier capture that was not stopped is dropped.
void diagCaptureStart()
{
    std::lock_guard<std::mutex> g(hookLock);
    capturing = true;
    captured.clear();
}

// Returns a copy taken under the lock; the capture goes on. Call it before diagCaptureStop, which
// empties the buffer.
std::string diagCaptured()
{
    std::lock_guard<std::mutex> g(hookLock);
    return captured;
}

void diagCaptureStop()
{
    std::lock_guard<std::mutex> g(hookLock);
    capturing = false;
    captured.clear();
}

// Decides whether a location is handled through switch-chip registers. The line test also derives
// the port count from it: eight for these two types, two for anything else.
bool isSwitchLoc(const loc_id_t& l) { return l.type == NSB || l.type == ISB; }

bool isEmptyLoc(const loc_id_t& l)
{
    // For an SMA the four bits 24 to 27 do not count: a word of 0x05000000 is still empty, while
    // the same word in another type is not.
    if (l.type == SMA) return (l.word() & ~(0xFu << 24)) == 0;
    return l.word() == 0;
}

// Looks a register up by address, so callers do not depend on the order of the reply. The first
// match wins. A missing register gives dflt, which a caller must choose so that it can tell it
// from a real value where that matters.
uint32_t regValue(const std::vector<zrk_register_t>& vals, uint32_t addr, uint32_t dflt)
{
    for (const auto& r : vals)
        if (r.addr == addr) return r.value;
    return dflt;
}

// ---- hardware steps -------------------------------------------------------

int Diags::awaitReply(uint8_t want, MSG*& m, const char* fn, const char* what)
{
    m = nullptr;
    if (exitSeen) return RECV_WRONG_MSG;
    if (diagpkt.GetReply(m, nullptr) != 0 || m == nullptr) return RECV_WRONG_MSG;
    if (m->hw.msgtype == TK_TKREXIT) {
        // The daemon is stopping: nothing answers any more, so the test
        // unwinds and the dispatcher ends the task.
        diagTrace(fn, "%s: TKR daemon is exiting!", fn);
        exitSeen = true;
        delete m;
        m = nullptr;
        return RECV_WRONG_MSG;
    }
    if (m->hw.msgtype != want || !TKR_Glob::isMyIp(m->hw.ip)) {
        diagTrace(fn, what, fn, int(m->hw.msgtype), int(m->hw.ip));
        delete m;
        m = nullptr;
        return RECV_WRONG_MSG;
    }
    return SUCCESS;
}

// Reads the listed registers of one chip. The values are cleared first, so a failed call leaves an
// empty list and not the result of an earlier read. JTAGREAD_FAILED means that the request or the
// read itself failed; RECV_WRONG_MSG means that no fitting reply came.
int Diags::jtagRead(const loc_id_t& loc, const std::vector<unsigned>& addrs, std::vector<zrk_register_t>& vals,
                    const char* fn)
{
    vals.clear();
    if (exitSeen) return RECV_WRONG_MSG;
    // Only when isaQMV holds is a request built and queued here; otherwise the call goes straight
    // to waiting for the reply.
    if (TKR_Glob::isaQMV()) {
        int rc = diagpkt.SwJtagRead(loc, chipMask(loc.chip), addrs, 0, 0);
        if (rc != 0) {
            diagTrace(fn, "%s: JTag Read operation failed, rc = (%d)", fn, rc);
            return JTAGREAD_FAILED;
        }
        diagpkt.QueueRequests(0);
    }
    MSG* m = nullptr;
    int rc = awaitReply(DCA_SWJTAGREAD, m, fn, "%s: Unexpected request (%d) originated from Kavu %d.");
    if (rc != 0) return rc;
    // A refused, failed or expired read carries no register values.
    if (m->returncode != 0) {
        diagTrace(fn, "%s: JTag Read operation failed, rc = (%d)", fn, m->returncode);
        delete m;
        return JTAGREAD_FAILED;
    }
    // The reply holds one register list per chip, indexed by the low three bits of the chip
    // number: chip 5 uses list 5, chip 9 would use list 1. The list is copied out before the
    // message that owns it is deleted.
    vals = static_cast<SwJtagRead_MSG*>(m)->regvals[loc.chip & 7];
    delete m;
    return SUCCESS;
}

// Writes the registers in list order in one request and waits for the acknowledgement. The value
// notBuilt is returned both when the request cannot be made and when the reply reports a failure,
// so a caller can choose a code it recognises; a missing reply still gives RECV_WRONG_MSG.
int Diags::jtagWrite(const loc_id_t& loc, const std::vector<zrk_register_t>& regs, const char* fn, int notBuilt)
{
    if (exitSeen) {
        // The daemon stops: its exit road still sends what is queued now,
        // but no reply comes back. Once the exit is seen every read fails at
        // once, so the writes that get here give back what the test changed.
        if (TKR_Glob::isaQMV()) {
            if (diagpkt.SwJtagWrite(loc, chipMask(loc.chip), regs, 0, 0) != 0) return notBuilt;
            diagpkt.QueueRequests(0);
        }
        diagTrace(fn, "%s: Write queued for the exit, chip %d.", fn, int(loc.chip));
        // Success here means only that the write was queued. A caller that must not start anything
        // during an exit has to test exitSeen itself, as setDiagState does.
        return SUCCESS;
    }
    if (TKR_Glob::isaQMV()) {
        int rc = diagpkt.SwJtagWrite(loc, chipMask(loc.chip), regs, 0, 0);
        if (rc != 0) return notBuilt;
        diagpkt.QueueRequests(0);
    }
    MSG* m = nullptr;
    int rc = awaitReply(DCA_SWJTAGWRITE, m, fn, "%s: Unexpected message (%d) originated from Kavu %d.");
    if (rc != 0) return rc;
    // The code is saved first because the message is deleted before it is examined.
    const int wrc = m->returncode;
    delete m;
    if (wrc != 0) {
        diagTrace(fn, "%s: SwJtagWrite failed, rc = %d", fn, wrc);
        return notBuilt;
    }
    return SUCCESS;
}

// Asks for a link check from the adapter side. The function result tells only whether a reply
// arrived; the outcome of the check is in replyRc, so a caller must look at both. On success sp
// holds the reply data after the first eight payload bytes.
int Diags::verifyLinkData(const loc_id_t& loc, unsigned char mask, unsigned char port, const unsigned char* route,
                          std::vector<uint8_t>& sp, int& replyRc, const char* fn)
{
    sp.clear();
    replyRc = 0;
    if (exitSeen) return RECV_WRONG_MSG;
    unsigned char data[24] = {};
    diagTrace(fn, "%s: VerifyLinkData(frame %d, cage %d, adapter %d, test 2, count 3, mask 0x%02x, port %d)", fn,
              int(loc.frame), int(loc.uid), int(loc.chip), unsigned(mask), int(port));
    if (TKR_Glob::isaQMV()) {
        int rc = diagpkt.VerifyLinkData(loc, 2, 3, mask, port, route, data);
        if (rc != 0) {
            diagTrace(fn, "%s: Verify Link operation failed, rc = %d", fn, rc);
            return JTAGREAD_FAILED;
        }
        diagpkt.QueueRequests(0);
    }
    diagTrace(fn, "%s: Waiting for response to VerifyLinkData().", fn);
    MSG* m = nullptr;
    int rc = awaitReply(CSP_VERIFYLINKDATA, m, fn, "%s: Unexpected message (%d) received, from Kavu %d.");
    if (rc != 0) return rc;
    replyRc = m->returncode;
    // The length from the message is capped at the payload size, so a too large value cannot read
    // past the buffer. A length of 96 gives 88 bytes in sp, provided the payload is that large; a
    // length of 8 or less leaves sp empty.
    const size_t end = std::min<size_t>(m->hw.length, sizeof m->payload);
    if (end > 8) sp.assign(m->payload + 8, m->payload + end);
    delete m;
    return SUCCESS;
}

void Diags::microcodeEvent(uint16_t id, const char* label, uint64_t fru, loc_id_t& regLoc, int regPort,
                           const char* text)
{
    // A check cut short by the daemon's exit found no fault.
    if (exitSeen) {
        diagTrace("microcodeEvent", "QjMicrocodeLog 0x%04x \"%s\" not written: the daemon is exiting", unsigned(id),
                  label);
        return;
    }
    // Zeroed first, because getExtSoftwareData leaves the block untouched when it fails. The event
    // is then still written, with zeros in place of register values.
    unsigned char ela[ELA_DATA_SIZE] = {};
    getExtSoftwareData(regLoc, regPort, ela);
    try {
        QjMicrocodeLog(2, id, 256, fru, label, text, uint32_t(strlen(text)), 1, int(ELA_DATA_SIZE), 223,
                       static_cast<const void*>(ela));
    } catch (int e) {
        diagTrace("microcodeEvent", "QjMicrocodeLog 0x%04x \"%s\" failed, exception %d", unsigned(id), label, e);
    }
}

// ---- building blocks ------------------------------------------------------

int Diags::checkBIST(loc_id_t& loc)
{
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, {R_SIGNATURE}, v, "checkBIST");
    if (rc != 0) return rc;
    // A reply without registers is judged as JTAG_UNREAD. Only one register was asked for, so the
    // first entry is taken without a search by address.
    const uint32_t sig = v.empty() ? JTAG_UNREAD : v.front().value;
    if (goodSignature(sig)) {
        diagTrace("checkBIST", "%s: Good Built-In Self-Test (BIST) signature for chip %d.", "checkBIST", int(loc.chip));
        return SUCCESS;
    }
    diagTrace("checkBIST", "%s: Bad Built-In Self-Test (BIST) signature for chip %d.", "checkBIST", int(loc.chip));
    return -1;
}

// The first named error bit of a first error capture value, traced.
static void traceFirstFec(const char* fn, uint32_t fec, unsigned chip)
{
    // Stops at the first table row that shares a bit with the value, so the order of the table
    // decides which error is named. A value with bits outside the named rows traces nothing, yet
    // checkFECR still reports it.
    for (unsigned i = 0; i < FEC_NAMED_ROWS; ++i)
        if (fec & FEC[i].mask) {
            diagTrace(fn, "Error: %s on chip %d !", FEC[i].text, int(chip));
            return;
        }
}

int Diags::checkFECR(loc_id_t& loc)
{
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, {R_FEC_03}, v, "checkFECR");
    if (rc != 0) return rc;
    diagTrace("checkFECR", "%s: Checking First Error Capture Register:", "checkFECR");
    const uint32_t fec = regValue(v, R_FEC_03);
    if (fec == 0) {
        diagTrace("checkFECR", "%s: No errors set for chip %d.", "checkFECR", int(loc.chip));
        return SUCCESS;
    }
    traceFirstFec("checkFECR", fec, loc.chip);
    return -1;
}

// Judges one port from four registers. A failure bit gives LINK_SYNC_ERROR before the enable bit
// is looked at, so a disabled port with such a bit set is reported as a sync error.
int Diags::testLinkSync(loc_id_t& loc, int port)
{
    const char* fn = "testLinkSync";
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, {R_ERREP_24, R_FEC_03, R_LINKSYNC, R_ENABLES1F}, v, fn);
    if (rc != 0) return rc;
    const uint32_t r24 = regValue(v, R_ERREP_24, JTAG_UNREAD), r03 = regValue(v, R_FEC_03, JTAG_UNREAD);
    const uint32_t r05 = regValue(v, R_LINKSYNC, JTAG_UNREAD), r1f = regValue(v, R_ENABLES1F, JTAG_UNREAD);
    diagTrace(fn, "%s: Register 0x024 = 0x%08x", fn, r24);
    diagTrace(fn, "%s: Register 0x003 = 0x%08x", fn, r03);
    diagTrace(fn, "%s: Register 0x005 = 0x%08x", fn, r05);
    diagTrace(fn, "%s: Register 0x01f = 0x%08x", fn, r1f);
    // Must come before the bit tests: the marker has many bits set and would pass for real error
    // and enable bits. A register missing from the reply was given the same marker and fails here
    // too.
    if (r24 == JTAG_UNREAD || r03 == JTAG_UNREAD || r05 == JTAG_UNREAD || r1f == JTAG_UNREAD) {
        diagTrace(fn, "%s: JTag Read operation returned 0xdeadbeef", fn);
        return JTAGREAD_FAILED;
    }
    const uint32_t m = linkSyncBit(unsigned(port));
    // This bit is tested without the port mask, so it counts whichever port is being checked.
    if (r03 & FEC_LINK_SYNC) {
        diagTrace(fn, "Link Synchronization Failure Error bit is on for chip %d port %d.", int(loc.chip), port);
        return LINK_SYNC_ERROR;
    }
    // With reporting off, the failure bit in register 0x005 is not consulted. The enable bit then
    // decides between a disabled link and a sync error.
    if ((r24 & m) == 0) {
        if ((r1f & m) == 0) {
            diagTrace(fn, "Link Enable is OFF for chip %d port %d.", int(loc.chip), port);
            return LINK_DISABLED;
        }
        diagTrace(fn, "Link Synchronization Reporting is off for chip %d port %d.", int(loc.chip), port);
        return LINK_SYNC_ERROR;
    }
    if (r05 & m) {
        diagTrace(fn, "Link Synchronization Failure Error bit is on for chip %d port %d.", int(loc.chip), port);
        return LINK_SYNC_ERROR;
    }
    if (r1f & m) return SUCCESS;
    diagTrace(fn, "Link Enable is OFF for chip %d port %d.", int(loc.chip), port);
    return LINK_DISABLED;
}

// Common part of the riser requests: finds the slot, sends through the given function and waits
// for the wanted reply. The slot is set even when the call fails later. On SUCCESS the caller owns
// m. The text in slotTrace may be null; otherwise it must take one integer.
int Diags::riserRequest(loc_id_t& loc, int port, const char* fn, const char* what, const char* slotTrace,
                         uint8_t want, const std::function<int(int)>& send, int& slot, MSG*& m)
{
    m = nullptr;
    slot = riserSlot(loc.chip, unsigned(port));
    if (slot < 1) {
        // No riser slot serves this port: refused, and no riser is missing.
        diagTrace(fn, "%s: chip %d port %d has no riser slot.", fn, int(loc.chip), port);
        return -1;
    }
    if (slotTrace != nullptr) diagTrace(fn, slotTrace, slot);
    if (exitSeen) return RECV_WRONG_MSG;
    if (TKR_Glob::isaQMV()) {
        int rc = send(slot);
        if (rc != 0) {
            diagTrace(fn, "PktLib %s returned %d\n", what, rc);
            return NO_RISER_FOUND;
        }
        diagpkt.QueueRequests(0);
    }
    // Another message, or the exit, says nothing about the riser card.
    return awaitReply(want, m, fn, "%s: Unexpected request (%d) originated from Kavu %d.");
}

int Diags::queryRiserType(loc_id_t& loc, int port)
{
    const char* fn = "queryRiserType";
    if (!isSwitchLoc(loc))
        diagTrace(fn, "%s: This not a SWITCH PLANAR location ID, can not retrieve the neighbor location ID.", fn);
    int slot = 0;
    MSG* m = nullptr;
    int rc = riserRequest(loc, port, fn, "RiserInventory", "Query the riser card in slot %d\n", DCA_RISERINVENTORY,
                          [&](int) { return diagpkt.RiserInventory(loc); }, slot, m);
    if (rc != 0) return rc;
    auto* r = static_cast<RiserInventory_MSG*>(m);
    if (r->returncode != 0) {
        diagTrace(fn, "Error (%02x %02x %02x ) in msg from frame %d, cage %d\n", r->payload[11], r->payload[12],
                  r->payload[13], int(loc.frame), int(loc.uid));
        delete m;
        return NO_RISER_FOUND;
    }
    for (int i = 0; i < int(RISERS_PER_BOARD); ++i) diagTrace(fn, "Slot %d, Riser type =  0x%x\n", i, r->id_bytes[i]);
    // Slots count from 1 and the bytes from 0, so slot 3 is read from id_bytes[2], which the loop
    // above traces as "Slot 2".
    const uint8_t t = r->id_bytes[slot - 1];
    delete m;
    diagTrace(fn, "risertype = 0x%02x\n", t);
    // The top three bits and the low two bits decide together. 0x83 is a wrap card, 0x03 an empty
    // slot and 0x80 a riser card. 0x23 counts as present without a trace of its own, while 0x20
    // counts as no card.
    const unsigned k = t & 0xE0, w = t & 0x03;
    if (w == 3) {
        if (k == 0) {
            diagTrace(fn, "No card installed in slot %d\n", slot);
            return NO_RISER_FOUND;
        }
        if (k == 0x80) {
            diagTrace(fn, "Wrap card installed in slot %d\n", slot);
            return WRAP_CARD_FOUND;
        }
        return SUCCESS;
    }
    if (k == 0x80) {
        diagTrace(fn, "Riser card installed in slot %d\n", slot);
        return SUCCESS;
    }
    diagTrace(fn, "No card installed in slot %d\n", slot);
    return NO_RISER_FOUND;
}

int Diags::setDiagState(loc_id_t& loc, int port)
{
    const char* fn = "setDiagState";
    diagTrace(fn, "setDiagState: Putting Switch component into Diag State");
    if (!isSwitchLoc(loc)) return SUCCESS;   // an adapter has no scratch pad of its own
    // Once the daemon stops no test is started on a chip.
    if (exitSeen) return RECV_WRONG_MSG;
    diagTrace(fn, "%s: Waiting for response to jtag write.", fn);
    int rc = jtagWrite(loc, {zrk_register_t(R_DIAGSTAT, diagStateValue(unsigned(port)))}, fn, -1);
    if (rc == -1) diagTrace(fn, "Unable to update Software Scratch Pad SwJtagWrite return code=%d", rc);
    if (rc != 0) return rc;
    diagTrace(fn, "setDiagState: Switch component is in Diag State");
    return SUCCESS;
}

// Writes zero over the value set by setDiagState. It has no exit test on purpose of order: during
// an exit jtagWrite still queues this write, which is how the chip gets out of the state.
int Diags::resetDiagState(loc_id_t& loc, int port)
{
    const char* fn = "resetDiagState";
    diagTrace(fn, "%s: Taking Switch component out of Diag State (port %d)", fn, port);
    int rc = jtagWrite(loc, {zrk_register_t(R_DIAGSTAT, 0)}, fn);
    if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to update Software Scratch Pad SwJtagWrite return code=%d", rc);
    return rc;
}

int Diags::resetLinkSync(loc_id_t& loc, int port)
{
    const char* fn = "resetLinkSync";
    diagTrace(fn, "%s: Resetting the First Error Capture reg and Second Error Capture reg 5 on chip %d, port %d.", fn,
              int(loc.chip), port);
    std::vector<zrk_register_t> v;
    // The read comes before any write, so a chip that does not answer, or an exit already seen,
    // ends the reset with nothing written.
    int rc = jtagRead(loc, {R_REG_02}, v, fn);
    if (rc != 0) return rc;
    // R_RESET_42 appears twice and the order matters: 0xFFFFFF00 goes in first, and the zero after
    // it is the value left behind.
    rc = jtagWrite(loc,
                   {zrk_register_t(R_RESET_40, 0xFFFFFFFF), zrk_register_t(R_RESET_41, 0xFFFFFFFF),
                    zrk_register_t(R_RESET_42, 0xFFFFFF00), zrk_register_t(R_RESET_42, 0)},
                   fn);
    if (rc == JTAGWRITE_FAILED) diagTrace(fn, "Unable to update FECR and SECRs, SwJtagWrite return code=%d", rc);
    if (rc != 0) return rc;
    diagTrace(fn, "%s: Reset FECR and SECR link sync regs", fn);
    diagTrace(fn, "%s: Checking FECR and SECR link sync regs", fn);
    rc = jtagRead(loc, {R_FEC_03, R_SEC_05}, v, fn);
    if (rc != 0) return rc == RECV_WRONG_MSG ? JTAGREAD_FAILED : rc;
    const uint32_t fec = regValue(v, R_FEC_03);
    diagTrace(fn, "%s: Chip %d First Error Capture reg = 0x%08x Second Error Capture reg 5 = 0x%08x AFTER reset.", fn,
              int(loc.chip), fec, regValue(v, R_SEC_05));
    diagTrace(fn, "%s: Checking First Error Capture Register:", fn);
    // Errors still set after the reset are traced, here for every matching row, but do not change
    // the result. A caller that needs a clear register must read it again.
    for (unsigned i = 0; i < FEC_NAMED_ROWS; ++i)
        if (fec & FEC[i].mask) diagTrace(fn, "Error: %s on chip %d !", FEC[i].text, int(loc.chip));
    return SUCCESS;
}

// Fills elaData with 14 entries of five bytes, the register address followed by its value, so the
// buffer needs at least 70 bytes. On failure nothing is written to it.
int Diags::getExtSoftwareData(loc_id_t& loc, int port, unsigned char* elaData)
{
    const char* fn = "getExtSoftwareData";
    diagTrace(fn, "%s: Reading the registers of chip %d, port %d.", fn, int(loc.chip), port);
    // An adapter has no switch-chip registers: its block stays as given.
    if (!isSwitchLoc(loc)) return JTAGREAD_FAILED;
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x36, 0x31, 0x0B, 0x0C, 0x0D, 0x0E}, v, fn);
    if (rc != 0) return rc;
    // This is the order in the block, not the order of the request: 0x31 stands before 0x36 here.
    // Entry 8, register 0x31, fills bytes 40 to 44, and entry 13, register 0x0E, ends at byte 69.
    static const uint8_t order[14] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x31, 0x36, 0x0B, 0x0C, 0x0D, 0x0E};
    for (unsigned i = 0; i < 14; ++i) {
        elaData[5 * i] = order[i];
        wire::put32be(elaData + 5 * i + 1, regValue(v, order[i]));
    }
    return SUCCESS;
}
