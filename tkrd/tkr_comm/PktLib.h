#ifndef PKTLIB_H
#define PKTLIB_H

#include <sys/time.h>

#include <cstdint>
#include <list>
#include <ostream>

#include "HwWire.h"

class MSG;
class Mutex;

// One outstanding request: what a task remembers of each request it queued
// until it has taken the reply. Equal when type, queue and location agree;
// the vport takes no part.
struct MSGCMD {
    uint8_t msgtype = 0;
    uint32_t qid = 0;
    loc_id_t loc{};
    uint32_t vport = 0;

    MSGCMD() = default;
    explicit MSGCMD(const MSG* m);
    bool operator==(const MSGCMD& o) const;
};

// The per-task request builder and queue interface. Every task owns one,
// bound to its own queue id; every request built here carries that id in
// hw.id, so its reply comes back to the same queue.
//
// Builders allocate the request on the heap and append it to the pending
// list; QueueRequests/QueueTransaction/QueueRPC hand the pending requests to
// the OUTPUT queue. A request a builder refuses (bad arguments: returncode 10;
// master-only on a backup: returncode 3) goes straight back to the task's own
// queue, so a requester always receives a reply object. PktLib never deletes
// a message; the final consumer does.
//
// Used only by the thread of its task (the lists have no lock), except
// TKRExit, which any thread may call. The static lock serialises the
// transaction counter and keeps the members of one transaction together on
// the OUTPUT queue.
class PktLib {
public:
    explicit PktLib(int qid);
    ~PktLib();
    PktLib(const PktLib&) = delete;
    PktLib& operator=(const PktLib&) = delete;

    // The external client (descriptor and tag) that BPA and DCA requests
    // built from now on belong to.
    void SetExtInfo(int clnt, int usr);
    // `vport` when non-zero, else the ACTIVE vport of loc's frame and cage,
    // -1 when there is none.
    int GetVPort(loc_id_t loc, unsigned int vport);

    // Committing the pending list. `retry` non-zero replaces the builders'
    // resend budget.
    void QueueRequests(int retry);
    int QueueTransaction(int retry);             // the transaction id
    // One pending request as a transaction, then waits on the own queue for
    // its answer; any other pending count hands everything back with rc 11.
    int QueueRPC(MSG*& m, timeval* tv, int retry);
    // Returns every member of transaction `tid` still in flight or queued to
    // its requester with returncode 11.
    int AbortTransaction(int tid);

    // Takes from the own queue; tv null waits for ever. 0 when `m` is set.
    int GetMsg(MSG*& m, timeval* tv);
    int GetMsgType(MSG*& m, unsigned char msg_type, timeval* tv);
    int GetReply(MSG*& m, timeval* tv);          // replies and TK_TKREXIT
    int GetAsync(MSG*& m, timeval* tv);          // types 128 and above
    bool MsgReady();
    bool ReplyReady();
    bool AsyncReady();

    // The outstanding list.
    void AddReqList(MSG* m);
    void DeleteReqList(MSG* m);
    bool InReqList(MSG* m);
    bool ReqListEmpty();
    void DumpReqList(std::ostream& os);

    // Puts `m` at the back of queue `q`; the queue's result.
    int ReQueueMsg(int q, MSG* m);
    // Stops the daemon: drops what is queued for sending and in flight and
    // puts TK_TKREXIT at the head of the OUTPUT queue.
    int TKRExit();
    // Reverses byte groups in place: b skips 1, s swaps 2, i 4, h 8 bytes;
    // any other character ends the walk.
    static void EndianConvert(void* buffer, const char* fmtstr);

    // Hardware-server queries and the registration.
    int QueryKavus();
    int EnumBpa();
    int EnumCsp();
    int Registration(timeval startup);

    // Service-processor async registration of this console (note 256
    // registers, note 0 with mask 0 withdraws). Master only.
    int TkrSetEvent(loc_id_t loc, unsigned int note, unsigned int mask,
                    unsigned int vp);

    // The per-family request builders of the BPA, DCA and CSP commands
    // join here, with the shared steps below.

    // Queue name used in trace lines.
    static const char* Qstr(int qid);

    // Shared builder steps: the header every request carries, and the end
    // of a builder (append, or hand back refused with `rc`). Both return 0.
    void FillHeader(MSG* m, uint8_t msgtype, uint8_t major, uint8_t minor,
                    uint8_t cageid, uint32_t vport, uint16_t length,
                    loc_id_t loc);
    int Append(MSG* m);
    int Refuse(MSG* m, int rc);

    int qid;
    int client = -1;
    int user = 0;
    std::list<MSG*> mlist;                  // pending, in build order
    std::list<MSG*>::iterator it;
    std::list<MSGCMD> reqlist;              // outstanding
    std::list<MSGCMD>::iterator rit;

    static int trans_id;
    static Mutex lock;

private:
    int nextTransId();
    void afterTake(const char* op, MSG* m, bool outstanding);
};

#endif
