// Request builders of the service processors' tables and of the adapters'
// SCOM registers.

#include <cstring>

#include "CSP_MSGs.h"
#include "MP_Regs_Cmd.h"
#include "PktLib.h"
#include "PktLibFamily.h"
#include "TKR_Glob.h"

using pktfamily::cspHeader;

namespace {

constexpr uint8_t TABLES = 8;            // resource of the table commands
constexpr size_t SCOM_MAX_RECORDS = 21;  // request and reply must fit the envelope
// The data starts at byte 20, behind the file id, offset and byte count, so a 1408-byte envelope
// leaves 1388 bytes.
constexpr size_t WRITE_MAX_DATA = sizeof(CSP2_PKT) - 20;

// Files 5 and 6 (and their 0x8000 twins) hold one region per adapter.
uint32_t regionOffset(uint32_t fileid, uint32_t offset, loc_id_t loc)
{
    // For chip 2 and offset 0x100, file 5 gives 0x10100 and file 6 gives 0x4100. The offset of any
    // other file passes through unchanged.
    if (fileid == 5 || fileid == 0x8005) return offset + uint32_t(loc.chip) * 0x8000;
    if (fileid == 6 || fileid == 0x8006) return offset + uint32_t(loc.chip) * 0x2000;
    return offset;
}

// The offset of m's file after the region rule, kept and put at byte 12.
template <class T>
void placeOffset(T* m, uint32_t offset, loc_id_t loc)
{
    // The region rule looks at m->fileid, so the caller must set that field before calling
    // placeOffset.
    m->realoffset = regionOffset(m->fileid, offset, loc);
    wire::put32be(m->payload + 12, m->realoffset);
}

// Builds the part the table requests share: the header and the file id at bytes 8 to 11. It does
// not set m->fileid, so a builder that needs the id in the message stores it itself. The length
// passed in must cover whatever the builder adds from byte 12 on.
template <class T>
T* table(PktLib& p, uint8_t type, uint16_t length, loc_id_t loc, uint8_t cmd, uint8_t op,
         uint32_t fileid)
{
    T* m = new T();
    cspHeader(p, m, type, loc.frame, length, loc, cmd, TABLES, op);
    wire::put32be(m->payload + 8, fileid);
    return m;
}

}  // namespace

int PktLib::OpenReadTable(loc_id_t loc, unsigned int fileid, unsigned char usr1)
{
    TKR_Glob::Trace("int PktLib::OpenReadTable(loc_id_t, unsigned int, unsigned char)");
    OpenReadTable_MSG* m = table<OpenReadTable_MSG>(*this, CSP_OPENREADTABLE, 12, loc, 1, 0x1B, fileid);
    m->hw.user1 = usr1;
    m->fileid = fileid;
    return Append(m);
}

// The fields follow the file id without gaps: offset at 12, size at 16 and the flag at 20, which
// makes 21 bytes.
int PktLib::OpenWriteTable(loc_id_t loc, unsigned int fileid, unsigned int offset,
                           unsigned int size, unsigned char flag, unsigned char usr1,
                           unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::OpenWriteTable(loc_id_t, unsigned int, unsigned int, unsigned "
                    "int, unsigned char, unsigned char, unsigned char)");
    OpenWriteTable_MSG* m =
        table<OpenWriteTable_MSG>(*this, CSP_OPENWRITETABLE, 21, loc, 1, 0x1C, fileid);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    m->fileid = fileid;
    placeOffset(m, offset, loc);
    wire::put32be(m->payload + 16, size);
    m->payload[20] = flag;
    // The message is complete at this point, so a refused one still carries the file, offset and
    // size that were asked for.
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    return Append(m);
}

int PktLib::ReadTableEntries(loc_id_t loc, unsigned int fileid, unsigned int offset,
                             unsigned int cnt, unsigned char usr1)
{
    TKR_Glob::Trace("int PktLib::ReadTableEntries(loc_id_t, unsigned int, unsigned int, unsigned "
                    "int, unsigned char)");
    ReadTableEntries_MSG* m =
        table<ReadTableEntries_MSG>(*this, CSP_READTBL, 20, loc, 1, 0x19, fileid);
    m->hw.user1 = usr1;
    m->fileid = fileid;
    // The offset is given relative to the adapter's own region; placeOffset turns it into the
    // position in the file.
    placeOffset(m, offset, loc);
    wire::put32be(m->payload + 16, cnt);
    return Append(m);
}

