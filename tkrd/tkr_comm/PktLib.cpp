/*
 * Builds request messages, sends them through the shared queues and takes the answers from the
 * queue numbered qid. Builders fill a message and append it to mlist; nothing leaves until
 * QueueRequests, QueueTransaction or QueueRPC moves that list to OUTPUT_MSGQ. The first two also
 * note each request in reqlist, and the Get methods strike it off when its answer is taken. A
 * request refused on the way comes back on the object's own queue with its returncode set, so
 * callers find such errors where they find answers. Transaction numbers are shared by all objects
 * and guarded by one lock.
 */
#include "PktLib.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "MSG.h"
#include "MSGQ.h"
#include "LogFile.h"
#include "Mutex.h"
#include "TKR_Glob.h"
#include "XferLib.h"

int PktLib::trans_id = 0;
Mutex PktLib::lock;

namespace {

MSGQ& queue(int q) { return MSGtbl::msgtbl[q]; }

std::string hexText(long v) {
    std::ostringstream os;
    os << std::hex << v;
    return os.str();
}

}  // namespace

// Copies the identifying fields instead of keeping the pointer, because the message may be deleted
// by another thread while its entry is still outstanding.
MSGCMD::MSGCMD(const MSG* m)
    : msgtype(m->hw.msgtype), qid(m->hw.id), loc(m->hw.loc), vport(m->hw.vport) {}

// vport is left out of the comparison: a request may be built with 0 and get its real vport only
// when it leaves.
bool MSGCMD::operator==(const MSGCMD& o) const {
    return msgtype == o.msgtype && qid == o.qid &&
           std::memcmp(&loc, &o.loc, sizeof loc) == 0;
}

PktLib::PktLib(int q) : qid(q), it(mlist.end()), rit(reqlist.end()) {}

PktLib::~PktLib() = default;

const char* PktLib::Qstr(int q) {
    static const char* const names[] = {
        " OUTPUT_MSGQ ", " INIT_MSGQ ", " RECOV_MSGQ", " ROUTE_MSGQ ", " DIAGS_MSGQ ",
        " EXT_MSGQ ", " SYS_MSGQ ", " INPUT_MSGQ ", " COMM_MSGQ "};
    // Checked before indexing, since names has entries for 0 to 8 only.
    if (q < 0 || q > 8) return " ILLEGAL MSGQ ";
    return names[q];
}

void PktLib::SetExtInfo(int clnt, int usr) {
    TKR_Glob::Trace("void PktLib::SetExtInfo(int, int)");
    client = clnt;
    user = usr;
}

int PktLib::GetVPort(loc_id_t loc, unsigned int vport) {
    TKR_Glob::Trace("int PktLib::GetVPort(loc_id_t, unsigned int)");
    // A vport given by the caller wins; 0 means look it up by frame and cage.
    if (vport != 0) return static_cast<int>(vport);
    return XferLib::vt.GetVPort(loc.frame, loc.uid);
}

// ---- committing the pending list

void PktLib::QueueRequests(int retry) {
    TKR_Glob::Trace("void PktLib::QueueRequests(int)");
    for (it = mlist.begin(); it != mlist.end(); ++it) {
        MSG* m = *it;
        m->msgstate = MSG_REQUEST;
        // A retry of 0 keeps the value the message already has.
        if (retry != 0) m->retry = static_cast<int16_t>(retry);
        AddReqList(m);
        // Last use of m in the loop: once queued, another thread may take and delete it, so the
        // reqlist entry has to be made before.
        queue(OUTPUT_MSGQ).PutMsg(m);
    }
    // Drops only the pointers; the messages now belong to the queue.
    mlist.clear();
    it = mlist.end();
}

int PktLib::nextTransId() {
    // The caller must hold lock. The first number handed out is 1; after 0x3FFFFFFE comes 0, so
    // the value never turns negative.
    trans_id = (trans_id == 0x3FFFFFFE) ? 0 : trans_id + 1;
    return trans_id;
}

