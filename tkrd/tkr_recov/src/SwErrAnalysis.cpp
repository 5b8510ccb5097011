#include <cstdio>

#include "InitGlobals.h"
#include "QjEventLog.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "SwitchError.h"
#include "TKR_Glob.h"

namespace {

const char* const kLocFmt = "%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n";

void locLine(const char* fmt, const char* fn, const lnk_id_t& l)
{
    const loc_id_t& x = l.loc_id;
    recovf(fmt, fn, int(x.network), int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port));
}

uint32_t regValue(const SwChipAttn_MSG& m, size_t i) { return i < m.regs.size() ? m.regs[i].value : 0; }

int bitCount(uint8_t b)
{
    int n = 0;
    for (; b; b &= uint8_t(b - 1)) ++n;
    return n;
}

// b[32] bits 1 and 0 and all of b[33] name no error.
uint8_t namedBits(const SwChipAttn_MSG& m, unsigned n)
{
    if (n == 32) return m.attn.b[32] & 0xFC;
    if (n > 32) return 0;
    return m.attn.b[n];
}

}  // namespace

SwitchError::SwitchError() : Error("", 1, 1, 1, 1, IGNORE)
{
    err = SWITCH_ERROR;
    chipMask = getChipMask(errLoc);
    now = recovNow();
    setLinkSyncHandledByNeighbor(false);
}

SwitchError::~SwitchError() = default;

void SwitchError::setMsg(SwChipAttn_MSG* m) { swMsg = *m; }

int SwitchError::createSwitchError(MSG* m, timeval evTime)
{
    const char* fn = "createSwitchError";
    eventTime = evTime;
    swPtr = nullptr;
    if (m == nullptr || locEmpty(m->hw.loc)) {
        recovf("%s: Invalid Location ID in SwChipAttn_MSG.\n", fn);
        return -1;
    }
    SwChipAttn_MSG* a = dynamic_cast<SwChipAttn_MSG*>(m);
    if (a == nullptr) {
        recovf("%s: Received NULL SwChipAttn_MSG from TKR_Comm.\n", fn);
        return -1;
    }
    swPtr = a;
    setMsg(a);
    seqNum = wire::host16(swMsg.attn.seqno);
    lnk_id_t l;
    l.loc_id = m->hw.loc;
    l.loc_id.chip = swMsg.attn.b[1] & 0xF;
    l.port = 0;
    devDB.getNetworkPlane(l.loc_id);
    devDB.DeviceChipExists(l.loc_id);
    setLocation(l);
    if (l.loc_id.chip != 0) setChipMask(l);
    recovf("\n%s: The SwChipAttn_MSG packet:\n", fn);
    printSwChipAttn_MSG(&swMsg);
    bool allZero = true, allOnes = true;
    for (size_t i = 1; i <= 7; ++i) {
        uint32_t v = regValue(swMsg, i);
        if (v != 0) allZero = false;
        if (v != 0xFFFFFFFF) allOnes = false;
    }
    if (allZero) {
        recovf("\n%s: Received an async with no SEC bits set.\n", fn);
        return -1;
    }
    if (allOnes) {
        recovf("\n%s: Received an async from a powered off Switch!!\n", fn);
        locLine(kLocFmt, fn, errLoc);
        return -1;
    }
    return errorTableLookup();
}

int SwitchError::errorTableLookup()
{
    const char* fn = "errorTableLookup";
    lnk_id_t l = errLoc;
    int bits = 0, named = 0;
    for (unsigned n = 6; n <= 33; ++n) {
        bits += bitCount(swMsg.attn.b[n]);
        named += bitCount(namedBits(swMsg, n));
    }
    portCount = uint8_t(bits);
    namedCount = named;
    if (portCount > 1) recovf("%s: %d errors detected.\n", fn, int(portCount));

    unsigned n = 32;
    for (;; --n) {
        attnByte = n;
        if (namedBits(swMsg, n) != 0) break;
        if (n == 6) {
            pol = NOISE;
            recovf("%s: Error was not found in Switch Error Table", fn);
            return -1;
        }
    }
    uint8_t byte = namedBits(swMsg, n);
    unsigned row, secAddr, secBitPos;
    if (n <= 29) {
        row = n - 6;
        secAddr = 4 + row / 4;
        SECreg = regValue(swMsg, 1 + row / 4);
        SECbits = byte;
        recovf("%s: SEC byte: b[%d]: %#02x", fn, int(n), byte);
        unsigned port = 0;
        while ((byte & (0x80u >> port)) == 0) ++port;
        secBitPos = port + (row % 4) * 8;
        recovf(" = port: %d\n", int(port));
        l.port = port;
    } else {
        unsigned bit = 0;
        while ((byte & (1u << bit)) == 0) ++bit;
        row = (n == 30 ? 31 : n == 31 ? 39 : 47) - bit;
        secAddr = 0x00A;
        SECreg = regValue(swMsg, 7);
        secBitPos = row - 24;
        SECbits = 0;
    }
    const SwitchErr& r = errTable[row];
    index = row;
    name = r.name;
    FECreg = r.FECmask;
    FECbits |= FECreg;
    errLoc = l;
    logType = r.logType;
    logThresh = r.logThresh;
    logIntvl = r.logIntvl;
    hotThresh = r.hotThresh;
    hotIntvl = r.hotIntvl;
    pol = r.pol;
    setPortMask(errLoc);
    eventID = 0xBB000000u | (r.logType & 0xFF) << 16 | (secAddr & 0xFF) << 8 | (secBitPos & 0xFF);
    recovf("%s: index %d, %s at SEC: %#05x\n", fn, int(row), name.c_str(), secAddr);
    recovf("%s: FEC: %#010x, FECbits: %#010x\n", fn, FECreg, FECbits);
    recovf("%s: SEC: %#010x, secBitPos = %#04x\n", fn, SECreg, secBitPos);
    recovf("%s: Policy: %s\n", fn, policyStr[pol].c_str());
    recovf("%s: Event ID = %#010x\n", fn, eventID);
    if (errLoc.loc_id.network == 0) devDB.getNetworkPlane(errLoc.loc_id);
    locLine("%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n\n", fn, errLoc);
    tod = 0;
    for (unsigned i = 34; i <= 41; ++i) tod = tod << 8 | swMsg.attn.b[i];
    setExtRefCodeLoc(errLoc, ELA::SWITCH);
    recovf("%s: extRefCode: %#010llx\n\n", fn, getLongExtRefCode());
    return int(row);
}

