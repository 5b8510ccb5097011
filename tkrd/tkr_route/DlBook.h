#ifndef DL_BOOK_H
#define DL_BOOK_H

// The route manager's download side: what it sent to each adapter and CEC,
// how each table reply is counted by its correlator (user1), how an
// adapter's ideal download steps from route table to path table to MP-flag
// words, when an adapter and a CEC are finished and the CEC's download
// window is given back, the delta and full-path planners, the error texts
// and the tally in the route log. Also the handlers of the ideal downloads,
// the service-processor replies and asyncs that drive all this.
//
// One object per route controller (`downloads(R)`), reading and writing the
// controller's fields (counts, topology, route model); everything runs on
// the ROUTE thread and is unlocked, except the CEC registry, which locks
// itself.
//
// Window uses: every use this object takes (beginWindow) is given back once
// (endWindow), by the step that finishes what it was taken for; a use that
// the bring-up took for the route manager and handed over in its message is
// given back as soon as the handler holds its own, or when it gives up.
// Each use is given back with the generation it was taken in: one taken
// before the CEC's count was reset (its service processor went away) is not
// given back after it.

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CecStates.h"
#include "DlTableIO.h"
#include "HwWire.h"

class MSG;
class TKR_Route;

struct dlError {
    int DBerrors = 0;
    int CSPerrors = 0;
};

// Window uses a download holds until its last reply: the other tasks'
// requests are not served in order with the route manager's, so another
// task's end-download could overtake writes still queued here. Given back
// with endUse's texts.
struct heldWindow {
    WindowUses taken;
    const char* zeroText = nullptr;
    const char* busyText = nullptr;
    const char* countText = nullptr;
};

// One adapter under an ideal download.
struct routeLocs {
    loc_id_t sentLoc;
    int routeSuccessCnt = 0;
    int pathSuccessCnt = 0;
    int MPflagsSuccessCnt = 0;
    int whichSmaNeedsRoutes = 0;   // -1 late adapter, -2 recabled
    uint16_t epId = 0xFFFF;
    uint16_t scn = 0xFFFF;
    bool success = false;
    dlError dlErrors;
    // A late or recabled adapter counted on its CEC (storeCEC): its end is
    // counted there too (finishCEC).
    bool onTally = false;
    heldWindow held;
    // The replies this download waits for, counted when its requests were
    // queued: a later download's counts never decide this one's steps.
    int routeExpect = 0;   // ideal: the route table's requests
    int pathExpect = 0;    // ideal: the path table's requests
    int expect = 0;        // whole tables: every reply, the copies included
    int copyCnt = 0;       // whole tables: copies from flash answered
    int copyExpect = 0;    // ... and queued
};

// One delta or full-path download sent to one adapter.
struct deltaLocs {
    loc_id_t sentLoc;
    int routeOrPath = 0;   // 1: boot path check, 2: post-IPL check into flash
    int cnt = 0;
    int magic = 0;
    unsigned char corr = 0;   // the path checks': 43 or 44, ended on their CEC
    std::vector<int> indices;
    bool success = true;
    bool finished = false;
    dlError dlErrors;
    heldWindow held;
};

// One CEC seen by the downloads.
struct CECs {
    int CECframe = 0;
    int CECcage = 0;
    int numSMAs = 0;
    int finishSMAs = 0;
    int numSMAs_NeedsRoutes = 0;
    int finishSMAs_NeedsRoutes = 0;
    int numSMAs_PathChk = 0;
    int finishSMAs_PathChk = 0;
    int numDeltas = 0;
    int deltaDlReady = 0;
    int errors = 0;
    // Window uses taken for the ideal downloads (5) and the boot path
    // checks (43) of this CEC, given back when that kind is done.
    WindowUses usesNeedsRoutes;
    WindowUses usesPathChk;
};

// Correlators the route manager puts in user1.
namespace dlcorr {
constexpr unsigned char IDEAL = 5;
constexpr unsigned char DELTA_IO = 7;
constexpr unsigned char FROM_FLASH = 19;
constexpr unsigned char LINKUP_FROM_FLASH = 20;
constexpr unsigned char RECABLE_FROM_FLASH = 21;
constexpr unsigned char NOT_READY = 22;   // setDeltaReady only
constexpr unsigned char READY = 23;       // setDeltaReady only
constexpr unsigned char LINKUP_DELTA = 24;
constexpr unsigned char LATE_ADAPTER = 25;
constexpr unsigned char RECABLE = 27;
constexpr unsigned char RECABLE_DELTA = 28;
constexpr unsigned char CLEAR_FLAGS = 39;
constexpr unsigned char REROUTE = 41;
constexpr unsigned char PATHCHK_BOOT = 43;
constexpr unsigned char PATHCHK_POST_IPL = 44;
constexpr unsigned char PATHCHK_UPLOAD = 45;   // reads of an adapter's path table before its check
constexpr unsigned char FULL_PATH = 48;
constexpr unsigned char SWLINKUP_DELTA = 64;
constexpr unsigned char SWLINKDOWN_DELTA = 65;
}  // namespace dlcorr

