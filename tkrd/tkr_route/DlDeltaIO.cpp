// Delta writes of changed route and path words, their read-back, and the
// engineering input files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "DlTableIO.h"
#include "LumoPath.h"
#include "PktLib.h"
#include "RouteLog.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"

using namespace rttable;

namespace {

// Used for path runs as well as for downloadDeltaRoutes, so a reply with this value does not tell
// which kind of download it belongs to.
constexpr unsigned char CORR_MENU = 7;
constexpr unsigned char CORR_REROUTE = 41;
// uploadDeltas opens and closes with this value, while its reads carry the caller's own
// correlator.
constexpr unsigned char CORR_READ = 9;
constexpr size_t WORD_FILE_MAX = 1 << 20;   // an engineering file is a few KB

// A true result makes the caller return 0 operations, and deltaProcessing then records nothing to
// wait for.
bool notMaster(const char* text)
{
    if (TKR_Glob::isaQMV()) return false;
    rtLog().Trace(text, RT_L2);
    return true;
}

// The subtables lie one after another with ROUTE_ENTRIES words of 8 bytes each. Subtable 2, index
// 5 starts at (2 * ROUTE_ENTRIES + 5) * 8.
unsigned routeByte(int subtable, int index) { return (unsigned(subtable) * ROUTE_ENTRIES + unsigned(index)) * 8; }

// The tables take big-endian words, so each one is converted explicitly and the result does not
// depend on the byte order of the host.
std::vector<uint8_t> be(const uint64_t* w, size_t n)
{
    std::vector<uint8_t> d(n * 8);
    for (size_t i = 0; i < n; ++i) wire::put64be(&d[i * 8], w[i]);
    return d;
}

struct Target {
    // File and flags belong together: the flash table is opened with OPEN_FLASH, the adapter's own
    // table with OPEN_DELTA_RUN.
    unsigned file = 0;
    unsigned char flags = 0;
    unsigned char update = 0;   // correlator of the copies from flash; 0: none
};

// Where the valid words of a route delta go, by its correlator.
Target targetOf(unsigned char corr)
{
    // The flash cases name a second correlator because the hardware must still be updated from
    // flash afterwards. Words in the adapter table take effect without that step, so update is 0.
    switch (corr) {
    case 7:
    case 28: return {ROUTES, OPEN_FLASH, 21};
    case 24: return {ROUTES, OPEN_FLASH, 20};
    default: return {ADAPTER_ROUTES, OPEN_DELTA_RUN, 0};   // 41, 64, 65
    }
}

}  // namespace

