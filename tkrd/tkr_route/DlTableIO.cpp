// Whole-table downloads, valid words and reads of the route manager.
#include "DlTableIO.h"

#include <cerrno>

#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtAdapterTable.h"
#include "RtPathTable.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"

using namespace rttable;

namespace {

// These offsets are in bytes, not words. Eight route flags of 4 bytes fill 48 to 79, the spare
// words 80 to 111 and the path flags 112 to 143.
constexpr unsigned MP_ROUTE_WORDS = 48;   // RouteTblEntryValid[0] in table 3
constexpr unsigned MP_PATH_WORDS = 112;   // PathTblEntryValid[0]
// Also a byte count: 24 words of 4 bytes, which from offset 48 reach exactly to the end of the
// path flags at 144.
constexpr unsigned MP_ALL_WORDS = 96;     // route, spare and path words of 8 adapters
constexpr unsigned SCOM_TABLES_READY = 0x6050;
constexpr uint64_t TABLES_READY_BIT = uint64_t(1) << 60;
constexpr unsigned char CORR_CLEAR_FLAGS = 39;
constexpr unsigned char CORR_FROM_FLASH = 19;
constexpr unsigned char CORR_PATHCHK_POST_IPL = 44;
constexpr unsigned char CORR_READ = 9;

// For these correlators a table written to flash is then copied to the adapter as well, by
// updateHWfromFlash at the end of downloadRoutes and downloadPaths.
bool copiesToAdapter(unsigned char c) { return c == 3 || c == 25 || c == 27; }

// Loads of at most `per` entries for n entries: n up to per is one load of
// n, more is ceil(n / per) loads, the last holding the remainder.
std::vector<int> loads(int n, int per)
{
    // With per = 128, 300 entries give 128, 128 and 44, and 256 give 128 twice. Zero entries still
    // give one load of 0, so callers make at least one pass.
    std::vector<int> out;
    if (n <= per) {
        out.push_back(n);
        return out;
    }
    for (int left = n; left > 0; left -= per) out.push_back(left < per ? left : per);
    return out;
}

// n big-endian words from word(i), i from `first`.
template <class F>
std::vector<uint8_t> words(int first, int n, F word)
{
    // The buffer starts at 0 whatever first is, while word gets the absolute index: with first =
    // 128, bytes 0 to 7 hold word(128) and bytes 8 to 15 word(129).
    std::vector<uint8_t> d(size_t(n) * 8);
    for (int i = 0; i < n; ++i) wire::put64be(&d[size_t(i) * 8], word(first + i));
    return d;
}

// True tells the caller to stop. The callers then return 0 without sending anything, and those
// with a magic output leave it as it was, since they clear it only afterwards.
bool notMaster(const char* text)
{
    if (TKR_Glob::isaQMV()) return false;
    rtLog().Trace(text, RT_L2);
    return true;
}

// The shared failure pattern: a failed open ends the operation, a failed
// write or close is only logged.
bool openFailed(const char* op, int rc)
{
    if (rc >= 0) return false;
    std::string m = std::string(op) + " - OpenWriteTable() failed ERROR, rc=%d errno=%d";
    rtLog().Trace(m.c_str(), RT_L1, rc, errno);
    return true;
}
void writeFailed(const char* op, int rc)
{
    if (rc >= 0) return;
    std::string m = std::string(op) + ". WriteTableEntries rc=%d";
    rtLog().Trace(m.c_str(), RT_L1, rc);
}
void closeFailed(const char* op, int rc)
{
    if (rc >= 0) return;
    std::string m = std::string(op) + " - CloseWrite() failed ERROR, rc=%d errno=%d";
    rtLog().Trace(m.c_str(), RT_L1, rc, errno);
}
bool readOpenFailed(const char* op, int rc)
{
    if (rc >= 0) return false;
    std::string m = std::string(op) + " - OpenReadTable() failed ERROR, rc=%d errno=%d";
    rtLog().Trace(m.c_str(), RT_L1, rc, errno);
    return true;
}
void readFailed(const char* op, int rc)
{
    if (rc >= 0) return;
    std::string m = std::string(op) + ". ReadTableEntries rc=%d";
    rtLog().Trace(m.c_str(), RT_L1, rc);
}
void readCloseFailed(const char* op, int rc)
{
    if (rc >= 0) return;
    std::string m = std::string(op) + " - CloseRead() failed ERROR, rc=%d errno=%d";
    rtLog().Trace(m.c_str(), RT_L1, rc, errno);
}

}  // namespace

