// Serviceable events of adapter errors ("Adaptr Err"), their data blocks,
// and the recovery-log lines of an adapter error.

#include <cstdio>

#include "AdapterError.h"
#include "InitGlobals.h"
#include "QjEventLog.h"
#include "RecovLog.h"

namespace {

// The width is a minimum: 0x2B with 8 digits gives "0000002b", while a longer value is printed in
// full. No 0x prefix is added.
std::string hexN(unsigned long long v, int digits)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llx", digits, v);
    return buf;
}

enum Latent { NOT_LATENT, LATENT_MP_FATAL, LATENT_CHECKSTOP };

// An error is latent when its effect is graver than its cause. Equal values are not latent, and
// neither is any error whose cause is already CHECKSTOP.
Latent latentOf(attnType cause, attnType effect)
{
    if (cause == RECOVERABLE && effect == MP_FATAL) return LATENT_MP_FATAL;
    if ((cause == RECOVERABLE || cause == MP_FATAL) && effect == CHECKSTOP) return LATENT_CHECKSTOP;
    return NOT_LATENT;
}

// Indexed by the enum value, so the strings must keep the order of endPointRefcode.
const char* endPointStr(endPointRefcode c)
{
    static const char* const s[] = {"NA_RCEP", "ALL_CEC_LINKS", "ALL_CHIP_LINKS", "LINK"};
    return unsigned(c) < 4 ? s[c] : "UNKNOWN";
}

const char* alertStr(unsigned a)
{
    switch (a) {
    case SMA_TKR_ERROR: return "SMA_TKR_ERROR";
    case SMA_CSP_ERROR: return "SMA_CSP_ERROR";
    case CEC_RECOVERED: return "CEC_RECOVERED";
    case SMA_CHECKSTOP: return "SMA_CHECKSTOP";
    case CEC_CHECKSTOP: return "CEC_CHECKSTOP";
    default: return "";
    }
}

// Decides how two words of the message are read: for these alerts smaid and prdchip are chip IDs,
// for the rest they are the implicated SMAs and an internal signature.
bool chipAlert(unsigned a) { return a == SMA_TKR_ERROR || a == SMA_CSP_ERROR; }

void nbrLine(const char* head, const lnk_id_t& l)
{
    const loc_id_t& x = l.loc_id;
    recovf("%snwk %d plane %d type %d frame %d cage %d chip %d port %d", head, int(x.network), int(x.plane),
           int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port));
}

}  // namespace