void leaveLinkUpList(const lnk_id_t& link)
{
    lnk_id_t n = neighborOf(link.loc_id, link.port);
    removeLinkUp(link);
    if (!locEmpty(n.loc_id)) removeLinkUp(n);
}

int SwitchError::analyzeError()
{
    const char* fn = "analyzeError";
    int rc = 0;
    for (;;) {
        now = recovNow();
        // A stray bit that names no error must not keep the chip's error
        // registers from being reset at the attention's last error.
        multipleError = portCount > 1 && namedCount > 1;
        if ((unsigned long)now.tv_sec <= hotTimeIntervalExpires) break;
        if (errorCount == 1) {
            recovf("\n%s: Initialize Hot Error Time Interval beginning at ", fn);
        } else {
            hotCount = 0;
            recovf("\n%s: Hot Error Interval expired. Interval reset to ", fn);
        }
        hotTimeIntervalExpires = (unsigned long)now.tv_sec + 60ul * hotIntvl;
        timeStamp(now);
        recovf("\n\tfor %d min. until ", int(hotIntvl));
        timeval end{long(hotTimeIntervalExpires), 0};
        timeStamp(end);
        recovf(" (%ld sec. remaining).\n", long(hotTimeIntervalExpires) - long(now.tv_sec));
    }
    auto fail = [&](int r) {
        multipleError = false;
        return r;
    };
    hotCount += 1;
    if (hotCount < hotThresh) {
        if (index == 20 && (rc = processECRCerror()) != 0) return fail(rc);
        if (pol != IGNORE && (rc = logError()) != 0) return fail(rc);
        if (pol == LINK_DOWN && TKR_Glob::isaQMV() && (rc = processLinkDown()) != 0) return fail(rc);
    } else {
        recovf("%s: Hot Error Threshold reached!\n", fn);
        errorHot = true;
        if (pol != LINK_DOWN) {
            zrk_register_t reg;
            if ((rc = getEnableRegister(reg, errLoc)) != 0) return fail(rc);
            if (!TKR_Glob::swrecovoption) {
                if ((rc = disableErrorReporting(reg, errLoc)) != 0) return fail(rc);
                if (pol != IGNORE) updateDeviceDB(reg, errLoc, ERROR_THRESHOLD_REACHED);
            }
        }
        if (hotCount == hotThresh && pol != IGNORE) {
            rc = logError();
            const loc_id_t& x = errLoc.loc_id;
            uint32_t locw = x.word(), port = errLoc.port;
            try {
                QjSystemEventLog(4101, "Err Disabled", 3, 1, int(name.size() + 1), name.c_str(), 3, 4,
                                 &locw, 3, 4, &port);
            } catch (int e) {
                recovf("Caught exception %d with Error: %s at nwk %d plane %d type %d frame %d cage %d chip %d port %d\n",
                       e, name.c_str(), int(x.network), int(x.plane), int(x.type), int(x.frame), int(x.uid),
                       int(x.chip), int(errLoc.port));
                rc = -e;
            }
            if (rc != 0) return fail(rc);
            if (index == 20 && (rc = processECRCerror()) != 0) return fail(rc);
            if (pol != SOFTWARE) {
                if (isSwToAdapterPort(x, errLoc.port))
                    leaveLinkUpList(errLoc);
                else
                    processRoutingError();
            }
        }
    }
    if (TKR_Glob::isaQMV() && !multipleError && (rc = resetError()) != 0) return fail(rc);
    if (multipleError) {
        uint8_t b = swMsg.attn.b[attnByte];
        recovf("\n%s: attn byte: %#04x\n", fn, b);
        if (index < 24) {
            recovf("%s: port mask: %#04x\n", fn, portMask);
            recovf("%s: attn byte: %#04x\n", fn, unsigned(b & uint8_t(~portMask)));
        } else {
            recovf("%s: attn byte: %#04x\n\n", fn, unsigned(b & uint8_t(~errTable[index].SECmask)));
        }
    }
    recovf("\n%s: Count = %d\n", fn, int(errorCount));
    recovf("%s: Hot Count = %d/%d\n", fn, int(hotCount), int(hotThresh));
    recovf("%s: Log Count = %d/%d\n", fn, int(logCount), int(logThresh));
    return rc;
}
