/*
 * Stores hardware records in three flat binary files and finds them again by reading from the
 * front. A store operation picks its file from the location's type, scans for a record with the
 * same key and writes over it or at the end. The lookups differ only in the match test and copy
 * step they give to findAll or findFirst, which run through query and scanTable. The scans share
 * each stream's position and error flags with putVPD, so both reset the stream before reading. The
 * two constructors decide whether the files start out empty and writable or are opened as they are
 * for reading.
 */
#include "vpdDB.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "LumoPath.h"
#include "Traceit.h"

namespace {

// Process-wide state of the store: one trace client, the host name sent
// with every trace and the buffer each operation formats its text into.
Traceit vpd_tr;
// Filled by fillHostname at the start of both constructors, before openTables can send the first
// trace.
char vpd_hostname[255];
// Longer texts are cut to 255 characters plus the terminator by the snprintf in VPD_TRACE.
char trace_msg[256];

constexpr TraceLevel TRACE_NOTIFY = TraceLevel::TRACE_NOTIFY;
constexpr TraceLevel SOFTWARE_ERR = TraceLevel::SOFTWARE_ERR;

// Sends whatever trace_msg holds at the time, so the text must be formatted first; VPD_TRACE keeps
// that order. The text is passed as an argument to "%s" so that a percent sign in it is not taken
// as a format.
void vpdTrace(TraceLevel level, const char* entity, loc_id_t loc, int line)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    vpd_tr.Trace(level, TraceType::FORMATTED_MESG, entity, loc, 0, "TKR_VPD", __FILE__, "1.3",
                 line, vpd_hostname, 0, now, 0, nullptr, 0, "%s", trace_msg);
}

// A macro rather than a function so that __LINE__ is the line of the caller. The do/while makes it
// one statement, which the unbraced ifs in showVPD depend on.
#define VPD_TRACE(level, entity, loc, ...)                          \
    do {                                                            \
        std::snprintf(trace_msg, sizeof trace_msg, __VA_ARGS__);    \
        vpdTrace(level, entity, loc, __LINE__);                     \
    } while (0)

const loc_id_t NO_LOC;

void fillHostname()
{
    if (gethostname(vpd_hostname, sizeof vpd_hostname) != 0)
        vpd_hostname[0] = '\0';
    // A name that is too long may be cut without a terminator, so the last byte is set in any
    // case.
    vpd_hostname[sizeof vpd_hostname - 1] = '\0';
}

// Two locations name the same record when frame and uid agree, and for the
// adapter table also the chip; network, plane and type never take part, so
// a record stored again once its network is known replaces the old one.
bool sameKey(loc_id_t a, loc_id_t b, bool withChip)
{
    // For example, frame 2, uid 5, chip 3 and frame 2, uid 5, chip 4 are the same record without
    // the chip and two records with it.
    return a.frame == b.frame && a.uid == b.uid &&
           (!withChip || a.chip == b.chip);
}

// Reads the table from the start, one whole record at a time, and hands
// each to `f` until it returns true. A trailing partial record (a writer
// caught mid-record, or a damaged file) is never handed on. Gives the
// number of whole records seen.
template <class R, class F>
int scanTable(std::fstream& t, F&& f)
{
    // A scan that ran to the end leaves eofbit and failbit set, and with failbit set the seek and
    // all reads below would fail.
    if (!t.good())
        t.clear();
    t.seekg(0);
    R rec;
    int n = 0;
    // A short read sets failbit and ends the loop before `f` is called. With 160-byte records, a
    // 400-byte file gives two records and the last 80 bytes are dropped.
    while (t.read(reinterpret_cast<char*>(&rec), sizeof rec)) {
        ++n;
        if (f(static_cast<const R&>(rec)))
            break;
    }
    return n;
}