// Writes amt consecutive words into each of the four subtables, starting at every given index.
// regs is ordered by index, then subtable, then word. Unlike the dlValid methods this returns a
// result code and not a number of operations.
int routeIO::downloadDeltaRoutes(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> index, int amt,
                                 unsigned char origin, unsigned char commitFlag)
{
    if (notMaster("downloadDeltaRoutes - Not QMV, no download")) return 0;
    RouteLogging& log = rtLog();
    if (index.size() == 1)
        log.Trace("downloadDeltaRoutes QMV, Vec-size=%d index=%d origin=%d commitFlag=%d", RT_L2, int(regs.size()),
                  index[0], int(origin), int(commitFlag));
    else
        log.Trace("downloadDeltaRoutes QMV, Vec-size=%d index-size=%d origin=%d commitFlag=%d", RT_L2,
                  int(regs.size()), int(index.size()), int(origin), int(commitFlag));
    // The menu's word count over 4 can be 0 and its index list empty: a
    // unit of 0 words fits nothing and is refused, not divided by.
    const size_t unit = size_t(amt > 0 ? amt : 0) * index.size() * 4;
    // One full set is amt * 4 words per index: amt 2 with three indices needs 24, and 20 words are
    // refused.
    if (unit == 0 || regs.size() % unit != 0) {
        log.Trace("downloadDeltaRoutes - regs.size and amt disproportional", RT_L1);
        return -1;
    }
    // Origin 1 writes the flash table and 2 the adapter's own; any other value ends here before a
    // table is opened.
    if (origin != 1 && origin != 2) return 0;
    const unsigned file = origin == 1 ? ROUTES : ADAPTER_ROUTES;
    const unsigned char flags = origin == 1 ? OPEN_FLASH : OPEN_ADAPTER;
    // The table is opened from offset 0, so the write offsets below count from the start of the
    // table.
    int rc = pktRt.OpenWriteTable(loc, file, 0, 0x8000, flags, CORR_MENU, 0);
    if (rc < 0) {
        log.Trace("downloadDeltaRoutes - OpenWriteTable() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
        return rc;
    }
    for (size_t i = 0; i < index.size(); ++i)
        for (int s = 0; s < 4; ++s) {
            // With amt 2, the words of the second index for subtable 3 start at (4 * 1 + 3) * 2 =
            // 14.
            const size_t first = (4 * i + size_t(s)) * size_t(amt);
            unsigned off = routeByte(s, index[i]);
            // One write carries at most WORDS_PER_WRITE words; a longer block is cut up, and the
            // table offset and the position in regs advance together.
            for (size_t done = 0; done < size_t(amt);) {
                const size_t n = std::min<size_t>(WORDS_PER_WRITE, size_t(amt) - done);
                std::vector<uint8_t> d = be(&regs[first + done], n);
                int w = pktRt.WriteTableEntries(loc, file, off, unsigned(d.size()), d.data(), CORR_MENU, 0);
                if (w < 0) log.Trace("downloadDeltaRoutes. WriteTableEntries rc=%d", RT_L1, w);
                off += unsigned(d.size());
                done += n;
            }
        }
    rc = pktRt.CloseTableEntries(loc, file, COMMIT, CORR_MENU, 0);
    if (rc < 0) log.Trace("downloadDeltaRoutes - CloseWrite() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
    pktRt.QueueRequests(0);
    // Only a flash write with commitFlag 3 is also brought into the hardware. The update takes a
    // word number across all subtables, hence s * ROUTE_ENTRIES, where the writes used a byte
    // offset.
    if (origin == 1 && commitFlag == 3)
        for (size_t i = 0; i < index.size(); ++i)
            for (int s = 0; s < 4; ++s) updateHWfromFlash(loc, ROUTE, index[i] + s * int(ROUTE_ENTRIES), amt, 19);
    return rc;
}

// Writes only the words marked valid and returns the number of operations queued, which
// deltaProcessing uses as the number of replies to expect. One destination with four valid words
// and correlator 7 gives one open, four writes, one close and four copies of two operations each,
// 14 in all; with 41 there are no copies and the result is 6.
int routeIO::dlValidDeltaRoutes(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> index,
                                std::vector<bool> valid, unsigned char corr)
{
    if (notMaster("dlValidDeltaRoutes - Not QMV, no download")) return 0;
    RouteLogging& log = rtLog();
    if (index.size() == 1)
        log.Trace("dlValidDeltaRoutes f%d-%d-%d, Vec-size=%d index=%d corr=0x%x", RT_L2, loc.frame, loc.uid, loc.chip,
                  int(regs.size()), index[0], unsigned(corr));
    else
        log.Trace("dlValidDeltaRoutes f%d-%d-%d, Vec-size=%d index-size=%d corr=0x%x", RT_L2, loc.frame, loc.uid,
                  loc.chip, int(regs.size()), int(index.size()), unsigned(corr));
    // With nothing valid the table is not even opened, so the result 0 really means that no reply
    // will come.
    bool any = false;
    for (bool v : valid) any = any || v;
    if (!any) {
        log.Trace("dlValidDeltaRoutes - No valid routes to download, returning", RT_L2);
        return 0;
    }
    if (regs.size() % 4 != 0) {
        log.Trace("dlValidDeltaRoutes - regs.size and amt disproportional", RT_L1);
        return -1;
    }
    const Target t = targetOf(corr);
    // Only words that exist in all three vectors are written.
    const size_t n = std::min({index.size(), regs.size() / 4, valid.size() / 4});
    int ops = 0;
    int rc = pktRt.OpenWriteTable(loc, t.file, 0, 0x8000, t.flags, corr, 0);
    if (rc < 0) {
        log.Trace("dlValidDeltaRoutes - OpenWriteTable() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
        log.Trace("dlValidDeltaRoutes done. rc=%d", RT_L2, rc);
        return rc;
    }
    ++ops;
    for (size_t i = 0; i < n; ++i)
        for (int s = 0; s < 4; ++s) {
            // Words that are not valid keep their present value in the table. They are skipped one
            // by one, so each valid word needs its own write of 8 bytes.
            if (!valid[4 * i + size_t(s)]) continue;
            log.Trace("dlValidDeltaRoutes. Writing subtable: %d", RT_L3, s);
            uint8_t w[8];
            wire::put64be(w, regs[4 * i + size_t(s)]);
            int r = pktRt.WriteTableEntries(loc, t.file, routeByte(s, index[i]), 8, w, corr, 0);
            if (r < 0) log.Trace("dlValidDeltaRoutes. WriteTableEntries rc=%d", RT_L1, r);
            ++ops;
        }
    rc = pktRt.CloseTableEntries(loc, t.file, COMMIT, corr, 0);
    if (rc < 0) log.Trace("dlValidDeltaRoutes - CloseWrite() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
    ++ops;
    pktRt.QueueRequests(0);
    // The copies come after the commit, because they take the words from the flash table that was
    // just written. Each one adds two operations.
    if (t.update != 0)
        for (size_t i = 0; i < n; ++i)
            for (int s = 0; s < 4; ++s) {
                if (!valid[4 * i + size_t(s)]) continue;
                updateHWfromFlash(loc, ROUTE, index[i] + s * int(ROUTE_ENTRIES), 1, t.update);
                ops += 2;
            }
    log.Trace("dlValidDeltaRoutes done. IOopers=%d", RT_L2, ops);
    return ops;
}

// Writes each valid word under an open and close of its own, so three operations are counted per
// word. The estimate for reroutes in deltaProcessing rests on this figure and must change with it.
int routeIO::dlValidAdapDeltas(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> index,
                               std::vector<bool> valid)
{
    if (notMaster("dlValidAdapDeltas - Not QMV, no download")) return 0;
    RouteLogging& log = rtLog();
    const size_t n = std::min({index.size(), regs.size() / 4, valid.size() / 4});
    int ops = 0;
    for (size_t i = 0; i < n; ++i)
        for (int s = 0; s < 4; ++s) {
            if (valid[4 * i + size_t(s)]) {
                // The open covers just the 8 bytes of this word, which is why the write below uses
                // offset 0 and not the table offset.
                int rc = pktRt.OpenWriteTable(loc, ADAPTER_ROUTES, routeByte(s, index[i]), 8, OPEN_DELTA,
                                              CORR_REROUTE, 0);
                if (rc < 0) {
                    log.Trace("dlValidAdapDeltas - OpenWriteTable() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
                    return rc;
                }
                uint8_t w[8];
                wire::put64be(w, regs[4 * i + size_t(s)]);
                log.Trace("dlValidAdapDeltas. Index: %d  Writing subtable: %d", RT_L3, index[i], s);
                int r = pktRt.WriteTableEntries(loc, ADAPTER_ROUTES, 0, 8, w, CORR_REROUTE, 0);
                if (r < 0) log.Trace("dlValidAdapDeltas. WriteTableEntries rc=%d", RT_L1, r);
                r = pktRt.CloseTableEntries(loc, ADAPTER_ROUTES, COMMIT, CORR_REROUTE, 0);
                if (r < 0) log.Trace("dlValidAdapDeltas - CloseWrite() failed ERROR, rc=%d errno=%d", RT_L1, r, errno);
                ops += 3;
            }
            pktRt.QueueRequests(0);
        }
    log.Trace("dlValidAdapDeltas done. IOopers=%d", RT_L2, ops);
    return ops;
}

// Cuts the destinations into runs of consecutive numbers, because one open covers one contiguous
// range. Indices 4, 5, 6, 9 give two runs; if each fits in one write, that is 3 + 3 = 6
// operations. The input is not sorted, so 5, 4 also makes two runs.
int routeIO::downloadDeltaPaths(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> indices)
{
    RouteLogging& log = rtLog();
    log.Trace("downloadDeltaPaths. indices.size=%d  regs.size=%d", RT_L2, int(indices.size()), int(regs.size()));
    if (regs.size() != indices.size()) {
        log.Trace("downloadDeltaPaths ERROR. regs and indices not equal size", RT_L1);
        return -1;
    }
    int ops = 0;
    std::vector<uint64_t> runRegs;
    std::vector<int> runIdx;
    auto send = [&]() {
        int r = downloadSeqDeltaPaths(loc, runRegs, runIdx);
        // A run that was refused adds nothing to the count, and the remaining runs are still sent.
        if (r > 0) ops += r;
        runRegs.clear();
        runIdx.clear();
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        // A run ends where the next index is not exactly one higher; a repeated index also starts
        // a new run.
        if (!runIdx.empty() && indices[i] != runIdx.back() + 1) send();
        runIdx.push_back(indices[i]);
        runRegs.push_back(regs[i]);
    }
    if (!runIdx.empty()) {
        log.Trace("downloadDeltaPaths Last block case. size: %d", RT_L3, int(runIdx.size()));
        send();
    }
    log.Trace("downloadDeltaPaths done. operation count=%d", RT_L2, ops);
    return ops;
}

// Writes one run of path words. Only indices[0] is used for the position, so the caller must pass
// consecutive destinations, as downloadDeltaPaths does.
int routeIO::downloadSeqDeltaPaths(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> indices)
{
    if (notMaster("downloadSeqDeltaPaths. Not QMV, no download")) return 0;
    if (indices.empty() || regs.size() != indices.size()) return 0;
    RouteLogging& log = rtLog();
    const unsigned n = unsigned(regs.size());
    int rc = pktRt.OpenWriteTable(loc, ADAPTER_PATHS, unsigned(indices[0]) * 8, n * 8, OPEN_ADAPTER, CORR_MENU, 0);
    if (rc < 0) {
        log.Trace("downloadSeqDeltaPaths - OpenWriteTable() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
        return rc;
    }
    int ops = 1;
    // Offsets count from the start of the opened range, not from the start of the path table.
    unsigned off = 0;
    for (unsigned done = 0; done < n;) {
        const unsigned k = std::min(WORDS_PER_WRITE, n - done);
        std::vector<uint8_t> d = be(&regs[done], k);
        int w = pktRt.WriteTableEntries(loc, ADAPTER_PATHS, off, unsigned(d.size()), d.data(), CORR_MENU, 0);
        if (w < 0) log.Trace("downloadSeqDeltaPaths. WriteTableEntries rc=%d", RT_L1, w);
        off += unsigned(d.size());
        done += k;
        // Each block counts as one operation beside the open and the close: one word more than
        // WORDS_PER_WRITE makes two writes and four operations.
        ++ops;
    }
    rc = pktRt.CloseTableEntries(loc, ADAPTER_PATHS, COMMIT, CORR_MENU, 0);
    if (rc < 0) log.Trace("downloadSeqDeltaPaths - CloseWrite() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
    ++ops;
    pktRt.QueueRequests(0);
    log.Trace("downloadSeqDeltaPaths done. operation count=%d", RT_L3, ops);
    return ops;
}

// Queues the reading of amt words from the adapter's route or path table. The words are not
// returned here; the result is only that of the close.
int routeIO::uploadDeltas(loc_id_t loc, int index, int table, int subtable, int amt, unsigned char corr)
{
    RouteLogging& log = rtLog();
    if (subtable > 3) {
        log.Trace("uploadDeltas - subtable %d too large.", RT_L1, subtable);
        return -1;
    }
    unsigned file = 0, off = unsigned(index) * 8;
    if (table == 0) {
        log.Trace("uploadDeltas - Reading the Route table. subtable=%d", RT_L2, subtable);
        file = ADAPTER_ROUTES;
        // A route subtable takes 8192 bytes: index 10 in subtable 3 starts at 80 + 24576 = 24656.
        // The path table has no subtables, so the argument has no effect there.
        off += unsigned(subtable) * 8192;
    } else if (table == 1) {
        log.Trace("uploadDeltas - Reading the Path table.", RT_L2);
        file = ADAPTER_PATHS;
    } else {
        log.Trace("uploadDeltas - Unsupported table.", RT_L1);
        return -1;
    }
    int rc = pktRt.OpenReadTable(loc, file, CORR_READ);
    if (rc < 0) {
        log.Trace("uploadDeltas - OpenReadTable() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
        return rc;
    }
    const int per = int(WORDS_PER_WRITE);
    // Reads are cut to WORDS_PER_WRITE words. With amt 0 or less nothing is read, but the table is
    // still opened and closed.
    for (int left = amt; left > 0;) {
        const int n = left > per ? per : left;
        int r = pktRt.ReadTableEntries(loc, file, off, unsigned(n) * 8, corr);
        if (r < 0) log.Trace("uploadDeltas. ReadTableEntries rc=%d", RT_L1, r);
        off += unsigned(n) * 8;
        left -= n;
    }
    rc = pktRt.CloseTableEntries(loc, file, END_READ, CORR_READ, 0);
    if (rc < 0) log.Trace("uploadDeltas - CloseRead() failed ERROR, rc=%d errno=%d", RT_L1, rc, errno);
    pktRt.QueueRequests(0);
    return rc;
}

// ---- engineering input files --------------------------------------------------------------

std::string routeIO::inputDir()
{
    std::string v = TKR_Glob::ReadKavuText(lumo::path("/opt/lumo/data/kavuconfig.def"), "TKR_ROUTING_INPUT_DIR");
    // Only an absolute path is accepted from the configuration; an empty or relative value falls
    // back to /tmp.
    return !v.empty() && v[0] == '/' ? v : "/tmp";
}

// Reads hexadecimal words separated by white space, with or without 0x, and appends them. "0x1F 2a
// zz 5" gives 31 and 42 and stops at zz; the words before the bad token are kept and the caller is
// not told.
void routeIO::parseWords(const std::string& text, std::vector<uint64_t>& out)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i == n) break;
        size_t j = i;
        // The prefix is skipped before the digits are counted, so a lone "0x" has no digits and
        // ends the reading.
        if (j + 1 < n && text[j] == '0' && (text[j + 1] == 'x' || text[j + 1] == 'X')) j += 2;
        const size_t digits = j;
        uint64_t v = 0;
        while (j < n && std::isxdigit(static_cast<unsigned char>(text[j]))) {
            const char c = char(std::tolower(static_cast<unsigned char>(text[j])));
            // Each digit moves the value up by four bits: "1f" goes from 1 to 16 + 15 = 31. A 17th
            // digit would push the top bits out, which is why longer tokens are refused below.
            v = (v << 4) | uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
            ++j;
        }
        // A token that is not one hexadecimal number (or is longer than 16
        // digits) ends the reading: what follows it is not trusted.
        if (j == digits || j - digits > 16 || (j < n && !std::isspace(static_cast<unsigned char>(text[j])))) return;
        out.push_back(v);
        i = j;
    }
}

int routeIO::readWordFile(const std::string& path, std::vector<uint64_t>& out)
{
    // The words end up in flash and adapters: never through a link, only
    // from a regular file of this process's own user.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    // The checks are made on the opened descriptor, so they hold for the very file that is read
    // below, even if the name is pointed elsewhere meanwhile. O_NONBLOCK in the open keeps a FIFO
    // without a writer from blocking before it can be refused here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size < 0 ||
        size_t(st.st_size) > WORD_FILE_MAX) {
        ::close(fd);
        return -1;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        text.append(buf, size_t(k));
        // The file may grow after its size was checked, so the limit is applied again while
        // reading; text ends at most one buffer above it.
        if (text.size() > WORD_FILE_MAX) break;
    }
    ::close(fd);
    parseWords(text, out);
    return 0;
}

namespace {

int readEngineeringFile(const char* name, const char* me, std::vector<uint64_t>& regs, int& amt)
{
    const std::string path = lumo::path(routeIO::inputDir() + "/" + name);
    std::vector<uint64_t> words;
    if (routeIO::readWordFile(path, words) != 0) {
        rtLog().Trace((std::string(me) + ". Cannot open %s").c_str(), RT_L1, path);
        return -1;
    }
    // The words are added behind those already in regs, while amt counts this file alone: 8 words
    // before and 4 in the file give 12 in regs and amt 4. If the file cannot be read, both stay
    // unchanged.
    regs.insert(regs.end(), words.begin(), words.end());
    amt = int(words.size());
    rtLog().Trace((std::string(me) + ". regs in vector: %d").c_str(), RT_L2, int(regs.size()));
    return 0;
}

}  // namespace

// amt is the word count of the whole file. downloadDeltaRoutes wants the number of words per
// subtable and index, so it cannot be passed on unchanged.
int routeIO::getRoutesFromFile(std::vector<uint64_t>& regs, int& amt)
{
    return readEngineeringFile("Routing.routes.in", "getRoutesFromFile", regs, amt);
}

int routeIO::getPathsFromFile(std::vector<uint64_t>& regs, int& amt)
{
    return readEngineeringFile("Routing.paths.in", "getPathsFromFile", regs, amt);
}
