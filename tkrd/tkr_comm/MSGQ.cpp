#include "MSGQ.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include "LogText.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TimeVal.h"

// Frame and cage, the part of a location the send selection compares.
static uint32_t frameCageKey(const loc_id_t& l) { return (uint32_t(l.frame) << 8) | uint32_t(l.uid & 0xFF); }

// Messages queued for a frame and cage (entries may be left empty).
template <class Map>
static size_t queuedAt(const Map& perFrameCage, uint32_t key)
{
    auto found = perFrameCage.find(key);
    return found == perFrameCage.end() ? 0 : found->second.size();
}

// NewMSG without its trace record (MsgFactory.cpp): a message made again
// from its bytes is no new message of the log's.
MSG* RemakeMSG(unsigned char type);

// Walks use local iterators, so no shared scan cursor is kept.
MSGQ::MSGQ() : newmsg(qlock) {}

const XFER_HEAD& MSGQ::Entry::head() const { return m != nullptr ? *m : p->head; }

MSGQ::Entry MSGQ::keep(MSG* m, bool keepHeld) const
{
    if (!m->remakeable || keepHeld || mq.size() < PARK_AFTER) return Entry{m, nullptr};
    size_t used = MSG::PAYLOAD_SIZE;
    while (used > 0 && m->payload[used - 1] == 0) --used;
    Parked* p = new (::operator new(sizeof(Parked) + used)) Parked{*m, m->ParkWord(), uint16_t(used)};
    std::memcpy(p + 1, m->payload, used);
    delete m;
    return Entry{nullptr, p};
}

MSG* MSGQ::remake(const Parked& p)
{
    MSG* m = RemakeMSG(p.head.hw.msgtype);
    if (m == nullptr) return nullptr;
    static_cast<XFER_HEAD&>(*m) = p.head;
    std::memcpy(m->payload, &p + 1, p.used);
    std::memset(m->payload + p.used, 0, MSG::PAYLOAD_SIZE - p.used);
    m->remakeable = true;
    m->Remade(p.word);
    return m;
}

void MSGQ::drop(Parked* p)
{
    p->~Parked();
    ::operator delete(p);
}

MSG* MSGQ::release(const Entry& e)
{
    if (e.m != nullptr) return e.m;
    MSG* m = remake(*e.p);
    drop(e.p);
    return m;
}

MSG* MSGQ::takeAt(std::list<Entry>::iterator i)
{
    const Entry e = *i;
    removed(e.key());
    mq.erase(i);
    return release(e);
}

bool MSGQ::isReply(unsigned char type)
{
    return (type >= 1 && type <= 4) || (type >= 16 && type <= 127) || type == TK_TKREXIT;
}

bool MSGQ::isAsync(unsigned char type) { return type >= ASYNCH_START; }

int MSGQ::PutMsg(MSG* m, bool keepHeld)
{
    assert(m != nullptr);
    // The putter's records about the message come before its taker's.
    if (!keepHeld) TKR_Glob::WriteHeldRecords();
    bool wake;
    {
        Guard g(qlock);
        if (!g.locked()) return -1;
        const uint32_t key = frameCageKey(m->hw.loc);
        const bool exitMsg = m->hw.msgtype == TK_TKREXIT;
        mq.push_back(keep(m, keepHeld));
        added(std::prev(mq.end()), false);
        wake = wakeForPut(key, exitMsg);
    }
    // Every waiter looks: with two selective takers on one queue, a single
    // wake-up could go to the one the message does not match. After the
    // unlock, so that a woken taker does not at once block on the lock; a
    // waiter counted under the lock is inside its wait and cannot miss it.
    if (wake) newmsg.broadcast();
    return 0;
}

bool MSGQ::wakeForPut(uint32_t key, bool exitMsg)
{
    if (serialWaiters != 0 && serialWaiters == newmsg.numwaiting() && !exitMsg) {
        if (queuedAt(perFrameCage, key) > 1) return false;
        // The in-flight queue's lock inside this one, as GetSerialMSG takes
        // them; a reply that frees the frame and cage after this look finds
        // the message here and wakes the sender (MoreSerial).
        MSGQ& active = MSGtbl::msgtbl[serialActive];
        Guard g(active.qlock);
        if (g.locked() && queuedAt(active.perFrameCage, key) != 0) return false;
    }
    return newmsg.wakeAllNeeded();
}

