#include <cstdio>

#include "InitGlobals.h"
#include "QjEventLog.h"
#include "RecovLog.h"
#include "SwitchError.h"

namespace {

std::string hexN(unsigned long long v, int digits)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llx", digits, v);
    return buf;
}

std::string regEntry(uint32_t addr, uint32_t value) { return hexN(addr, 3) + ":" + hexN(value, 8); }

bool isSwitchType(const loc_id_t& l) { return l.type == NSB || l.type == ISB; }

// The FEC and SEC part of the extended data: "003:" and the mask of the
// row, then the attention's seven SEC registers.
std::string fecSecPart(uint32_t fec, const SwChipAttn_MSG& m)
{
    std::string s = "003:" + hexN(fec, 8);
    for (size_t i = 1; i <= 7; ++i)
        s += " " + regEntry(uint32_t(3 + i), i < m.regs.size() ? m.regs[i].value : 0);
    return s;
}

}  // namespace

std::string SwitchError::getPrimaryDataBlock()
{
    if (errLoc.loc_id.network == 0) {
        lnk_id_t l = errLoc;
        devDB.getNetworkPlane(l.loc_id);
        errLoc = l;
    }
    auto devValue = [&](const lnk_id_t& n) -> std::string {
        if (n.loc_id.type == SMA) return hexN(getLongExtRefCode(getExtRefCodeLoc(n, ELA::ADAPTER)), 8);
        if (isSwitchType(n.loc_id)) return hexN(getLongExtRefCode(getExtRefCodeLoc(n, ELA::SWITCH)), 8);
        return "00000000";
    };
    auto riserValue = [&](const lnk_id_t& l) { return hexN(getLongExtRefCode(getExtRefCodeLoc(l, ELA::RISER)), 8); };
    std::string endpts, risers;
    if (logType == 0x20) {
        lnk_id_t n = neighborOf(errLoc.loc_id, errLoc.port);
        bool avail = !locEmpty(n.loc_id);
        if (avail) endpts = devValue(n);
        if (errLoc.port <= 3) {
            risers = riserValue(errLoc);
            if (avail && isSwitchType(n.loc_id)) risers += "," + riserValue(n);
        }
    } else {
        for (unsigned p = 0; p < 4; ++p) {
            lnk_id_t here = errLoc;
            here.port = p;
            lnk_id_t n = neighborOf(here.loc_id, p);
            bool avail = !locEmpty(n.loc_id);
            if (avail) {
                endpts += devValue(n);
                if (p < 3) endpts += ",";
            }
            risers += riserValue(here);
            if (avail && isSwitchType(n.loc_id)) risers += "," + riserValue(n);
            if (p < 3) risers += ",";
        }
    }
    refcodeEndpts = endpts;
    refcodeRisers = risers;
    return "refcodeExt_endptDevs=" + endpts + "\nrefcodeExt_riserDevs=" + risers + "\nserviceClass=S\n" +
           "snapFNList=N/A\n";
}

std::string SwitchError::getSecondaryDataBlock()
{
    unsigned secAddr = index < 24 ? 4 + index / 4 : 0x00A;
    std::string s = "Error Name: " + name + "\n";
    s += "FEC: " + hexN(FECreg, 8) + "\n";
    s += "SEC 0x" + hexN(secAddr, 3) + ": " + hexN(SECreg, 8) + "\n";
    s += "TOD: " + hexN(tod, 16) + "\n";
    if (errorHot) s += "Hot Error Threshold reached!\n";
    if (logThreshReached) s += "Logging Threshold reached.\n";
    s += "Policy: " + getPolicyString() + "\n";
    char buf[32];
    snprintf(buf, sizeof buf, "%x", unsigned(devDB.getStatus(errLoc.loc_id, errLoc.port)));
    s += std::string("Device DB status: ") + buf + "\n";
    return s;
}

int SwitchError::getExtHardwareData(std::string& out)
{
    static const std::vector<unsigned> groups[3] = {
        {0x00B, 0x00C, 0x00D, 0x00E, 0x013, 0x014, 0x015, 0x016, 0x017, 0x018, 0x019, 0x037, 0x038, 0x039, 0x03A},
        {0x0B0, 0x0B1, 0x0B2, 0x0B3, 0x0B4, 0x0B5, 0x0B6, 0x0B7, 0x0B8, 0x0B9, 0x0BA, 0x0BB, 0x0BC, 0x0BD, 0x0BE, 0x0BF},
        {0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C, 0x10D, 0x10E, 0x10F, 0x110, 0x111, 0x112, 0x113}};
    std::string s;
    for (const auto& g : groups) {
        SwJtagRead_MSG* reply = nullptr;
        int rc = readRegister(g, reply, errLoc);
        if (rc != 0) {
            delete reply;
            return rc;
        }
        for (const zrk_register_t& r : chipValues(reply, errLoc)) s += regEntry(r.addr, r.value) + " ";
        delete reply;
    }
    out = s + fecSecPart(FECreg, swMsg);
    return 0;
}

int SwitchError::getExtSoftwareData(std::string& out)
{
    SwJtagRead_MSG* reply = nullptr;
    int rc = readRegister({0x01E, 0x01F, 0x02A, 0x090, 0x091}, reply, errLoc);
    if (rc != 0) {
        delete reply;
        return rc;
    }
    std::string s;
    std::vector<zrk_register_t> v = chipValues(reply, errLoc);
    delete reply;
    if (!v.empty()) {
        for (const zrk_register_t& r : v) s += regEntry(r.addr, r.value) + " ";
        s += fecSecPart(FECreg, swMsg);
    }
    out = s + " " + fecSecPart(FECreg, swMsg);
    return 0;
}