// The offset is sent as given, without the region rule that OpenWriteTable and ReadTableEntries
// apply. The byte count in the packet is the caller's, and the header length is that count plus
// 20.
int PktLib::WriteTableEntries(loc_id_t loc, unsigned int fileid, unsigned int offset,
                              unsigned int bytes, const unsigned char* data, unsigned char usr1,
                              unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::WriteTableEntries(loc_id_t, unsigned int, unsigned int, "
                    "unsigned int, unsigned char*, unsigned char, unsigned char)");
    // The data goes from byte 20 to the end of the 1408-byte envelope; a
    // longer block is refused rather than cut or run past the packet.
    const bool fits = bytes <= WRITE_MAX_DATA && (bytes == 0 || data != nullptr);
    WriteTableEntries_MSG* m = table<WriteTableEntries_MSG>(
        *this, CSP_WRITETBL, uint16_t(fits ? bytes + 20 : 20), loc, 6, 0x19, fileid);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    m->fileid = fileid;
    wire::put32be(m->payload + 12, offset);
    wire::put32be(m->payload + 16, bytes);
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    // The copy must wait for the size test above. It is skipped for a count of zero because data
    // may then be null, which memcpy does not allow.
    if (bytes != 0) std::memcpy(m->payload + 20, data, bytes);
    // A download queues them by the thousand: they may wait as bytes.
    m->remakeable = true;
    return Append(m);
}

int PktLib::CloseTableEntries(loc_id_t loc, unsigned int fileid, unsigned char commit,
                              unsigned char usr1, unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::CloseTableEntries(loc_id_t, unsigned int, unsigned char, "
                    "unsigned char, unsigned char)");
    CloseTableEntries_MSG* m =
        table<CloseTableEntries_MSG>(*this, CSP_CLOSETBL, 13, loc, 6, 0x1B, fileid);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    m->fileid = fileid;
    // The commit byte directly after the file id is the whole body, hence the length of 13.
    m->payload[12] = commit;
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    return Append(m);
}

int PktLib::GetFilesize(loc_id_t loc, unsigned int fileid)
{
    TKR_Glob::Trace("int PktLib::GetFilesize(loc_id_t, unsigned int)");
    return Append(table<GetFilesize_MSG>(*this, CSP_GETFILESIZE, 12, loc, 1, 0x1D, fileid));
}

int PktLib::GetSmaErrors(loc_id_t loc, unsigned char type)
{
    TKR_Glob::Trace("int PktLib::GetSmaErrors(loc_id_t, unsigned char)");
    GetSmaErrors_MSG* m = new GetSmaErrors_MSG();
    // This request has a one-byte type at byte 8 where the others have a four-byte file id, so it
    // calls cspHeader directly and its length is 9.
    cspHeader(*this, m, CSP_GETSMAERRORFILE, loc.frame, 9, loc, 1, TABLES, 0x28);
    m->payload[8] = type;
    return Append(m);
}