// Identity of locations in the bookkeeping: the same location is the same
// whole word; the same CEC, the same frame and cage; a CEC's own location
// is type SMA, chip 0, network and plane 0.
namespace dlloc {
inline bool sameLoc(const loc_id_t& a, const loc_id_t& b) { return a.word() == b.word(); }
inline bool sameCec(const loc_id_t& a, const loc_id_t& b) { return a.frame == b.frame && a.uid == b.uid; }
inline loc_id_t cecLoc(unsigned frame, unsigned cage)
{
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    l.type = SMA;
    return l;
}
}  // namespace dlloc

class DlBook {
public:
    explicit DlBook(TKR_Route& r) : R(r) {}
    DlBook(const DlBook&) = delete;
    DlBook& operator=(const DlBook&) = delete;

    // --- reply bookkeeping ---------------------------------------------
    // 0: the reply belongs to a counted ideal download; non-zero on an
    // error reply: the failure may end a counted step (see isLocDlComplete).
    int processReplyCorr(loc_id_t loc, unsigned char corr, const char* name, int type);
    // 0 counted (loc := the reply's location), -1 unknown location, -2
    // nothing pending.
    int incSuccessCnt(MSG* msgBuf, unsigned fileId, loc_id_t& loc);
    int returnSuccCnt(loc_id_t loc, unsigned fileId);
    int returnFailCnt(loc_id_t loc);
    int pathMPflagsBcast(loc_id_t loc, unsigned fileId, unsigned char corr);
    void isLocDlComplete(loc_id_t loc, unsigned fileId, unsigned char corr);
    void removeAck(loc_id_t loc, int failureFlag);
    int saveError(loc_id_t loc, int type);
    int storeCEC(loc_id_t loc, int dbError, int addFlag, unsigned char corr);
    void finishCEC(loc_id_t loc, unsigned char corr);
    void CEClistCleanUp(const std::list<loc_id_t>& SMAs);
    void removeFromFinished(loc_id_t loc);
    void removePendingLocs(loc_id_t loc);
    // An adapter's ideal download ends failed: off pendingLocs, its tables
    // marked failed, its end counted on its CEC.
    void failIdeal(loc_id_t loc, unsigned char corr);
    // The pending download of loc, of whatever kind, ends failed (its
    // held uses given back, its end counted on its CEC).
    void endPendingFailed(loc_id_t loc);
    // A whole-table download (25, 27) ends once every reply it waits for
    // is in: applied when none failed, else failed.
    void endWholeIfDone(loc_id_t loc, unsigned char corr);
    // A reply of a copy from flash into the adapter (19): counted for the
    // whole-table download of loc that queued it; false when none waits
    // for one (a parity refresh, the menu).
    bool copyReply(loc_id_t loc, bool failed);
    // The adapter counted on its CEC's tally (storeCEC with corr), the CEC
    // marked delta-ready when new to it; true when the CEC is on the tally.
    bool countOnCec(loc_id_t loc, unsigned char corr);
    // Adapters whose last download failed on the service processor's
    // replies: their tables are written again at the CEC's next chance (it
    // is IPL-ready again, its next path check), as a late adapter's; the
    // tally names them meanwhile.
    std::list<loc_id_t> retryLocs;
    bool downloading(const loc_id_t& loc) { return pendingOf(loc) != pendingLocs.end(); }
    // A chance that finds an adapter still being written is owed to it: if
    // that download fails, its tables are written again at once.
    void retryFailed(loc_id_t cec);
    // Replies still to come of an adapter's download that ended before its
    // last reply (a later download of the adapter replaced it), keyed as
    // flashStale. The requests of one adapter are answered in order, so
    // the next that many replies of its downloads are the earlier one's:
    // they count for nobody.
    std::map<uint32_t, int> earlierReplies;
    // The replies a pending download still waits for.
    static int unanswered(const routeLocs& r);
    // Adapters whose path table changed in the adapter only (path deltas,
    // whole path tables into the adapter): the flash copy they load at an
    // IPL is older than the model, so their next path check writes the
    // path table into flash again. Keyed by frame, cage and chip.
    std::set<uint32_t> flashStale;
    static uint32_t adapterKey(const loc_id_t& l) { return (uint32_t(l.frame) << 12) | (uint32_t(l.uid) << 4) | l.chip; }
    bool isFlashStale(const loc_id_t& l) const { return flashStale.count(adapterKey(l)) != 0; }
    static const char* commLayerErr(int err);
    void CSPLayerErr(int err);
    void showTally(int locsPer);

