// Request builders of the CECs' service processors (CSP).

#include <cstring>

#include "CSP_MSGs.h"
#include "PktLib.h"
#include "PktLibFamily.h"
#include "TKR_Glob.h"

using pktfamily::adapterSelect;
using pktfamily::cspHeader;

namespace {

// Allocates the message and fills its header and bytes 5-7. T selects the message class; the bytes
// sent come from the arguments. The length counts from payload byte 0, so a request that ends with
// its opcode is 8 long. The caller adds its own fields from byte 8 on and must then pass the
// message to Append or Refuse, since it is on no list yet.
template <class T>
T* request(PktLib& p, uint8_t type, uint32_t vport, uint16_t length, loc_id_t loc, uint8_t cmd,
           uint8_t res, uint8_t op)
{
    T* m = new T();
    cspHeader(p, m, type, vport, length, loc, cmd, res, op);
    return m;
}

// A read whose request is the command, resource and opcode alone.
template <class T>
int simpleRead(PktLib& p, uint8_t type, uint32_t vport, loc_id_t loc, uint8_t res, uint8_t op)
{
    // The request is appended at once and the message is not handed out. A builder that has to set
    // a tag or further bytes therefore uses request and Append itself.
    return p.Append(request<T>(p, type, vport, 8, loc, 1, res, op));
}

// A request that changes the service processor's settings: only the QMV
// console may send it.
int qmvOnly(PktLib& p, MSG* m)
{
    // The role is tested when the request is built, not when it is sent. Callers fill in their
    // fields first, so a refused request comes back with its full contents.
    if (!TKR_Glob::isaQMV()) return p.Refuse(m, MSG_NOTQMV_ERR);
    return p.Append(m);
}

// A caller's fixed-size block, or zeros when it gave none.
void block(MSG* m, size_t at, const unsigned char* src, size_t n)
{
    // A non-null source must hold at least n bytes, because the full size is copied whatever the
    // caller meant to use. The null case writes zeros so that the whole declared length has
    // defined contents.
    if (src != nullptr)
        std::memcpy(m->payload + at, src, n);
    else
        std::memset(m->payload + at, 0, n);
}

}  // namespace

int PktLib::CspRaw(loc_id_t loc, const std::vector<unsigned char>& raw)
{
    TKR_Glob::Trace("int PktLib::CspRaw(loc_id_t, vector<unsigned char>)");
    const size_t n = raw.size();
    // Command, resource and opcode come first, so a raw request needs three
    // bytes; one longer than the large envelope is refused rather than cut.
    const bool fits = n > 2 && n + 5 <= sizeof(CSP2_PKT);
    CSP2_MSG* m = new CSP2_MSG();
    // FillHeader is called directly because cspHeader would write bytes 5-7 itself, and here they
    // come from the caller's vector. A request that does not fit is given length 5, which covers
    // none of the raw bytes.
    FillHeader(m, HS_RAW, HS_CSP_PASS_THROUGH, CSP_REQUEST, uint8_t(loc.uid), loc.frame,
               uint16_t(fits ? n + 5 : 5), loc);
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    std::memcpy(m->payload + 5, raw.data(), n);
    return Append(m);
}

namespace {

// The two identity reads name their vport or take the active one of the
// CEC; with none the request cannot go anywhere.
template <class T>
int identity(PktLib& p, uint8_t type, uint8_t op, loc_id_t loc, unsigned int vport)
{
    // A non-zero vport is used unchanged. With 0 the active one is looked up, and -1 means there
    // is none. The message is built even then, with vport 0, because the refusal needs an object
    // to send back to the requester.
    int vp = p.GetVPort(loc, vport);
    T* m = request<T>(p, type, vp < 0 ? 0 : uint32_t(vp), 8, loc, 1, 1, op);
    if (vp < 0) return p.Refuse(m, MSG_FRAMEDOWN_ERR);
    return p.Append(m);
}

}  // namespace

int PktLib::GetCECMTMS(loc_id_t loc, unsigned int vport)
{
    TKR_Glob::Trace("int PktLib::GetCECMTMS(loc_id_t, unsigned int)");
    return identity<GetCECMTMS_MSG>(*this, CSP_GETCECMTMS, 3, loc, vport);
}

