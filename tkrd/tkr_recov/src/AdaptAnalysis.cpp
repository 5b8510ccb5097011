/*
 * Turns an adapter attention message into a classified error and runs the recovery for it.
 * createAdaptError copies the message, derives the failing location and has errorTableLookup fill
 * in cause, effect, policy and thresholds from errTable. analyzeError relies on those fields, so
 * it must run afterwards; it picks the MP fatal, checkstop or recoverable path from the cause. The
 * hot count and the end of the hot window are members carried from one call to the next, which is
 * how a repeated error moves from being reset to being disabled. On these paths -99 ends the work
 * at once, while several other nonzero results are passed over.
 */
#include "AdapterError.h"
#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "SwitchError.h"
#include "TKR_Glob.h"

namespace {

struct Lem {
    uint8_t id;
    const char* name;
    uint32_t base;
};
// The ids are the errMacro values held in errTable. 0xFF has a row of its own, so it prints as
// "N/A", whereas an id with no row gets an empty name.
const Lem kLems[] = {
    {0x10, "LHS", 0x9F000},   {0x20, "FTM5", 0xC7000},   {0x30, "FTM6", 0xCB000},   {0x40, "FEM", 0xC3000},
    {0x50, "ARBITER", 0x2D000}, {0x60, "FAST", 0x2E000},  {0xA0, "IPC0", 0x22C000}, {0xB0, "IPC1", 0x22D000},
    {0xC0, "OTHER", 0xE000},  {0xD0, "MAC", 0x2F000},    {0xFF, "N/A", 0},
};

const Lem* lemOf(uint8_t m)
{
    for (const Lem& l : kLems)
        if (l.id == m) return &l;
    return nullptr;
}


}  // namespace

const char* lemName(uint8_t macro)
{
    const Lem* l = lemOf(macro);
    return l ? l->name : "";
}

// Zero comes back both for an id with no row and for 0xFF, so a caller cannot tell the two apart
// by the base.
uint32_t lemBase(uint8_t macro)
{
    const Lem* l = lemOf(macro);
    return l ? l->base : 0;
}

// The strings stand in the order of the attnType values, so a new value needs its string at the
// same position and a higher limit. The unsigned cast sends negative values to "UNKNOWN" too.
const char* attnTypeStr(attnType a)
{
    static const char* const s[] = {"RECOVERABLE", "MP_FATAL", "CHECKSTOP", "ATTN", "RECOVERABLE_SA", "MASK"};
    return unsigned(a) < 6 ? s[a] : "UNKNOWN";
}

// Decodes one two-bit field of cspinfo; bits above the lowest two are masked off. Zero means the
// field was not given, and the previous value stays. For cspinfo 0x0E the cause field is 3,
// RECOVERABLE, and the effect field is 2, MP_FATAL.
attnType infoPair(unsigned pair, attnType prev)
{
    switch (pair & 3) {
    case 1: return CHECKSTOP;
    case 2: return MP_FATAL;
    case 3: return RECOVERABLE;
    default: return prev;
    }
}

// The ids are not contiguous, hence a switch instead of a subtraction. Chip 7 is also the answer
// for every id not listed, so it does not prove that the id was a known one.
unsigned smaChipOf(uint32_t smaid)
{
    switch (smaid) {
    case 0x72: return 0;
    case 0x73: return 1;
    case 0x76: return 2;
    case 0x77: return 3;
    case 0x78: return 4;
    case 0x79: return 5;
    case 0x7C: return 6;
    default: return 7;
    }
}

AdapterError::AdapterError() : Error("", 1, 1, 1, 1, IGNORE)
{
    err = ADAPTER_ERROR;
    now = recovNow();
}

AdapterError::~AdapterError() = default;

// The copy keeps the wire byte order. Whoever reads a multi-byte field of adptrMsg must convert it
// with the wire:: helpers.
void AdapterError::setMsg(CSP_ASYNC_MSG* m)
{
    adptrMsg.hw = m->hw;
    adptrMsg.returncode = m->returncode;
    adptrMsg.attn = m->attn;
}

