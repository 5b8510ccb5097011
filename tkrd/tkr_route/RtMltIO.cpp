// Multicast tables of the switch boards: the download at bring-up, the
// status a client asks for, and the path status of an adapter.
#include <vector>

#include "DCA_MSGs.h"
#include "DlTableIO.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtMlt.h"
#include "RtModel.h"
#include "RtPathTable.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace {

constexpr unsigned MLT_REG = 0x92;
constexpr unsigned MLT_ENABLE_REG = 0x44;
// Sent when a status request is not for a switch, and also by pathStatus when the endpoint lookup
// fails.
constexpr int RC_NOT_SWITCH = 51;
constexpr int RC_NO_PATH_TABLE = 58;
constexpr int RC_BAD_REPLY = 1;
// The read gave fewer values than the board has chips (a failed read
// answers with its own return code).
constexpr int RC_SHORT_READ = 4;

bool isSwitch(unsigned type) { return type == NSB || type == ISB; }

// Hands the answer to the queue towards the clients; the handlers here do not touch the message
// after this call.
void toExt(MSG* answer) { pktRt.ReQueueMsg(EXT_MSGQ, answer); }

// Builds an answer with empty value lists, so an error reply needs nothing but its return code.
// The caller passes the result on to toExt.
EXT_MLT_STATUS_MSG* mltAnswer(loc_id_t loc, int fd, int rc)
{
    auto* a = new EXT_MLT_STATUS_MSG();
    a->hw.msgtype = TK_MLT_STATUS;
    a->hw.loc = loc;
    a->clientfd = fd;
    a->returncode = rc;
    return a;
}

// The board of a location: its frame and cage.
uint32_t boardKey(loc_id_t loc) { return uint32_t(loc.frame) << 8 | loc.uid; }

}  // namespace

// Asks for the eight chips (mask 0xFF) to be written with mlt. The returned code covers only the
// request; the outcome arrives later in mltMultiReply, which records it in the database. On a
// machine that is not QMV nothing is sent and 0 is returned, so 0 does not prove that a write was
// issued.
int routeIO::downloadMLT(loc_id_t loc, std::vector<unsigned int> mlt)
{
    if (!TKR_Glob::isaQMV()) {
        rtLog().Trace("downloadMLT - Not QMV, no download", RT_L2);
        return 0;
    }
    rtLog().Trace("downloadMLT - QMV, downloading.", RT_L3);
    int rc = pktRt.SwJtagMulti(loc, 0xFF, MLT_REG, mlt, 0, 0);
    pktRt.QueueRequests(0);
    rtLog().Trace("downloadMLT done. rc=%d", RT_L3, rc);
    return rc;
}

// Starts a read of the multicast registers; the values arrive in mltReadReply. Unlike downloadMLT
// it runs whatever isaQMV says, which here only picks the trace text.
int routeIO::uploadMLT(loc_id_t loc)
{
    rtLog().Trace(TKR_Glob::isaQMV() ? "uploadMLT - QMV, uploading." : "uploadMLT -  Not QMV, still uploading", RT_L3);
    // One element for each of the eight chips selected by 0xFF, all with the same mask and value.
    std::vector<zrk_register_t> regs(8);
    for (zrk_register_t& r : regs) {
        r.mask = 0xF0FFFFFF;
        r.value = 0;
    }
    pktRt.SwJtagMask(loc, 0xFF, MLT_ENABLE_REG, regs, 0, 0);
    // Issued after the masked write to MLT_ENABLE_REG, and the two must stay in that order. Only
    // this call's code is returned.
    int rc = pktRt.SwJtagRead(loc, 0xFF, {MLT_REG}, 0, 0);
    pktRt.QueueRequests(0);
    rtLog().Trace("uploadMLT done. rc=%d", RT_L3, rc);
    return rc;
}