int MSGQ::InsertMsg(MSG* m)
{
    assert(m != nullptr);
    TKR_Glob::WriteHeldRecords();
    bool wake;
    {
        Guard g(qlock);
        if (!g.locked()) return -1;
        mq.push_front(Entry{m, nullptr});
        added(mq.begin(), true);
        wake = newmsg.wakeAllNeeded();
    }
    if (wake) newmsg.broadcast();
    return 0;
}

bool MSGQ::MsgReady()
{
    Guard g(qlock);
    if (!g.locked()) return true;
    return !mq.empty();
}

bool MSGQ::ReplyReady()
{
    Guard g(qlock);
    if (!g.locked()) return false;
    for (const Entry& q : mq)
        if (isReply(q.head().hw.msgtype)) return true;
    return false;
}

bool MSGQ::AsyncReady()
{
    Guard g(qlock);
    if (!g.locked()) return false;
    for (const Entry& q : mq)
        if (isAsync(q.head().hw.msgtype)) return true;
    return false;
}

// Nothing is held over a wait: the thread's held records are written
// first, without the queue's lock (its putters would wait on the log's).
// 0 when nothing was held; 1 when the lock was let go for that (the caller
// looks again); -1 when it could not be taken again.
int MSGQ::writeHeldUnlocked(Guard& g)
{
    if (!TKR_Glob::HoldsRecords()) return 0;
    g.release();
    TKR_Glob::WriteHeldRecords();
    return g.acquire() == 0 ? 1 : -1;
}

// The waiting takes. Each pass over the list is a fresh scan; every wait
// computes its deadline anew, so a wake-up without a match restarts the
// whole time-out (callers rely on that to wait for "a quiet `t`").
template <class Match>
int MSGQ::waitTake(MSG*& m, timeval* t, Match match, const char* fatalText)
{
    m = nullptr;
    Guard g(qlock);
    if (!g.locked()) return -1;
    TimeVal rel;
    if (t) rel.set(*t);
    for (;;) {
        for (auto i = mq.begin(); i != mq.end(); ++i) {
            if (match(&i->head())) {
                m = takeAt(i);
                return 0;
            }
        }
        if (int h = writeHeldUnlocked(g)) {
            if (h < 0) return -1;
            continue;
        }
        if (newmsg.wait(t ? &rel : nullptr) != 0) {
            int err = errno;
            if (err != ETIMEDOUT && err != ETIME)
                TKR_Glob::Fatal(fatalText + std::to_string(err));
            errno = err;
            return -1;
        }
    }
}

int MSGQ::GetMsg(MSG*& m, timeval* t)
{
    return waitTake(m, t, [](const XFER_HEAD*) { return true; },
                    "MSGQ::GetMsg Fatal Error with errno = ");
}

// One text for all selective waits: the log readers grep for it.
static const char* const selectiveFatal = "MSGQ::GetAsync had a fatal error errno = ";

int MSGQ::GetMsgType(MSG*& m, unsigned char type, timeval* t)
{
    return waitTake(m, t, [type](const XFER_HEAD* q) { return q->hw.msgtype == type; },
                    selectiveFatal);
}

int MSGQ::GetReply(MSG*& m, timeval* t)
{
    return waitTake(m, t, [](const XFER_HEAD* q) { return isReply(q->hw.msgtype); },
                    selectiveFatal);
}

int MSGQ::GetAsync(MSG*& m, timeval* t)
{
    return waitTake(m, t, [](const XFER_HEAD* q) { return isAsync(q->hw.msgtype); },
                    selectiveFatal);
}

int MSGQ::GetRPC(MSG*& m, int tid, timeval* t)
{
    return waitTake(m, t, [tid](const XFER_HEAD* q) { return q->tid == tid; }, selectiveFatal);
}