// Returns the errTable row on success and a negative value when there is nothing to analyze. The
// event number is handed back before the table lookup, so the caller has it even when the
// signature is unknown.
int AdapterError::createAdaptError(MSG* msg, unsigned char& event, bool readFile, timeval eTime, bool chkCSP)
{
    const char* fn = "createAdaptError";
    adptrPtr = nullptr;
    chkCSPmode = chkCSP;
    eventTime = eTime;
    if (msg == nullptr || locEmpty(msg->hw.loc)) {
        recovf("%s: Invalid Location ID in CSP_ASYNC_MSG\n", fn);
        return -1;
    }
    CSP_ASYNC_MSG* a = dynamic_cast<CSP_ASYNC_MSG*>(msg);
    if (a == nullptr) {
        recovf("%s: Received NULL CSP_ASYNC_MSG from TKR_Comm\n", fn);
        return -1;
    }
    adptrPtr = a;
    setMsg(a);
    loc_id_t l = a->hw.loc;
    // The message location does not supply the chip used here; it comes from smaid. Chip and type
    // are set before getNetworkPlane is given the location, and errLoc takes the result
    // afterwards.
    l.chip = smaChipOf(wire::host32(a->attn.smaid));
    l.type = SMA;
    devDB.getNetworkPlane(l);
    errLoc.loc_id = l;
    errLoc.port = 0;
    printSMAattn_MSG(&adptrMsg);
    seqNum = wire::host16(adptrMsg.attn.seqnum);
    event = adptrMsg.attn.event;
    int rc = errorTableLookup(readFile);
    if (rc < 0) return rc;
    recovf("%s: LEM = %s, bit = %d\n", fn, lemName(errMacro), int(errBit));
    // This signature is never passed on for analysis: its reporting is disabled here, and the
    // caller gets -1, or -99 if disabling returned that.
    if (PRDsig == 0x0060002B) {
        sma_register_t reg;
        getRegister(reg);
        if (disableErrorReporting(reg) == -99) return -99;
        return -1;
    }
    // Builds the event ID from the error's own position instead of the table's ID. With logType
    // 0x60, errMacro 0x10 and bit 5 it becomes 0xBB601005. A table ID of 0xBB6000FF survives when
    // the effect is merely RECOVERABLE, but not when it is CHECKSTOP or MP_FATAL.
    if (alert == SMA_TKR_ERROR && cause == RECOVERABLE &&
        (effect == CHECKSTOP || effect == MP_FATAL || (effect == RECOVERABLE && eventID != 0xBB6000FF)))
        eventID = 0xBB000000u + (logType << 16) + ((uint32_t(errMacro) << 8) & 0xFFFF) + errBit;
    setExtRefCodeLoc(errLoc, ELA::ADAPTER);
    recovf("%s: Event ID = %#010x\n", fn, eventID);
    recovf("%s: extRefCode: %#010llx\n", fn, getLongExtRefCode());
    return rc;
}