// Works out a board's values and starts their download. It needs the topology and the MLT object
// to be set already; each failed check ends the handler with a trace and no download.
void TKR_Route::mltDownload(MSG* m)
{
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        rtLog().Trace("MltDownLoad: ERROR - dynamic_cast() failed", RT_L1);
        return;
    }
    if (t->GetRet() != 0) {
        rtLog().Trace("MltDownLoad: ERROR in TK_MLTDOWNLOAD msg", RT_L1);
        return;
    }
    loc_id_t loc = t->hw.loc;
    rtLog().RouteTrace(loc, "MltDownLoad. Loc: ", RT_L3 | RT_LOC_AFTER);
    // Starts at 0 so that the number is defined even if the lookup does not set it.
    unsigned short swnum = 0;
    DB->getSwNum(loc, swnum);
    rtLog().Trace("MltDownLoad. from DB, SwNum=%d", RT_L3, int(swnum));
    if (topology == TOP_0 || MLT == nullptr) {
        rtLog().Trace("MltDownLoad - ERROR. GENERATE_IDEAL not complete.", RT_L1);
        return;
    }
    std::vector<unsigned int> values;
    MLT->getMltEntry(swnum, values);
    if (values.empty()) {
        rtLog().Trace("MltDownLoad - ERROR. No MLT's to download.", RT_L1);
        return;
    }
    for (unsigned v : values) rtLog().Trace("MltDownLoad - mlt=0x%x", RT_L3, v);
    if (!isSwitch(loc.type)) {
        rtLog().Trace("MltDownLoad - ERROR. Not a switch locid.", RT_L1);
        return;
    }
    routeIO().downloadMLT(loc, values);
}