int PktLib::GetCECLocationCode(loc_id_t loc, unsigned int vport)
{
    TKR_Glob::Trace("int PktLib::GetCECLocationCode(loc_id_t, unsigned int)");
    return identity<GetCECLocationCode_MSG>(*this, CSP_GETCECLOCATIONCODE, 4, loc, vport);
}

int PktLib::CspGet(loc_id_t loc, unsigned char mtype, unsigned char resrc, unsigned char op,
                   unsigned int vp)
{
    TKR_Glob::Trace(
        "int PktLib::CspGet(loc_id_t, unsigned char, unsigned char, unsigned char, unsigned int)");
    // mtype goes into the header only, while resrc and op become payload bytes 6 and 7. Nothing
    // checks that the three belong together, so each caller must pass a matching set.
    return simpleRead<CSP_MSG>(*this, mtype, vp, loc, resrc, op);
}

int PktLib::ReadEventNote(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::ReadEventNote(loc_id_t)");
    // Vport 0 is stored as it is; unlike identity, this path does not call GetVPort.
    return CspGet(loc, CSP_READNOTIFICATIONSTATUS, 1, 0x17, 0);
}

int PktLib::GetCECStatus(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetCECStatus(loc_id_t)");
    return CspGet(loc, CSP_GETCECSTATUS, 1, 0x18, 0);
}

int PktLib::GetCSPVersion(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetCSPVersion(loc_id_t)");
    return CspGet(loc, CSP_GETCSPVERSION, 1, 0x1F, 0);
}

int PktLib::GetNodeVersion(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetNodeVersion(loc_id_t)");
    // Resource and opcode are the same as in GetCSPVersion. Only the message type differs, so code
    // that must tell the two requests apart has to go by the type.
    return CspGet(loc, CSP_GETNODEVERSION, 1, 0x1F, 0);
}

int PktLib::GetESWFirmwareLevel(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetESWFirmwareLevel(loc_id_t)");
    return CspGet(loc, CSP_GETESWFIRMWARELEVEL, 1, 0x35, 0);
}

int PktLib::GetTkrInfo(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetTkrInfo(loc_id_t)");
    return CspGet(loc, CSP_GETTKRINFO, 7, 0x28, 0);
}

int PktLib::TkrGetEvent(loc_id_t loc, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::TkrGetEvent(loc_id_t, unsigned int)");
    return simpleRead<TkrGetEvent_MSG>(*this, CSP_TKRGETEVENT, vp, loc, 1, 0x46);
}

int PktLib::GetEventNote(loc_id_t loc, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::GetEventNote(loc_id_t, unsigned int)");
    return simpleRead<GetEventNote_MSG>(*this, CSP_GETEVENTNOTIFICATION, vp, loc, 1, 0x16);
}

int PktLib::GetPollFreq(loc_id_t loc, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::GetPollFreq(loc_id_t, unsigned int)");
    return simpleRead<GetPollFreq_MSG>(*this, CSP_GETPOLLFREQ, vp, loc, 1, 0x23);
}

int PktLib::GetCspSysInfo(loc_id_t loc, unsigned int info_mask)
{
    TKR_Glob::Trace("int PktLib::GetCspSysInfo(loc_id_t, unsigned int)");
    GetCspSysInfo_MSG* m =
        request<GetCspSysInfo_MSG>(*this, CSP_GETSYSINFO, loc.frame, 16, loc, 1, 1, 0x50);
    // Bytes 8-11 are fixed and the mask follows in big-endian order, which fills the 16 bytes: a
    // mask of 0x0102 is sent as 00 00 01 02.
    m->payload[8] = 0;
    m->payload[9] = 1;
    m->payload[10] = 0;
    m->payload[11] = 0;
    wire::put32be(m->payload + 12, info_mask);
    return Append(m);
}

int PktLib::GetSmaLinkInfo(loc_id_t loc, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::GetSmaLinkInfo(loc_id_t, unsigned int)");
    return simpleRead<GetSmaLinkInfo_MSG>(*this, CSP_GETSMALINKINFO, vp, loc, 7, 0x18);
}