// Returns the row index, or a negative value. Cause and effect are decoded before the row is read,
// because the row's attention may be replaced by them.
int AdapterError::errorTableLookup(bool readSMAfile)
{
    const char* fn = "errorTableLookup";
    const CSP_ATTN& at = adptrMsg.attn;
    mpresetSuccessful = false;
    alert = at.alert;
    const uint8_t info = at.cspinfo;
    // mpFatalPath reads this flag and leaves the device DB and the switch ports alone when it is
    // set.
    mpresetSuccessful = (info & 0x20) != 0;
    causePrevReported = false;
    cause = infoPair(info >> 2, cause);
    effect = infoPair(info, effect);
    recovf("%s: Cause: %#02x, Effect: %#02x\n", fn, unsigned((info >> 2) & 3), unsigned(info & 3));
    if ((info & 0x0C) == 0 || (info & 0x03) == 0)
        recovf("%s: Cause or effect not given; kept as %s, %s\n", fn, attnTypeStr(cause), attnTypeStr(effect));
    tod = wire::host64(at.tod);
    int row = -1;
    if (alert == SMA_TKR_ERROR || alert == SMA_CSP_ERROR) {
        const uint32_t sig = wire::host32(at.prdsig);
        // The first row with the signature wins, so a duplicate further down is never reached.
        for (unsigned i = 0; i < TABLE_ROWS; ++i)
            if (errTable[i].PRDsig == sig) {
                row = int(i);
                break;
            }
        if (row < 0) {
            recovf("\n%s: Adapter Error not found in table\n", fn);
            return -1;
        }
    } else if (alert == CEC_RECOVERED) {
        // Alerts other than SMA_TKR_ERROR and SMA_CSP_ERROR are not searched by signature but use
        // fixed rows 673 to 675. Inserting or removing a row ahead of these in errTable shifts
        // them and breaks the mapping.
        row = 673;
    } else if (alert == SMA_CHECKSTOP) {
        row = 674;
    } else {
        row = 675;
    }
    const AdaptErr& r = errTable[unsigned(row)];
    errMacro = r.errMacro;
    errBit = r.bit;
    name = r.name;
    PRDsig = r.PRDsig;
    logType = r.logType;
    eventID = r.eventID;
    logThresh = r.logThresh;
    logIntvl = r.logIntvl;
    hotThresh = r.hotThresh;
    hotIntvl = r.hotIntvl;
    attention = r.attn;
    // createAdaptError has preset port 0, so only the second range of MAC bits needs a change: bit
    // 40 gives port 1, bit 63 stays at port 0.
    if (errMacro == 0xD0 && errBit >= 32 && errBit <= 62) errLoc.port = 1;
    // A MASK row keeps its attention whatever the message says. An ATTN row takes the reported
    // cause; any other row yields only when cause and effect agree, so a RECOVERABLE row with both
    // at CHECKSTOP becomes CHECKSTOP.
    if (attention != MASK) {
        if (r.attn == ATTN)
            attention = cause;
        else if (cause == effect)
            attention = effect;
    }
    pol = r.pol;
    fru = r.f;
    mru = r.m;
    refCode = r.refCode;
    endPointRefCode = r.endPntRefCode;
    riserRefCode = r.riserRefCode;
    index = unsigned(row);
    const uint32_t fid = wire::host32(at.fileid);
    // The file is opened only if the CSP still lists its id among the SMA error files. The open
    // reply may name another id, which is then the one recorded in cspFileList; a zero id there
    // falls back to fid.
    if (readSMAfile && fid != 0 && (alert == SMA_TKR_ERROR || attention == MP_FATAL)) {
        pLib.GetSmaErrors(errLoc.loc_id, 2);
        pLib.QueueRequests(0);
        MSG* reply = nullptr;
        int rc = accessSCOMregister(reply, CSP_GETSMAERRORFILE);
        if (rc != 0) return rc;
        bool listed = false;
        if (auto* g = dynamic_cast<GetSmaErrors_MSG*>(reply))
            for (uint32_t id : g->fileids) listed = listed || id == fid;
        delete reply;
        if (listed) {
            MSG* open = nullptr;
            rc = openTable(fid, errLoc, open);
            if (rc < 0) return rc;
            auto* o = dynamic_cast<OpenReadTable_MSG*>(open);
            cspFile f;
            f.fileid = o && o->fileid ? o->fileid : fid;
            f.loc = errLoc.loc_id;
            cspFileList.push_back(f);
            delete open;
            rc = closeTable(fid, errLoc);
            if (rc < 0) return rc;
        }
    }
    return row;
}