// Records the outcome of a download. The reply has one return code for the whole board, so the
// same status is stored for chips 0 to 7, by stepping the chip field of a local copy of the
// location.
void TKR_Route::mltMultiReply(MSG* m)
{
    auto* r = dynamic_cast<SwJtagMulti_MSG*>(m);
    if (!r) {
        rtLog().Trace("SwJtagMulti reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    loc_id_t loc = r->hw.loc;
    rtLog().RouteTrace(loc, "SwJtagMulti reply: Reply loc=", RT_L3 | RT_LOC_AFTER);
    MLTStatus st = MLT_APPLIED;
    if (r->GetRet() != 0) {
        rtLog().Trace("SwJtagMulti reply - ERROR from SwJtagMulti(): %d", RT_L1, r->GetRet());
        st = MLT_ERROR;
    } else {
        rtLog().Trace("SwJtagMulti reply: SwJtagMulti success", RT_L3);
    }
    for (unsigned chip = 0; chip < 8; ++chip) {
        loc.chip = chip;
        DB->setMLTValid(loc, st);
    }
}

// Only traces the outcome; no state changes on either result.
void TKR_Route::jtagWriteReply(MSG* m)
{
    auto* r = dynamic_cast<SwJtagWrite_MSG*>(m);
    if (!r) {
        rtLog().Trace("SwJtagWrite reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    rtLog().RouteTrace(r->hw.loc, "SwJtagWrite reply: Reply loc=", RT_L3 | RT_LOC_AFTER);
    if (r->GetRet() != 0)
        rtLog().Trace("SwJtagWrite reply - ERROR from SwJtagWrite(): %d", RT_L1, r->GetRet());
    else
        rtLog().Trace("SwJtagWrite reply: SwJtagWrite success", RT_L3);
}

// Starts a status read for a client, or answers at once with an error. The descriptor and location
// are taken from the base message before the cast, so a message of the wrong type still gets its
// reply.
void TKR_Route::mltStatus(MSG* m)
{
    const int fd = m->clientfd;
    loc_id_t loc = m->hw.loc;
    auto* s = dynamic_cast<EXT_MLT_STATUS_MSG*>(m);
    if (!s) rtLog().Trace("Mlt_Status: ERROR - dynamic_cast() failed", RT_L1);
    if (s) {
        rtLog().RouteTrace(loc, "MltStatus. Loc: ", RT_L3 | RT_LOC_AFTER);
        DeviceDB db;
        db.getDevType(loc);
        if (isSwitch(loc.type)) {
            // Each board's reads come back in the order asked: its clients wait in that order.
            mltClients[boardKey(loc)].push_back(fd);
            routeIO().uploadMLT(loc);
            return;
        }
    }
    rtLog().Trace("Internal - ERROR. Not a Switch", RT_L1);
    // Uses the location as it came in the request, not the local copy that was passed to
    // getDevType.
    toExt(mltAnswer(m->hw.loc, fd, RC_NOT_SWITCH));
}

// Pairs a read reply with the client that has waited longest for this board, compares the
// registers with the expected values and sends the answer.
void TKR_Route::mltReadReply(MSG* m)
{
    loc_id_t loc = m->hw.loc;
    // Stays -1 when no client is waiting for the board; the answer is still built and queued with
    // it.
    int fd = -1;
    auto waiting = mltClients.find(boardKey(loc));
    if (waiting != mltClients.end() && !waiting->second.empty()) {
        fd = waiting->second.front();
        // The client is removed before the reply is examined, so a failed reply uses up its place
        // too. Otherwise later replies for the board would go to the wrong client.
        waiting->second.pop_front();
        if (waiting->second.empty()) mltClients.erase(waiting);
    }
    auto* r = dynamic_cast<SwJtagRead_MSG*>(m);
    if (!r) {
        rtLog().Trace("SwJtagRead reply: ERROR dynamic_cast() failed", RT_L1);
        toExt(mltAnswer(loc, fd, RC_BAD_REPLY));
        return;
    }
    rtLog().RouteTrace(loc, "SwJtagRead reply: Reply loc=", RT_L3 | RT_LOC_AFTER);
    EXT_MLT_STATUS_MSG* a = mltAnswer(loc, fd, 0);
    unsigned short swnum = 0;
    DB->getSwNum(loc, swnum);
    if (MLT != nullptr) MLT->getMltEntry(swnum, a->expectedMLT);
    // The comparison below indexes expected and read values by chip, so it needs eight of the
    // first and at least one register for each chip.
    bool complete = r->GetRet() == 0 && a->expectedMLT.size() >= 8;
    for (unsigned chip = 0; chip < 8 && complete; ++chip)
        if (r->regvals[chip].empty()) complete = false;
    if (!complete) {
        rtLog().Trace("SwJtagRead reply - ERROR. %d of 8 values, rc %d", RT_L1, int(a->expectedMLT.size()),
                      r->GetRet());
        a->expectedMLT.clear();
        // The reply's own error takes precedence; RC_SHORT_READ is used when the read reported
        // success but values are lacking on either side.
        a->returncode = r->GetRet() != 0 ? r->GetRet() : RC_SHORT_READ;
    } else {
        for (unsigned chip = 0; chip < 8; ++chip) {
            const zrk_register_t& reg = r->regvals[chip].front();
            rtLog().Trace("Reply - Switch Read[%d][%d]=0x%x value=0x%x", RT_L3, int(chip), 0, reg.addr, reg.value);
            a->actualMLT.push_back(reg.value);
            // Status holds 1 for a match and 0 for a difference, in chip order like the two value
            // lists.
            if (reg.value == a->expectedMLT[chip]) {
                a->status.push_back(1);
            } else {
                a->status.push_back(0);
                DB->setMLTValid(loc, MLT_ERROR);
            }
        }
    }
    rtLog().Trace("swJtagRead  - requeue to EXT.", RT_L3);
    toExt(a);
}

// Reports four bits of the path word for each destination of one adapter. The answer is created
// first, so the failures below still reach the client, with a return code and no payload filled
// in.
void TKR_Route::pathStatus(MSG* m)
{
    auto* a = new EXT_MSG();
    a->hw.msgtype = m->hw.msgtype;
    a->clientfd = m->clientfd;
    loc_id_t loc = m->hw.loc;
    DeviceDB db;
    db.getNetworkPlane(loc);
    a->hw.loc = loc;
    rtLog().RouteTrace(loc, "PathStatus. Loc: ", RT_L3 | RT_LOC_AFTER);
    unsigned short scn = 0, epId = 0;
    int rc = DB->getEP(loc, scn, epId);
    if (rc != 0) {
        rtLog().Trace("PathStatus: ERROR getEP() failure  rc %d ", RT_L1, rc);
        a->returncode = RC_NOT_SWITCH;
    } else {
        rtLog().Trace("PathStatus: epId=%d  scn=%d", RT_L3, int(epId), int(scn));
        PathTable* pt = nullptr;
        // The model may not exist yet, and the id from the database may lie outside its table;
        // both end as RC_NO_PATH_TABLE.
        if (RtTable != nullptr && epId < RtTable->path_tbl_ptr.size()) pt = RtTable->path_tbl_ptr[epId];
        if (pt == nullptr) {
            rtLog().Trace("PathStatus - ERROR. PathTable object not set", RT_L1);
            a->returncode = RC_NO_PATH_TABLE;
        } else {
            // Caps the loop at the payload size so that a large configuration cannot write past
            // the array.
            const int n = NumTotalEndPts < int(MSG::PAYLOAD_SIZE) ? NumTotalEndPts : int(MSG::PAYLOAD_SIZE);
            for (int d = 0; d < n; ++d) {
                const uint64_t path = pt->getPath(d);
                rtLog().Trace("  Path=0x%16.16llx", RT_L4, (unsigned long long)path);
                // Takes the low half of the top byte: a path word starting 0x3B gives 0xB.
                const unsigned bits = unsigned(path >> 56) & 0xF;
                rtLog().Trace("PathStatus: Preferred Bits: %X", RT_L4, bits);
                a->payload[d] = uint8_t(bits);
            }
        }
    }
    a->hw.length = uint32_t(NumTotalEndPts);
    rtLog().Trace("PathStatus  - requeue to EXT.", RT_L3);
    toExt(a);
}