// Besides returning the text this sets refcodeEndpts and refcodeRisers, which is why callers that
// log no event still call it and drop the result. Devices whose neighbor is not available are left
// out of the lists.
std::string AdapterError::getPrimaryDataBlock()
{
    const char* fn = "getPrimaryDataBlock";
    // A latent error overrides the codes taken from the table row, because its effect reaches
    // further than the single link: to both links of the chip for MP_FATAL, to all links of the
    // CEC for CHECKSTOP. The new codes stay in the members after the call.
    switch (latentOf(cause, effect)) {
    case LATENT_MP_FATAL:
        endPointRefCode = ALL_CHIP_LINKS;
        riserRefCode = RISERCARD;
        break;
    case LATENT_CHECKSTOP:
        endPointRefCode = ALL_CEC_LINKS;
        riserRefCode = ALL_CEC_RISERCARDS;
        break;
    default:
        break;
    }
    recovf("\n%s: End pt. Refcode: %s\n", fn, endPointStr(endPointRefCode));
    auto value = [&](const lnk_id_t& n, ELA::deviceType t) { return hexN(getLongExtRefCode(getExtRefCodeLoc(n, t)), 8); };
    auto join = [](std::string& list, const std::string& v) {
        if (!list.empty()) list += ",";
        list += v;
    };
    std::list<lnk_id_t> cecLinks;
    // Fetched once for both the end point and the riser part, and only when at least one of them
    // covers the whole CEC.
    if (endPointRefCode == ALL_CEC_LINKS || riserRefCode == ALL_CEC_RISERCARDS) devDB.getCECsma(errLoc.loc_id, cecLinks);

    std::string endpts;
    if (endPointRefCode == LINK) {
        lnk_id_t n = neighborOf(errLoc.loc_id, errLoc.port);
        nbrLine("Location ID: ", errLoc);
        recovf(" is connected to\n");
        if (nbrAvailable(n.loc_id)) {
            nbrLine("\tNeighbor Location ID: ", n);
            recovf("\n\n");
            endpts = value(n, ELA::SWITCH);
        } else {
            recovf("\tNeighbor is not available.\n");
        }
    } else if (endPointRefCode == ALL_CHIP_LINKS || endPointRefCode == ALL_CEC_LINKS) {
        std::list<lnk_id_t> links;
        if (endPointRefCode == ALL_CHIP_LINKS) {
            for (unsigned p = 0; p < 2; ++p) {
                lnk_id_t l = errLoc;
                l.port = p;
                links.push_back(l);
            }
        } else {
            recovf("%s: # of adapters: %d\n", fn, int(cecLinks.size()));
            links = cecLinks;
        }
        for (const lnk_id_t& l : links) {
            // For the whole CEC only the port 0 entries are followed, whereas ALL_CHIP_LINKS above
            // takes ports 0 and 1 of the failing chip.
            if (endPointRefCode == ALL_CEC_LINKS && l.port != 0) continue;
            lnk_id_t n = neighborOf(l.loc_id, l.port);
            nbrLine("Location ID: ", l);
            recovf(" is connected to\n");
            if (nbrAvailable(n.loc_id)) {
                nbrLine("\tNeighbor: ", n);
                recovf("\n");
                join(endpts, value(n, ELA::SWITCH));
            } else {
                recovf("\tNeighbor is not available.\n");
            }
        }
    }
    // With NA_RCEP the member keeps its former value; otherwise it is replaced, even by an empty
    // list when no neighbor was available.
    if (endPointRefCode != NA_RCEP) refcodeEndpts = endpts;

    std::string risers;
    // Finds a riser through the neighbor on port 0 of the chip. On false the output string is
    // untouched, so the result must be checked before it is used.
    auto port0Riser = [&](loc_id_t chip, std::string& out) {
        lnk_id_t n = neighborOf(chip, 0);
        if (!nbrAvailable(n.loc_id)) return false;
        out = value(n, ELA::RISER);
        return true;
    };
    if (riserRefCode == RISERCARD && endPointRefCode == ALL_CHIP_LINKS) {
        loc_id_t even = errLoc.loc_id, odd = errLoc.loc_id;
        // Chips are paired by clearing the lowest bit: for chip 5 the pair is 4 and 5, and for
        // chip 4 it is the same.
        even.chip = errLoc.loc_id.chip & ~1u;
        odd.chip = even.chip + 1;
        std::string v;
        if (port0Riser(even, v)) risers = v;
        if (port0Riser(odd, v)) risers += "," + v;
    } else if (riserRefCode == RISERCARD) {
        std::string v;
        if (port0Riser(errLoc.loc_id, v)) risers = v;
    } else if (riserRefCode == ALL_CEC_RISERCARDS) {
        for (const lnk_id_t& l : cecLinks) {
            if (l.port != 0) continue;
            std::string v;
            if (port0Riser(l.loc_id, v)) join(risers, v);
        }
    }
    if (riserRefCode != NA_RCR) refcodeRisers = risers;

    // The block is a run of name=value lines. The newlines sit at the start of the riser and
    // service class parts, so moving or dropping a part also moves a line break.
    const std::string ep = "refcodeExt_endptDevs=" + endpts;
    const std::string rp = "\nrefcodeExt_riserDevs=" + risers;
    const std::string sc = alert == SMA_TKR_ERROR ? "\nserviceClass=S\n" : "\nserviceClass=N/A\n";
    const std::string snap = "snapFNList=N/A";
    recovText("\nPrimary block: \n" + ep + rp);
    recovText(sc + snap + "\n\n");
    return ep + rp + sc + snap;
}