int MSGQ::GetSeq(MSG*& m, unsigned int seq)
{
    m = nullptr;
    Guard g(qlock);
    if (!g.locked()) return -1;
    // Built by hand: it is written for every reply, under the queue's lock.
    std::string line = "GetSeq ";
    line.reserve(16 + mq.size() * 6 + 40);
    for (const Entry& q : mq) {
        line += '{';
        logtext::hex(line, q.head().hw.seqnum);
        line += '}';
    }
    line += " - ";
    for (auto i = mq.begin(); i != mq.end(); ++i) {
        if (i->head().hw.seqnum == seq) {
            line += "found a MSG with seq#";
            logtext::hex(line, seq);
            TKR_Glob::Log(line);
            m = takeAt(i);
            return 0;
        }
    }
    line += "seq# ";
    logtext::hex(line, seq);
    line += " not found";
    TKR_Glob::Log(line);
    errno = ENOMSG;
    return -1;
}

int MSGQ::GetTime(MSG*& m, timeval now)
{
    m = nullptr;
    Guard g(qlock);
    if (!g.locked()) return -1;
    for (auto i = mq.begin(); i != mq.end(); ++i) {
        const XFER_HEAD* q = &i->head();
        if (q->msgstate == MSG_REQBUSY || q->msgstate == MSG_TRANBUSY) {
            std::ostringstream line;
            line << std::hex << "MSGQ::GetTime Busy waiting re-send for seq#" << q->hw.seqnum
                 << " msgstate " << q->msgstate;
            TKR_Glob::Log(line.str());
        }
        if (q->life.tv_sec < now.tv_sec && q->hw.msgtype != TK_TKREXIT) {
            std::ostringstream line;
            line << std::hex << "MSGQ::GetTime Timeout for seq#" << q->hw.seqnum;
            TKR_Glob::Log(line.str());
            m = takeAt(i);
            return 0;
        }
    }
    errno = ENOMSG;
    return -1;
}

int MSGQ::GetTid(MSG*& m, int tid)
{
    m = nullptr;
    Guard g(qlock);
    if (!g.locked()) return -1;
    for (auto i = mq.begin(); i != mq.end(); ++i) {
        if (i->head().tid == tid) {
            std::ostringstream line;
            line << std::hex << "MSGQ::GetTid return TID " << tid << " tseq " << i->head().tseq;
            TKR_Glob::Log(line.str());
            m = takeAt(i);
            return 0;
        }
    }
    errno = ENOMSG;
    return -1;
}

void MSGQ::EmptyMSGQ()
{
    Guard g(qlock);
    if (!g.locked()) return;
    // A message kept as its bytes is the queue's alone.
    for (const Entry& e : mq)
        if (e.p != nullptr) drop(e.p);
    mq.clear();
    perLoc.clear();
    perFrameCage.clear();
}

void MSGQ::DiscardAll()
{
    std::list<Entry> gone;
    {
        Guard g(qlock);
        if (!g.locked()) return;
        gone.swap(mq);
        perLoc.clear();
        perFrameCage.clear();
    }
    for (const Entry& e : gone) {
        delete e.m;
        if (e.p != nullptr) drop(e.p);
    }
}

bool MSGQ::serialReadyLocked(const MSG* m) const
{
    for (const Entry& q : mq)
        if (sameFrameCage(q.head().hw.loc, m->hw.loc)) return false;
    return true;
}

bool MSGQ::SerialReady(MSG* m)
{
    Guard g(qlock);
    if (!g.locked()) return false;
    return serialReadyLocked(m);
}

int MSGQ::CountLocation(loc_id_t loc)
{
    Guard g(qlock);
    if (!g.locked()) return 0;
    auto found = perLoc.find(locWord(loc));
    return found == perLoc.end() ? 0 : found->second;
}

void MSGQ::added(std::list<Entry>::iterator at, bool atFront)
{
    const XFER_HEAD* m = at->key();
    ++perLoc[locWord(m->hw.loc)];
    std::deque<Slot>& slots = perFrameCage[frameCageKey(m->hw.loc)];
    if (atFront)
        slots.push_front(Slot{--frontOrder, m, at});
    else
        slots.push_back(Slot{++backOrder, m, at});
}