int AdapterError::analyzeError()
{
    const char* fn = "analyzeError";
    // Runs at most a second round in normal use: an expired window is restarted, and the next pass
    // finds the time inside it. With hotIntvl 5 and a start at second 1000 the window ends at
    // 1300; an error at 1300 still counts, one at 1301 starts a new window with hotCount 0.
    for (;;) {
        recovf("\n%s: Attn Type: %s\n", fn, attnTypeStr(attention));
        if (cause == MP_FATAL) return mpFatalPath();
        if (cause == CHECKSTOP) return checkstopPath();
        now = recovNow();
        if ((unsigned long)now.tv_sec <= hotTimeIntervalExpires) break;
        if (errorCount == 1) {
            recovf("%s: Initialize Hot Error Time Interval beginning at ", fn);
        } else {
            hotCount = 0;
            recovf("%s: Hot Error Interval expired. Interval reset to ", fn);
        }
        hotTimeIntervalExpires = (unsigned long)now.tv_sec + 60ul * hotIntvl;
        timeStamp(now);
        recovf("\n");
    }
    return recoverablePath();
}

namespace {
bool silentEvent(unsigned id)
{
    return id == 0xBB600030 || id == 0xBB6000FF || id == 0xBB306010 || id == 0xBB306012;
}
bool pathTableParity(uint32_t sig) { return sig >= 0x600024 && sig <= 0x600027; }
}  // namespace

int AdapterError::recoverablePath()
{
    const char* fn = "analyzeError";
    // With hotThresh 3 the first two errors are reset, the third disables, and a fourth goes to
    // hotPath. In chkCSPmode the count is left alone, so a check does not push an error towards
    // its threshold.
    if (!chkCSPmode) ++hotCount;
    if (hotCount > hotThresh) return hotPath();
    int rc = 0;
    if ((!chkCSPmode && pol == LINK_DOWN) || pathTableParity(PRDsig)) {
        if ((rc = processRoutingError()) == -99) return rc;
        if (pol == LINK_DOWN) {
            // Done ahead of logError, whose secondary block reads the device DB status of this
            // same port.
            if ((rc = updateDeviceDB(errLoc)) == -99) return rc;
            errorDisabled = true;
        }
        loc_id_t l = errLoc.loc_id;
        if (MSSlist.inMSSlist(l) && !chkCSPmode && (rc = processMSSlistChange(errLoc)) == -99) return rc;
    } else {
        // The TOD list must hear of a master error: a failed read is no success.
        if (PRDsig == 0x600010 && !chkCSPmode && (rc = processMSSlistChange(errLoc)) != 0) return rc;
        if (PRDsig == 0x600011 && (rc = processOscillatorError()) == -99) return rc;
    }
    if (chkCSPmode)
        (void)getPrimaryDataBlock();
    else if (pol != IGNORE && (rc = logError()) == -99)
        return rc;
    sma_register_t reg;
    getRegister(reg);
    // Exactly at the threshold, an IGNORE error has its reporting disabled and the others go to
    // the device DB, except silent events and ATTN, which need no action here. Below it the error
    // is just reset so that it can be reported again.
    if (hotCount == hotThresh) {
        errorHot = true;
        errorDisabled = true;
        recovf("%s: Hot Error Threshold reached!\n", fn);
        if (pol == IGNORE)
            rc = disableErrorReporting(reg);
        else if (silentEvent(eventID) || attention == ATTN)
            rc = 0;
        else
            rc = updateDeviceDB(errLoc);
    } else {
        rc = resetError(reg);
    }
    recovf("\n%s: Count = %d\n", fn, int(errorCount));
    recovf("%s: Hot Count = %d/%d\n", fn, int(hotCount), int(hotThresh));
    recovf("%s: Log Count = %d/%d\n", fn, int(logCount), int(logThresh));
    if (rc != 0) recovf("\n%s: rc = %d\n", fn, rc);
    return rc;
}

// Reached once hotCount has passed the threshold. Nothing is logged as an event or reset here; a
// LINK_DOWN error has its reporting disabled first, and the device DB is updated only if that
// returned 0.
int AdapterError::hotPath()
{
    if (pol == LINK_DOWN) {
        sma_register_t reg;
        getRegister(reg);
        int rc = disableErrorReporting(reg);
        if (rc != 0) return rc;
        return updateDeviceDB(errLoc);
    }
    recovf("%s: Received error that should have been disabled!!!!\n", "analyzeError");
    if (silentEvent(eventID) || attention == ATTN || pol == IGNORE) return 0;
    return updateDeviceDB(errLoc);
}

