/*
 * Traces adapter init tables and SCOM vectors as text, and clears or writes those tables on a CEC
 * through the packet library. A write starts from the adapter info file, whose lines give the mask
 * of present chips and the entries MP_Regs builds, and the encoded records then go out in blocks.
 * The flags table is cleared before the init table and set after it. All of this uses the shared
 * pkt or trace log, so another task wraps the call in an InitWork, which runInitWork executes and
 * sends back.
 */
#include "InitCecDumps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "CSP_MSGs.h"
#include "CspMpRegs.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"

namespace {

const char* const kRawLine =
    "             isValid %02x cmd %02x chipSelectMode %02x chipID %08x SCOMaddr %08x dataMask %.16llx\n";

// Table requests of the test routines carry the test-tool correlator.
constexpr unsigned char TEST_TOOL = 0x20;
constexpr unsigned MP_FLAGS_TABLE = 3, INIT_TABLE = 4;
constexpr unsigned TABLE_OFFSET = 32, TABLE_FLAG = 129;
constexpr unsigned MP_FLAGS_SIZE = 104, INIT_TABLE_SIZE = 5120;
// Largest data block of one table write request.
constexpr unsigned MAX_WRITE = 1280;

void traceRaw(const MP_Regs_Cmd_t& r)
{
    tracef(kRawLine, unsigned(r.isValid), unsigned(r.cmd), unsigned(r.chipSelectMode), r.chipID, r.SCOMaddr,
           static_cast<unsigned long long>(r.dataMask));
}

// The location value a MAC configuration register holds in bits 20-51;
// an adapter's cage sits in bits 28-31 there.
void traceMacCfg(int mac, uint64_t v)
{
    uint32_t loc = uint32_t(v >> 20);
    unsigned type = (loc >> 24) & 0xF;
    // If the low 16 bits of loc are 0x5B31, an adapter has cage 11 (0xB) and any other type has
    // cage 179 (0xB3). The chip is 1 in both cases.
    unsigned cage = type == SMA ? (loc >> 8) & 0xF : (loc >> 4) & 0xFF;
    tracef("MAC %d Cfg A: %.16llx nw %02d plane %02d type %02d frame %04d cage %04d chip %02d\n", mac,
           static_cast<unsigned long long>(v), int((loc >> 29) & 7), int((loc >> 28) & 1), int(type),
           int((loc >> 12) & 0xFFF), int(cage), int(loc & 0xF));
}

// Records of a table read, turned from the service processor's order.
std::vector<MP_Regs_Cmd_t> records(const ReadTableEntries_MSG* m, size_t most)
{
    std::vector<MP_Regs_Cmd_t> out;
    if (m->dataoffset == nullptr) return out;
    // Counts whole records only: with 32-byte records, 100 bytes give 3 and the last 4 bytes are
    // ignored.
    size_t n = std::min<size_t>(m->bytecount / MP_Regs_Cmd_t::SIZE, most);
    for (size_t i = 0; i < n; ++i) out.push_back(MP_Regs_Cmd_t::decode(m->dataoffset + i * MP_Regs_Cmd_t::SIZE));
    return out;
}

// Network and plane are not set here. WriteAdapterInitTables fills them in before it hands the
// location to MP_Regs.
loc_id_t adapterLoc(unsigned frame, unsigned cage)
{
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    l.type = SMA;
    return l;
}

// The data of one opened table, in blocks a write request can carry.
void writeTable(const loc_id_t& l, unsigned table, const std::vector<uint8_t>& data)
{
    // 3000 bytes go out as 1280, 1280 and 440, at offsets 0, 1280 and 2560. Empty data sends no
    // request.
    for (size_t off = 0; off < data.size(); off += MAX_WRITE) {
        unsigned n = unsigned(std::min<size_t>(MAX_WRITE, data.size() - off));
        pkt.WriteTableEntries(l, table, unsigned(off), n, data.data() + off, TEST_TOOL, 0);
    }
}

}  // namespace

