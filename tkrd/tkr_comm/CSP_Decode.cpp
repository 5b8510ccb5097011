// Reply decoders of the CSP family (the link information decoder is in
// CSP_MSGs.cpp).

#include <cstring>

#include "CSP_MSGs.h"
#include "TKR_Glob.h"

namespace {

size_t bounded(size_t replyEnd, size_t envelope) { return replyEnd < envelope ? replyEnd : envelope; }

// The cage of a CEC from the number after the first "." of its location
// code. The two server families number their drawers differently.
uint8_t cageOf(uint8_t uid, bool quenlor)
{
    if (quenlor) {
        switch (uid) {
        case 11: return 2;
        case 12: return 1;
        case 13: return 6;
        case 14: return 5;
        case 21: return 3;
        case 22: return 4;
        case 23: return 7;
        case 24: return 8;
        default: return 255;
        }
    }
    switch (uid) {
    case 1: return 1;
    case 2: return 2;
    case 5: return 3;
    case 6: return 4;
    case 9: return 5;
    case 10: return 6;
    case 13: return 7;
    case 14: return 8;
    case 18: return 0;
    case 19: return 9;
    case 20: return 10;
    case 23: return 11;
    case 24: return 12;
    case 27: return 13;
    case 28: return 14;
    case 31: return 15;
    case 32: return 0;
    default: return 255;
    }
}

// The decimal number after the first ".", kept to its low 8 bits (taken
// digit by digit, so a long run of digits cannot overflow); 0 without ".".
uint8_t uidOf(const std::string& code)
{
    size_t dot = code.find('.');
    if (dot == std::string::npos) return 0;
    unsigned v = 0;
    for (size_t i = dot + 1; i < code.size() && code[i] >= '0' && code[i] <= '9'; ++i)
        v = (v * 10 + unsigned(code[i] - '0')) & 0xFF;
    return uint8_t(v);
}

}  // namespace

void GetCECMTMS_MSG::Decode()
{
    TKR_Glob::Trace("void GetCECMTMS_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    const size_t end = bounded(replyEnd(), sizeof(CSP_PKT));
    std::memcpy(mtms, payload + 8, sizeof mtms);
    machine = textAt(8, end);
    sn = textAt(17, end);
}

void GetCECLocationCode_MSG::Decode()
{
    TKR_Glob::Trace("void GetCECLocationCode_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    locode = textAt(8, bounded(replyEnd(), sizeof(CSP_PKT)));
    physical_uid = uidOf(locode);
    cage = cageOf(physical_uid, TKR_Glob::QuenlorPMU);
}

void GetCspSysInfo_MSG::Decode()
{
    TKR_Glob::Trace("void GetCspSysInfo_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    stateInfo = payload[16];
    adapter_ready = wire::get32be(payload + 20);
}

void GetSmaVpd_MSG::Decode()
{
    TKR_Glob::Trace("void GetSmaVpd_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    std::memcpy(VPData, payload + 8, sizeof VPData);
}

void GetPollFreq_MSG::Decode()
{
    TKR_Glob::Trace("void GetPollFreq_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    freq = wire::get16be(payload + 8);
    timeout = payload[10];
    stat = payload[11];
    lumoname = textAt(12, bounded(replyEnd(), sizeof(CSP_PKT)));
}

void GetTraceLog_MSG::Decode()
{
    TKR_Glob::Trace("void GetTraceLog_MSG::Decode()");
    CSP2_MSG::Decode();
    if (returncode != 0) return;
    size = wire::get16be(payload + 8);
}

void GetCECTOD_MSG::Decode()
{
    TKR_Glob::Trace("void GetCECTOD_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    year = wire::get16be(payload + 8);
    month = payload[10];
    day = payload[11];
    hour = payload[12];
    min = payload[13];
    sec = payload[14];
}

void GetFrameNumber_MSG::Decode()
{
    TKR_Glob::Trace("void GetFrameNumber_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    frame = wire::get16be(payload + 8);
}

void GetEventNote_MSG::Decode()
{
    TKR_Glob::Trace("void GetEventNote_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    events = wire::get32be(payload + 8);
    handler = wire::get32be(payload + 12);
}

void TkrGetEvent_MSG::Decode()
{
    TKR_Glob::Trace("void TkrGetEvent_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    events = wire::get32be(payload + 8);
    handler = wire::get32be(payload + 12);
}

// ---- tables and SCOM registers. The request's own values stay; for
// another console's request they come from the echoed payload.

void OpenReadTable_MSG::Decode()
{
    TKR_Glob::Trace("void OpenReadTable_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    filesize = wire::get32be(payload + 12);
    if (!TKR_Glob::isMyIp(hw.ip)) fileid = wire::get32be(payload + 8);
}

void OpenWriteTable_MSG::Decode()
{
    TKR_Glob::Trace("void OpenWriteTable_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    if (TKR_Glob::isMyIp(hw.ip)) return;
    fileid = wire::get32be(payload + 8);
    // The offset the request carried, the region rule already applied.
    realoffset = wire::get32be(payload + 12);
}

void ReadTableEntries_MSG::Decode()
{
    TKR_Glob::Trace("void ReadTableEntries_MSG::Decode()");
    dataoffset = nullptr;
    CSP2_MSG::Decode();
    if (returncode != 0) return;
    // The table bytes follow byte 20; a count the reply does not carry
    // would send the caller past the data.
    const uint32_t count = wire::get32be(payload + 16);
    if (20 + uint64_t(count) > bounded(replyEnd(), sizeof(CSP2_PKT))) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    bytecount = count;
    dataoffset = payload + 20;
    if (!TKR_Glob::isMyIp(hw.ip)) {
        fileid = wire::get32be(payload + 8);
        realoffset = wire::get32be(payload + 12);
    }
}

void WriteTableEntries_MSG::Decode()
{
    TKR_Glob::Trace("void WriteTableEntries_MSG::Decode()");
    CSP2_MSG::Decode();
    if (returncode != 0) return;
    if (!TKR_Glob::isMyIp(hw.ip)) fileid = wire::get32be(payload + 8);
}

void CloseTableEntries_MSG::Decode()
{
    TKR_Glob::Trace("void CloseTableEntries_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    if (!TKR_Glob::isMyIp(hw.ip)) fileid = wire::get32be(payload + 8);
}

void GetSmaErrors_MSG::Decode()
{
    TKR_Glob::Trace("void GetSmaErrors_MSG::Decode()");
    CSP_MSG::Decode();
    if (returncode != 0) return;
    const size_t n = payload[9];
    if (12 + 4 * n > bounded(replyEnd(), sizeof(CSP_PKT))) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    for (size_t i = 0; i < n; ++i) fileids.push_back(wire::get32be(payload + 12 + 4 * i));
}

void SCOMRegister_MSG::Decode()
{
    TKR_Glob::Trace("void SCOMRegister_MSG::Decode()");
    CSP2_MSG::Decode();
    if (returncode != 0) return;
    // The reply echoes the c request records, then brings the c records as
    // executed; both blocks must be in the reply and the envelope.
    const size_t c = wire::get16be(payload + 8);
    if (12 + 2 * MP_Regs_Cmd_t::SIZE * c > bounded(replyEnd(), sizeof(CSP2_PKT))) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    scomlist.clear();
    for (size_t i = 0; i < c; ++i)
        scomlist.push_back(
            MP_Regs_Cmd_t::decode(payload + 12 + MP_Regs_Cmd_t::SIZE * c + MP_Regs_Cmd_t::SIZE * i));
}