void MSGQ::removed(const XFER_HEAD* m)
{
    // Entries left empty stay: a location's next message would make them
    // again at once (a map node and a deque's blocks for every request).
    auto count = perLoc.find(locWord(m->hw.loc));
    if (count != perLoc.end() && count->second > 0) --count->second;
    auto found = perFrameCage.find(frameCageKey(m->hw.loc));
    if (found == perFrameCage.end()) return;
    std::deque<Slot>& slots = found->second;
    for (auto i = slots.begin(); i != slots.end(); ++i) {
        if (i->key == m) {
            slots.erase(i);
            break;
        }
    }
}

void MSGQ::Dump(std::ostream& os)
{
    Guard g(qlock);
    if (!g.locked()) return;
    os << "-> MSGQ State <-\n";
    for (const Entry& q : mq) {
        if (q.m != nullptr) {
            q.m->dump(os);
        } else if (MSG* whole = remake(*q.p)) {
            whole->dump(os);
            delete whole;
        }
    }
}

// ---------------------------------------------------------------------------

MSGQ MSGtbl::msgtbl[9];

static bool validQueue(int q) { return q >= 0 && q < 9; }


// The frames and cages in flight in `activeq`, sorted, taken once under its
// lock for a whole scan: the waiting queue may hold thousands of requests
// (route downloads). False when the lock could not be taken.
bool MSGtbl::busyKeys(int activeq, std::vector<uint32_t>& busy)
{
    MSGQ& active = msgtbl[activeq];
    {
        Guard g(active.qlock);
        if (!g.locked()) return false;
        busy.reserve(active.mq.size());
        for (const MSGQ::Entry& q : active.mq) busy.push_back(frameCageKey(q.head().hw.loc));
    }
    std::sort(busy.begin(), busy.end());
    return true;
}

const MSGQ::Slot* MSGtbl::firstSendable(const MSGQ& wq, const std::vector<uint32_t>& busy)
{
    const MSGQ::Slot* first = nullptr;
    for (const auto& loc : wq.perFrameCage) {
        if (loc.second.empty() || std::binary_search(busy.begin(), busy.end(), loc.first)) continue;
        const MSGQ::Slot& oldest = loc.second.front();
        if (first == nullptr || oldest.order < first->order) first = &oldest;
    }
    return first;
}

bool MSGtbl::hasSerial(int waitq, int activeq, loc_id_t* free_loc)
{
    // Reused: the transmit loop asks on every request.
    thread_local std::vector<uint32_t> busy;
    busy.clear();
    if (!busyKeys(activeq, busy)) return false;
    const MSGQ::Slot* first = firstSendable(msgtbl[waitq], busy);
    if (first == nullptr) return false;
    *free_loc = loc_id_t{};
    free_loc->frame = first->key->hw.loc.frame;
    free_loc->uid = first->key->hw.loc.uid;
    return true;
}