// The shape every query shares. Each record that `match`es is handed to
// `take`; with `firstOnly` the scan ends at the first match. A table with
// no whole record traces `emptyText` under `op`, no match calls
// `traceNotFound`; both give 4, a match gives 0.
template <class R, class M, class T, class N>
int query(std::fstream& t, bool firstOnly, const char* op, const char* emptyText, M&& match,
          T&& take, N&& traceNotFound)
{
    bool found = false;
    // The count includes the record that stops the scan: if the second of three records matches
    // and `firstOnly` is set, n is 2. It therefore serves only to tell an empty table from a
    // filled one.
    int n = scanTable<R>(t, [&](const R& r) {
        if (match(r)) {
            take(r);
            found = true;
        }
        return found && firstOnly;
    });
    if (n == 0) {
        VPD_TRACE(TRACE_NOTIFY, op, NO_LOC, "%s", emptyText);
        return 4;
    }
    // The message comes from a callback because each query formats its own search values into it.
    if (!found) {
        traceNotFound();
        return 4;
    }
    return 0;
}

// Every matching record, in table order.
template <class R, class M, class T, class N>
int findAll(std::fstream& t, const char* op, const char* emptyText, M&& match, T&& take,
            N&& traceNotFound)
{
    return query<R>(t, false, op, emptyText, match, take, traceNotFound);
}

// The first matching record into `out`, which is left alone otherwise.
template <class R, class M, class N>
int findFirst(std::fstream& t, R& out, const char* op, const char* emptyText, M&& match,
              N&& traceNotFound)
{
    // The record is copied because `r` refers to scanTable's local buffer, which is gone once the
    // scan returns.
    return query<R>(t, true, op, emptyText, match, [&](const R& r) { out = r; }, traceNotFound);
}

// The callers' cage number is compared with the uid of the location, the same field sameKey uses.
bool atFrameCage(loc_id_t loc, unsigned int frame, unsigned int cage)
{
    return loc.frame == frame && loc.uid == cage;
}

// What putVPD needs to run one loop over any of the tables: `size` is the read length, the step
// between records and the write length, and `name` is for traces.
struct TableChoice {
    std::fstream* fs;
    std::size_t size;
    bool withChip;
    const char* name;
};

}  // namespace

// Opens all three tables or leaves none open.
void vpdDB::openTables(std::ios::openmode mode)
{
    struct {
        std::fstream& fs;
        const std::string& path;
        const char* name;
    } tables[] = {{chassisTbl, chassisPath, "chassisTbl"},
                  {bpaTbl, bpaPath, "bpaTbl"},
                  {smaTbl, smaPath, "smaTbl"}};
    for (auto& t : tables) {
        t.fs.open(t.path, mode);
        if (!t.fs.is_open()) {
            VPD_TRACE(SOFTWARE_ERR, "vpdDB", NO_LOC, "Failed to open the %s", t.name);
            // Closing a stream that never opened only sets its failbit, so all three can be closed
            // whichever one failed.
            chassisTbl.close();
            bpaTbl.close();
            smaTbl.close();
            // Thrown from within a constructor, so no vpdDB exists and its destructor does not
            // run; a handler has to catch an int.
            throw 1;
        }
    }
}

vpdDB::vpdDB()
    : chassisPath(lumo::path("/opt/lumo/data/chassis_vpd.db")),
      bpaPath(lumo::path("/opt/lumo/data/bpa_vpd.db")),
      smaPath(lumo::path("/opt/lumo/data/sma_vpd.db"))
{
    fillHostname();
    // The renames must come before openTables, whose trunc mode would otherwise empty the files
    // that are to be kept.
    renameFiles(&chassisPath[0]);
    renameFiles(&bpaPath[0]);
    renameFiles(&smaPath[0]);
    // Reading is needed as well as writing because putVPD searches for the key first. With trunc a
    // missing file is created; in and out alone would fail on it.
    openTables(std::ios::in | std::ios::out | std::ios::trunc | std::ios::ate |
               std::ios::binary);
}

// Nothing is created here, so a missing table makes the constructor throw. On an object built this
// way putVPD can still search, but its write fails and it returns -1. A reader that stays open
// while a new writer renames the tables goes on reading the renamed files.
vpdDB::vpdDB(int)
    : chassisPath(lumo::path("/opt/lumo/data/chassis_vpd.db")),
      bpaPath(lumo::path("/opt/lumo/data/bpa_vpd.db")),
      smaPath(lumo::path("/opt/lumo/data/sma_vpd.db"))
{
    fillHostname();
    openTables(std::ios::in | std::ios::binary);
}