namespace {

// The single-register SCOM request: record count 1, then one record for
// the adapter of loc.chip. `data` and `mask` are in wire order already.
SCOMRegister_MSG* scomSingle(PktLib& p, loc_id_t loc, uint8_t op, uint32_t addr,
                             const uint8_t* data, const uint8_t* mask, uint8_t usr1, uint8_t usr2)
{
    SCOMRegister_MSG* m = new SCOMRegister_MSG();
    // The SCOM requests go to resource 1 and not to TABLES. Bytes 8 to 11 hold the record count
    // and a zero word, and the record itself starts at byte 12.
    cspHeader(p, m, CSP_ACCESSSCOMREG, loc.frame, 12 + MP_Regs_Cmd_t::SIZE, loc, 1, 1, 0x28);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    wire::put16be(m->payload + 8, 1);
    wire::put16be(m->payload + 10, 0);
    MP_Regs_Cmd_t r;
    r.isValid = 1;
    r.cmd = op;
    r.reserved1 = 0;
    r.chipSelectMode = SLCT_SMA_DEVID;
    // The record selects the adapter by device id, so the chip number of loc is translated first.
    r.chipID = MSG::ChipToDev(loc.chip);
    r.SCOMaddr = addr;
    r.reserved2 = 0;
    // The value and mask are encoded as zeros, and a read sends them that way. For the other
    // operations the real bytes are laid over them below.
    r.regval = 0;
    r.dataMask = 0;
    r.encode(m->payload + 12);
    // Bytes 28 and 36 are 16 and 24 bytes into the record, and these offsets must match the layout
    // that encode writes. The copies must follow encode, which would otherwise overwrite them with
    // zeros. A plain write copies no mask.
    if (op == CMD_WRITE || op == CMD_RWM) std::memcpy(m->payload + 28, data, 8);
    if (op == CMD_RWM) std::memcpy(m->payload + 36, mask, 8);
    return m;
}

}  // namespace

int PktLib::AccessSCOMRegister(loc_id_t loc, unsigned char op, unsigned int addr, uint64_t data,
                               uint64_t mask, unsigned char usr1, unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::AccessSCOMRegister(loc_id_t, unsigned char, unsigned int, long "
                    "long unsigned int, long long unsigned int, unsigned char, unsigned char)");
    uint8_t d[8], k[8];
    // scomSingle copies the bytes as they are, so the numbers are put in big-endian order here; a
    // value of 1 becomes seven zero bytes and then 0x01.
    wire::put64be(d, data);
    wire::put64be(k, mask);
    SCOMRegister_MSG* m = scomSingle(*this, loc, op, addr, d, k, usr1, usr2);
    // A read changes nothing on the adapter, so a backup may send it.
    if (op != CMD_READ && !TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    return Append(m);
}

// For callers that hold the value and mask as bytes in wire order already. The array references
// make the compiler insist on exactly eight bytes each.
int PktLib::AccessSCOMRegister(loc_id_t loc, unsigned char op, unsigned int addr,
                               const unsigned char (&data)[8], const unsigned char (&mask)[8],
                               unsigned char usr1, unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::AccessSCOMRegister(loc_id_t, unsigned char, unsigned int, "
                    "unsigned char*, unsigned char*, unsigned char, unsigned char)");
    SCOMRegister_MSG* m = scomSingle(*this, loc, op, addr, data, mask, usr1, usr2);
    if (op != CMD_READ && !TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    return Append(m);
}

int PktLib::AccessSCOMRegister(loc_id_t loc, const std::vector<MP_Regs_Cmd_t>& scomrecs,
                               unsigned char usr1, unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::AccessSCOMRegister(loc_id_t, vector<MP_Regs_Cmd_t>, unsigned "
                    "char, unsigned char)");
    const size_t n = scomrecs.size();
    SCOMRegister_MSG* m = new SCOMRegister_MSG();
    // The reply carries every record twice: 21 is the most that fits.
    const bool fits = n <= SCOM_MAX_RECORDS;
    cspHeader(*this, m, CSP_ACCESSSCOMREG, loc.frame,
              uint16_t(fits ? 12 + MP_Regs_Cmd_t::SIZE * n : 12), loc, 1, 1, 0x28);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    // A list that is too long is refused before it is copied to scomlist. An empty list passes and
    // goes out with a record count of zero and a length of 12.
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    wire::put16be(m->payload + 8, uint16_t(n));
    wire::put16be(m->payload + 10, 0);
    m->scomlist = scomrecs;
    // The operations inside the list are not looked at, so without isaQMV even a list of pure
    // reads is refused. The single-register forms let a read through.
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    for (size_t i = 0; i < n; ++i) scomrecs[i].encode(m->payload + 12 + MP_Regs_Cmd_t::SIZE * i);
    return Append(m);
}