// Each item is added to the event text and written to the recovery log separately, in slightly
// different formats, so a change usually has to be made twice. A smaid of 0x72 reads 0000000072 in
// the event and 0x00000072 in the log.
std::string AdapterError::getSecondaryDataBlock()
{
    const CSP_ATTN& a = adptrMsg.attn;
    const uint32_t smaid = wire::host32(a.smaid), prdchip = wire::host32(a.prdchip), prdsig = wire::host32(a.prdsig);
    const bool chip = chipAlert(alert);
    std::string s = "Error Name: " + name + "\n";
    recovf("Secondary block:\nError Name = %s", name.c_str());
    s += std::string("LEM: ") + lemName(errMacro) + ", bit: " + std::to_string(errBit) + "\n";
    recovf("\nLEM = %s", lemName(errMacro));
    recovf(", bit = %d\n", int(errBit));
    s += "TOD: " + hexN(tod, 16) + "\n";
    recovf("TOD = %#016llx\n", (unsigned long long)tod);
    s += "CSP Event Info: " + hexN(a.cspinfo, 4) + "\n";
    recovf("CSP Event Info = %#04x\n", unsigned(a.cspinfo));
    s += std::string(chip ? "Chip ID: " : "SMAs Implicated: ") + hexN(smaid, 10) + "\n";
    recovf(chip ? "Chip ID = %#010x\n" : "SMAs Implicated = %#010x\n", smaid);
    s += std::string(chip ? "PRD Chip ID: " : "Internal PRD Error Signature: ") + hexN(prdchip, 10) + "\n";
    recovf(chip ? "PRD Chip ID = %#010x\n" : "Internal PRD Error Signature = %#010x\n", prdchip);
    s += "PRD-TKR Signature: " + hexN(prdsig, 10) + "\n";
    recovf("PRD-TKR Signature = %#010x\n", prdsig);
    // These lines reflect flags set before the call; a flag raised after the block has been built
    // does not show up in that event.
    if (errorHot) {
        s += "Hot Error Threshold reached.\n";
        recovText("Hot Error Threshold reached.\n");
    }
    if (logThreshReached) {
        s += "Logging Threshold reached.\n";
        recovText("Logging Threshold reached.\n");
    }
    s += "Policy: " + getPolicyString() + "\n";
    recovf("Policy = %s\n", getPolicyString().c_str());
    const status_t st = devDB.getStatus(errLoc.loc_id, errLoc.port);
    if (st == ERROR_DISABLED) {
        s += "Device DB status: ERROR_DISABLED\n";
        recovText("Device DB status = ERROR_DISABLED\n\n");
    } else {
        s += "Device DB status: " + std::to_string(int(st)) + "\n";
        recovf("Device DB status = %d\n\n", int(st));
    }
    return s;
}

namespace {

// Shared by the hardware and software events, which differ only in the function name logged and in
// the informational choice. Returns 0, or the negated exception number.
int writeEvent(AdapterError& e, const char* fn, bool informational)
{
    // Both blocks are held in named strings because the log call receives pointers into them.
    const std::string primary = e.getPrimaryDataBlock();
    const std::string secondary = e.getSecondaryDataBlock();
    e.logTime = recovNow();
    const uint32_t flags = informational ? 0 : 256;
    if (flags == 0)
        recovf("%s: Error logged to ELA as INFORMATIONAL.\n\n", fn);
    else
        recovf("%s: Error logged to ELA.\n\n", fn);
    try {
        // Only the low half of the event ID is passed, next to logType: 0xBB601005 is sent as
        // 0x1005.
        QjSwtHWErrLog(uint8_t(e.logType), uint16_t(e.eventID & 0xFFFF), flags, e.getLongExtRefCode(), "Adaptr Err",
                      primary.c_str(), uint32_t(primary.size()), 1, int(secondary.size()), 17, secondary.c_str());
    } catch (int x) {
        recovf("%s: Received an exception of %d while attempting to log the error!!\n", fn, x);
        // The sign change fits the callers' convention: a thrown 99 arrives as -99, on which the
        // analysis paths stop.
        return -x;
    }
    return 0;
}

}  // namespace

// Writes an event only at chosen counts. With logThresh 5, count 1 is written for LOGIC_ERROR,
// LINK_DOWN, SOFTWARE and uCODE, counts 2 to 4 are not, count 5 is written for every policy, and
// later ones are not. With logThresh 1 the first error already takes the threshold branch.
int AdapterError::logError()
{
    const char* fn = "logError";
    openLogWindow(fn);
    const bool sw = pol == SOFTWARE || pol == uCODE;
    const unsigned id = eventID;
    // More IDs are informational for a hardware event than for a software one, where only
    // 0xBB600030 is; the ATTN test applies to hardware events alone.
    const bool hwInfo = id == 0xBB600030 || id == 0xBB6000FF || id == 0xBB306010 || id == 0xBB306012 || attention == ATTN;
    const bool swInfo = id == 0xBB600030;
    auto write = [&](bool software) {
        return software ? writeEvent(*this, "logAdapterSWerror", swInfo) : writeEvent(*this, "logAdapterHWerror", hwInfo);
    };
    // Stands ahead of the count tests, so a latent error is written every time, whatever its log
    // count.
    if (latentOf(cause, effect) != NOT_LATENT) return write(sw);
    if (logCount < logThresh) {
        if (logCount == 1 && (pol == LOGIC_ERROR || pol == LINK_DOWN)) return write(false);
        if (logCount == 1 && sw) return write(true);
        (void)getPrimaryDataBlock();
        return 0;
    }
    if (logCount == logThresh) {
        recovf("%s: Log Count = %d/%d\n", fn, int(logCount), int(logThresh));
        recovf("\n%s: Logging Threshold Reached.\n", fn);
        // Must be set before the write, since the secondary block reads it to add its threshold
        // line.
        logThreshReached = true;
        return write(sw);
    }
    (void)getPrimaryDataBlock();
    return 0;
}

