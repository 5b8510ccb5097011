// Request builders of the frame power controller (BPA).

#include <cerrno>

#include "BPA_MSGs.h"
#include "PktLib.h"
#include "PktLibFamily.h"
#include "TKR_Glob.h"

using pktfamily::bpaHeader;

namespace {

// Payload bytes 0-1: the command and a zero BPA sequence byte.
void command(MSG* m, uint8_t cmd)
{
    m->payload[0] = cmd;
    m->payload[1] = 0;
}

}  // namespace

// The length is one more than the vector because a zero sequence byte goes in after the command.
// The four bytes 27 05 00 01 (hex) become 27 00 05 00 01 with length 5. An empty vector returns -1
// before anything is allocated, so in that case no reply object reaches the own queue and the
// caller must not wait for one.
int PktLib::BpaRaw(loc_id_t loc, const std::vector<unsigned char>& raw)
{
    TKR_Glob::Trace("int PktLib::BpaRaw(loc_id_t, vector<unsigned char>)");
    if (raw.empty()) return -1;
    BPA_MSG* m = new BPA_MSG();
    // The command byte, the sequence byte, then the arguments. A vector that
    // does not fit the BPA packet is refused rather than cut.
    const size_t len = raw.size() + 1;
    // The header is filled before the size test because a refused request also travels back to its
    // requester and needs its type, location and queue id. An oversized length is passed as 0, so
    // the 16-bit cast cannot wrap it into a plausible small one.
    bpaHeader(*this, m, HS_RAW, loc.frame, uint16_t(len <= sizeof(BPA_PKT) ? len : 0), loc);
    if (len > sizeof(BPA_PKT)) return Refuse(m, MSG_PKTLIB_ERR);
    command(m, raw[0]);
    for (size_t i = 1; i < raw.size(); ++i) m->payload[1 + i] = raw[i];
    return Append(m);
}

int PktLib::LEDControl(loc_id_t loc, unsigned char action)
{
    TKR_Glob::Trace("int PktLib::LEDControl(loc_id_t, unsigned char)");
    BPA_MSG* m = new BPA_MSG();
    bpaHeader(*this, m, BPA_LEDCONTROL, loc.frame, 5, loc);
    command(m, 0x27);
    m->payload[2] = uint8_t(loc.uid);
    m->payload[3] = 0;
    // An action above 4 is sent as 4 and not refused; 9, for example, goes out as 4.
    m->payload[4] = action > 4 ? 4 : action;
    return Append(m);
}

int PktLib::PowerOnBoundry(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::PowerOnBoundry(loc_id_t)");
    BPA_MSG* m = new BPA_MSG();
    bpaHeader(*this, m, BPA_POWERONBOUNDRY, loc.frame, 4, loc);
    command(m, 0x85);
    // bpaHeader puts the fixed controller cage into the header, so the board's own cage has to
    // travel in the payload.
    m->payload[2] = uint8_t(loc.uid);
    m->payload[3] = 0xFF;
    return Append(m);
}

int PktLib::PowerOffBoundry(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::PowerOffBoundry(loc_id_t)");
    BPA_MSG* m = new BPA_MSG();
    bpaHeader(*this, m, BPA_POWEROFFBOUNDRY, loc.frame, 4, loc);
    command(m, 0x84);
    m->payload[2] = uint8_t(loc.uid);
    m->payload[3] = 0xFF;
    return Append(m);
}

int PktLib::GetAvailableFRUs(loc_id_t loc, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::GetAvailableFRUs(loc_id_t, unsigned int)");
    GetAvailableFRUs_MSG* m = new GetAvailableFRUs_MSG();
    // The vport is taken as given, with no lookup through GetVPort, so 0 stays 0 in the header.
    bpaHeader(*this, m, BPA_GETAVAILABLEFRUS, vp, 2, loc);
    command(m, 0x33);
    return Append(m);
}

int PktLib::GetFRUInfo(loc_id_t loc, unsigned char fruid, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::GetFRUInfo(loc_id_t, unsigned char, unsigned int)");
    BPA_MSG* m = new BPA_MSG();
    bpaHeader(*this, m, BPA_GETFRUINFO, vp, 5, loc);
    command(m, 0xA2);
    m->payload[2] = uint8_t(loc.uid);
    m->payload[3] = fruid;
    m->payload[4] = 3;
    return Append(m);
}

int PktLib::GetDownloadabFRUs(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::GetDownloadabFRUs(loc_id_t)");
    BPA_MSG* m = new BPA_MSG();
    bpaHeader(*this, m, BPA_GETDOWNLOADABFRUS, loc.frame, 2, loc);
    command(m, 0x35);
    return Append(m);
}