// Writes four route tables of eight blocks under a single open and commits them with one close.
// magic counts the requests made, 1 + 32 + 1 = 34 for a complete run; a failed open leaves it at
// 0. The returned value is that of the close.
int routeIO::downloadRoutes(AdapterRoutes* AR, loc_id_t loc, int num_endpts, unsigned char commitFlag, int& magic)
{
    if (notMaster("downloadRoutes - Not QMV, no download")) return 0;
    RouteLogging& log = rtLog();
    log.RouteTrace(loc, "downloadRoutes QMV, Downloading. endPts=%d commitFlag=0x%x", RT_L2 | RT_LOC_AFTER, num_endpts,
                   unsigned(commitFlag));
    magic = 0;
    // The opened range, 0x8000 bytes, is the four tables of 8192 bytes that the loops below fill,
    // so the sizes must change together.
    int rc = pktRt.OpenWriteTable(loc, ROUTES, 0, 0x8000, OPEN_FLASH, commitFlag, 0);
    if (openFailed("downloadRoutes", rc)) return rc;
    ++magic;
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 8; ++k) {
            const int first = int(WORDS_PER_WRITE) * k;
            std::vector<uint8_t> d = words(first, int(WORDS_PER_WRITE), [&](int dest) {
                uint64_t r = AR->getRoute(dest, t);
                // The trace level is tested first, so that the trace call is skipped for each
                // route when the level is off.
                if (log.wants(RT_L4)) log.Trace("  src=%4d dest=%4d  - Route=0x%.16llx", RT_L4, AR->adapt_id, dest, r);
                return r;
            });
            // A byte offset within the opened range: table 2, block 3 gives 16384 + 3072 = 0x4c00.
            // The step of 1024 is 128 words of 8 bytes and has to agree with WORDS_PER_WRITE.
            const unsigned off = unsigned(t) * 8192 + unsigned(k) * 1024;
            log.Trace("downloadRoutes. WriteTableEntries offset=0x%x size=%d", RT_L3, off, int(d.size()));
            // A failed write is logged and still counted in magic, and the remaining blocks are
            // sent.
            writeFailed("downloadRoutes", pktRt.WriteTableEntries(loc, ROUTES, off, unsigned(d.size()), d.data(), commitFlag, 0));
            ++magic;
        }
    rc = pktRt.CloseTableEntries(loc, ROUTES, COMMIT, commitFlag, 0);
    closeFailed("downloadRoutes", rc);
    ++magic;
    pktRt.QueueRequests(0);
    // The copy reads what was written to flash, so it is asked for after the download's own
    // requests have been queued. It takes one call per table, starting at that table's first
    // entry. Its requests are not added to magic, and its result is not returned.
    if (copiesToAdapter(commitFlag))
        for (int t = 0; t < 4; ++t) updateHWfromFlash(loc, ROUTE, t * int(ROUTE_ENTRIES), int(ROUTE_ENTRIES), CORR_FROM_FLASH);
    log.Trace("downloadRoutes done, rc=%d", RT_L2, rc);
    return rc;
}

