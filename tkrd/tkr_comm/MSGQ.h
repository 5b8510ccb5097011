#ifndef MSGQ_H
#define MSGQ_H

#include <sys/time.h>

#include <atomic>
#include <deque>
#include <list>
#include <unordered_map>
#include <vector>
#include <ostream>

#include "HwWire.h"
#include "Mutex.h"

class MSG;

// One FIFO of message pointers shared between threads, with its own lock and
// condition. The queue owns nothing: whoever takes a message owns it and
// either forwards or deletes it; EmptyMSGQ drops pointers.
//
// A remakeable message (MSG::remakeable) put behind PARK_AFTER others is
// kept as its header, its used payload and its ParkWord instead, and made
// again when it is taken: floods of events, the table writes of route
// downloads and their replies wait by the thousand, and each whole message
// holds a 4 KB payload. Such a message belongs to the queue once put (the
// caller must not touch it), and the one taken is another object of the
// same class and state. One put with keepHeld (in flight, its sender still
// looks at it) stays whole.
//
// Every operation holds the queue's lock for its whole run. Takes set `m` to
// null on entry and return 0 when they took a message, else -1 with errno:
// the waiting takes wait up to `t` (relative; null waits without limit) and
// restart the full time-out after every wake-up that finds no match, so a
// selective take keeps waiting while other messages arrive; a time-out gives
// ETIMEDOUT (or ETIME) silently. The no-wait takes give ENOMSG.
// A put wakes every waiter, so several selective takers may share a queue
// (a waiter woken already and not yet running is not woken again: it looks
// at the whole queue when it runs).
// Any thread may call any operation. Some operations log while holding the
// lock: the log lock is always taken inside a queue lock, never around one.
class MSGQ {
public:
    static constexpr size_t PARK_AFTER = 32;

    MSGQ();
    MSGQ(const MSGQ&) = delete;
    MSGQ& operator=(const MSGQ&) = delete;

    // At the back; m must not be null. The caller's held records are
    // written first, unless `keepHeld`: for a request parked before its
    // write, which nobody takes before those records are out.
    int PutMsg(MSG* m, bool keepHeld = false);
    int InsertMsg(MSG* m);    // at the front (exit message, resends)
    bool MsgReady();          // also true when the lock cannot be taken

    int GetMsg(MSG*& m, timeval* t);
    int GetMsgType(MSG*& m, unsigned char type, timeval* t);
    bool ReplyReady();
    // Replies: types 1-4, 16-127 and TK_TKREXIT, so a task blocked on a
    // reply also wakes for the exit.
    int GetReply(MSG*& m, timeval* t);
    bool AsyncReady();
    int GetAsync(MSG*& m, timeval* t);   // types 128 and above
    int GetRPC(MSG*& m, int tid, timeval* t);

    int GetSeq(MSG*& m, unsigned int seq);   // by hw.seqnum; logs hit or miss
    // The first message whose life (seconds only) lies before `now`; never
    // TK_TKREXIT. Logs busy messages it passes.
    int GetTime(MSG*& m, timeval now);
    int GetTid(MSG*& m, int tid);

    // Drops the pointers; a message kept as its bytes is freed (nobody
    // else holds it).
    void EmptyMSGQ();
    // Removes every entry and deletes the messages (outside the lock); used
    // on the exit road, where nobody is left to take them.
    void DiscardAll();
    // No queued message shares m's frame and cage.
    bool SerialReady(MSG* m);
    // Queued messages whose whole hw.loc equals `loc`.
    int CountLocation(loc_id_t loc);
    void Dump(std::ostream& os);

    static bool isReply(unsigned char type);
    static bool isAsync(unsigned char type);

private:
    friend class MSGtbl;

    template <class Match>
    int waitTake(MSG*& m, timeval* t, Match match, const char* fatalText);
    bool serialReadyLocked(const MSG* m) const;
    // Under the lock, for a message just put at the back: whether a waiter
    // must be woken. Senders blocked in GetSerialMSG, when they are all the
    // waiters, are woken only for a message they may send now (nothing
    // older for its frame and cage, here or in flight).
    bool wakeForPut(uint32_t frameCage, bool exitMsg);
    static int writeHeldUnlocked(Guard& g);