    // --- deltas and full path tables ------------------------------------
    void deltaProcessing(unsigned char corr);
    void fullPathDlProcessing();
    void trackDeltas(loc_id_t loc, int error, unsigned char corr);
    void setDeltaReady(loc_id_t loc, unsigned char corr, int errors);
    int isCECDeltaReady(loc_id_t loc);
    void removeDeltas(loc_id_t loc);
    void removeFromPTmod(loc_id_t loc);

    // --- handlers -------------------------------------------------------
    void smaNeedsRoutes(MSG* m);        // 170
    void smaPathChk(MSG* m);            // 189
    void smaNotUsed(MSG* m);            // 190
    void openWriteReply(MSG* m);        // 86
    void writeTableReply(MSG* m);       // 90
    void closeTableReply(MSG* m);       // 91
    void openReadReply(MSG* m);         // 85
    void readTableReply(MSG* m);        // 89
    void scomReply(MSG* m);             // 92
    void clearNoteReply(MSG* m);        // 105
    void beginDownloadReply(MSG* m);    // 111
    void endDownloadReply(MSG* m);      // 112
    void sysInfoReply(MSG* m);          // 113
    void traceLogReply(MSG* m);         // 117
    void cspAsync(MSG* m);              // 152-156
    void vportDown(MSG* m);             // 187

    // --- one adapter's whole tables, outside the boot downloads ----------
    // (late adapters, correlator 25; recabled adapters, 27). `who` is the
    // handler's name in the traces ("SmaLinkUp", "SmaRecable").
    //
    // The model's ideal route and path tables of the adapter with endpoint
    // id epId, R.AR pointing at its routes: 0, or -1 after "<who> - ERROR.
    // in generateAdapterRoutes" (or "in generatePathTable", "AdapterRoutes
    // object not set").
    int adapterIdealTables(loc_id_t loc, unsigned short epId, const char* who);
    // The adapter goes (back) on pendingLocs for a whole-table download:
    // which -1 late, -2 recabled; onTally when storeCEC counted it on its
    // CEC. Sets activeIdealDownLoad (and handleNewTopology false).
    routeLocs& pendWholeTables(loc_id_t loc, unsigned short epId, unsigned short scn, int which, bool onTally,
                               const char* who);
    // Queues the adapter's whole tables at once: routes and paths, and for
    // 25 the two valid words; both tables then copied from flash into the
    // adapter. The caller holds the CEC's window. 0, or -1 when the tables
    // are missing.
    // The record's expected replies are set from what was queued; nothing
    // queued ends it failed.
    int queueWholeTables(routeLocs& rec, unsigned char corr, const char* who);
    // After the queueing: activeIdealDownLoad cleared and handleNewTopology
    // set ("<time> - <who> - setNewTopology - TRUE") only when no counted
    // ideal download is still under way; otherwise the last one's end does
    // it (finishCEC).
    void wholeTablesQueued(const char* who);
    // The end of a whole-table download, after removeAck: its CEC counts
    // it finished and its held window uses go back.
    void wholeTablesEnded(loc_id_t loc, const routeLocs& done, unsigned char corr);
    // Route deltas towards `dest` for every adapter of `srcs` but dest
    // (consumed); the caller plans them (deltaProcessing).
    void deltasTowards(loc_id_t dest, std::list<loc_id_t>& srcs);