// Writes the path table to flash in the same open, write and close pattern as the routes.
// num_endpts limits the flash writes only for CORR_PATHCHK_POST_IPL, but limits the later copy to
// the adapter each time.
int routeIO::downloadPaths(PathTable* PT, loc_id_t loc, int num_endpts, unsigned char commitFlag, int& magic)
{
    if (notMaster("downloadPaths - Not QMV, no download")) return 0;
    RouteLogging& log = rtLog();
    log.Trace("downloadPaths. QMV, downloading to f%d-%d-%d. corr=0x%x", RT_L2, loc.frame, loc.uid, loc.chip,
              unsigned(commitFlag));
    magic = 0;
    int rc = pktRt.OpenWriteTable(loc, PATHS, 0, 8192, OPEN_FLASH, commitFlag, 0);
    if (openFailed("downloadPaths", rc)) return rc;
    ++magic;
    // With 128 words per write and 300 endpoints, the post-IPL check sends 128, 128 and 44 words
    // and ends with magic = 5. Other correlators send eight full blocks, which gives 10.
    const std::vector<int> n = commitFlag == CORR_PATHCHK_POST_IPL ? loads(num_endpts, int(WORDS_PER_WRITE))
                                                                   : std::vector<int>(8, int(WORDS_PER_WRITE));
    unsigned off = 0;
    int dest = 0;
    for (int count : n) {
        std::vector<uint8_t> d = words(dest, count, [&](int id) {
            uint64_t p = PT->getPath(id);
            if (log.wants(RT_L4)) log.Trace("  dest=%4d - Path=0x%16.16llx", RT_L4, id, p);
            return p;
        });
        log.Trace("downloadPaths. WriteTableEntries offset=0x%x size=%d", RT_L3, off, int(d.size()));
        writeFailed("downloadPaths", pktRt.WriteTableEntries(loc, PATHS, off, unsigned(d.size()), d.data(), commitFlag, 0));
        ++magic;
        // The two positions advance in different units, off in bytes and dest in entries: after a
        // block of 128 they stand at 1024 and 128.
        off += unsigned(d.size());
        dest += count;
    }
    rc = pktRt.CloseTableEntries(loc, PATHS, COMMIT, commitFlag, 0);
    closeFailed("downloadPaths", rc);
    ++magic;
    pktRt.QueueRequests(0);
    if (copiesToAdapter(commitFlag) || commitFlag == CORR_PATHCHK_POST_IPL)
        updateHWfromFlash(loc, PATH, 0, num_endpts, CORR_FROM_FLASH);
    log.Trace("downloadPaths. done. rc=%d", RT_L2, rc);
    return rc;
}

// Writes paths straight to the adapter, without flash. Each chunk has its own open, write and
// close and is queued by itself, unlike downloadPaths, where one open covers the whole table.
int routeIO::dlPathsToAdapts(PathTable* PT, loc_id_t loc, int num_endpts, unsigned char corr, int& magic)
{
    if (notMaster("dlPathsToAdapts. Not QMV, no download")) return 0;
    RouteLogging& log = rtLog();
    log.Trace("dlPathsToAdapts. QMV, downloading to f%d-%d-%d. corr=0x%x", RT_L2, loc.frame, loc.uid, loc.chip,
              unsigned(corr));
    magic = 0;
    int rc = 0;
    unsigned block = 0;
    int dest = 0;
    for (int count : loads(num_endpts, int(WORDS_PER_CHUNK))) {
        std::vector<uint8_t> d = words(dest, count, [&](int id) { return PT->getPath(id); });
        const unsigned size = unsigned(d.size());
        // The chunk's place in the table is given in the open, so the write that follows uses
        // offset 0 within the opened range.
        rc = pktRt.OpenWriteTable(loc, ADAPTER_PATHS, block, size, OPEN_ADAPTER, corr, 0);
        // Chunks before the failing one have been sent, and magic tells how many: a failed open on
        // the second chunk returns with magic = 3.
        if (openFailed("dlPathsToAdapts", rc)) return rc;
        writeFailed("dlPathsToAdapts", pktRt.WriteTableEntries(loc, ADAPTER_PATHS, 0, size, d.data(), corr, 0));
        rc = pktRt.CloseTableEntries(loc, ADAPTER_PATHS, COMMIT, corr, 0);
        closeFailed("dlPathsToAdapts", rc);
        pktRt.QueueRequests(0);
        magic += 3;
        block += size;
        dest += count;
    }
    log.Trace("dlPathsToAdapts done. rc=%d", RT_L2, rc);
    return rc;
}

// The number of requests updateHWfromFlash makes for amt entries: an open and a close for each
// load, so three loads give 6. It must split by the same chunk size as that method.
int routeIO::copyRequests(int amt) { return 2 * int(loads(amt, int(WORDS_PER_CHUNK)).size()); }