int PktLib::CspBeginDownload(loc_id_t loc, unsigned short timeout, unsigned char usr1,
                             unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::CspBeginDownload(loc_id_t, short unsigned int, unsigned char, "
                    "unsigned char)");
    CspBeginDownload_MSG* m =
        request<CspBeginDownload_MSG>(*this, CSP_BEGINDOWNLOAD, loc.frame, 12, loc, 1, 7, 0x51);
    // Both tags are set before Append, while the message is still in the builder's hands.
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    wire::put16be(m->payload + 8, 0);
    // A timeout of 300 is 0x012C and goes out as 01 2C. It ends the 12-byte request.
    wire::put16be(m->payload + 10, timeout);
    return Append(m);
}

int PktLib::CspEndDownload(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::CspEndDownload(loc_id_t)");
    return simpleRead<CspEndDownload_MSG>(*this, CSP_ENDDOWNLOAD, loc.frame, loc, 7, 0x52);
}

int PktLib::SetIplDelay(loc_id_t loc, unsigned char delay)
{
    TKR_Glob::Trace("int PktLib::SetIplDelay(loc_id_t, unsigned char)");
    SetIplDelay_MSG* m =
        request<SetIplDelay_MSG>(*this, CSP_SETIPLDELAY, loc.frame, 9, loc, 6, 1, 0x47);
    // The delay is the ninth and last byte. It is written before the role check, so a refused
    // request still shows the value that was asked for.
    m->payload[8] = delay;
    return qmvOnly(*this, m);
}

int PktLib::GetSmaVpd(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetSmaVpd(loc_id_t)");
    GetSmaVpd_MSG* m = request<GetSmaVpd_MSG>(*this, CSP_GETSMAVPD, loc.frame, 16, loc, 1, 7, 0x24);
    // Fills bytes 8-15 and so completes the length of 16 given above. The chip number is converted
    // to a device number there, so loc.chip must name the adapter to be read.
    adapterSelect(m, loc);
    return Append(m);
}

int PktLib::GetSmaState(loc_id_t loc, unsigned char usr1)
{
    TKR_Glob::Trace("int PktLib::GetSmaState(loc_id_t, unsigned char)");
    // No adapter is selected here: the request stops after the opcode, and loc.chip does not enter
    // the payload.
    GetSmaState_MSG* m =
        request<GetSmaState_MSG>(*this, CSP_GETSMASTATE, loc.frame, 8, loc, 1, 7, 5);
    m->hw.user1 = usr1;
    return Append(m);
}

int PktLib::GetFrameNumber(loc_id_t loc, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::GetFrameNumber(loc_id_t, unsigned int)");
    return simpleRead<GetFrameNumber_MSG>(*this, CSP_GETFRAMENUMBER, vp, loc, 9, 2);
}

int PktLib::GetCECTOD(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetCECTOD(loc_id_t)");
    return simpleRead<GetCECTOD_MSG>(*this, CSP_GETCECTOD, loc.frame, loc, 1, 0x1A);
}

int PktLib::GetTraceLog(loc_id_t loc, unsigned char usr1)
{
    TKR_Glob::Trace("int PktLib::GetTraceLog(loc_id_t, unsigned char)");
    GetTraceLog_MSG* m =
        request<GetTraceLog_MSG>(*this, CSP_GETTRACELOG, loc.frame, 8, loc, 1, 1, 0x40);
    m->hw.user1 = usr1;
    return Append(m);
}

int PktLib::SetLockValue(loc_id_t loc, unsigned char lock, const std::string& owner)
{
    TKR_Glob::Trace("int PktLib::SetLockValue(loc_id_t, unsigned char, char*)");
    const size_t L = owner.size();
    // The owner text and its terminator must fit the envelope's data area.
    const bool fits = 9 + L + 1 <= sizeof(CSP_PKT);
    SetLockValue_MSG* m = request<SetLockValue_MSG>(*this, CSP_SETLOCKVALUE, loc.frame,
                                                    uint16_t(fits ? 9 + L : 9), loc, 2, 1, 0x14);
    m->payload[8] = lock;
    // The size is tested before the role, so an owner that is too long on a backup console is
    // reported as a bad argument. Both tests come before the copy, which relies on the text
    // fitting.
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    std::memcpy(m->payload + 9, owner.data(), L);
    m->payload[9 + L] = 0;
    return Append(m);
}