int PktLib::QueueTransaction(int retry) {
    // Held until the whole list is queued, so two transactions cannot mix their messages in
    // OUTPUT_MSGQ. With three messages tseq runs 1, 2, 3 and tnum is 3 in each.
    Guard g(lock);
    int id = nextTransId();
    TKR_Glob::Trace("int PktLib::QueueTransaction(int) TID " + hexText(id) + " has items " +
                    hexText(static_cast<long>(mlist.size())));
    int16_t n = static_cast<int16_t>(mlist.size());
    int16_t k = 0;
    for (it = mlist.begin(); it != mlist.end(); ++it) {
        MSG* m = *it;
        m->msgstate = MSG_TRAN;
        m->tid = id;
        m->tseq = ++k;
        m->tnum = n;
        if (retry != 0) m->retry = static_cast<int16_t>(retry);
        AddReqList(m);
        queue(OUTPUT_MSGQ).PutMsg(m);
    }
    mlist.clear();
    it = mlist.end();
    return id;
}

int PktLib::QueueRPC(MSG*& m, timeval* tv, int retry) {
    int id;
    {
        Guard g(lock);
        // An RPC is exactly one message. Otherwise all pending ones go back to the own queue as
        // aborted and the result is 0 with m null, so callers must test m as well as the result.
        if (mlist.size() != 1) {
            for (MSG* p : mlist) {
                p->returncode = MSG_ABORTED_ERR;
                ReQueueMsg(qid, p);
            }
            mlist.clear();
            it = mlist.end();
            m = nullptr;
            return 0;
        }
        id = nextTransId();
        TKR_Glob::Trace("int PktLib::QueueRPC(MSG*&, timeval*, int) TID " + hexText(id) +
                        " has items a single item for RPC");
        MSG* p = mlist.front();
        p->msgstate = MSG_TRAN;
        p->tid = id;
        p->tseq = 1;
        p->tnum = 1;
        if (retry != 0) p->retry = static_cast<int16_t>(retry);
        // No reqlist entry is made here: the answer comes through GetRPC and not afterTake, so
        // nothing would strike it off.
        queue(OUTPUT_MSGQ).PutMsg(p);
        mlist.clear();
        it = mlist.end();
    }
    // Waits outside the block above, because holding lock here would stop every other transaction
    // until the answer or the timeout.
    return queue(qid).GetRPC(m, id, tv);
}

int PktLib::AbortTransaction(int tid) {
    TKR_Glob::Trace("int PktLib::AbortTransaction(int) TID " + hexText(tid));
    MSG* m = nullptr;
    // Each GetTid takes one message of the transaction, and the loop ends when none is left. m is
    // not touched after EnQueueMsg, which passes it on.
    while (queue(INPUT_MSGQ).GetTid(m, tid) == 0) {
        TKR_Glob::Trace("PktLib:AbortTransaction INPUT TID " + hexText(tid) + " tseq " +
                        hexText(m->tseq));
        m->returncode = MSG_ABORTED_ERR;
        XferLib::EnQueueMsg(m);
        MSGtbl::MoreSerial(OUTPUT_MSGQ);
    }
    while (queue(OUTPUT_MSGQ).GetTid(m, tid) == 0) {
        TKR_Glob::Trace("PktLib:AbortTransaction OUTPUT TID " + hexText(tid) + " tseq " +
                        hexText(m->tseq));
        m->returncode = MSG_ABORTED_ERR;
        XferLib::EnQueueMsg(m);
    }
    return 0;
}

// ---- taking from the own queue

void PktLib::afterTake(const char* op, MSG* m, bool outstanding) {
    const std::string& type = m->msgtypestr();
    const std::string& q = m->msgqidstr();
    std::string text;
    text.reserve(1 + std::strlen(op) + type.size() + q.size());
    text.append(1, '\n').append(op).append(type).append(q);
    TKR_Glob::Trace(text);
    m->remakeable = false;
    m->Decode();
    TKR_Glob::LogMsg(m);
    // GetAsync passes false: an unsolicited message answers no request and must not strike off an
    // entry that happens to match.
    if (outstanding) DeleteReqList(m);
}

int PktLib::GetMsg(MSG*& m, timeval* tv) {
    int rc = queue(qid).GetMsg(m, tv);
    if (rc == 0) afterTake("int PktLib::GetMsg(MSG*&, timeval*)", m, true);
    return rc;
}