// The frame carries the latent prefix, and the line after it holds the message fields as quoted
// values, converted from wire order. An alert without a name appears as an empty pair of quotes.
void AdapterError::printEvent()
{
    const Latent l = latentOf(cause, effect);
    printEventFrame("Adapter", "%08llx",
                    l == LATENT_MP_FATAL ? "Latent MP Fatal: " : l == LATENT_CHECKSTOP ? "Latent Checkstop: " : "");
    const CSP_ATTN& a = adptrMsg.attn;
    char buf[200];
    snprintf(buf, sizeof buf, "\"%s\", \"%04x\", \"%02x\", \"%08x\", \"%08x\", \"%08x\", \"%08x\", \"%016llx\"",
             alertStr(alert), unsigned(seqNum), unsigned(a.cspinfo), wire::host32(a.smaid), wire::host32(a.prdchip),
             wire::host32(a.prdsig), wire::host32(a.fileid), (unsigned long long)wire::host64(a.tod));
    recovText(buf);
}

void AdapterError::printTitle() const
{
    recovf("\n%-16s%-32s%-8s%-16s%-8s", "Time", "Error Name", "Count", "Log Threshold", "Policy\n");
    recovf("%-16s%-32s%-8s%-16s%-8s", "----", "----------", "-----", "---------", "------");
}

// Attention, alert and policy are printed as text, but FRU and MRU only as plain numbers.
void AdapterError::print() const
{
    recovText("Time                     Error Name               PRD signature      Count    Log Threshold\n");
    const char* unit = logIntvl <= 59 ? " (min.)\t" : logIntvl <= 1439 ? " (hour)\t" : " (day)\t";
    recovf("%ld %s %#x %d %d/%d%s\n", long(now.tv_sec), name.c_str(), PRDsig, int(errorCount), int(logThresh),
           int(logIntvl), unit);
    recovText("\n\tAttention   Alert Type   Policy          FRU           MRU\n");
    recovf("\t%s %s %s %d %d\n", attnTypeStr(attention), alertStr(alert), getPolicyString().c_str(), int(fru), int(mru));
}

// Works from the message alone. createAdaptError calls it before errorTableLookup has set members
// such as alert, which is why the test below uses the alert in the message. The message itself is
// not changed.
void AdapterError::printSMAattn_MSG(CSP_ASYNC_MSG* m)
{
    const CSP_ATTN& a = m->attn;
    const unsigned seq = wire::host16(a.seqnum);
    const uint32_t smaid = wire::host32(a.smaid), prdchip = wire::host32(a.prdchip), prdsig = wire::host32(a.prdsig),
                   fileid = wire::host32(a.fileid);
    const unsigned long long t = wire::host64(a.tod);
    recovf("Status: %#02x", unsigned(a.status));
    recovf("\tType: %#02x\n", unsigned(a.type));
    recovf("Sequence #: %#06x", seq);
    recovf("\tEvent: %#02x\n", unsigned(a.event));
    recovf("Alert: %#02x\n", unsigned(a.alert));
    recovf("Select Mode: %#02x\n", unsigned(a.selectmode));
    recovf("Data size: %#02x\n", unsigned(a.datasize));
    recovf("CSP Info: %#02x\n", unsigned(a.cspinfo));
    if (chipAlert(a.alert)) {
        recovf("Chip ID: %#08x\n", smaid);
        recovf("PRD Chip ID: %#08x\n", prdchip);
    } else {
        recovf("SMAs Implicated: %#08x\n", smaid);
        recovf("Internal PRD Error Signature: %#08x\n", prdchip);
    }
    recovf("PRD Error Signature: %#08x\n", prdsig);
    recovf("File ID: %#08x\n", fileid);
    recovf("TOD: %#016llx\n", t);
    // Repeats the whole message as hex words, including the pad bytes that the lines above leave
    // out. Multi-byte fields appear in host order, not as they came over the wire.
    recovf("%02x%02x%02x%02x %04x%02x%02x %02x%02x%02x%02x %08x %08x %08x %08x %016llx\n", unsigned(a.status),
           unsigned(a.type), unsigned(a.pad3), unsigned(a.pad4), seq, unsigned(a.event), unsigned(a.alert),
           unsigned(a.selectmode), unsigned(a.datasize), unsigned(a.cspinfo), unsigned(a.pad5), smaid, prdchip,
           prdsig, fileid, t);
}
