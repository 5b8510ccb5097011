#ifndef PKTLIB_H
#define PKTLIB_H

#include <sys/time.h>

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "HwWire.h"

class MSG;
class Mutex;
// Argument types of the family builders (DCA_MSGs.h, MP_Regs_Cmd.h).
struct zrk_register_t;
struct DCAscratch;
struct MP_Regs_Cmd_t;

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

    // ---- BPA, DCA, CSP, table and SCOM request builders (PktLib_BPA.cpp,
    // PktLib_DCA.cpp, PktLib_CSP.cpp, PktLib_Table.cpp). Each appends one
    // request and returns 0; a refused one goes back to the own queue.
    // usr1/usr2 are one-byte correlator tags returned in hw.user1/user2.
    int BpaRaw(loc_id_t loc, const std::vector<unsigned char>& raw);   // -1: empty
    int LEDControl(loc_id_t loc, unsigned char action);
    int PowerOnBoundry(loc_id_t loc);
    int PowerOffBoundry(loc_id_t loc);
    int GetAvailableFRUs(loc_id_t loc, unsigned int vp);
    int GetFRUInfo(loc_id_t loc, unsigned char fruid, unsigned int vp);
    int GetDownloadabFRUs(loc_id_t loc);
    int ReadEEPROM(loc_id_t loc, unsigned char fruid, unsigned char addr, short cnt,
                   unsigned char usr1);
    int BPAGetFrame(loc_id_t loc, unsigned int vp);
    int BPASetFrame(loc_id_t loc, unsigned int vp, unsigned short frame);
    int ReadVoltageCurrent(loc_id_t loc, unsigned char boundry, unsigned char group,
                           unsigned char usr1);
    int ReadVoltageVolts(loc_id_t loc, unsigned char boundry, unsigned char group,
                         unsigned char usr1);
    int GetEnvironmental(loc_id_t loc, unsigned char version);
    int GetConfiguredFRUs(loc_id_t loc);                                // -1, EBADMSG
    // Power off, power on and reset of one switch board, queued at once.
    int powerOnReset(int frame, int cage);

    int SwJtagRead(loc_id_t loc, unsigned char mask, const std::vector<unsigned int>& addrs,
                   unsigned char usr1, unsigned char usr2);
    int SwJtagWrite(loc_id_t loc, unsigned char mask, const std::vector<zrk_register_t>& regs,
                    unsigned char usr1, unsigned char usr2);
    int SwJtagMulti(loc_id_t loc, unsigned char mask, unsigned int addr,
                    const std::vector<unsigned int>& values, unsigned char usr1,
                    unsigned char usr2);
    int SwJtagMask(loc_id_t loc, unsigned char mask, unsigned int addr,
                   const std::vector<zrk_register_t>& regs, unsigned char usr1,
                   unsigned char usr2);
    int DcaReset(loc_id_t loc);
    int GetSwitchPowerStatus(loc_id_t loc, unsigned char usr1);
    int RiserInventory(loc_id_t loc);
    int DcaAsyncAck(loc_id_t loc, unsigned short seq);
    int ReadFsm(loc_id_t loc, unsigned char user1);
    int WriteFsm(loc_id_t loc, DCAscratch s, unsigned char phase);
    int AttnSupport(loc_id_t loc);
    int AttnList(loc_id_t loc);
    int AttnSetState(loc_id_t loc, unsigned char state);
    int AttnGetState(loc_id_t loc);
    int LedSupport(loc_id_t loc);
    int LedList(loc_id_t loc, unsigned char ring);
    int LedSetState(loc_id_t loc, const std::string& loccode, unsigned char state);
    int LedGetState(loc_id_t loc, const std::string& loccode);
    int ReadRiserBist(loc_id_t loc, unsigned char jtag_ring);
    int ReadRiserI2CRegs(loc_id_t loc);

    // Fixed-size blocks (param 120, state, timestamp and route 8, data 24
    // bytes) may be null for zeros.
    int CspRaw(loc_id_t loc, const std::vector<unsigned char>& raw);
    int GetCECMTMS(loc_id_t loc, unsigned int vport);
    int GetCECLocationCode(loc_id_t loc, unsigned int vport);
    int CspGet(loc_id_t loc, unsigned char mtype, unsigned char resrc, unsigned char op,
               unsigned int vp);
    int ReadEventNote(loc_id_t loc);
    int GetCECStatus(loc_id_t loc);
    int GetCSPVersion(loc_id_t loc);
    int GetNodeVersion(loc_id_t loc);
    int GetESWFirmwareLevel(loc_id_t loc);
    int GetTkrInfo(loc_id_t loc);
    int TkrGetEvent(loc_id_t loc, unsigned int vp);
    int GetEventNote(loc_id_t loc, unsigned int vp);
    int GetPollFreq(loc_id_t loc, unsigned int vp);
    int GetCspSysInfo(loc_id_t loc, unsigned int info_mask);
    int GetSmaLinkInfo(loc_id_t loc, unsigned int vp);
    int CspBeginDownload(loc_id_t loc, unsigned short timeout, unsigned char usr1,
                         unsigned char usr2);
    int CspEndDownload(loc_id_t loc);
    int SetIplDelay(loc_id_t loc, unsigned char delay);
    int GetSmaVpd(loc_id_t loc);
    int GetSmaState(loc_id_t loc, unsigned char usr1);
    int GetFrameNumber(loc_id_t loc, unsigned int vp);
    int GetCECTOD(loc_id_t loc);
    int GetTraceLog(loc_id_t loc, unsigned char usr1);
    int SetLockValue(loc_id_t loc, unsigned char lock, const std::string& owner);
    int EventNoteSettings(loc_id_t loc, unsigned int note, unsigned int mask);
    int ClearNoteEvent(loc_id_t loc, unsigned short seqnum, unsigned char event);
    int SetNoteEvent(loc_id_t loc, unsigned char event, const unsigned char* param);
    int SetFrameNumber(loc_id_t loc, unsigned int vp, unsigned short frame);
    int SetSmaState(loc_id_t loc, unsigned int mask, const unsigned char* state);
    int ResetSma(loc_id_t loc, unsigned char mask);
    int MpFatalDump(loc_id_t loc, const unsigned char* timestamp);
    int SendServicePacket(loc_id_t loc, unsigned char port, unsigned short cnt,
                          const unsigned char* route, const unsigned char* data);
    int ReceiveServicePacket(loc_id_t loc);
    int VerifyLink(loc_id_t loc, unsigned char test, unsigned short cnt, unsigned char mask,
                   unsigned char port, const unsigned char* route, const unsigned char* data);
    int VerifyLinkData(loc_id_t loc, unsigned char test, unsigned short cnt, unsigned char mask,
                       unsigned char port, const unsigned char* route,
                       const unsigned char* data);

    int OpenReadTable(loc_id_t loc, unsigned int fileid, unsigned char usr1);
    int OpenWriteTable(loc_id_t loc, unsigned int fileid, unsigned int offset, unsigned int size,
                       unsigned char flag, unsigned char usr1, unsigned char usr2);
    int ReadTableEntries(loc_id_t loc, unsigned int fileid, unsigned int offset, unsigned int cnt,
                         unsigned char usr1);
    int WriteTableEntries(loc_id_t loc, unsigned int fileid, unsigned int offset,
                          unsigned int bytes, const unsigned char* data, unsigned char usr1,
                          unsigned char usr2);
    int CloseTableEntries(loc_id_t loc, unsigned int fileid, unsigned char commit,
                          unsigned char usr1, unsigned char usr2);
    int GetFilesize(loc_id_t loc, unsigned int fileid);
    int GetSmaErrors(loc_id_t loc, unsigned char type);
    // op 0 read, 1 write, 2 read-modify-write; the byte form takes data and
    // mask already in wire order.
    int AccessSCOMRegister(loc_id_t loc, unsigned char op, unsigned int addr, uint64_t data,
                           uint64_t mask, unsigned char usr1, unsigned char usr2);
    int AccessSCOMRegister(loc_id_t loc, unsigned char op, unsigned int addr,
                           const unsigned char (&data)[8], const unsigned char (&mask)[8],
                           unsigned char usr1, unsigned char usr2);
    int AccessSCOMRegister(loc_id_t loc, const std::vector<MP_Regs_Cmd_t>& scomrecs,
                           unsigned char usr1, unsigned char usr2);
    // ---- end of the family builders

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