vpdDB::~vpdDB()
{
    chassisTbl.close();
    bpaTbl.close();
    smaTbl.close();
}

void vpdDB::renameFiles(char* table_name)
{
    // On a first start there is no file yet, and there is nothing to move.
    if (table_name == nullptr || access(table_name, R_OK) != 0)
        return;
    // "sma_vpd.db" becomes "sma_vpd.db.old". The rename replaces an earlier file of that name, so
    // one previous generation is kept.
    std::string old = std::string(table_name) + ".old";
    std::rename(table_name, old.c_str());  // a failed move only costs the old copy
}

// The search goes by `loc`, while the bytes are written exactly as given. The record must
// therefore begin with the same location and be at least as long as the record size of its table,
// or later calls will not find it under this key.
int vpdDB::putVPD(loc_id_t loc, void* record)
{
    TableChoice t;
    switch (loc.type) {
    case 1: t = {&smaTbl, sizeof(smaVPD), true, "smaTbl"}; break;
    case 3: t = {&bpaTbl, sizeof(bpaVPD), false, "bpaTbl"}; break;
    case 5: t = {&chassisTbl, sizeof(chassisVPD), false, "chassisTbl"}; break;
    default:
        VPD_TRACE(TRACE_NOTIFY, "putVPD", loc, "unknow type, %d\n", static_cast<int>(loc.type));
        return 0;
    }
    // Tested after the type, so an unknown type gives 0 even with a null record.
    if (record == nullptr)
        return -1;
    std::fstream& fs = *t.fs;
    if (!fs.good())
        fs.clear();
    fs.seekg(0);

    // Only the key word of each stored record is looked at; the record is
    // read whole so that the scan stays on record boundaries.
    char scratch[sizeof(chassisVPD)];
    // Counted by hand because tellg gives -1 once a read has failed, which is just when the append
    // position is needed.
    std::streamoff pos = 0;
    for (;;) {
        // `scratch` has the size of a chassis record, the largest of the three; a table with
        // longer records would need a larger buffer.
        fs.read(scratch, static_cast<std::streamsize>(t.size));
        // Two whole 160-byte records followed by 40 stray bytes: the third read yields 40 bytes
        // and hits the end, pos is 320, and the new record starts there.
        if (fs.gcount() != static_cast<std::streamsize>(t.size)) {
            VPD_TRACE(SOFTWARE_ERR, "putVPD", loc, "Failed to read the %s", t.name);
            if (!fs.eof()) {
                // An I/O error, not the end: the position of the next record
                // is unknown, so nothing is written.
                fs.clear();
                return -1;
            }
            break;
        }
        // Works because the location is the first thing in each of the record types.
        loc_id_t stored = loc_id_t::decode(reinterpret_cast<const uint8_t*>(scratch));
        if (sameKey(stored, loc, t.withChip))
            break;
        pos += static_cast<std::streamoff>(t.size);
    }

    // `pos` is the matching record, or the end of the last whole record:
    // a partial record left at the end is overwritten, so every record
    // stays at n times the record size.
    fs.clear();
    // The flags had to be cleared first, since a seek fails after the end was reached. The seek is
    // also what a file stream requires between reading and writing.
    fs.seekp(pos);
    fs.write(static_cast<const char*>(record), static_cast<std::streamsize>(t.size));
    // Pushes the record out to the file so that readers in other processes can see it, and makes a
    // failed write show up in the test below.
    fs.flush();
    if (!fs.good()) {
        VPD_TRACE(SOFTWARE_ERR, "putVPD", loc, "Failed to write to the %s", t.name);
        // Without this the error would stay on the stream after the call has reported it.
        fs.clear();
        return -1;
    }
    return 0;
}

