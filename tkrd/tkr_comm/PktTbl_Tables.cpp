// Service-processor table files, adapter SCOM registers and the adapter
// init tables of a CEC.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "CSP_MSGs.h"
#include "PktTbl_Commands.h"
#include "PktTbl_Init.h"

namespace {

// Route tables (5, 0x8005) and path tables (6, 0x8006) hold 8-byte words.
bool isRoute(uint32_t id) { return id == 5 || id == 0x8005; }
bool isPath(uint32_t id) { return id == 6 || id == 0x8006; }

// A whole token in hexadecimal (an optional "0x" allowed), at most 64 bits.
bool hexWord(const std::string& t, uint64_t& v) {
    // The first character must be a hex digit because strtoull would also accept leading blanks
    // and a sign, turning "-1" into a huge number. A word made only of the letters a to f, such as
    // "dead", does count as a number.
    if (t.empty() || !std::isxdigit(static_cast<unsigned char>(t[0]))) return false;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject
    // a good token.
    errno = 0;
    char* end = nullptr;
    v = std::strtoull(t.c_str(), &end, 16);
    // The end pointer must stand on the terminator: "12xy" stops at the x and is refused, and so
    // is a value above 64 bits, through errno.
    return errno == 0 && end != nullptr && *end == '\0';
}

void putBe64(uint8_t* at, uint64_t v) {
    // The highest byte goes first, whatever the host's byte order: 0x0102030405060708 is stored as
    // 01, 02 and so on up to 08.
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// A 64-bit value from one argument (sign-extended) or two (high, low).
uint64_t value64(const CmdArgs& a, size_t i, bool twoWords) {
    // Both halves pass through uint32_t so that a negative low word cannot spread its sign over
    // the high one: 1 and -1 give 0x00000001FFFFFFFF. The caller must make sure that a[i + 1]
    // exists.
    if (twoWords)
        return (uint64_t(static_cast<uint32_t>(a[i])) << 32) | static_cast<uint32_t>(a[i + 1]);
    // A single -1 becomes sixteen F digits, a single 5 stays 5.
    return static_cast<uint64_t>(static_cast<int64_t>(a[i]));
}

// "SCOM Data: [b0][b1]..." from reply bytes 60-67, then the OK text.
std::function<void(MSG&)> scomData() {
    return [](MSG& m) {
        std::ostringstream os;
        os << "SCOM Data: " << std::hex;
        // The conversion to unsigned prints the byte as a number instead of a character. There is
        // no zero padding, so a byte 5 appears as [5].
        for (size_t i = 60; i < 68; ++i) os << "[" << unsigned(m.payload[i]) << "]";
        PktTbl::Out(os.str());
    };
}

}  // namespace

// ---- table files

int TSizeCmd::getargs(CmdArgs args) { return takeArgs(args, fileid); }

int TSizeCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.GetFilesize(PktTbl::testloc, fileid);
    return finish(CSP_GETFILESIZE, "CSP Table Get filesize OK");
}

int TROpenCmd::getargs(CmdArgs args) { return takeArgs(args, fileid); }

int TROpenCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.OpenReadTable(PktTbl::testloc, fileid, 0);
    return finish(CSP_OPENREADTABLE, "CSP Table Open Read OK");
}

int TWOpenCmd::getargs(CmdArgs args) { return takeArgs(args, fileid, offset, size); }

int TWOpenCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    PktTbl::ofile << "TOPEN args. fileid=" << fileid << " offset=" << offset << " size=" << size
                  << '\n';
    pkt.OpenWriteTable(PktTbl::testloc, fileid, offset, size, 0x80, 0, 0);
    return finish(CSP_OPENWRITETABLE, "CSP Table Open Write OK");
}

int TReadCmd::getargs(CmdArgs args) { return takeArgs(args, fileid, offset, size); }