    // Every change of `mq` goes with one of these, under the lock: they keep
    // the count of queued messages per location (CountLocation is asked on
    // every send) and the messages of each frame and cage in queue order
    // (the send selection looks at the oldest of each instead of walking
    // thousands queued during route downloads).
    // A waiting message kept as its bytes; `used` payload bytes follow the
    // record (the rest of the payload is zero).
    struct Parked {
        XFER_HEAD head;
        uint32_t word;   // ParkWord
        uint16_t used;
    };
    // A queued message: whole, or kept as its bytes.
    struct Entry {
        MSG* m;
        Parked* p;
        const XFER_HEAD& head() const;
        const XFER_HEAD* key() const { return &head(); }
    };
    // Under the lock: what the queue keeps of a message put at the back.
    Entry keep(MSG* m, bool keepHeld) const;
    // The message of an entry taken out (the parked record is freed).
    static MSG* release(const Entry& e);
    // A parked message made again; the record stays.
    static MSG* remake(const Parked& p);
    static void drop(Parked* p);
    // Under the lock: takes the entry at `i` out of the queue.
    MSG* takeAt(std::list<Entry>::iterator i);

    void added(std::list<Entry>::iterator at, bool atFront);
    void removed(const XFER_HEAD* key);

    // A queued message and its place: `order` grows from front to back.
    struct Slot {
        long long order;
        const XFER_HEAD* key;
        std::list<Entry>::iterator at;
    };

    std::list<Entry> mq;                // front = oldest
    std::unordered_map<uint32_t, int> perLoc;
    std::unordered_map<uint32_t, std::deque<Slot>> perFrameCage;
    long long frontOrder = 0;
    long long backOrder = 0;
    unsigned serialWaiters = 0;   // of newmsg's waiters, in GetSerialMSG
    // Senders inside GetSerialMSG's look-and-wait (set before they look at
    // the in-flight queue): MoreSerial has no one to wake while it is 0.
    std::atomic<unsigned> serialLooking{0};
    int serialActive = -1;        // their in-flight queue
    Mutex qlock;
    Condition newmsg;
};

// The nine queues, indexed by queue id, and the send selection.
class MSGtbl {
public:
    static MSGQ msgtbl[9];

    // Takes from `waitq` the oldest message whose frame and cage have nothing
    // in `activeq`; waits while there is none. The transmit loop calls it
    // with OUTPUT_MSGQ, INPUT_MSGQ and no time-out. Takes waitq's lock, then
    // activeq's inside it (OUTPUT before INPUT).
    static int GetSerialMSG(MSG*& m, int waitq, int activeq, timeval* t);
    // GetSerialMSG would return at once (without its records): a request
    // may be sent, or the exit message leads.
    static bool SerialWaiting(int waitq, int activeq);
    // Wakes a sender blocked in GetSerialMSG on `waitq`; call whenever a
    // request leaves the in-flight queue. With `freed`, the frame and cage
    // it left: only a message waiting for that frame and cage can have
    // become sendable, so nobody is woken when none waits.
    static void MoreSerial(int waitq, const loc_id_t* freed = nullptr);

private:
    // Runs under waitq's lock: the frame and cage (other fields zero) of the
    // first message of waitq that activeq's SerialReady allows.
    static bool hasSerial(int waitq, int activeq, loc_id_t* free_loc);
    // The same from the oldest message of each frame and cage, given the
    // sorted busy keys: that message's slot, or null.
    static const MSGQ::Slot* firstSendable(const MSGQ& wq, const std::vector<uint32_t>& busy);
    // The frames and cages in flight in `activeq`, sorted, read once under
    // its lock; false when the lock could not be taken.
    static bool busyKeys(int activeq, std::vector<uint32_t>& busy);
};

#endif