int MSGtbl::GetSerialMSG(MSG*& m, int waitq, int activeq, timeval* t)
{
    TKR_Glob::Trace("static int MSGtbl::GetSerialMSG(MSG*&, int, int, timeval*)");
    m = nullptr;
    // The same queue twice would lock it twice and hang.
    if (!validQueue(waitq) || !validQueue(activeq) || waitq == activeq) {
        errno = EINVAL;
        return -1;
    }
    MSGQ& wq = msgtbl[waitq];
    Guard g(wq.qlock);
    if (!g.locked()) return -1;
    // Counted before the first look at activeq (see MoreSerial).
    struct Looking {
        std::atomic<unsigned>& n;
        explicit Looking(std::atomic<unsigned>& c) : n(c) { ++n; }
        ~Looking() { --n; }
    } looking(wq.serialLooking);

    {
        std::string line = "MSGQ:GetSerialMSG is waiting to transmit ";
        logtext::dec(line, wq.mq.size());
        line += " MSGs ";
        TKR_Glob::Log(line);
    }

    TimeVal rel;
    if (t) rel.set(*t);
    loc_id_t freeLoc{};
    // The exit message goes to no location: a request the transmit loop was
    // still sending while TKRExit emptied the queues is parked after it and
    // will never be answered once the Input task has left, so it must not
    // hold the exit back.
    auto exitFirst = [&wq] { return !wq.mq.empty() && wq.mq.front().head().hw.msgtype == TK_TKREXIT; };
    while (!exitFirst() && !hasSerial(waitq, activeq, &freeLoc)) {
        if (int h = MSGQ::writeHeldUnlocked(g)) {
            if (h < 0) return -1;
            continue;
        }
        ++wq.serialWaiters;
        wq.serialActive = activeq;
        int waited = wq.newmsg.wait(t ? &rel : nullptr);
        --wq.serialWaiters;
        if (waited != 0) {
            int err = errno;
            if (err != ETIMEDOUT && err != ETIME)
                TKR_Glob::Fatal("MSGQtbl::GetSerialMSG had a fatal error errno = " +
                                std::to_string(err));
            errno = err;
            return -1;
        }
    }

    if (exitFirst()) {
        m = wq.takeAt(wq.mq.begin());
        return 0;
    }

    // The oldest message of the free frame and cage is the one to send.
    auto loc = wq.perFrameCage.find(frameCageKey(freeLoc));
    if (loc == wq.perFrameCage.end() || loc->second.empty()) {
        errno = ENOMSG;
        return -1;
    }
    const MSGQ::Slot chosen = loc->second.front();
    // An older message whose frame and cage a reply freed since hasSerial
    // looked waits for the next call, so that the queue's order is kept;
    // the oldest such is told.
    const MSGQ::Slot* older = nullptr;
    for (const auto& other : wq.perFrameCage) {
        if (other.second.empty() || other.second.front().order >= chosen.order) continue;
        if (older == nullptr || other.second.front().order < older->order) older = &other.second.front();
    }
    if (older != nullptr) {
        std::vector<uint32_t> busyNow;
        if (busyKeys(activeq, busyNow)) {
            const MSGQ::Slot* freed = firstSendable(wq, busyNow);
            if (freed != nullptr && freed->order < chosen.order) {
                const XFER_HEAD* q = freed->key;
                std::ostringstream line;
                line << "MSGQ:GetSerialMSG WILL NOT SEND OUT-OF-ORDER " << MSG::typeText(q->hw.msgtype)
                     << MSG::qidText(q->hw.id) << " to frame " << q->hw.loc.frame << " cage "
                     << q->hw.loc.uid;
                TKR_Glob::Log(line.str());
            }
        }
    }
    MSG* q = wq.takeAt(chosen.at);
    {
        std::string line;
        line.reserve(96);
        line += "MSGQ:GetSerialMSG SENDING ";
        line += q->msgtypestr();
        line += q->msgqidstr();
        line += " to free location frame ";
        logtext::dec(line, unsigned(q->hw.loc.frame));
        line += " cage ";
        logtext::dec(line, unsigned(q->hw.loc.uid));
        TKR_Glob::Log(line);
    }
    m = q;
    return 0;
}

bool MSGtbl::SerialWaiting(int waitq, int activeq)
{
    if (!validQueue(waitq) || !validQueue(activeq) || waitq == activeq) return false;
    MSGQ& wq = msgtbl[waitq];
    Guard g(wq.qlock);
    if (!g.locked()) return false;
    if (!wq.mq.empty() && wq.mq.front().head().hw.msgtype == TK_TKREXIT) return true;
    loc_id_t freeLoc{};
    return hasSerial(waitq, activeq, &freeLoc);
}

void MSGtbl::MoreSerial(int waitq, const loc_id_t* freed)
{
    if (!validQueue(waitq)) return;
    MSGQ& wq = msgtbl[waitq];
    // The change that frees (a request taken from the in-flight queue) is
    // made under that queue's lock before this call, and a sender counts
    // itself before it looks there: one not counted now will see the change.
    // Most replies come while the sender is busy: no lock taken for them.
    if (wq.serialLooking.load() == 0) return;
    TKR_Glob::WriteHeldRecords();   // the woken sender's records come after
    // The lock orders this call after a sender's hasSerial: a sender that
    // looked before the change is counted inside its wait, one that looks
    // after sees it. Nobody waiting: nothing to wake.
    bool wake;
    {
        Guard g(wq.qlock);
        if (!g.locked()) return;
        wake = (freed == nullptr || queuedAt(wq.perFrameCage, frameCageKey(*freed)) != 0) &&
               wq.newmsg.wakeOneNeeded();
    }
    if (wake) wq.newmsg.signal();
}