// Reduces the adapter table to one entry per frame and uid by comparing without the chip. Records
// at uid 5 chip 0, uid 5 chip 1 and uid 6 chip 0 of one frame give two entries.
int vpdDB::getCECmtms(std::list<loc_id_t>& cecs, std::list<mtms>& mtms_list)
{
    bool first = true;
    int n = scanTable<smaVPD>(smaTbl, [&](const smaVPD& r) {
        bool known = false;
        if (!first)
            for (const loc_id_t& c : cecs)
                if (sameKey(c, r.loc_id, false)) {
                    known = true;
                    break;
                }
        first = false;
        if (!known) {
            // Both lists grow together, so entries added by this call pair up by position. The
            // location kept is that of the first record seen, including its chip.
            cecs.push_back(r.loc_id);
            mtms_list.push_back(r.cec_mtms);
        }
        // The scan never stops early, because a new frame and uid may turn up in the last record.
        return false;
    });
    if (n == 0) {
        VPD_TRACE(TRACE_NOTIFY, "getCECmtms", NO_LOC, "The sma table is empty");
        return 4;
    }
    return 0;
}

int vpdDB::getSMAvpd(unsigned int frame, unsigned int cage, unsigned int adapter,
                     std::list<smaVPD>& out)
{
    return findAll<smaVPD>(
        smaTbl, "getSMAvpd", "The sma table is empty",
        [&](const smaVPD& r) {
            unsigned chip = loc_id_t(r.loc_id).chip;
            // For chips 0 to 7 the split follows the bit of value 2: clear for adapter 1, set for
            // adapter 2, so chip 6 (binary 110) belongs to adapter 2. Higher chips are in neither
            // group, and an adapter other than 1 or 2 matches nothing.
            bool group1 = chip == 0 || chip == 1 || chip == 4 || chip == 5;
            bool group2 = chip == 2 || chip == 3 || chip == 6 || chip == 7;
            return atFrameCage(r.loc_id, frame, cage) &&
                   ((adapter == 1 && group1) || (adapter == 2 && group2));
        },
        [&](const smaVPD& r) { out.push_back(r); },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getSMAvpd", NO_LOC,
                      "The specified frame %d, cage %d is not in the smaTbl", frame, cage);
        });
}

// The network is not part of the key, so several records can match and all are appended.
int vpdDB::getBPAvpdNW(unsigned int network, std::list<bpaVPD>& out)
{
    return findAll<bpaVPD>(
        bpaTbl, "getBPAvpdNW", "The bpa table is empty ",
        [&](const bpaVPD& r) { return loc_id_t(r.loc_id).network == network; },
        [&](const bpaVPD& r) { out.push_back(r); },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getBPAvpdNW", NO_LOC,
                      "The specified network %d is not find in the bpaTbl", network);
        });
}

int vpdDB::getBPAvpd(unsigned int frame, unsigned int cage, bpaVPD& out)
{
    return findFirst<bpaVPD>(
        bpaTbl, out, "getBPAvpd", "The bpa table is empty",
        [&](const bpaVPD& r) { return atFrameCage(r.loc_id, frame, cage); },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getBPAvpd", NO_LOC,
                      "The specified frame %d, cage %d is not find in the bpaTbl", frame, cage);
        });
}

// The mtms is not part of the key either; if several records carry it, the first in table order is
// returned.
int vpdDB::getBPAvpd(mtms frame_mtms, bpaVPD& out)
{
    return findFirst<bpaVPD>(
        bpaTbl, out, "getBPAvpd", "The bpa table is empty",
        [&](const bpaVPD& r) { return r.frame_mtms == frame_mtms; },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getBPAvpd", NO_LOC,
                      "The specified mtms is not find in the bpaTbl");
        });
}

int vpdDB::getSwitchvpd(unsigned int frame, unsigned int cage, chassisVPD& out)
{
    return findFirst<chassisVPD>(
        chassisTbl, out, "getSwitchvpd", "The switch chassis table is empty",
        [&](const chassisVPD& r) { return atFrameCage(r.loc_id, frame, cage); },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getSwitchvpd", NO_LOC,
                      "The specified frame %d, cage %d is not find in the chassisTable", frame,
                      cage);
        });
}

int vpdDB::getSwitchvpd(unsigned int frame, std::list<chassisVPD>& out)
{
    return findAll<chassisVPD>(
        chassisTbl, "getSwitchvpd", "The switch chassis table is empty",
        [&](const chassisVPD& r) { return loc_id_t(r.loc_id).frame == frame; },
        [&](const chassisVPD& r) { out.push_back(r); },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getSwitchvpd", NO_LOC,
                      "The specified frame %d is not find in the chassisTable", frame);
        });
}