int AdapterError::checkstopPath()
{
    const char* fn = "analyzeError";
    if (chkCSPmode) {
        (void)getPrimaryDataBlock();
        return 0;
    }
    int rc = 0;
    std::vector<unsigned> chips;
    devDB.getSMAchips(errLoc.loc_id, chips);
    // Each chip that getSMAchips lists is updated, not only the failing one. The change is made on
    // a copy, since errLoc must still name the failing chip for the MSS list and the log below.
    for (unsigned c : chips) {
        lnk_id_t l = errLoc;
        l.loc_id.chip = c;
        rc = updateDeviceDB(l);
        if (rc < 0) return rc;
    }
    loc_id_t l = errLoc.loc_id;
    if (MSSlist.inMSSlist(l)) {
        recovf("%s: Location ID in MSS List.\n", fn);
        int r = processMSSlistChange(errLoc);
        if (r == -99) return r;
    } else {
        recovf("%s: Location ID not in MSS List.\n", fn);
    }
    int r = logError();
    if (r == -99) return r;
    return rc;
}

int AdapterError::mpFatalPath()
{
    const char* fn = "analyzeError";
    if (chkCSPmode) {
        (void)getPrimaryDataBlock();
        return 0;
    }
    int rc = 0;
    if (!mpresetSuccessful) {
        rc = updateDeviceDB(errLoc);
        if (rc < 0) return rc;
        recovf("%s: Hot Threshold reached. Disabling switch ports...\n", fn);
        // The adapter's link is also shut from the far side, by clearing the bits of the
        // neighbor's port in five switch registers. Without a known neighbor this is skipped, and
        // MSS handling and logging still follow.
        lnk_id_t n = neighborOf(errLoc.loc_id, errLoc.port);
        if (!locEmpty(n.loc_id)) {
            SwitchError sw;
            sw.setLocation(n);
            SwJtagRead_MSG* reply = nullptr;
            const std::vector<unsigned> regs = {0x23, 0x24, 0x25, 0x27, 0x28};
            int r = sw.readRegister(regs, reply, n);
            if (r != 0) {
                delete reply;
                return r;
            }
            std::vector<zrk_register_t> vals;
            // The reply holds one value list per chip. A missing reply or a chip number of 8 or
            // more leaves vals empty, and the size test below then prevents any write.
            if (reply != nullptr && n.loc_id.chip < 8) vals = reply->regvals[n.loc_id.chip];
            delete reply;
            if (vals.size() >= regs.size()) {
                const unsigned p = n.port;
                std::vector<zrk_register_t> out;
                for (size_t i = 0; i < regs.size(); ++i) {
                    zrk_register_t v = vals[i];
                    v.addr = regs[i];
                    // Ports count from the high bit downwards, so the mask moves right by the port
                    // number. For port 2 register 0x23 loses 0x200020, 0x24 and 0x27 lose 0x2000,
                    // 0x25 loses 0x200000 and 0x28 loses 0x20000000; all other bits are written
                    // back as read.
                    uint32_t clear = 0;
                    switch (regs[i]) {
                    case 0x23: clear = 0x800080u >> p; break;
                    case 0x24:
                    case 0x27: clear = 0x8000u >> p; break;
                    case 0x25: clear = 0x800000u >> p; break;
                    default: clear = 0x80000000u >> p; break;
                    }
                    v.value &= ~clear;
                    sw.updateDeviceDB(v, n, ERROR_DISABLED);
                    out.push_back(v);
                }
                if (sw.writeRegister(out, n) == -99) return -99;
            }
        }
    }
    loc_id_t l = errLoc.loc_id;
    if (MSSlist.inMSSlist(l)) {
        int r = processMSSlistChange(errLoc);
        if (r == -99) return r;
    }
    int r = logError();
    if (r == -99) return r;
    return rc;
}