void PrintScomVecPlain(const std::vector<MP_Regs_Cmd_t>& cmds)
{
    TKR_Glob::Trace("void PrintScomVecPlain(vector<MP_Regs_Cmd_t>&)");
    tracef("SCOM vector size  = %d\n", int(cmds.size()));
    for (const auto& r : cmds)
        tracef("isValid %02x cmd %02x chipSelectMode %02x chipID %08x SCOMaddr %08x data %.16llx dataMask %.16llx\n",
               unsigned(r.isValid), unsigned(r.cmd), unsigned(r.chipSelectMode), r.chipID, r.SCOMaddr,
               static_cast<unsigned long long>(r.regval), static_cast<unsigned long long>(r.dataMask));
}

void PrintTable(ReadTableEntries_MSG* m, int entry)
{
    TKR_Glob::Trace("void PrintTable(ReadTableEntries_MSG*, int)");
    if (m->fileid != INIT_TABLE) return;
    // The largest size_t means no limit, so the byte count of the reply alone decides how many
    // records are shown.
    std::vector<MP_Regs_Cmd_t> recs = records(m, ~size_t(0));
    traceit("\nPrintTable: data from ReadTableEntries_MSG:\n");
    int frame = int(m->hw.loc.frame), cage = int(m->hw.loc.uid);
    // An entry number outside 0 to 7 is left out of the heading; the records are traced all the
    // same.
    if (entry >= 0 && entry <= 7)
        tracef("MP_Regs LID entry %d for frame %d cage %d. Computed num_elements = %d\n", entry, frame, cage,
               int(recs.size()));
    else
        tracef("MP_Regs LID entry for frame %d cage %d. Computed num_elements = %d\n", frame, cage, int(recs.size()));
    for (const auto& r : recs) {
        unsigned long long v = r.regval;
        switch (r.SCOMaddr) {
        case 0x20000: tracef("TOD Value: %.16llx\n", v); break;
        case 0x21000: tracef("TOD Master/Slave: %.16llx\n", v); break;
        case 0x21010: tracef("TOD backup enable: %.16llx\n", v); break;
        case 0x21030: tracef("TOD general reg %.16llx\n", v); break;
        case 0x21050: tracef("TOD Hang Toggle %.16llx\n", v); break;
        case 0x23000: traceMacCfg(0, v); break;
        case 0x23030: traceMacCfg(1, v); break;
        // The network is the top 4 bits and the epid the 12 bits below them: a value starting
        // 0x1023 gives network 1 and epid 35.
        case 0x2b000: tracef("Physical ID: %.16llx nw %02d epid %04d\n", v, int(v >> 60), int((v >> 48) & 0xFFF)); break;
        case 0x225000: tracef("Partner data loc %.16llx\n", v); break;
        case 0x225010: tracef("Partner Adapter logical id %04d\n", int(uint32_t(v))); break;
        // The address is decimal here; the raw line that follows shows it in hex.
        default: tracef("Unknown register %d\n", int(r.SCOMaddr)); break;
        }
        traceRaw(r);
    }
}

// Unlike PrintTable, this checks neither the table number nor the SCOM address and gives every
// record the same label, so the caller must pass a read that holds these records.
void PrintOscEntries(ReadTableEntries_MSG* m)
{
    TKR_Glob::Trace("void PrintOscEntries(ReadTableEntries_MSG*)");
    traceit("\nPrintOscEntries: data from ReadTableEntries_MSG:\n");
    for (const auto& r : records(m, 8)) {
        tracef("TOD general reg %.16llx\n", static_cast<unsigned long long>(r.regval));
        traceRaw(r);
    }
}

// Lines are collected locally and appended to out only at the end, so a bad line leaves out
// unchanged. If the file lists chips 0, 1 and 2 with chip 0 as primary, the result is 1, 2, 0.
int readSMAinfo(std::istream& in, std::vector<sma_info>& out)
{
    std::vector<sma_info> lines;
    sma_info primary;
    bool havePrimary = false;
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        // A line is read as at most 63 characters.
        if (text.size() > 63) text.resize(63);
        std::istringstream is(text);
        int chip, phys, partner, prim, present;
        // A blank line fails here too and makes the whole file bad, even at the end. Text after
        // the fifth number is ignored.
        if (!(is >> chip >> phys >> partner >> prim >> present)) {
            tracef("Error on line %d\n", lineNo);
            return 2;
        }
        sma_info s;
        s.sma_chip = chip;
        s.physid = uint16_t(phys);
        s.partnerid = uint16_t(partner);
        s.primary_sma = prim;
        s.is_present = present;
        if (prim != 0) {
            primary = s;
            havePrimary = true;
        } else {
            lines.push_back(s);
        }
    }
    if (havePrimary) lines.push_back(primary);
    out.insert(out.end(), lines.begin(), lines.end());
    return 0;
}

