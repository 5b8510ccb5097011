// Path checks of adapters after the CEC's IPL whose path tables this route
// model never made (a restarted daemon): the model cannot know what such an
// adapter holds, so its path table is read back first and the check compares
// the ideal table with the words read, downloading only what differs.
#include <algorithm>

#include "CSP_MSGs.h"
#include "CecStates.h"
#include "DlBook.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "RtPathTable.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

using namespace dlcorr;

namespace {

constexpr int TABLE_WORDS = 1024;   // an adapter's whole path-table region
constexpr int READS = TABLE_WORDS / int(rttable::WORDS_PER_WRITE);

}  // namespace

bool DlBook::uploadBeforePathChk(MSG* m)
{
    auto* chk = dynamic_cast<SmaPathChk_MSG*>(m);
    if (!chk || chk->sma_list.empty() || pathChkUploaded) return false;
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    CecStates().getCecState(chk->sma_list.front(), st);
    if (st != CecStates::IPL_READY && st != CecStates::PENDING_WINDOW_RESPONSE && st != CecStates::IPL_DOWNLOAD)
        return false;
    pathChkWait w;
    for (const loc_id_t& loc : chk->sma_list) {
        unsigned short scn = 0xFFFF, epId = 0xFFFF;
        if (R.DB->getEP(loc, scn, epId) != 0) continue;
        if (R.RtTable && epId < R.RtTable->path_tbl_ptr.size() && R.RtTable->path_tbl_ptr[epId]) continue;
        pathUpload u;
        u.loc = loc;
        u.reads = READS;
        w.ups.push_back(u);
    }
    if (w.ups.empty()) return false;
    for (const pathUpload& u : w.ups) {
        rtLog().RouteTrace(u.loc, "SmaPathChk - reading the adapter's path table: ", RT_L2 | RT_LOC_AFTER);
        io.uploadDeltas(u.loc, 0, 1, 0, TABLE_WORDS, PATHCHK_UPLOAD);
    }
    w.sma_list = chk->sma_list;
    w.windowUse = chk->windowUse;   // the bring-up's use stays held until the check runs
    chk->windowUse = false;
    pathChkWaiting.push_back(std::move(w));
    return true;
}

int DlBook::pathUploadReply(MSG* m)
{
    auto* r = dynamic_cast<ReadTableEntries_MSG*>(m);
    if (!r || m->hw.user1 != PATHCHK_UPLOAD) return -1;
    for (auto w = pathChkWaiting.begin(); w != pathChkWaiting.end(); ++w) {
        auto u = std::find_if(w->ups.begin(), w->ups.end(),
                              [&](const pathUpload& x) { return x.reads > 0 && dlloc::sameLoc(x.loc, m->hw.loc); });
        if (u == w->ups.end()) continue;
        --u->reads;
        const size_t have = r->dataoffset ? std::min<size_t>(r->bytecount, sizeof(r->csp.b)) : 0;
        if (m->returncode != 0 || have < rttable::WORDS_PER_WRITE * 8) u->failed = true;
        for (size_t i = 0; !u->failed && i < rttable::WORDS_PER_WRITE; ++i)
            u->words.push_back(wire::get64be(r->dataoffset + 8 * i));
        if (std::any_of(w->ups.begin(), w->ups.end(), [](const pathUpload& x) { return x.reads > 0; })) return 0;
        pathChkWait done = std::move(*w);
        pathChkWaiting.erase(w);
        SmaPathChk_MSG again;
        again.sma_list = done.sma_list;
        again.windowUse = done.windowUse;
        pathChkUploaded = &done;
        smaPathChk(&again);
        pathChkUploaded = nullptr;
        return 0;
    }
    return 0;   // a read of an upload that is no longer awaited
}

int DlBook::uploadedPathChanges(loc_id_t loc, const PathTable* pt) const
{
    if (!pathChkUploaded || !pt) return -1;
    for (const pathUpload& u : pathChkUploaded->ups) {
        if (!dlloc::sameLoc(u.loc, loc)) continue;
        if (u.failed || int(u.words.size()) < R.NumTotalEndPts) return -1;
        int changed = 0;
        for (int d = 0; d < R.NumTotalEndPts; ++d)
            if (pt->getPath(d) != u.words[size_t(d)]) ++changed;
        return changed;
    }
    return -1;
}