// Waits for the reply itself instead of calling finish, because the data must be printed before
// the message is deleted. An unsuccessful reply prints nothing and still returns 0; only a failed
// wait gives -1.
int TReadCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    MSG* m = nullptr;
    pkt.ReadTableEntries(PktTbl::testloc, fileid, offset, size, 0);
    if (validate(m, CSP_READTBL) != 0) return -1;
    // A reply of another type gives null here and is then skipped like one without data.
    ReadTableEntries_MSG* r = dynamic_cast<ReadTableEntries_MSG*>(m);
    if (m->returncode == 0 && r != nullptr && r->dataoffset != nullptr) {
        std::ofstream& out = PktTbl::ofile;
        // Lines only for the data the reply brought, however much was asked.
        const uint32_t have = r->bytecount < size ? r->bytecount : size;
        if (have < size)
            out << "TREAD: the reply carries " << have << " of the " << size << " bytes" << '\n';
        const uint8_t* d = r->dataoffset;
        if (isRoute(fileid) || isPath(fileid)) {
            // Only whole words are printed: with 20 bytes at hand the loop takes those at 0 and 8
            // and leaves the last 4 bytes. These words are big-endian, those of the other tables
            // below little-endian.
            for (uint32_t i = 0; i + 8 <= have; i += 8) {
                dbword = static_cast<int64_t>(wire::get64be(d + i));
                out << "0x" << std::hex << static_cast<uint64_t>(dbword) << std::dec << '\n';
            }
        } else {
            // The hex mode set here stays on through the loop, so offsets and words are also in
            // hexadecimal, until std::dec restores the stream for later output.
            out << "Data: size=" << std::hex << size << '\n';
            for (uint32_t i = 0; i + 4 <= have; i += 4) {
                intword = wire::get32le(d + i);
                out << offset + i << " - " << "0x" << intword << '\n';
            }
            out << std::dec;
        }
        PktTbl::Out("CSP Table Read OK");
    }
    delete m;
    return 0;
}

int TWriteCmd::getargs(CmdArgs args) { return takeArgs(args, fileid, offset, size); }

// Reads blank-separated tokens. Hexadecimal ones are data, others are headings; in a route file
// the token right after a heading is taken as the section number. So a route heading must be one
// non-hex word followed by its number. Returns how many words went into the buffer, at most WORDS.
size_t TWriteCmd::readWords(std::istream& in, bool routes) {
    std::ofstream& out = PktTbl::ofile;
    const char* word = routes ? "route" : "path";
    size_t stored = 0;
    uint32_t section = 0;
    // The number after a "First ...=0x" line comes out in hexadecimal.
    bool hexNext = false;
    bool full = false;
    while (in >> buf) {
        uint64_t v = 0;
        if (!hexWord(buf, v)) {
            out << "Saw a " << buf;
            if (routes) {
                std::string n;
                uint64_t fudge = 0;
                if (in >> n) hexWord(n, fudge);
                section = static_cast<uint32_t>(fudge);
                out << " fudge=" << (hexNext ? std::hex : std::dec) << section << std::dec
                    << " new offset=" << (uint64_t(section) << 13);
                hexNext = false;
            }
            out << '\n';
            continue;
        }
        // Only the chosen section of a route file is kept. Words ahead of the first heading count
        // as section 0.
        if (routes && section != subtable) continue;
        if (stored == WORDS) {
            // The buffer holds 128 words; a longer file is cut, not overrun.
            if (!full) out << "Buffer full at " << WORDS << " " << word << "s, the rest left out\n";
            full = true;
            continue;
        }
        putBe64(buffer + 8 * stored, v);
        dbword = static_cast<int64_t>(v);
        // Replaces the script's offset by the start of the section, 8192 bytes apart: section 2
        // gives 16384. When no word matches, the script's offset stays.
        if (routes) offset = section << 13;
        if (stored == 0) {
            out << "First " << word << "=0x" << std::hex << v << std::dec << '\n';
            hexNext = true;
        }
        ++stored;
    }
    out << "Number of " << word << "s=" << stored << '\n';
    return stored;
}