int vpdDB::getSwitchvpdNW(unsigned int network, std::list<chassisVPD>& out)
{
    return findAll<chassisVPD>(
        chassisTbl, "getSwitchvpdNW", "The switch chassis table is empty",
        [&](const chassisVPD& r) { return loc_id_t(r.loc_id).network == network; },
        [&](const chassisVPD& r) { out.push_back(r); },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getSwitchvpdNW", NO_LOC,
                      "The specified network %d is not find in the chassisTable", network);
        });
}

int vpdDB::getSwitchvpd(mtms sw_mtms, chassisVPD& out)
{
    return findFirst<chassisVPD>(
        chassisTbl, out, "getSwitchvpd", "The switch chassis table is empty ",
        [&](const chassisVPD& r) { return r.sw_mtms == sw_mtms; },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getSwitchvpd", NO_LOC,
                      "The specified switch mtms not find in the chassisTable");
        });
}

// Unlike getCECmtms this removes no duplicates: an mtms stored under two uids of the frame is
// listed twice.
int vpdDB::getSwitchmtms(unsigned int frame, std::list<mtms>& out)
{
    return findAll<chassisVPD>(
        chassisTbl, "getSwitchmtms", "The switch chassis table is empty",
        [&](const chassisVPD& r) { return loc_id_t(r.loc_id).frame == frame; },
        [&](const chassisVPD& r) { out.push_back(r.sw_mtms); },
        [&] {
            VPD_TRACE(TRACE_NOTIFY, "getSwitchmtms", NO_LOC,
                      "The specified frame %d is not in the chassis table", frame);
        });
}

// Asks the file system by path and leaves the stream alone. A successful putVPD on the adapter
// table writes to the file, so a changed time tells a caller to read again. On failure `cec_time`
// keeps its value.
int vpdDB::getCECtimestamp(long& cec_time)
{
    struct stat st{};
    if (stat(smaPath.c_str(), &st) != 0) {
        VPD_TRACE(TRACE_NOTIFY, "getCECtimestamp", NO_LOC, "the file status is not available");
        return -1;
    }
    cec_time = static_cast<long>(st.st_mtime);
    return 0;
}

// The callbacks return false throughout, so the whole table is printed. An empty table shows just
// its heading on standard output; the notice about it goes to the trace.
int vpdDB::showVPD(table_t table)
{
    std::ostream& os = std::cout;
    int n = 0;
    switch (table) {
    case SMA_TABLE:
        os << "show SMA table:" << std::endl;
        n = scanTable<smaVPD>(smaTbl, [&](const smaVPD& r) {
            os << "location id: ";
            printLocation(os, r.loc_id) << "\n";
            os << "sma fru:     " << r.sma_fru << "\n";
            os << "CEC_mtms:    " << r.cec_mtms << "\n";
            os << "neighbor_id: ";
            printLocation(os, r.neighbor_id) << "\n";
            os << "timestamp: ";
            printText(os, r.timestamp, sizeof r.timestamp) << std::endl << std::endl;
            return false;
        });
        if (n == 0)
            VPD_TRACE(TRACE_NOTIFY, "showVPD", NO_LOC, "The sma table is empty ");
        break;
    case CHASSIS_TABLE:
        os << "show chassis table:" << std::endl;
        n = scanTable<chassisVPD>(chassisTbl, [&](const chassisVPD& r) {
            os << r << std::endl;
            return false;
        });
        if (n == 0)
            VPD_TRACE(TRACE_NOTIFY, "showVPD", NO_LOC, "The switch chassis table is empty ");
        break;
    case BPA_TABLE:
        os << "show BPA table:" << std::endl;
        n = scanTable<bpaVPD>(bpaTbl, [&](const bpaVPD& r) {
            os << r << std::endl;
            return false;
        });
        if (n == 0)
            VPD_TRACE(TRACE_NOTIFY, "showVPD", NO_LOC, "The bpa table is empty ");
        break;
    // An unknown table is traced and still gives 0, so the result does not tell a caller whether
    // anything was printed.
    default:
        VPD_TRACE(TRACE_NOTIFY, "showVPD", NO_LOC, "unknown table name %d", static_cast<int>(table));
        break;
    }
    return 0;
}