int readSMAinfo_from_file(unsigned int frame, unsigned int cage, std::vector<sma_info>& out)
{
    TKR_Glob::Trace("int readSMAinfo_from_file(unsigned int, unsigned int, vector<sma_info>&)");
    char name[64];
    // The name has no directory, so the file is looked up in the process's working directory.
    std::snprintf(name, sizeof name, "tkrtest.TODinfo.f%u-%u", frame, cage);
    std::ifstream f(name);
    if (!f) {
        // Copied at once, because the calls that follow may change errno.
        int e = errno;
        tracef("Failed to open file %s, errno %d - %s\n", name, e, std::strerror(e));
        return 1;
    }
    return readSMAinfo(f, out);
}

// The flags table is cleared and queued first, so that flags are not left set over a table that is
// only partly cleared. The requests sit between CspBeginDownload and CspEndDownload, and an early
// return added in between would leave the download open.
int ZeroLIDs(unsigned int frame, unsigned int cage)
{
    TKR_Glob::Trace("int ZeroLIDs(unsigned int, unsigned int)");
    loc_id_t l = adapterLoc(frame, cage);
    pkt.CspBeginDownload(l, 300, 0, 0);
    pkt.QueueRequests(0);

    std::vector<uint8_t> zeros(MP_FLAGS_SIZE, 0);
    pkt.OpenWriteTable(l, MP_FLAGS_TABLE, TABLE_OFFSET, MP_FLAGS_SIZE, TABLE_FLAG, TEST_TOOL, 0);
    pkt.WriteTableEntries(l, MP_FLAGS_TABLE, 0, MP_FLAGS_SIZE, zeros.data(), TEST_TOOL, 0);
    pkt.CloseTableEntries(l, MP_FLAGS_TABLE, 1, TEST_TOOL, 0);
    pkt.QueueRequests(0);

    // 20 cleared 32-byte records a write.
    constexpr unsigned BLOCK = 20 * MP_Regs_Cmd_t::SIZE;
    std::vector<uint8_t> cleared(BLOCK, 0);
    pkt.OpenWriteTable(l, INIT_TABLE, TABLE_OFFSET, INIT_TABLE_SIZE, TABLE_FLAG, TEST_TOOL, 0);
    // 5120 bytes in blocks of 640 make 8 writes. The table size must stay a multiple of BLOCK, or
    // the last write would run past the size given to OpenWriteTable.
    for (unsigned off = 0; off < INIT_TABLE_SIZE; off += BLOCK) {
        pkt.WriteTableEntries(l, INIT_TABLE, off, BLOCK, cleared.data(), TEST_TOOL, 0);
        pkt.QueueRequests(0);
    }
    pkt.CloseTableEntries(l, INIT_TABLE, 1, TEST_TOOL, 0);

    pkt.CspEndDownload(l);
    pkt.QueueRequests(0);
    return 0;
}

