// A service processor's table file as the diagnostics would read it: open,
// read whole, trace the adapter's link data test record, close. No path of
// the system calls these.

#include <algorithm>

#include "CSP_MSGs.h"
#include "Diags.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"

namespace {

// The daemon is exiting: nothing answers any more.
constexpr int kExiting = 99;
// A service processor that keeps refusing is given up after this many
// answers, so the DIAGS thread cannot hang on it.
constexpr int kTries = 3;
// One read stays well inside the reply's 1400 data bytes.
constexpr uint32_t kChunk = 1024;

const char* const kUnexpected = "%s: Unexpected message (%d) originated from Kavu %d.";

int tableReply(Diags& d, uint8_t want, MSG*& m, const char* fn)
{
    int rc = d.awaitReply(want, m, fn, kUnexpected);
    return rc != 0 && d.exitSeen ? kExiting : rc;
}

// The link data test record, numbers big-endian: chip ids 4-11, route
// 24-31, data pattern 32-39, expected data 40-47, actual data 48-55, times
// executed 56-59, number completed 60-63.
constexpr size_t kRecordSize = 64;

void traceRecord(const char* fn, unsigned fileID, const std::vector<uint8_t>& d)
{
    if (d.size() < kRecordSize) {
        diagTrace(fn, "%s: File 0x%08x holds %u bytes, too few for a link data test record.", fn, fileID,
                  unsigned(d.size()));
        return;
    }
    const uint8_t* p = d.data();
    auto u64 = [](const uint8_t* x) { return static_cast<unsigned long long>(wire::get64be(x)); };
    diagTrace(fn, "%s: chip ids 0x%08x 0x%08x, executed %u", fn, wire::get32be(p + 4), wire::get32be(p + 8),
              wire::get32be(p + 56));
    diagTrace(fn, "%s: route 0x%016llx, data pattern 0x%016llx", fn, u64(p + 24), u64(p + 32));
    diagTrace(fn, "%s: expected data 0x%016llx, actual data 0x%016llx", fn, u64(p + 40), u64(p + 48));
    diagTrace(fn, "%s: number completed %u", fn, wire::get32be(p + 60));
}

}  // namespace

int Diags::getSMAfile(loc_id_t& loc, int port, unsigned fileID)
{
    const char* fn = "getSMAfile";
    diagTrace(fn, "%s: Reading file 0x%08x of frame %d, cage %d, adapter %d, port %d.", fn, fileID, int(loc.frame),
              int(loc.uid), int(loc.chip), port);
    uint32_t size = 0;
    for (int bad = 0;;) {
        if (exitSeen) return kExiting;
        if (TKR_Glob::isaQMV()) {
            diagpkt.OpenReadTable(loc, fileID, 0);
            diagpkt.QueueRequests(0);
        }
        MSG* m = nullptr;
        int rc = tableReply(*this, CSP_OPENREADTABLE, m, fn);
        if (rc != 0) return rc;
        const int mrc = m->returncode;
        if (auto* o = dynamic_cast<OpenReadTable_MSG*>(m)) size = o->filesize;
        delete m;
        if (mrc == 0) break;
        if (++bad == kTries) {
            diagTrace(fn, "Bad message return code = %d received", mrc);
            return -1;
        }
    }
    std::vector<uint8_t> data;
    for (int bad = 0; data.size() < size;) {
        if (exitSeen) return kExiting;
        const uint32_t want = std::min<uint32_t>(size - uint32_t(data.size()), kChunk);
        if (TKR_Glob::isaQMV()) {
            diagpkt.ReadTableEntries(loc, fileID, uint32_t(data.size()), want, 0);
            diagpkt.QueueRequests(0);
        }
        MSG* m = nullptr;
        int rc = tableReply(*this, CSP_READTBL, m, fn);
        if (rc != 0) return rc;
        auto* r = dynamic_cast<ReadTableEntries_MSG*>(m);
        if (m->returncode != 0 || r == nullptr) {
            const int mrc = m->returncode;
            delete m;
            if (++bad == kTries) {
                diagTrace(fn, "Bad message return code = %d received", mrc);
                return -1;
            }
            continue;
        }
        // A file shorter than it said ends the reading.
        const uint32_t got = r->dataoffset ? std::min(r->bytecount, want) : 0;
        data.insert(data.end(), r->dataoffset, r->dataoffset + got);
        delete m;
        if (got == 0) break;
    }
    traceRecord(fn, fileID, data);
    return SUCCESS;
}

int Diags::closeTable(loc_id_t& loc, int port, unsigned fileID)
{
    const char* fn = "closeTable";
    if (fileID < 0xE0000000u || fileID > 0xE0000007u) {
        diagTrace(fn, "%s: Invalid file ID 0x%08x.", fn, fileID);
        return -1;
    }
    for (int bad = 0;;) {
        if (exitSeen) return kExiting;
        if (TKR_Glob::isaQMV()) {
            diagpkt.CloseTableEntries(loc, fileID, 128, 0, 0);
            diagpkt.QueueRequests(0);
        }
        MSG* m = nullptr;
        int rc = tableReply(*this, CSP_CLOSETBL, m, fn);
        if (rc != 0) return rc;
        const int mrc = m->returncode;
        delete m;
        if (mrc == 0) {
            diagTrace(fn, "%s: File 0x%08x of adapter %d, port %d closed.", fn, fileID, int(loc.chip), port);
            return SUCCESS;
        }
        if (++bad == kTries) {
            diagTrace(fn, "Bad message return code = %d received", mrc);
            return -1;
        }
    }
}