// Fills the buffer from a file or with a repeated value, then sends size bytes of it. The size is
// checked before anything is filled or sent.
int TWriteCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    std::ofstream& out = PktTbl::ofile;
    // Cleared on each run because size bytes are sent however few words the file held; the rest
    // must be zero, not data of an earlier write.
    std::memset(buffer, 0, sizeof buffer);
    out << "TWRITE args. fileid=" << fileid << " offset=" << offset << " size=" << size << '\n';
    if (size > BUFSIZE) {
        // Only the 1024-byte buffer can be sent.
        PktTbl::Log("SYS_TASK: PktTbl: TWRITE size=" + std::to_string(size) +
                    " is above the 1024-byte buffer, nothing sent");
        return 0;
    }
    if (isRoute(fileid) || isPath(fileid)) {
        const bool routes = isRoute(fileid);
        // Without exactly four arguments the subtable keeps the value it had before.
        if (routes && args.size() == 4) {
            subtable = arg(args, 3);
            out << "Route subtable=" << subtable << '\n';
        }
        const char* name = routes ? PktTbl::Routefile : PktTbl::Pathfile;
        std::ifstream in(name);
        if (!in) {
            out << "Cannot open " << name << '\n';
            return 0;
        }
        // The word count is not used: size alone decides how much is sent. For routes this call
        // may also change offset, which is why the real offset is logged afterwards.
        readWords(in, routes);
    } else {
        // Other tables need a fourth argument, the fill value; without it nothing is sent.
        if (args.size() < 4) return 0;
        out << "Not Route or Path. id=" << fileid << '\n';
        const uint32_t fill = arg(args, 3);
        // Fills whole 4-byte words only: size 10 sets bytes 0 to 7, and bytes 8 and 9 go out as
        // zero.
        for (uint32_t i = 0; i < size / 4; ++i) wire::put32le(buffer + 4 * i, fill);
    }
    out << "Real Offset=" << offset << '\n';
    pkt.WriteTableEntries(PktTbl::testloc, fileid, offset, size, buffer, 0, 0);
    return finish(CSP_WRITETBL, "CSP Table Write OK");
}

int TCloseCmd::getargs(CmdArgs args) { return takeArgs(args, fileid); }

int TCloseCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.CloseTableEntries(PktTbl::testloc, fileid, 1, 0, 0);
    return finish(CSP_CLOSETBL, "CSP Table Close OK");
}

int TErrorCmd::getargs(CmdArgs args) { return takeArgs(args, type); }

int TErrorCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.GetSmaErrors(PktTbl::testloc, type);
    return finish(CSP_GETSMAERRORFILE, "CSP Get SMA Errors File Ids OK");
}

// ---- SCOM registers

int SReadCmd::getargs(CmdArgs args) { return takeArgs(args, sma, addr); }

int SReadCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // A read has no use for data or mask, so both are passed as 64-bit zeros.
    pkt.AccessSCOMRegister(testlocChip(sma), CMD_READ, addr, uint64_t(0), uint64_t(0), 0, 0);
    return finish(CSP_ACCESSSCOMREG, "CSP SCOM Read OK", scomData());
}

int SWriteCmd::getargs(CmdArgs args) {
    if (args.size() < 2) return 1;
    sma = arg(args, 0);
    addr = arg(args, 1);
    // Two arguments write 0, three give a sign-extended value, four or more give the high and low
    // words.
    data = args.size() == 2 ? 0 : value64(args, 2, args.size() >= 4);
    return 0;
}

int SWriteCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.AccessSCOMRegister(testlocChip(sma), CMD_WRITE, addr, data, uint64_t(0), 0, 0);
    return finish(CSP_ACCESSSCOMREG, "CSP SCOM Write OK", scomData());
}

int SMaskCmd::getargs(CmdArgs args) {
    // Five arguments are refused, since they would not tell whether the data or the mask was split
    // into two words.
    if (args.size() != 4 && args.size() != 6) return 1;
    const bool two = args.size() == 6;
    sma = arg(args, 0);
    addr = arg(args, 1);
    data = value64(args, 2, two);
    // The mask follows the data, so it starts at argument 3 when the data took one word and at 4
    // when it took two.
    mask = value64(args, two ? 4 : 3, two);
    return 0;
}

int SMaskCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.AccessSCOMRegister(testlocChip(sma), CMD_RWM, addr, data, mask, 0, 0);
    return finish(CSP_ACCESSSCOMREG, "CSP SCOM RWM OK", scomData());
}

// ---- adapter init tables

namespace {

// Runs `work` on the INIT thread, where the INIT task's packet library and
// trace log belong, and waits until it ran: its result, or -1 when the wait
// failed (the run stops).
int onInitThread(Command& c, std::function<int()> work) {
    // The work is queued for INIT together with SYS_MSGQ, the queue on which the wait below
    // expects it back. This thread blocks meanwhile, so the work must not depend on it.
    c.pkt.ReQueueMsg(INIT_MSGQ, new InitWork(std::move(work), SYS_MSGQ));
    MSG* m = nullptr;
    if (c.validate(m, TK_INIT_WORK, false) != 0) return -1;
    auto* w = dynamic_cast<InitWork*>(m);
    // A message of another type counts as a failure. A work result of -1 looks the same to the
    // caller as a failed wait.
    const int r = w != nullptr ? w->result : -1;
    delete m;
    return r;
}

}  // namespace

int ClearLIDS::execute(CmdArgs) {
    // Frame and cage are copied before the hand-over, so the work on the other thread does not
    // read the interpreter's variables.
    const unsigned frame = PktTbl::frame, cage = PktTbl::cage;
    return onInitThread(*this, [frame, cage] { return ZeroLIDs(frame, cage); }) == -1 ? -1 : 0;
}

int WriteSmaCmd::execute(CmdArgs) {
    const unsigned frame = PktTbl::frame, cage = PktTbl::cage;
    // Only -1 is passed on. WriteAdapterInitTables returns 1 when its list file cannot be opened,
    // and that becomes 0 here.
    return onInitThread(*this, [frame, cage] { return WriteAdapterInitTables(frame, cage, TOD_MASTER, 1); }) == -1
               ? -1
               : 0;
}

int ReadSmaCmd::execute(CmdArgs) {
    loc_id_t loc;
    loc.type = SMA;
    // Frame is cut to 12 bits and cage to 8 before they go into the location.
    loc.frame = PktTbl::frame & 0xFFF;
    loc.uid = PktTbl::cage & 0xFF;
    // The oscillator records first, then the eight adapters' tables.
    for (int i = -1; i < 8; ++i) {
        // The reads follow each other without gaps: 256 bytes at 32 end at 288, where adapter 0
        // starts; adapter 7 starts at 288 + 448 * 7 = 3424 and ends at 3872.
        const uint32_t off = i < 0 ? 32 : 288 + 448 * uint32_t(i);
        pkt.ReadTableEntries(loc, 4, off, i < 0 ? 256 : 448, 0);
        MSG* m = nullptr;
        // A failed wait ends only this read; the next one is still tried.
        if (validate(m, CSP_READTBL) != 0) continue;
        // Shared with the work below, because r points into this message. The copy held by the
        // work keeps it alive even if the wait fails and this loop moves on.
        std::shared_ptr<MSG> reply(m);
        auto* r = dynamic_cast<ReadTableEntries_MSG*>(m);
        if (m->returncode == 0 && r != nullptr) {
            PktTbl::Out("");
            PktTbl::Out("CSP Table return code good, see TKR_Init.log for data");
            PktTbl::Out("");
            // The entries go to the Init trace log in one piece, among INIT's own records.
            onInitThread(*this, [reply, r, i] {
                // The first pass prints oscillator records, the others adapter tables. Position 8
                // is above 7, which makes PrintTable write its heading with frame and cage.
                if (i < 0)
                    PrintOscEntries(r);
                else
                    PrintTable(r, 8);
                return 0;
            });
        }
    }
    // Returns 0 even when reads failed.
    return 0;
}