    // --- window uses ------------------------------------------------------
    // One use of the CEC's window with the caller's traces: countText
    // (frame, cage, count), then at count 1 openingText (frame, cage) and
    // the begin-download request, else alreadyText (frame, cage; null:
    // none). `gen` gets the use's generation, to give it back with.
    int takeUse(loc_id_t loc, unsigned short seconds, const char* countText, const char* openingText,
                const char* alreadyText, unsigned& gen);
    // One use of the CEC's window; the begin-download request (seconds)
    // leaves when it is the first, after the trace `beginText`. `who`
    // names the caller in the use-count traces.
    int takeWindow(const char* who, loc_id_t loc, unsigned short seconds, const char* beginText, unsigned& gen);
    // One use of generation `gen` given back; the end-download request
    // leaves at 0, after the trace `endText` (null: "<time> - <who> -
    // Calling CspEnd for f-c").
    int giveWindow(const char* who, loc_id_t loc, unsigned gen, const char* endText = nullptr);
    // One use of generation `gen` given back with the caller's traces:
    // zeroText (time stamp, frame, cage; null: none) before the
    // end-download request at 0, else busyText (the same values; null:
    // none); then countText (frame, cage, count). A use of an earlier
    // generation changes nothing (-98).
    int endUse(loc_id_t loc, unsigned gen, const char* zeroText, const char* busyText, const char* countText);
    // The uses held by a download, given back (once: h is emptied).
    void giveHeld(loc_id_t loc, heldWindow& h);
    // A use (generation gen) taken for downloads just queued: held by
    // `rec` until its last reply, or, without a record (nothing was
    // queued), given back now.
    void holdUntilDone(loc_id_t loc, deltaLocs* rec, unsigned gen, const char* zeroText, const char* busyText,
                       const char* countText);

    std::list<routeLocs> pendingLocs, finishedLocs;
    // finishedDeltaList keeps the last FINISHED_DELTAS_KEPT; the tally
    // counts every finished delta in deltaTally.
    std::list<deltaLocs> pendingDeltaList, finishedDeltaList;
    static constexpr size_t FINISHED_DELTAS_KEPT = 64;
    struct {
        int finished = 0, errors = 0, failed = 0;
    } deltaTally;
    // The valid words cleared for a CEC (correlator 39, three requests),
    // with the window use held until their last reply.
    void holdClearFlags(loc_id_t loc, unsigned gen, bool withUse, const char* zeroText, const char* countText);
    std::list<CECs> downloadedCECs;
    routeIO io;

private:
    // Service-processor vport downs seen per frame and cage (vportDown).
    std::map<std::pair<unsigned, unsigned>, unsigned> vportDownsSeen;
    // Adapters a chance of their CEC found being written (retryFailed).
    std::set<uint32_t> chanceMissed;
    // A failed download ended: the chance it missed is taken now.
    void retryMissedChance(loc_id_t loc);
    // The adapter's whole tables once more, as for its link up.
    void writeAgain(loc_id_t loc);
    // True (and taken) when the reply is one of an earlier download.
    bool earlierReply(loc_id_t loc, unsigned char corr, unsigned file);
    std::list<CECs>::iterator cecOf(loc_id_t loc);
    std::list<routeLocs>::iterator pendingOf(loc_id_t loc);
    // Gives back the uses of the CEC's kind (5 or 43) when that kind is done.
    void releaseIfDone(CECs& c, unsigned char corr);
    void tableReply(MSG* m, int which);
    // A path check on adapters whose tables the model never made waits for
    // their path tables read back from the adapters (true: it waits).
    bool uploadBeforePathChk(MSG* m);
    // 0: a read of such an upload, taken; -1: not one.
    int pathUploadReply(MSG* m);
    // The changed words of the adapter's uploaded path table against `pt`,
    // or -1 when none was uploaded for it.
    int uploadedPathChanges(loc_id_t loc, const PathTable* pt) const;
    bool handOverGivenBack(MSG* m, loc_id_t first, const char* who);
    void setNewTopologyAfterDelta(const char* who);

    // One adapter's path table being read back.
    struct pathUpload {
        loc_id_t loc;
        std::vector<uint64_t> words;
        int reads = 0;   // outstanding
        bool failed = false;
    };
    // A path check waiting for its uploads.
    struct pathChkWait {
        std::list<loc_id_t> sma_list;
        bool windowUse = false;
        std::vector<pathUpload> ups;
    };
    std::list<pathChkWait> pathChkWaiting;
    // Valid-word clearings waiting for their replies, in the order sent.
    struct clearWait {
        loc_id_t loc;
        int left = 3;
        heldWindow held;
    };
    std::list<clearWait> clearWaiting;
    void clearFlagsReply(loc_id_t loc);
    void finishDelta(std::list<deltaLocs>::iterator it);
    // CECs whose window a late adapter's download gave back: the bring-up
    // is told when their end-download is answered.
    std::list<loc_id_t> wakeOnEnd;
    const pathChkWait* pathChkUploaded = nullptr;   // during the check that waited

    TKR_Route& R;
};

// The download side of a route controller, made on first use.
DlBook& downloads(TKR_Route& r);

#endif