int PktLib::GetMsgType(MSG*& m, unsigned char msg_type, timeval* tv) {
    int rc = queue(qid).GetMsgType(m, msg_type, tv);
    if (rc == 0) afterTake("int PktLib::GetMsgType(MSG*&, unsigned char, timeval*)", m, true);
    return rc;
}

int PktLib::GetReply(MSG*& m, timeval* tv) {
    int rc = queue(qid).GetReply(m, tv);
    if (rc == 0) afterTake("int PktLib::GetReply(MSG*&, timeval*)", m, true);
    return rc;
}

int PktLib::GetAsync(MSG*& m, timeval* tv) {
    int rc = queue(qid).GetAsync(m, tv);
    if (rc == 0) afterTake("int PktLib::GetAsync(MSG*&, timeval*)", m, false);
    return rc;
}

bool PktLib::MsgReady() { return queue(qid).MsgReady(); }
bool PktLib::ReplyReady() { return queue(qid).ReplyReady(); }
bool PktLib::AsyncReady() { return queue(qid).AsyncReady(); }

// ---- outstanding list

void PktLib::AddReqList(MSG* m) { reqlist.emplace_back(m); }

void PktLib::DeleteReqList(MSG* m) {
    MSGCMD key(m);
    for (rit = reqlist.begin(); rit != reqlist.end(); ++rit) {
        if (*rit == key) {
            reqlist.erase(rit);
            // One answer removes one entry, so two equal requests need two answers. Leaving at
            // once also matters because erase has made rit invalid.
            break;
        }
    }
    rit = reqlist.end();
}

bool PktLib::InReqList(MSG* m) {
    MSGCMD key(m);
    for (const MSGCMD& c : reqlist)
        if (c == key) return true;
    return false;
}

bool PktLib::ReqListEmpty() { return reqlist.empty(); }

void PktLib::DumpReqList(std::ostream& os) {
    os << "REQUESTLIST: " << '\n';
    for (const MSGCMD& c : reqlist) {
        os << "[" << MSG_TYPE_STRINGS[c.msgtype] << " f" << std::hex << c.loc.frame << "-"
           << c.loc.uid << std::dec << "]";
    }
}

// ---- other operations

int PktLib::ReQueueMsg(int q, MSG* m) {
    TKR_Glob::Trace(std::string("int PktLib::ReQueueMsg(int, MSG*) from ") + Qstr(qid) + "to" +
                    Qstr(q));
    TKR_Glob::LogMsg(m);
    // On -1 the message has not been queued and still belongs to the caller.
    if (q < 0 || q > 8) return -1;
    return queue(q).PutMsg(m);
}

int PktLib::TKRExit() {
    TKR_Glob::Log("An TKR Exit message from qid " + std::to_string(qid) +
                  " is shutting down the tkr daemon.\n");
    MSG* m = new MSG();
    m->hw.msgtype = TK_TKREXIT;
    int wfd = TKR_Glob::filedes[1];
    // 0 and -1 both count as no open pipe to the external thread.
    if (wfd != 0 && wfd != -1) {
        unsigned char b = TK_TKREXIT;
        if (::write(wfd, &b, 1) != 1) TKR_Glob::Err("Error writing to the external thread");
    }
    // The dropped requests have no owner any more: nobody will take them.
    queue(OUTPUT_MSGQ).DiscardAll();
    queue(INPUT_MSGQ).DiscardAll();
    {
        Guard g(TKR_Glob::lock);
        TKR_Glob::logfile.flush();
    }
    // Must come after the DiscardAll calls, which would otherwise throw the exit message away too.
    return queue(OUTPUT_MSGQ).InsertMsg(m);
}