int PktLib::EventNoteSettings(loc_id_t loc, unsigned int note, unsigned int mask)
{
    TKR_Glob::Trace("int PktLib::EventNoteSettings(loc_id_t, unsigned int, unsigned int)");
    CSP_MSG* m = request<CSP_MSG>(*this, CSP_SETEVENTNOTE, loc.frame, 16, loc, 2, 1, 0x16);
    // Note and mask are both big-endian and fill bytes 8-15. Compare SetSmaState, whose mask has
    // the opposite byte order.
    wire::put32be(m->payload + 8, note);
    wire::put32be(m->payload + 12, mask);
    return qmvOnly(*this, m);
}

int PktLib::ClearNoteEvent(loc_id_t loc, unsigned short seqnum, unsigned char event)
{
    TKR_Glob::Trace("int PktLib::ClearNoteEvent(loc_id_t, short unsigned int, unsigned char)");
    (void)event;   // the service processor expects 8 whatever the event was
    // Vport 0: the transport maps this type only when no vport is given, and
    // the acknowledgement belongs to the frame and cage's active CSP, whose
    // vport is not the frame number. A caller that knows the event's own
    // vport sets it afterwards.
    CSP_MSG* m = request<CSP_MSG>(*this, CSP_CLEARNOTE, 0, 11, loc, 6, 1, 0x17);
    // The sequence number takes bytes 8 and 9, high byte first, so the fixed byte that follows is
    // the eleventh and last of the request.
    wire::put16be(m->payload + 8, seqnum);
    m->payload[10] = 8;
    return qmvOnly(*this, m);
}

int PktLib::SetNoteEvent(loc_id_t loc, unsigned char event, const unsigned char* param)
{
    TKR_Glob::Trace("int PktLib::SetNoteEvent(loc_id_t, unsigned char, unsigned char*)");
    // The length 129 is the 8 leading bytes, the event byte and the 120-byte parameter block. It
    // stays the same when param is null, since the block is then sent as zeros.
    CSP_MSG* m = request<CSP_MSG>(*this, CSP_SETNOTE, loc.frame, 129, loc, 2, 1, 0x18);
    m->payload[8] = event;
    block(m, 9, param, 120);
    return qmvOnly(*this, m);
}

int PktLib::SetFrameNumber(loc_id_t loc, unsigned int vp, unsigned short frame)
{
    TKR_Glob::Trace("int PktLib::SetFrameNumber(loc_id_t, unsigned int, short unsigned int)");
    SetFrameNumber_MSG* m =
        request<SetFrameNumber_MSG>(*this, CSP_SETFRAMENUMBER, vp, 10, loc, 2, 9, 2);
    // The new frame number goes in the payload, big-endian. The request itself is still addressed
    // by loc and vp, so loc.frame must be the number in use now.
    wire::put16be(m->payload + 8, frame);
    return qmvOnly(*this, m);
}

int PktLib::SetSmaState(loc_id_t loc, unsigned int mask, const unsigned char* state)
{
    TKR_Glob::Trace("int PktLib::SetSmaState(loc_id_t, unsigned int, unsigned char*)");
    SetSmaState_MSG* m =
        request<SetSmaState_MSG>(*this, CSP_SETSMASTATE, loc.frame, 20, loc, 2, 7, 5);
    // One of the two fields the service processor reads little-endian.
    wire::put32le(m->payload + 8, mask);
    block(m, 12, state, 8);
    return qmvOnly(*this, m);
}

int PktLib::ResetSma(loc_id_t loc, unsigned char mask)
{
    TKR_Glob::Trace("int PktLib::ResetSma(loc_id_t, unsigned char)");
    ResetSma_MSG* m = request<ResetSma_MSG>(*this, CSP_RESETSMA, loc.frame, 17, loc, 6, 7, 0x16);
    adapterSelect(m, loc);
    // The mask follows the adapter selection, which ends at byte 15, and brings the length to 17.
    m->payload[16] = mask;
    return qmvOnly(*this, m);
}

int PktLib::MpFatalDump(loc_id_t loc, const unsigned char* timestamp)
{
    TKR_Glob::Trace("int PktLib::MpFatalDump(loc_id_t, unsigned char*)");
    MpFatalDump_MSG* m =
        request<MpFatalDump_MSG>(*this, CSP_MPFATALDUMP, loc.frame, 25, loc, 6, 7, 0x21);
    // The parts add up to the length of 25: 16 bytes through the adapter selection, 8 of timestamp
    // and one closing zero. A null timestamp is sent as eight zeros.
    adapterSelect(m, loc);
    block(m, 16, timestamp, 8);
    m->payload[24] = 0;
    return qmvOnly(*this, m);
}