int WriteAdapterInitTables(unsigned int frame, unsigned int cage, unsigned int tod_type, unsigned int tod_id)
{
    TKR_Glob::Trace("int WriteAdapterInitTables(unsigned int, unsigned int, unsigned int, unsigned int)");
    loc_id_t l = adapterLoc(frame, cage);
    l.network = 1;
    l.plane = 0;
    MP_Regs regs(l, tod_type, tod_id, 130);
    std::vector<sma_info> smas;
    int rc = readSMAinfo_from_file(frame, cage, smas);
    // An info file that cannot be opened and one with a bad line both end as 1; the trace tells
    // them apart. No request has been made by then.
    if (rc != 0) {
        tracef("readSMAinfo_from_file returned %d, returning\n", rc);
        return 1;
    }
    tracef("WriteAdapterInitTables: create MP_Regs with frame %d cage %d plane %d nw %d (sma_list size %d)\n",
           int(frame), int(cage), int(l.plane), int(l.network), int(smas.size()));
    traceit("SMA info for MP_Regs LID: \n");
    for (const auto& s : smas) {
        tracef("SMA chip %d physid %.2d is_primary %d is_present %d\n", s.sma_chip, int(s.physid), s.primary_sma,
               s.is_present);
        // Chip 0 sets 0x8000 and chip 3 sets 0x1000. The same test guards the loop that creates
        // entries, so mask and entries cover the same chips. The mask is complete before storage
        // is asked for and the first entry is made.
        if (s.is_present != 0 && s.sma_chip >= 0 && s.sma_chip < 8) regs.sma_present_mask |= 0x8000u >> s.sma_chip;
    }
    unsigned size = regs.getTblStorage();
    if (size == 0) {
        std::printf("Error - could not get storage for adapter init table\n");
        std::fflush(stdout);
        return -1;
    }
    // Follows the order of the list, so the entries of a primary chip are created last.
    for (const auto& s : smas)
        if (s.is_present != 0 && s.sma_chip >= 0 && s.sma_chip < 8)
            regs.createAdapterConfigEntries(unsigned(s.sma_chip), s.physid, s.partnerid);
    // Valid flags over an empty table would have the adapters configured
    // from nothing.
    if (regs.cmds.empty()) {
        traceit("WriteAdapterInitTables: no present adapter in the adapter info file, nothing written\n");
        return 0;
    }
    tracef("WriteAdapterInitTables: opening fileid %d at offset %d for 0x%x bytes (cur 0x%x)\n", int(INIT_TABLE),
           int(TABLE_OFFSET), size, 0u);
    // The table as the builder made it.
    std::vector<uint8_t> table(regs.cmds.size() * MP_Regs_Cmd_t::SIZE);
    for (size_t i = 0; i < regs.cmds.size(); ++i) regs.cmds[i].encode(table.data() + i * MP_Regs_Cmd_t::SIZE);
    // The init table is queued before the flags, so the flags do not announce records that have
    // yet to be sent. Keep this order when changing either part.
    pkt.OpenWriteTable(l, INIT_TABLE, TABLE_OFFSET, size, TABLE_FLAG, TEST_TOOL, 0);
    writeTable(l, INIT_TABLE, table);
    pkt.CloseTableEntries(l, INIT_TABLE, 1, TEST_TOOL, 0);
    pkt.QueueRequests(0);

    // MP flags {1, 1}, the rest of the 104 bytes cleared.
    std::vector<uint8_t> flags(MP_FLAGS_SIZE, 0);
    // Stored big-endian, so each flag is the bytes 00 00 00 01.
    wire::put32be(flags.data(), 1);
    wire::put32be(flags.data() + 4, 1);
    pkt.OpenWriteTable(l, MP_FLAGS_TABLE, TABLE_OFFSET, MP_FLAGS_SIZE, TABLE_FLAG, TEST_TOOL, 0);
    // The two flags go in a write of their own, and the second write carries the 96 zero bytes
    // that complete the 104.
    pkt.WriteTableEntries(l, MP_FLAGS_TABLE, 0, 8, flags.data(), TEST_TOOL, 0);
    pkt.WriteTableEntries(l, MP_FLAGS_TABLE, 8, MP_FLAGS_SIZE - 8, flags.data() + 8, TEST_TOOL, 0);
    pkt.CloseTableEntries(l, MP_FLAGS_TABLE, 1, TEST_TOOL, 0);
    pkt.QueueRequests(0);
    return 0;
}

// The reply queue travels in hw.id, where runInitWork finds it when the work is done.
InitWork::InitWork(std::function<int()> w, unsigned char replyQueue) : work(std::move(w))
{
    hw.msgtype = TK_INIT_WORK;
    hw.id = replyQueue;
}

// Takes over the message. After a successful ReQueueMsg it belongs to the receiving queue and must
// not be touched here; if the requeue fails, it is deleted. An empty work function counts as
// result 0.
void runInitWork(InitWork* w)
{
    w->result = w->work ? w->work() : 0;
    // Destroys the captured values on this thread, before another task can get hold of the
    // message.
    w->work = nullptr;
    if (pkt.ReQueueMsg(w->hw.id, w) != 0) delete w;
}