// Reverses the bytes of each field in place, one letter per field, with no padding between them.
// "bsi" turns 01 02 03 04 05 06 07 into 01 03 02 07 06 05 04. An unknown letter ends the work with
// the earlier fields already swapped, and a second call undoes the first.
void PktLib::EndianConvert(void* buffer, const char* fmtstr) {
    if (fmtstr == nullptr || buffer == nullptr) return;
    unsigned char* p = static_cast<unsigned char*>(buffer);
    for (const char* f = fmtstr; *f; ++f) {
        size_t n;
        switch (*f) {
        case 'b': n = 1; break;
        case 's': n = 2; break;
        case 'i': n = 4; break;
        case 'h': n = 8; break;
        default: return;
        }
        for (size_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
        p += n;
    }
}

// ---- builders

void PktLib::FillHeader(MSG* m, uint8_t msgtype, uint8_t major, uint8_t minor, uint8_t cageid,
                        uint32_t vport, uint16_t length, loc_id_t loc) {
    m->hw.msgtype = msgtype;
    m->hw.ip = XferLib::getipaddr();
    // The own queue number travels in the header, where MSGCMD reads it back to match an answer
    // with its request.
    m->hw.id = static_cast<uint8_t>(qid);
    m->hw.major = major;
    m->hw.minor = minor;
    m->hw.cageid = cageid;
    m->hw.vport = vport;
    m->hw.length = length;
    m->hw.loc = loc;
}

int PktLib::Append(MSG* m) {
    mlist.push_back(m);
    return 0;
}

int PktLib::Refuse(MSG* m, int rc) {
    // The builder still returns 0; the caller learns of the refusal from returncode when it takes
    // the message from its queue.
    m->returncode = rc;
    ReQueueMsg(qid, m);
    return 0;
}

int PktLib::QueryKavus() {
    TKR_Glob::Trace("int PktLib::QueryKavus()");
    MSG* m = new HW_MSG();
    FillHeader(m, HS_QUERYKAVU, HS_QUERY, 0x26, 0, 0, 0, loc_id_t{});
    return Append(m);
}

int PktLib::EnumBpa() {
    TKR_Glob::Trace("int PktLib::EnumBpa()");
    MSG* m = new HW_MSG();
    FillHeader(m, HS_QUERYBPA, HS_QUERY, 0x1A, 0, 0, 0, loc_id_t{});
    return Append(m);
}

int PktLib::EnumCsp() {
    TKR_Glob::Trace("int PktLib::EnumCsp()");
    MSG* m = new HW_MSG();
    FillHeader(m, HS_QUERYCSP, HS_QUERY, 0x17, 0, 0, 0, loc_id_t{});
    return Append(m);
}

int PktLib::Registration(timeval startup) {
    TKR_Glob::Trace("int PktLib::Registration(timeval)");
    MSG* m = new HW_MSG();
    FillHeader(m, HS_REGISTRATION, HS_REGISTER, 0x40, 0, 0, 16, loc_id_t{});
    // The hardware server reads these four words in the console's own
    // little-endian order; they are not converted.
    uint32_t words[4] = {m->hw.ip, static_cast<uint32_t>(startup.tv_sec),
                         static_cast<uint32_t>(startup.tv_usec),
                         TKR_Glob::exploreMode ? 16u : 2103u};
    // Four words of 4 bytes make up the length of 16 given to FillHeader.
    std::memcpy(m->payload, words, sizeof words);
    return Append(m);
}

int PktLib::TkrSetEvent(loc_id_t loc, unsigned int note, unsigned int mask, unsigned int vp) {
    TKR_Glob::Trace("int PktLib::TkrSetEvent(loc_id_t, unsigned int, unsigned int, unsigned int)");
    CSP_MSG* m = new CSP_MSG();
    // A zero vport is mapped from frame and cage when the request leaves.
    FillHeader(m, CSP_TKRSETEVENT, HS_CSP_PASS_THROUGH, 0x57, static_cast<uint8_t>(loc.uid), vp,
               16, loc);
    unsigned char* p = m->payload;
    p[5] = 6;
    p[6] = 1;
    p[7] = 0x46;
    // Writes both values with the highest byte first, whatever the host's order: note 0x11223344
    // puts 0x11 in p[8] and 0x44 in p[11]. mask fills p[12] to p[15], the end of the 16 bytes.
    for (int i = 0; i < 4; ++i) {
        p[8 + i] = static_cast<unsigned char>(note >> (24 - 8 * i));
        p[12 + i] = static_cast<unsigned char>(mask >> (24 - 8 * i));
    }
    // Tested only after the message is complete, so that a refused one still carries its type and
    // location.
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    return Append(m);
}