int SwitchError::logError()
{
    const char* fn = "logError";
    openLogWindow(fn);
    enum { NONE, HW, SW } what = NONE;
    if (logCount < logThresh) {
        if (logCount == 1) {
            if (pol == LOGIC_ERROR || pol == LINK_DOWN) what = HW;
            if (pol == SOFTWARE || pol == uCODE) what = SW;
        }
    } else if (logCount == logThresh) {
        recovf("%s: Log Count = %d/%d\n", fn, int(logCount), int(logThresh));
        recovf("\n%s: Logging Threshold Reached.\n", fn);
        logThreshReached = true;
        if (pol == SOFTWARE || pol == uCODE)
            what = logCount == 1 ? SW : NONE;
        else
            what = HW;
    }
    if (what == NONE) {
        getPrimaryDataBlock();
        return 0;
    }
    std::string ext;
    int rc = what == HW ? getExtHardwareData(ext) : getExtSoftwareData(ext);
    if (rc != 0) return rc;
    return logSwitchError(ext);
}

int SwitchError::logSwitchError(std::string ext)
{
    const char* fn = "logSwitchError";
    std::string primary = getPrimaryDataBlock();
    std::string secondary = getSecondaryDataBlock();
    logTime = recovNow();
    lnk_id_t n = neighborOf(errLoc.loc_id, errLoc.port);
    if (pol == LINK_DOWN || pol == NOISE) {
        if (!nbrAvailable(n.loc_id)) {
            recovf("\tNeighbor is not available.\n");
        } else if (devDB.getStatus(n.loc_id, n.port) == POWERED_OFF) {
            recovf("%s: Neighbor is powered off. Error will not be logged.\n", fn);
            return 0;
        }
    }
    uint32_t flags = (eventID >= 0xBB200608u && eventID <= 0xBB20060Fu) ? 0 : 256;
    recovf("%s: Logging %s event %#010x.\n", fn, flags ? "serviceable" : "informational", eventID);
    try {
        QjSwtHWErrLog(uint8_t(logType), uint16_t(eventID & 0xFFFF), flags, getLongExtRefCode(), "Switch Err",
                      primary.c_str(), uint32_t(primary.size()), 2, int(ext.size()), 17, ext.c_str(),
                      int(secondary.size()), 18, secondary.c_str());
    } catch (int e) {
        recovf("\n%s: Received an exception of %d while attempting to log the error!!\n", fn, e);
        return -e;
    }
    return 0;
}

void SwitchError::printEvent()
{
    printEventFrame("Switch", "%010llx");
    std::string tail = "\"" + hexN(swMsg.regs.empty() ? 0 : swMsg.regs[0].value, 8) + "\", \"";
    for (unsigned i = 6; i <= 33; ++i) {
        if (i > 6 && (i - 6) % 4 == 0) tail += " ";
        tail += hexN(swMsg.attn.b[i], 2);
    }
    tail += "\", \"" + hexN(tod, 16) + "\"";
    recovText(tail);
}

void SwitchError::printSwChipAttn_MSG(SwChipAttn_MSG* m)
{
    auto reg = [&](size_t i) { return i < m->regs.size() ? m->regs[i].value : 0u; };
    recovf("Cage: %x, Frame: %04x %04x\n", m->attn.cage, m->attn.framemsb, m->attn.framelsb);
    recovf("Sequence #: %#06x\n", unsigned(wire::host16(m->attn.seqno)));
    recovf("Attn status: %#04x   Chip: %x\n\n", m->attn.b[0], m->attn.b[1]);
    recovf("FEC:   ");
    recovf("%#010x\n", reg(0));
    recovf("SECs:\n");
    static const char* const names[7] = {"0x004: ", "0x005: ", "0x006: ", "0x007: ", "0x008: ", "0x009: ", "0x00A: "};
    for (size_t i = 0; i < 7; ++i) {
        recovf("%s", names[i]);
        recovf("%#010x\n", reg(i + 1));
    }
    recovf("TOD: ");
    recovf("  %#010x%08x\n", reg(8), reg(9));
}

void SwitchError::printTitle() const
{
    recovf("\n%-16s%-36s%-8s%-16s%-12s%-16s", "Time", "Error Name", "Count", "Log Threshold", "Policy", "FEC Register\n");
    recovf("%-16s%-36s%-8s%-16s%-12s%-16s", "----", "----------", "-----", "-------------", "------", "------------");
}

void SwitchError::print() const
{
    const char* unit = logIntvl < 60 ? " (min.)\t" : logIntvl < 1440 ? " (hour)\t" : " (day)\t";
    char num[16] = "";
    if (logIntvl != 60 && logIntvl != 1440) snprintf(num, sizeof num, "%u", logIntvl);
    int width = 39 - int(name.size());
    char fec[16];
    snprintf(fec, sizeof fec, "0x%x", FECreg);
    recovf("\n%-16ld%-36s%*u%12u/%s%s%16s%16s", long(now.tv_sec), name.c_str(), width < 0 ? 0 : width, errorCount,
           logThresh, num, unit, getPolicyString().c_str(), fec);
}