// Has the adapter take entries from flash. An adapter range is opened and committed with no write
// between, so no table data is sent from here. A table other than PATH is treated as routes.
int routeIO::updateHWfromFlash(loc_id_t loc, int table, int index, int amt, unsigned char corr)
{
    if (notMaster("updateHWfromFlash. Not QMV, no download")) return 0;
    const unsigned file = table == PATH ? PATHS : ROUTES;
    int rc = 0;
    unsigned off = 0;
    for (int count : loads(amt, int(WORDS_PER_CHUNK))) {
        const unsigned size = unsigned(count) * 8;
        // index counts entries of 8 bytes and off is already in bytes: index 1024 starts at byte
        // 8192, the beginning of the second route table.
        rc = pktRt.OpenWriteTable(loc, file, unsigned(index) * 8 + off, size, OPEN_ADAPTER, corr, 0);
        if (openFailed("updateHWfromFlash", rc)) return rc;
        rc = pktRt.CloseTableEntries(loc, file, COMMIT, corr, 0);
        closeFailed("updateHWfromFlash", rc);
        off += size;
    }
    pktRt.QueueRequests(0);
    rtLog().Trace("updateHWfromFlash done. rc=%d", RT_L3, rc);
    return rc;
}

// Writes the one flag of loc's chip, for routes when type is 0 and for paths otherwise. For chip 3
// the offset is 48 + 12 = 60 or 112 + 12 = 124.
int routeIO::downloadMPflags(loc_id_t loc, int flag, int type, unsigned char corr)
{
    if (notMaster("downloadMPflags. Not QMV, no download")) return 0;
    const unsigned off = (type == 0 ? MP_ROUTE_WORDS : MP_PATH_WORDS) + 4 * unsigned(loc.chip);
    rtLog().Trace("downloadMPflags. f%d-%d-%d offset=%d flag=%d corr=0x%x", RT_L2, loc.frame, loc.uid, loc.chip, off,
                  flag, unsigned(corr));
    int rc = pktRt.OpenWriteTable(loc, MP_FLAGS, off, 4, OPEN_FLASH, corr, 0);
    if (openFailed("downloadMPflags", rc)) return rc;
    uint8_t w[4];
    wire::put32le(w, uint32_t(flag));
    // The write carries correlator 0 where the open and close carry corr. DlBook::tableReply
    // relies on this and looks up the pending download when a flags reply has correlator 0.
    writeFailed("downloadMPflags", pktRt.WriteTableEntries(loc, MP_FLAGS, 0, 4, w, 0, 0));
    rc = pktRt.CloseTableEntries(loc, MP_FLAGS, COMMIT, corr, 0);
    closeFailed("downloadMPflags", rc);
    pktRt.QueueRequests(0);
    rtLog().Trace("downloadMPflags. done. rc=%d", RT_L2, rc);
    return rc;
}

// Rewrites the flags of one CEC in a single write. The CEC is taken from the first entry of
// smaList, and only the chip numbers of the others are looked at, so the entries must belong to
// the same CEC. An empty list returns -1.
int routeIO::clearMPflags(const std::list<loc_id_t>& smaList, int topology)
{
    if (notMaster("clearMPflags. Not QMV, no download")) return 0;
    if (smaList.empty()) return -1;
    RouteLogging& log = rtLog();
    const loc_id_t first = smaList.front();
    log.Trace("clearMPflags. Clearing %d MPflags for CEC: f%d-%d", RT_L2, int(smaList.size()), first.frame, first.uid);
    std::vector<unsigned int> valid;
    {
        // The block ends the life of the database object before any table request is made.
        DBaccess db;
        db.getRouteValidperCec(first, valid);
    }
    // Words 0 to 7 are the route flags, 8 to 15 the spare words and 16 to 23 the path flags. They
    // start as 0, the cleared value, so only flags to be kept need setting.
    uint32_t w[24] = {};
    for (unsigned c = 0; c < 8; ++c) {
        bool isValid = false, listed = false;
        for (unsigned v : valid) isValid = isValid || v == c;
        for (const loc_id_t& l : smaList) listed = listed || l.chip == c;
        // The write covers all eight chips, so flags that should survive must be put back. With
        // chips 0, 1 and 2 valid and chip 1 listed, 0 and 2 get the topology in both their words,
        // while 1 and 3 to 7 are written as 0.
        if (isValid && !listed) {
            w[c] = w[16 + c] = uint32_t(topology);
            log.Trace("clearMPflags. In valid list. Putting topo %d back in flag %d", RT_L3, topology, int(c));
        } else if (isValid) {
            log.Trace("clearMPflags. Both lists. Clearing %d", RT_L3, int(c));
        } else {
            log.Trace("clearMPflags. Neither list. clearing %d", RT_L3, int(c));
        }
    }
    uint8_t d[MP_ALL_WORDS];
    for (int i = 0; i < 24; ++i) wire::put32le(d + 4 * i, w[i]);
    // The open places the range at byte 48; the write below is relative to it and starts at 0.
    int rc = pktRt.OpenWriteTable(first, MP_FLAGS, MP_ROUTE_WORDS, MP_ALL_WORDS, OPEN_FLASH, CORR_CLEAR_FLAGS, 0);
    if (openFailed("clearMPflags", rc)) return rc;
    writeFailed("clearMPflags", pktRt.WriteTableEntries(first, MP_FLAGS, 0, MP_ALL_WORDS, d, CORR_CLEAR_FLAGS, 0));
    rc = pktRt.CloseTableEntries(first, MP_FLAGS, COMMIT, CORR_CLEAR_FLAGS, 0);
    closeFailed("clearMPflags", rc);
    pktRt.QueueRequests(0);
    log.Trace("clearMPflags. done. rc=%d", RT_L2, rc);
    return rc;
}