int PktLib::SendServicePacket(loc_id_t loc, unsigned char port, unsigned short cnt,
                              const unsigned char* route, const unsigned char* data)
{
    TKR_Glob::Trace("int PktLib::SendServicePacket(loc_id_t, unsigned char, short unsigned int, "
                    "unsigned char*, unsigned char*)");
    SendServicePacket_MSG* m = request<SendServicePacket_MSG>(*this, CSP_SENDSERVICEPACKET,
                                                              loc.frame, 52, loc, 6, 7, 0x1A);
    adapterSelect(m, loc);
    m->payload[16] = port;
    m->payload[17] = 0;
    // The other field the service processor reads little-endian.
    wire::put16le(m->payload + 18, cnt);
    block(m, 20, route, 8);
    block(m, 28, data, 24);
    return Append(m);
}

int PktLib::ReceiveServicePacket(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::ReceiveServicePacket(loc_id_t)");
    // Uses the same resource and opcode as SendServicePacket but command 1 in place of 6, and
    // carries nothing beyond the adapter selection.
    ReceiveServicePacket_MSG* m = request<ReceiveServicePacket_MSG>(
        *this, CSP_RECEIVESERVICEPACKET, loc.frame, 16, loc, 1, 7, 0x1A);
    adapterSelect(m, loc);
    return Append(m);
}

int PktLib::VerifyLink(loc_id_t loc, unsigned char test, unsigned short cnt, unsigned char mask,
                       unsigned char port, const unsigned char* route, const unsigned char* data)
{
    TKR_Glob::Trace("int PktLib::VerifyLink(loc_id_t, unsigned char, short unsigned int, "
                    "unsigned char, unsigned char, unsigned char*, unsigned char*)");
    VerifyLink_MSG* m =
        request<VerifyLink_MSG>(*this, CSP_VERIFYLINK, loc.frame, 56, loc, 2, 7, 0x25);
    // Clears everything after the opcode first, so a field whose mask bit is off goes out as zero.
    // This must stay ahead of adapterSelect and the writes below, or it would wipe them.
    std::memset(m->payload + 8, 0, 56 - 8);
    adapterSelect(m, loc);
    m->payload[16] = test;
    // The mask says which of the optional fields the test uses.
    if (mask & 8) wire::put16be(m->payload + 20, cnt);
    // The mask itself is sent unconditionally, so the receiver can tell an unused field from one
    // that is really zero.
    m->payload[22] = mask;
    if (mask & 4) m->payload[23] = port;
    if (mask & 2) block(m, 24, route, 8);
    if (mask & 1) block(m, 32, data, 24);
    return Append(m);
}

// Takes the same arguments and mask bits as VerifyLink but lays them out differently. Test, count,
// mask and port each take a 32-bit big-endian field, so the route moves from byte 24 to 32 and the
// data from 32 to 40, which makes the request 64 bytes long. The offsets of the two builders are
// not interchangeable.
int PktLib::VerifyLinkData(loc_id_t loc, unsigned char test, unsigned short cnt,
                           unsigned char mask, unsigned char port, const unsigned char* route,
                           const unsigned char* data)
{
    TKR_Glob::Trace("int PktLib::VerifyLinkData(loc_id_t, unsigned char, short unsigned int, "
                    "unsigned char, unsigned char, unsigned char*, unsigned char*)");
    VerifyLinkData_MSG* m =
        request<VerifyLinkData_MSG>(*this, CSP_VERIFYLINKDATA, loc.frame, 64, loc, 6, 7, 0x53);
    std::memset(m->payload + 8, 0, 64 - 8);
    adapterSelect(m, loc);
    // The one-byte test number is widened: 5 is sent as 00 00 00 05.
    wire::put32be(m->payload + 16, test);
    if (mask & 8) wire::put32be(m->payload + 20, cnt);
    wire::put32be(m->payload + 24, mask);
    if (mask & 4) wire::put32be(m->payload + 28, port);
    if (mask & 2) block(m, 32, route, 8);
    if (mask & 1) block(m, 40, data, 24);
    return Append(m);
}