int PktLib::ReadEEPROM(loc_id_t loc, unsigned char fruid, unsigned char addr, short cnt,
                       unsigned char usr1)
{
    TKR_Glob::Trace(
        "int PktLib::ReadEEPROM(loc_id_t, unsigned char, unsigned char, short int, unsigned char)");
    ReadEEPROM_MSG* m = new ReadEEPROM_MSG();
    bpaHeader(*this, m, BPA_READEEPROM, loc.frame, 7, loc);
    // This tag is separate from m->user1, which bpaHeader fills from the external client's data.
    // It is set after the header step and before Append, while the builder still holds the
    // request.
    m->hw.user1 = usr1;
    command(m, 0x31);
    m->payload[2] = uint8_t(loc.uid);
    m->payload[3] = fruid;
    m->payload[4] = addr;
    // The count goes out high byte first and ends the 7-byte request: 0x0120 becomes 01 20 in
    // bytes 5 and 6.
    wire::put16be(m->payload + 5, uint16_t(cnt));
    return Append(m);
}

int PktLib::BPAGetFrame(loc_id_t loc, unsigned int vp)
{
    TKR_Glob::Trace("int PktLib::BPAGetFrame(loc_id_t, unsigned int)");
    GetFrame_MSG* m = new GetFrame_MSG();
    bpaHeader(*this, m, BPA_GETFRAME, vp, 2, loc);
    command(m, 0x64);
    return Append(m);
}

int PktLib::BPASetFrame(loc_id_t loc, unsigned int vp, unsigned short frame)
{
    TKR_Glob::Trace("int PktLib::BPASetFrame(loc_id_t, unsigned int, short unsigned int)");
    BPA_MSG* m = new BPA_MSG();
    bpaHeader(*this, m, BPA_SETFRAME, vp, 4, loc);
    command(m, 0x63);
    // Big-endian, so frame 258 is sent as 01 02.
    wire::put16be(m->payload + 2, frame);
    return Append(m);
}

namespace {

// Builds the five-byte request shared by the two voltage reads, which differ in message type and
// command byte. The result is not yet on the pending list; the caller must pass it to Append.
MSG* voltage(PktLib& p, uint8_t type, uint8_t cmd, loc_id_t loc, uint8_t boundry, uint8_t group,
             uint8_t usr1)
{
    BPA_MSG* m = new BPA_MSG();
    bpaHeader(p, m, type, loc.frame, 5, loc);
    m->hw.user1 = usr1;
    command(m, cmd);
    m->payload[2] = uint8_t(loc.uid);
    m->payload[3] = boundry;
    m->payload[4] = group;
    return m;
}

}  // namespace

int PktLib::ReadVoltageCurrent(loc_id_t loc, unsigned char boundry, unsigned char group,
                               unsigned char usr1)
{
    TKR_Glob::Trace("int PktLib::ReadVoltageCurrent(loc_id_t, unsigned char, unsigned char, "
                    "unsigned char)");
    return Append(voltage(*this, BPA_READVOLTAGECURRENT, 0x1A, loc, boundry, group, usr1));
}

int PktLib::ReadVoltageVolts(loc_id_t loc, unsigned char boundry, unsigned char group,
                             unsigned char usr1)
{
    TKR_Glob::Trace("int PktLib::ReadVoltageVolts(loc_id_t, unsigned char, unsigned char, "
                    "unsigned char)");
    return Append(voltage(*this, BPA_READVOLTAGEVOLTS, 0x1B, loc, boundry, group, usr1));
}

int PktLib::GetEnvironmental(loc_id_t loc, unsigned char version)
{
    TKR_Glob::Trace("int PktLib::GetEnvironmental(loc_id_t, unsigned char)");
    BPA_MSG* m = new BPA_MSG();
    // Version 3 of the command names the cage; the older ones do not.
    bpaHeader(*this, m, BPA_GETENVIRONMENTAL, loc.frame, version == 3 ? 4 : 3, loc);
    // The length chosen above and the write of byte 3 below depend on the same test and must
    // change together: version 3 sends bytes 0-3, another version stops after byte 2.
    command(m, 0x26);
    m->payload[2] = version;
    if (version == 3) m->payload[3] = uint8_t(loc.uid);
    return Append(m);
}

// Builds no request and queues nothing, so no reply will come. Callers learn this from the return
// value and errno.
int PktLib::GetConfiguredFRUs(loc_id_t loc)
{
    (void)loc;
    TKR_Glob::Trace("int PktLib::GetConfiguredFRUs(loc_id_t)");
    errno = EBADMSG;
    return -1;
}

int PktLib::powerOnReset(int frame, int cage)
{
    TKR_Glob::Trace("int PktLib::powerOnReset(int, int)");
    loc_id_t loc;
    loc.frame = unsigned(frame);
    loc.uid = unsigned(cage);
    // The operands run left to right and each builder appends to the pending list, so the board is
    // switched off, then on, then reset. Reordering the calls would change the order of the
    // requests.
    if (PowerOffBoundry(loc) != 0 || PowerOnBoundry(loc) != 0 || DcaReset(loc) != 0) {
        mlist.clear();
        it = mlist.end();
        return -1;
    }
    // The 0 leaves the resend budget that each builder set. The call commits the pending list as a
    // whole, so requests the task built earlier and has not yet queued go out ahead of these
    // three.
    QueueRequests(0);
    return 0;
}