int routeIO::setMPavail(loc_id_t loc)
{
    if (notMaster("setMPavail - Not QMV, no download")) return 0;
    int rc = pktRt.AccessSCOMRegister(loc, 2, SCOM_TABLES_READY, TABLES_READY_BIT, TABLES_READY_BIT, 0, 0);
    pktRt.QueueRequests(0);
    rtLog().Trace("setMPavail done. rc=%d", RT_L2, rc);
    return rc;
}

// Asks for the first num_endpts entries of one route table; table 2 starts at byte 16384. The data
// does not come back from this call but in replies, which readTableReply handles. There is no
// master check, so a slave can read too.
int routeIO::uploadRoutes(loc_id_t loc, int num_endpts, int table)
{
    int rc = pktRt.OpenReadTable(loc, ROUTES, 0);
    if (rc < 0) {
        rtLog().Trace("uploadRoutes - OpenReadTable failed ERROR , rc=%d errno=%d", RT_L1, rc, errno);
        return rc;
    }
    unsigned off = unsigned(table) * 8192;
    for (int n : loads(num_endpts, int(WORDS_PER_WRITE))) {
        readFailed("uploadRoutes", pktRt.ReadTableEntries(loc, ROUTES, off, unsigned(n) * 8, 0));
        // The offset moves on even when a read failed, so the later blocks are still asked for at
        // their own places.
        off += unsigned(n) * 8;
    }
    rc = pktRt.CloseTableEntries(loc, ROUTES, END_READ, 0, 0);
    readCloseFailed("uploadRoutes", rc);
    pktRt.QueueRequests(0);
    return rc;
}

// Reads paths on master and slave alike; the role only changes the trace text. The requests carry
// CORR_READ, where the other two uploads use 0.
int routeIO::uploadPaths(loc_id_t loc, int num_endpts)
{
    rtLog().Trace(TKR_Glob::isaQMV() ? "uploadPaths - We are QMV, num_endpts=%d" : "uploadPaths - Not QMV, num_endpts=%d",
                  RT_L2, num_endpts);
    int rc = pktRt.OpenReadTable(loc, PATHS, CORR_READ);
    if (readOpenFailed("uploadPaths", rc)) return 0;
    unsigned off = 0;
    for (int n : loads(num_endpts, int(WORDS_PER_WRITE))) {
        readFailed("uploadPaths", pktRt.ReadTableEntries(loc, PATHS, off, unsigned(n) * 8, CORR_READ));
        off += unsigned(n) * 8;
    }
    rc = pktRt.CloseTableEntries(loc, PATHS, END_READ, CORR_READ, 0);
    readCloseFailed("uploadPaths", rc);
    pktRt.QueueRequests(0);
    return rc;
}

int routeIO::uploadMPflags(loc_id_t loc, int type)
{
    int rc = pktRt.OpenReadTable(loc, MP_FLAGS, 0);
    if (readOpenFailed("uploadMPflags", rc)) return rc;
    // The 32 bytes are the eight flags of 4 bytes for one type, which matches the eight words
    // readTableReply prints at most.
    readFailed("uploadMPflags", pktRt.ReadTableEntries(loc, MP_FLAGS, type == 0 ? MP_ROUTE_WORDS : MP_PATH_WORDS, 32, 0));
    rc = pktRt.CloseTableEntries(loc, MP_FLAGS, END_READ, 0, 0);
    readCloseFailed("uploadMPflags", rc);
    pktRt.QueueRequests(0);
    return rc;
}
